#pragma once

// The stand-in's call record as short UTF-8 lines, "put_Mode(1)", for comparing the calls of a document at once.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "tests/addin1c/fake_c_api.h"

namespace SornTest {

inline std::string callLine(const FakeCApi::Call& call)
{
    std::string line = call.function + "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i != 0)
            line += ",";
        line += Lum::Utils::Encodings::to_char(call.args[i], Lum::Utils::Encodings::ENC_UTF8);
    }
    return line + ")";
}

// The calls recorded from position `from` on; getters ("get_...") left out unless withGetters.
inline std::vector<std::string> trace(std::size_t from = 0, bool withGetters = false)
{
    const std::vector<FakeCApi::Call> calls = FakeCApi::calls();
    std::vector<std::string> lines;
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (!withGetters && calls[i].function.compare(0, 4, "get_") == 0)
            continue;
        lines.push_back(callLine(calls[i]));
    }
    return lines;
}

// The lines of trace() that start with one of the prefixes.
inline std::vector<std::string> traceOf(const std::vector<std::string>& prefixes, std::size_t from = 0)
{
    std::vector<std::string> lines;
    for (const std::string& line : trace(from, true)) {
        for (const std::string& prefix : prefixes) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

// A tag written to the open receipt or added to a position or compound, as the four calls it takes.
inline std::vector<std::string> tag(int number, int type, const std::string& value, const char* operation)
{
    return {"put_FiscalPropertyNumber(" + std::to_string(number) + ")",
            "put_FiscalPropertyType(" + std::to_string(type) + ")", "put_FiscalPropertyValue(" + value + ")",
            std::string(operation) + "()"};
}

inline std::vector<std::string> written(int number, int type, const std::string& value)
{
    return tag(number, type, value, "WriteFiscalProperty");
}

inline std::vector<std::string> added(int number, int type, const std::string& value)
{
    return tag(number, type, value, "AddFiscalProperty");
}

inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Index of the first line equal to value at or after from; -1 when there is none.
inline long find(const std::vector<std::string>& lines, const std::string& value, long from = 0)
{
    for (long i = from; i < static_cast<long>(lines.size()); ++i) {
        if (lines[static_cast<std::size_t>(i)] == value)
            return i;
    }
    return -1;
}

} // namespace SornTest
