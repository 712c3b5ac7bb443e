#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One setting or property value: kept as wide text, converted on demand by the reader.
class Value {
public:
    Value();
    Value(const Value& other);
    Value(int v);
    Value(long long v);
    Value(double v);
    Value(bool v);
    Value(const wchar_t* text);

    Value& operator=(const Value& other);
    Value& operator=(int v);
    Value& operator=(long v);
    Value& operator=(long long v);
    Value& operator=(double v);
    Value& operator=(bool v);
    Value& operator=(wchar_t c);
    Value& operator=(const wchar_t* text);
    Value& operator=(const std::wstring& text);

    bool isSet() const;

    int toInt(int def) const;
    long long toLongLong(long long def) const;
    unsigned int toUInt(unsigned int def) const;
    double toDouble(double def) const;
    bool toBool(bool def) const;
    const wchar_t* toWString(const wchar_t* def) const;

    operator int() const;
    operator long long() const;
    operator unsigned int() const;
    operator double() const;
    operator bool() const;
    operator const wchar_t*() const;
    operator const std::wstring&() const;
    // Handing the text out for modification counts as an assignment.
    operator std::wstring&();

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const;

private:
    std::wstring m_text;
    bool m_isSet;
};

// The property bag of the driver object: property n is element n; grows on demand, never shrinks.
class Properties {
public:
    Properties();
    explicit Properties(unsigned long n);

    Value& operator[](unsigned long id);
    Value& operator()(unsigned long id);

    std::size_t size() const { return m_values.size(); }

private:
    std::vector<Value> m_values;
};
