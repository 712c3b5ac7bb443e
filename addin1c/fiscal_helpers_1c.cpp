// Fiscal tag helpers, taxpayer and registration number texts, 1C list converters, the cashier step and the fiscal
// storage queries that the add-in's fiscal methods share.
#include "addin1c/fiscal_helpers_1c.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include <tinyxml2.h>

#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/byte_codecs.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace {

using Lum::Utils::Encodings::ENC_UTF8;

// A comma list of codes into a mask of bits; codes outside it set nothing.
std::string listToMask(const std::string& text, int bits)
{
    // Empty text stays empty instead of becoming "0": the tag writers below skip an empty value
    // but would write a zero mask.
    if (text.empty())
        return std::string();
    std::vector<std::string> parts;
    Lum::Utils::String::split(text, parts, ",", false);
    unsigned long mask = 0;
    for (const std::string& part : parts) {
        const int code = Lum::Utils::String::fromString<int>(part);
        // Each code is a bit number counted from 0, so "0,2,5" gives 1 + 4 + 32 = 37, and a
        // repeated code changes nothing. The test also keeps the shift inside the 32 bits that
        // unsigned long is sure to have.
        if (code >= 0 && code < bits)
            mask |= 1UL << code;
    }
    return Lum::Utils::String::toString<unsigned long>(mask);
}

void requireLength(const std::vector<unsigned char>& answer, std::size_t length)
{
    // The readers below index the answer at fixed positions, so each calls this before its first
    // access and before it writes an attribute.
    if (answer.size() < length)
        throw Lum::RegularErrorException(-15, L"Некорректные данные от устройства");
}

const char* boolWord(bool value)
{
    return value ? "true" : "false";
}

} // namespace

