/*
 * Implements ISorn without a device, so that a test can see which member was reached and with what
 * arguments. The members are generated from isorn_members.def: SORN_MEMBER turns an entry into an
 * override whose body is picked by the entry's shape. Most bodies pass the member's name and
 * arguments to answer(), where overload resolution on the argument types selects how they are
 * written down and what is replied. record() runs before any output is written, so a stub told to
 * throw leaves the caller's variables as they were.
 */
#pragma once

#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "facade/isorn.h"
#include "link/ports/abstract_error_handler.h"
#include "link/protocol/abstract_scanner_event_handler.h"

namespace SornTest {

// A driver object of the tests' own behind a Java handle. Every member records its name and what it received, and
// answers fixed values: 3 from an operation, 5 from a setter (the handler setters included), -1 from a getter,
// which writes 42, 0.5, the address 0x12345, 5 March 2024 or 13:05:07, and the text "a😀b". When throwing is set
// every member throws instead.
class StubSorn : public Lum::Sorn::ISorn {
public:
    // In call order, as name(arguments): an operation leaves "name()", an int setter given 3
    // leaves "name(3)". Nothing here empties the list.
    std::vector<std::string> calls;
    bool throwing = false;
    // When set, what a text getter answers without writing anything.
    bool textFails = false;
    // Read only while textFails is set.
    int textAnswer = -1;
    // The handlers last given; a replaced one is called once more (error -99, scanner byte 0x99) while the new one
    // is handed in, which shows it still lives then.
    Lum::AbstractErrorHandler* errorHandler = nullptr;
    // Both handler pointers are borrowed: the stub does not delete them, so a handler has to live
    // until the call that replaces it has returned.
    Lum::AbstractScannerEventHandler* scannerHandler = nullptr;

