#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/emulator/register_emulator.h"

// The two ways the end-to-end suites reach a register, for suites parameterised over them. The model picks the
// transport through "Protocol" 0, the default of the model's driver class: model 51 speaks the 2.x link, model 61
// (a 54-ФЗ register) the 3.0 transport. Header only: the bindings' tests link the emulator and libsorn alone.
namespace SornTest {

struct RegisterTransport {
    const char* name;
    int model;
    Emu::Protocol protocol;

    Emu::EmulatorOptions emulatorOptions() const
    {
        Emu::EmulatorOptions options;
        options.protocol = protocol;
        options.registerModel = true;
        return options;
    }
    bool verk30() const { return protocol == Emu::Protocol::Verk30; }
    // Model 51 with this "Protocol" gets the plain register driver over this transport, for suites about that
    // driver: model 61 gets the 54-ФЗ driver, whose receipts and reports go otherwise.
    static constexpr int plainDriverModel = 51;
    int plainDriverProtocol() const { return verk30() ? 2 : 1; }
};

inline const RegisterTransport registerTransports[] = {
    {"Verk20", 51, Emu::Protocol::Verk20},
    {"Verk30", 61, Emu::Protocol::Verk30},
};

inline void PrintTo(const RegisterTransport& transport, std::ostream* out)
{
    *out << transport.name << " model " << transport.model;
}

inline std::string transportName(const ::testing::TestParamInfo<RegisterTransport>& info)
{
    return info.param.name;
}

// What the emulator read as the host's units, as hex: the 2.x command frames or the 3.0 packets.
inline std::vector<std::string> wireUnits(const Emu::RegisterEmulator& emulator)
{
    std::vector<std::string> units;
    if (emulator.protocol() == Emu::Protocol::Verk30) {
        for (const Emu::PacketRecord& packet : emulator.packets())
            units.push_back(Emu::toHex(packet.raw));
    } else {
        for (const Emu::FrameRecord& frame : emulator.frames())
            units.push_back(Emu::toHex(frame.raw));
    }
    return units;
}

inline std::vector<std::string> commandsOf(const Emu::RegisterEmulator& emulator)
{
    std::vector<std::string> texts;
    for (const auto& c : emulator.commands())
        texts.push_back(Emu::toHex(c.command));
    return texts;
}

// The commands the emulator received that begin with this code, in order.
inline std::vector<std::string> commandsOf(const Emu::RegisterEmulator& emulator, std::uint8_t code)
{
    std::vector<std::string> texts;
    for (const auto& c : emulator.commands()) {
        if (!c.command.empty() && c.command[0] == code)
            texts.push_back(Emu::toHex(c.command));
    }
    return texts;
}

} // namespace SornTest