namespace Lum {
namespace Sorn {

std::string ffdString(int version)
{
    switch (version) {
    case 1:
    case 100:
        return "1.0";
    case 2:
    case 105:
        return "1.0.5";
    case 3:
    case 110:
        return "1.1";
    default:
        return "???";
    }
}

std::string powerOfTwoTag(const std::string& exponent)
{
    const int n = Utils::String::fromString<int>(exponent);
    // The bound is that of one byte: "7" gives 128, while 8 would give 256.
    if (n < 0 || n > 7)
        throw RegularErrorException(-6,
                                    L"Недопустимое значение [" + Utils::Encodings::to_wchar(exponent, ENC_UTF8) + L"]");
    return Utils::String::toString<int>(1 << n);
}

std::vector<unsigned char> answerBytes(const std::wstring& answerBuffer)
{
    std::vector<unsigned char> bytes;
    // After a failed conversion the buffer is emptied, so that a partly decoded answer cannot pass
    // a length check.
    if (Utils::String::hexStringToBuff(answerBuffer, bytes, L" ") < 0)
        bytes.clear();
    return bytes;
}

void writeFNWarnings(tinyxml2::XMLElement* output, const std::vector<unsigned char>& answer)
{
    requireLength(answer, 5);
    // One bit for each warning: 0x09 sets UrgentReplacementFN and OFDTimeout to "true" and the
    // other two to "false". The attributes do not follow the bit order, as 0x04 is written before
    // 0x02.
    const unsigned char flags = answer[4];
    output->SetAttribute("UrgentReplacementFN", boolWord((flags & 0x01) != 0));
    output->SetAttribute("MemoryOverflowFN", boolWord((flags & 0x04) != 0));
    output->SetAttribute("ResourcesExhaustionFN", boolWord((flags & 0x02) != 0));
    output->SetAttribute("OFDTimeout", boolWord((flags & 0x08) != 0));
}

unsigned backlogCount(const std::vector<unsigned char>& answer)
{
    // The count itself ends at byte 3, but writeOFDBacklog reads on to byte 12 and relies on this
    // check for it.
    requireLength(answer, 13);
    // The low byte comes first: 05 01 is 261.
    return Utils::Ints::fromBuffByOrder<unsigned>(&answer[2], 2, Utils::LittleEndian, Utils::LittleEndian);
}

void writeOFDBacklog(tinyxml2::XMLElement* output, const std::vector<unsigned char>& answer)
{
    const unsigned count = backlogCount(answer);
    output->SetAttribute("BacklogDocumentsCounter", Utils::String::toString<unsigned>(count).c_str());
    // With nothing waiting there is no first document, so its number and date are left out rather
    // than written as zeros.
    if (count == 0)
        return;
    const unsigned first =
        Utils::Ints::fromBuffByOrder<unsigned>(&answer[4], 4, Utils::LittleEndian, Utils::LittleEndian);
    output->SetAttribute("BacklogDocumentFirstNumber", Utils::String::toString<unsigned>(first).c_str());
    char moment[32];
    // The bytes are plain binary numbers, with the year counted from 2000: 24, 3, 7, 9, 5 give
    // "2024-03-07T09:05:00". Seconds are fixed at 00 because the fields read end at the minute.
    // Even five bytes of 255 make 24 characters, which fit the buffer.
    std::snprintf(moment, sizeof(moment), "20%02d-%02d-%02dT%02d:%02d:00", answer[8], answer[9], answer[10], answer[11],
                  answer[12]);
    output->SetAttribute("BacklogDocumentFirstDateTime", moment);
}

std::string fnSerialNumber(const std::vector<unsigned char>& answer)
{
    requireLength(answer, 26);
    std::wstring serial;
    for (std::size_t i = 10; i < 26; ++i)
        serial += static_cast<wchar_t>(answer[i]);
    return Utils::Encodings::to_char(serial, ENC_UTF8);
}

std::wstring fiscalSignText(double value)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // test must precede the cast, since converting a double outside the integer's range is
    // undefined. A fraction is cut off: 15.9 gives "15".
    if (!(value >= 0.0 && value < 4294967296.0)) {
        log()->write_log(2, L"fiscal sign out of range [%f]", value);
        return std::wstring();
    }
    return Utils::String::toWString<unsigned long>(static_cast<unsigned long>(value));
}

void parseDocument(tinyxml2::XMLDocument& document, const std::wstring& text)
{
    const std::string narrow = Utils::Encodings::to_char(text, ENC_UTF8);
    const tinyxml2::XMLError error = document.Parse(narrow.c_str(), narrow.size());
    if (error == tinyxml2::XML_SUCCESS)
        return;
    const char* name = document.ErrorName();
    const char* detail = document.ErrorStr();
    wchar_t message[64];
    // Only the fixed words and the number go into the small buffer; the parser's texts, whose
    // length is not known here, are appended as strings.
    std::swprintf(message, sizeof(message) / sizeof(message[0]), L"Ошибка разбора XML [%d] ", static_cast<int>(error));
    throw RegularErrorException(-6, message + (L"[" + Utils::Encodings::to_wchar(name ? name : "", ENC_UTF8) + L"] [" +
                                               Utils::Encodings::to_wchar(detail ? detail : "", ENC_UTF8) + L"]"));
}

const tinyxml2::XMLElement* requireChild(const tinyxml2::XMLNode* parent, const char* name)
{
    // Looks at direct children only, not deeper ones. The element belongs to its document and must
    // not be used after that is destroyed.
    const tinyxml2::XMLElement* element = parent->FirstChildElement(name);
    if (element == nullptr)
        throw RegularErrorException(-6, L"Не найден тег \"" + Utils::Encodings::to_wchar(name, ENC_UTF8) + L"\"");
    return element;
}

namespace {

RegularErrorException badValue(const std::string& text)
{
    return RegularErrorException(-6,
                                 L"Недопустимое значение [" + Lum::Utils::Encodings::to_wchar(text, ENC_UTF8) + L"]");
}

// The register's money and quantity fields are five BCD bytes: 9999999999 kopecks, 9999999999 thousandths.
Number amount(const std::string& text, const char* largest)
{
    bool ok = false;
    const Number value = Number::fromString(text, &ok);
    // decNumber also reads "Infinity", "inf", "NaN" and values up to 9.99E+384, which no double holds: the checked
    // conversion refuses them all, where a plain one would hand the driver 0.
    if (ok && !value.isNull())
        value.toDouble(&ok);
    // The limit is passed as text and compared as a decimal, so it is exact to the last digit:
    // "-99999999.99" passes as money and "100000000" does not.
    if (!ok || value.abs() > Number(largest))
        throw badValue(text);
    return value;
}

} // namespace

Number money(const std::string& text)
{
    return amount(text, "99999999.99");
}

Number goodsQuantity(const std::string& text)
{
    return amount(text, "9999999.999");
}

double driverDouble(const Number& value)
{
    bool ok = false;
    const double result = value.toDouble(&ok);
    if (!ok)
        throw badValue(value.toString());
    return result;
}

void checkPaymentAmounts(const tinyxml2::XMLElement* payments)
{
    // The values are dropped, as only the exception matters here. A missing attribute counts as
    // 0.0 and passes; an amount under a name not in this list is not checked by this loop.
    for (const char* name : {"Cash", "ElectronicPayment", "AdvancePayment", "Credit", "CashProvision"})
        money(Utils::safeAttribute(payments, name, "0.0"));
}

int receiptType(const std::string& paymentType, bool correction)
{
    // The codes are looked up, not computed, because sales skip 3: PaymentType "3" gives 4, or 9
    // for a correction. Keys match as exact text, so "01" is refused.
    static const std::map<std::string, int> types = {{"1", 1}, {"2", 2}, {"3", 4}, {"4", 5}};
    static const std::map<std::string, int> corrections = {{"1", 7}, {"2", 8}, {"3", 9}, {"4", 10}};
    const std::map<std::string, int>& table = correction ? corrections : types;
    const auto found = table.find(paymentType);
    if (found == table.end())
        throw RegularErrorException(-3932, L"Тип чека не поддерживается");
    return found->second;
}

// Pads on the right to 12 characters, so a ten-digit number gets two trailing spaces. Empty text
// is not padded, which lets cashierStep leave the tag out.
std::string Sorn1C::prepareINN(const std::string& text)
{
    if (text.empty())
        return text;
    return Utils::String::align(text, 12, Utils::String::AlignLeft, ' ');
}

// Two paddings whose order matters: zeros on the left up to 16, then spaces on the right up to 20.
// "123456789012" becomes "0000123456789012" and four spaces; with the spaces first, no room would
// be left for the zeros.
std::string Sorn1C::prepareRNM(const std::string& text)
{
    if (text.empty())
        return text;
    return Utils::String::align(Utils::String::align(text, 16, Utils::String::AlignRight, '0'), 20,
                                Utils::String::AlignLeft, ' ');
}

std::string Sorn1C::vatFrom1C(const std::string& text)
{
    return listToMask(text, 8);
}

std::string Sorn1C::agentFrom1C(const std::string& text)
{
    return listToMask(text, 8);
}

// Takes codes 0 to 31, where the two converters above stop at 7. Code 31 alone gives 2147483648,
// beyond a signed 32-bit integer, so the mask is built unsigned.
std::string Sorn1C::infoChangeReasonsFrom1C(const std::string& text)
{
    return listToMask(text, 32);
}

void Sorn1C::addFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::string& value)
{
    if (!value.empty())
        addFiscalProperty(handle, number, type, Utils::Encodings::to_wchar(value, ENC_UTF8));
}

