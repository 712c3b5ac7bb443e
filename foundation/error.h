#pragma once

#include <exception>
#include <string>

namespace Lum {

// A failure inside the driver: a negative code and the code of the property or setting that was wrong.
// A parameter always turns the code into -6 ("Недопустимое значение").
class Exception : public std::exception {
public:
    explicit Exception(int code, int param = 0);
    ~Exception() override = default;

    // The const what() of std::exception stays as it is; the non-const one below builds the driver's text.
    using std::exception::what;

    virtual int code() const;
    virtual int param() const;
    virtual std::wstring codeDescription() const;
    virtual std::wstring paramDescription() const;
    // "KLV Error (<code>)"; the pointer stays valid until the next call or the object's end.
    virtual const char* what();

protected:
    int m_code;
    int m_param;
    std::string m_what;
};

// An exception that carries its own text instead of the table text of its code.
class CustomDescriptionException : public Exception {
public:
    CustomDescriptionException(int code, const std::wstring& description, int param = 0);

    std::wstring codeDescription() const override;
    // "KLV Error (<code> - <description in UTF-8>)".
    const char* what() override;

protected:
    std::wstring m_description;
};

// Logs "Ошибка <code>.<param> (<text>)" and throws; a code of 0 returns 0 and does nothing.
// The thrown object is a CustomDescriptionException when the text is not empty, else an Exception.
int raiseError(int code, int param = 0, const std::wstring& text = std::wstring());

// The error record a boundary fills from a caught exception and the host reads.
class Error {
public:
    Error() = default;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    virtual ~Error() = default;

    virtual int code() const;
    virtual int param() const;
    // The stored description, else the text of the code; "Описание ошибки недоступно" for codes without one.
    virtual std::wstring codeDescription() const;
    virtual std::wstring paramDescription() const;
    virtual void reset();
    virtual void init(const Exception& e);
    virtual void init(int code, int param, const std::wstring& description);
    // Copies the other record's resolved text, not its raw description.
    virtual void init(const Error& other);

protected:
    // codeDescription() of a device kind: the description, the general texts for codes of -199 and above,
    // else the kind's own table (lookup gives nullptr for a code without a row).
    std::wstring describeCode(const wchar_t* (*lookup)(int code)) const;

    int m_code = 0;
    int m_param = 0;
    std::wstring m_description;
};

// The fiscal register (codes -4105 to -3800) with the texts of the refused properties.
class SornError : public Error {
public:
    std::wstring codeDescription() const override;
    std::wstring paramDescription() const override;
};

// Scales (codes -2816 to -2700).
class ScaleError : public Error {
public:
    std::wstring codeDescription() const override;
};

// Label-printing scales (codes -2099 to -2001).
class ScaleLPError : public Error {
public:
    std::wstring codeDescription() const override;
};

// Receipt printers (codes -6107 to -6001).
class TiklibError : public Error {
public:
    std::wstring codeDescription() const override;
};

// Card payment terminals and payment services (codes -12302 to -10001).
class PayCardError : public Error {
public:
    std::wstring codeDescription() const override;
};

} // namespace Lum
