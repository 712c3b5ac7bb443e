/*
 * Carries a driver failure from where it is raised to where its text is read. raiseError logs the
 * failure and throws an Exception, and Error::init copies a caught one into a record that outlives
 * it. The record resolves its text only when asked: a stored description wins, then the general
 * texts, then the table of the device kind, which each subclass supplies as a lookup function.
 */
#include "foundation/error.h"

#include "foundation/encodings.h"
#include "foundation/error_texts.h"
#include "foundation/log.h"

namespace Lum {

namespace {

std::wstring generalDescription(int code)
{
    // The general texts cover -199 to 0 only; positive codes have no text.
    if (code >= -199 && code <= 0) {
        // The range may have gaps, so a null row falls through to the "no description" text.
        if (const wchar_t* text = ErrorTexts::general(code)) {
            return text;
        }
    }
    return ErrorTexts::noDescription;
}

} // namespace

Exception::Exception(int code, int param) : m_code(param != 0 ? -6 : code), m_param(param)
{
}

int Exception::code() const
{
    return m_code;
}

int Exception::param() const
{
    return m_param;
}

std::wstring Exception::codeDescription() const
{
    // Empty on purpose: a record filled from this exception then looks the text up by code.
    return std::wstring();
}

std::wstring Exception::paramDescription() const
{
    return std::wstring();
}

const char* Exception::what()
{
    m_what = "KLV Error (" + std::to_string(code()) + ")";
    return m_what.c_str();
}

CustomDescriptionException::CustomDescriptionException(int code, const std::wstring& description, int param)
    : Exception(code, param), m_description(description)
{
}

std::wstring CustomDescriptionException::codeDescription() const
{
    return m_description;
}

const char* CustomDescriptionException::what()
{
    // The conversion stops at a character UTF-8 cannot carry, but the closing parenthesis is still
    // added.
    m_what = "KLV Error (" + std::to_string(code()) + " - " +
             Utils::Encodings::to_char(codeDescription(), Utils::Encodings::ENC_UTF8) + ")";
    return m_what.c_str();
}

int raiseError(int code, int param, const std::wstring& text)
{
    // A zero code wins over a parameter or text passed with it.
    if (code == 0) {
        return 0;
    }
    // The log shows the code as passed, while the thrown object may differ: (-12, 5) is logged as
    // -12.5 but reports code -6.
    log()->write_log(2, L"Ошибка %d.%d (%ls)", code, param, text.c_str());
    if (!text.empty()) {
        throw CustomDescriptionException(code, text, param);
    }
    throw Exception(code, param);
}

int Error::code() const
{
    return m_code;
}

int Error::param() const
{
    return m_param;
}

std::wstring Error::codeDescription() const
{
    if (!m_description.empty()) {
        return m_description;
    }
    return generalDescription(m_code);
}

std::wstring Error::paramDescription() const
{
    return ErrorTexts::noDescription;
}

void Error::reset()
{
    m_code = 0;
    m_param = 0;
    m_description.clear();
}

void Error::init(const Exception& e)
{
    const std::wstring description = e.codeDescription();
    const int param = e.param();
    const int code = e.code();
    init(code, param, description);
}

void Error::init(int code, int param, const std::wstring& description)
{
    m_code = code;
    m_param = param;
    m_description = description;
}

void Error::init(const Error& other)
{
    // The text is resolved by the source's own kind, since this record's table may not know the
    // code. Reading everything before writing also lets a record be initialised from itself.
    const std::wstring description = other.codeDescription();
    const int param = other.param();
    const int code = other.code();
    init(code, param, description);
}

std::wstring Error::describeCode(const wchar_t* (*lookup)(int code)) const
{
    if (!m_description.empty()) {
        return m_description;
    }
    // Positive codes pass this test too and get "no description", so the lookup sees only codes
    // below -199.
    if (m_code >= -199) {
        return generalDescription(m_code);
    }
    // Each table spans exactly its kind's range, so a code outside it finds no row either.
    const wchar_t* text = lookup(m_code);
    return text ? text : ErrorTexts::noDescription;
}

std::wstring SornError::codeDescription() const
{
    return describeCode(ErrorTexts::sorn);
}

std::wstring SornError::paramDescription() const
{
    // Zero means that no parameter was at fault, which has its own text instead of a table row.
    if (m_param == 0) {
        return ErrorTexts::noParamError;
    }
    const wchar_t* text = ErrorTexts::sornParam(m_param);
    return text ? text : ErrorTexts::noDescription;
}

std::wstring ScaleError::codeDescription() const
{
    return describeCode(ErrorTexts::scale);
}

std::wstring ScaleLPError::codeDescription() const
{
    return describeCode(ErrorTexts::scaleLP);
}

std::wstring TiklibError::codeDescription() const
{
    return describeCode(ErrorTexts::tiklib);
}

std::wstring PayCardError::codeDescription() const
{
    return describeCode(ErrorTexts::payCard);
}

} // namespace Lum