// Adds one tag to the compound being formed, so it belongs between BeginFormFiscalProperty and
// EndFormFiscalProperty, as in processCorrection. Number, type and value are set on the driver
// first, since AddFiscalProperty takes no arguments of its own for them; a failed step throws
// before the tag is added.
void Sorn1C::addFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::wstring& value)
{
    if (value.empty())
        return;
    checkResult(handle, lib().put_FiscalPropertyNumber(handle, number));
    checkResult(handle, lib().put_FiscalPropertyType(handle, type));
    checkResult(handle, lib().put_FiscalPropertyValue(handle, value));
    checkResult(handle, lib().AddFiscalProperty(handle));
}

void Sorn1C::writeFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::string& value)
{
    if (!value.empty())
        writeFiscalProperty(handle, number, type, Utils::Encodings::to_wchar(value, ENC_UTF8));
}

// Takes the same steps as addFiscalProperty but ends in WriteFiscalProperty, which writes the tag
// by itself. An empty value returns before the first driver call, so optional attributes can be
// passed without a test.
void Sorn1C::writeFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::wstring& value)
{
    if (value.empty())
        return;
    checkResult(handle, lib().put_FiscalPropertyNumber(handle, number));
    checkResult(handle, lib().put_FiscalPropertyType(handle, type));
    checkResult(handle, lib().put_FiscalPropertyValue(handle, value));
    checkResult(handle, lib().WriteFiscalProperty(handle));
}

// The result comes back through the same FiscalPropertyValue that the writers set, so it is
// fetched right after the read, before another tag call can replace it.
std::wstring Sorn1C::readFiscalProperty(void* handle, int number, FiscalPropertyType type)
{
    checkResult(handle, lib().put_FiscalPropertyNumber(handle, number));
    checkResult(handle, lib().put_FiscalPropertyType(handle, type));
    checkResult(handle, lib().ReadFiscalProperty(handle));
    return lib().get_FiscalPropertyValue(handle);
}

// Both attributes are optional, and an empty one writes no tag. Only code -3841 on the INN is
// passed over; a refused name, or another error on the INN, reaches the caller.
void Sorn1C::cashierStep(void* handle, const tinyxml2::XMLElement* parameters)
{
    writeFiscalProperty(handle, 1021, FiscalPropertyText, Utils::safeAttribute(parameters, "CashierName", ""));
    try {
        writeFiscalProperty(handle, 1203, FiscalPropertyText,
                            prepareINN(Utils::safeAttribute(parameters, "CashierVATIN", "")));
    } catch (const RegularErrorException& e) {
        // Registers that do not know the cashier's INN refuse the tag; the receipt goes on without it.
        if (e.code() != -3841)
            throw;
    }
}

// Gives the answer that writeFNWarnings and fnSerialNumber decode. Malformed answer text comes
// back as an empty vector, not an error, and those readers then raise -15.
std::vector<unsigned char> Sorn1C::queryFNStatus(void* handle)
{
    checkResult(handle, lib().put_CommandBuffer(handle, L"30"));
    checkResult(handle, lib().RunFNCommand(handle));
    return answerBytes(lib().get_AnswerBuffer(handle));
}

// Gives the answer for backlogCount and writeOFDBacklog. The timeout is set first so that it is in
// force when the command runs.
std::vector<unsigned char> Sorn1C::queryOFDBacklog(void* handle)
{
    checkResult(handle, lib().put_TimeoutENQ(handle, 1000));
    checkResult(handle, lib().put_CommandBuffer(handle, L"20"));
    checkResult(handle, lib().RunFNCommand(handle));
    return answerBytes(lib().get_AnswerBuffer(handle));
}

} // namespace Sorn
} // namespace Lum
