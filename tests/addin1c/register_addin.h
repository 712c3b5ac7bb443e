#pragma once

// The add-in over the real driver library, for the end-to-end tests against the register emulator, and what they
// read back from the emulated register.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/addin_host.h"
#include "tests/support/emulator/register_emulator.h"

namespace SornTest {

inline AddinLibrary& addin()
{
    static AddinLibrary library(SORN1C_LIBRARY_PATH);
    return library;
}

inline Emu::Bytes ascii(const std::string& text)
{
    return Emu::Bytes(text.begin(), text.end());
}

// Sets the add-in to the emulator's model 61 register over TCP and opens it: the device id, empty when a setting or
// the open was refused (the failure is reported).
inline std::u16string openEmulatedRegister(AddinHost& host, const Emu::RegisterEmulator& emulator)
{
    const std::pair<const char*, tVariant> settings[] = {
        {"Model", AddinHost::integer(61)},
        {"Protocol", host.string("0")},
        {"Port", host.string("TCPIP")},
        {"IPAddress", host.string("127.0.0.1")},
        {"IPPort", AddinHost::integer(emulator.port())},
        {"AccessPassword", host.string("30")},
    };
    for (const auto& setting : settings) {
        if (!host.call("SetParameter", {host.string(setting.first), setting.second}).result.boolValue) {
            ADD_FAILURE() << "SetParameter " << setting.first;
            return std::u16string();
        }
    }
    const Call opened = host.call("Open");
    if (!opened.result.boolValue) {
        const std::u16string error = host.call("GetLastError").params.at(0).text;
        ADD_FAILURE() << "Open: " << std::string(error.begin(), error.end());
        return std::u16string();
    }
    return opened.params.at(0).text;
}

// The value of every written tag of that number, in order.
inline std::vector<Emu::Bytes> writtenTag(const Emu::RegisterState& s, int number)
{
    std::vector<Emu::Bytes> values;
    for (const auto& tag : s.fiscalTags.written) {
        if (tag.number == number)
            values.push_back(tag.value);
    }
    return values;
}

} // namespace SornTest