    // The middle character lies above U+FFFF, so the text is 3 wchar_t long where wchar_t has 32
    // bits and 4 where it has 16.
    static constexpr const wchar_t* text = L"a\U0001F600b";

private:
    // Takes each wchar_t for a whole code point, which holds where wchar_t has 32 bits. Null gives
    // the same empty text as an empty string.
    static std::string utf8(const wchar_t* value)
    {
        std::string out;
        for (const wchar_t* p = value; p && *p; ++p) {
            const unsigned long c = static_cast<unsigned long>(*p);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                // For U+1F600 the four parts are 0, 0x1F, 0x18 and 0, which gives F0 9F 98 80.
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    static std::string number(double value)
    {
        char text[32];
        // %g keeps six significant digits and drops trailing zeros: 0.5 is written "0.5", 2.0 is
        // written "2".
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    void record(const char* name, const std::string& args)
    {
        // The call is noted before the throw, so a test finds it in calls in either case.
        calls.push_back(std::string(name) + "(" + args + ")");
        if (throwing)
            throw std::runtime_error("stub");
    }

    int answer(const char* name) { return record(name, ""), 3; }
    // The comma operator runs record() to its end first; when that throws, the 42 is not written.
    int answer(const char* name, int* value) { return record(name, ""), *value = 42, -1; }
    int answer(const char* name, int value) { return record(name, std::to_string(value)), 5; }
    int answer(const char* name, double* value) { return record(name, ""), *value = 0.5, -1; }
    int answer(const char* name, double value) { return record(name, number(value)), 5; }
    // A void** would also convert to void*, but the exact match wins, so pointer getters land here
    // and pointer setters in the next overload.
    int answer(const char* name, void** value)
    {
        record(name, "");
        *value = reinterpret_cast<void*>(0x12345);
        return -1;
    }
    // Only null or not is noted, since an address would differ from run to run.
    int answer(const char* name, void* value) { return record(name, value ? "ptr" : "null"), 5; }
    int answer(const char* name, const wchar_t* value) { return record(name, utf8(value)), 5; }
    int answer(const char* name, wchar_t* buf, int size)
    {
        // A null buffer of size 0 is noted as "null,0", a buffer of 16 characters as "buf,16".
        record(name, (buf ? "buf," : "null,") + std::to_string(size));
        return textOut(buf, size);
    }
    int answer(const char* name, const wchar_t* key, wchar_t* buf, int size)
    {
        record(name, utf8(key) + "," + (buf ? "buf," : "null,") + std::to_string(size));
        return textOut(buf, size);
    }
    int answer(const char* name, const wchar_t* key, const wchar_t* value)
    {
        return record(name, utf8(key) + "=" + utf8(value)), 5;
    }
    int answer(const char* name, const wchar_t* key, int value)
    {
        return record(name, utf8(key) + "=" + std::to_string(value)), 5;
    }
    int answer(const char* name, const wchar_t* key, double value)
    {
        return record(name, utf8(key) + "=" + number(value)), 5;
    }
    int answer(const char* name, const wchar_t* key, int* value) { return record(name, utf8(key)), *value = 42, -1; }
    int answer(const char* name, const wchar_t* key, double* value)
    {
        return record(name, utf8(key)), *value = 0.5, -1;
    }
    // Dates and times: the getters write in the member's own order (day, month, year or hour, minute, second).
    int answer(const char* name, int* a, int* b, int* c)
    {
        record(name, "");
        // Date and time getters share this overload, so the member's name has to tell them apart.
        const bool date = std::string(name).find("Date") != std::string::npos;
        *a = date ? 5 : 13;
        *b = date ? 3 : 5;
        *c = date ? 2024 : 7;
        return -1;
    }
    int answer(const char* name, int a, int b, int c)
    {
        return record(name, std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c)), 5;
    }
    int answer(const char* name, Lum::AbstractErrorHandler* handler)
    {
        record(name, handler ? "handler" : "null");
        // Reached for a null handler too, so taking a handler away also calls the old one. With
        // throwing set, record() has already left and the old handler stays in place.
        if (errorHandler)
            errorHandler->onErrorOccurred(-99);
        errorHandler = handler;
        return 5;
    }
    int answer(const char* name, Lum::AbstractScannerEventHandler* handler)
    {
        record(name, handler ? "handler" : "null");
        if (scannerHandler) {
            // Lives on the stack for this one call, so a handler that wants the data later has to
            // copy it.
            const unsigned char byte = 0x99;
            scannerHandler->on_data_event(&byte, 1);
        }
        scannerHandler = handler;
        return 5;
    }

    // Answers the full size needed, terminator included, whatever was copied, so an answer above
    // size means the text was cut. With a 32-bit wchar_t and size 3, two characters and the
    // terminator are written and the answer is 4.
    int textOut(wchar_t* buf, int size)
    {
        if (textFails)
            return textAnswer;
        const int length = static_cast<int>(std::wcslen(text));
        if (buf && size > 0) {
            // One place is kept for the terminator, so size 1 gives an empty text.
            const int copied = length < size - 1 ? length : size - 1;
            std::wmemcpy(buf, text, static_cast<std::size_t>(copied));
            buf[copied] = L'\0';
        }
        return length + 1;
    }

public:
// The shape is pasted into three macro names: result type, parameter list and body. The bodies
// below use the parameter names that SORN_PARAMS_ declares, so the two have to agree. Being
// macros, the bodies need to be defined only before the include that expands them.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)                                                                \
    SORN_RESULT_##shape name(SORN_PARAMS_##shape) override                                                             \
    {                                                                                                                  \
        STUB_BODY_##shape(#name)                                                                                       \
    }
#define STUB_BODY_op(member) return answer(member);
// Goes to record() directly, because the result is a null pointer where answer() gives an int.
#define STUB_BODY_release_fn(member) return record(member, ""), nullptr;
#define STUB_BODY_get_int(member) return answer(member, value);
#define STUB_BODY_put_int(member) return answer(member, value);
#define STUB_BODY_get_double(member) return answer(member, value);
#define STUB_BODY_put_double(member) return answer(member, value);
#define STUB_BODY_get_text(member) return answer(member, buf, size);
#define STUB_BODY_put_text(member) return answer(member, value);
#define STUB_BODY_get_ptr(member) return answer(member, value);
#define STUB_BODY_put_ptr(member) return answer(member, value);
#define STUB_BODY_get_time(member) return answer(member, hour, minute, second);
#define STUB_BODY_put_time(member) return answer(member, hour, minute, second);
#define STUB_BODY_get_date(member) return answer(member, day, month, year);
#define STUB_BODY_put_date(member) return answer(member, day, month, year);
// Here name is the generated function's own parameter, not the macro argument of SORN_MEMBER: that
// one has been substituted before this body is expanded.
#define STUB_BODY_get_setting_text(member) return answer(member, name, buf, size);
#define STUB_BODY_put_setting_text(member) return answer(member, name, value);
#define STUB_BODY_get_setting_int(member) return answer(member, name, value);
#define STUB_BODY_put_setting_int(member) return answer(member, name, value);
#define STUB_BODY_get_setting_double(member) return answer(member, name, value);
#define STUB_BODY_put_setting_double(member) return answer(member, name, value);
#define STUB_BODY_put_error_handler(member) return answer(member, handler);
#define STUB_BODY_put_scanner_handler(member) return answer(member, handler);
#include "facade/isorn_members.def"
};

} // namespace SornTest
