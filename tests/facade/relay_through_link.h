#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"

namespace SornTest {

// A 3.0 register (the emulator with its register model) on TCP or a serial line, and the device that drives it, whose
// documents for the fiscal data operator travel through the register link ("OfdPort" "PROTO"). configure() gives the
// device its settings; a test that reads the log starts its capture after that and before it enables the device.
class RelayThroughLink {
public:
    explicit RelayThroughLink(Emu::Wire wire = Emu::Wire::Tcp) : emulator(options(wire)), m_wire(wire) {}

    ::testing::AssertionResult configure()
    {
        if (!sorn)
            return ::testing::AssertionFailure() << "no driver object";
        Settings settings = emulatorSettings(61, m_wire == Emu::Wire::Tcp ? emulator.port() : 0);
        if (m_wire == Emu::Wire::Pty) {
            const std::string name = emulator.ptyName();
            settings.set(L"Port", L"TTY");
            settings.set(L"TTYSuffix", std::wstring(name.begin(), name.end()).c_str());
            settings.set(L"BaudRate", 115200);
        }
        settings.set(L"OfdPort", L"PROTO");
        const int result = sorn->put_DeviceSettings(document(settings, 5).c_str());
        if (result != 0)
            return ::testing::AssertionFailure() << "put_DeviceSettings gave " << result;
        return ::testing::AssertionSuccess();
    }

    Emu::RegisterEmulator emulator;
    SornPtr sorn = makeSorn();

private:
    static Emu::EmulatorOptions options(Emu::Wire wire)
    {
        Emu::EmulatorOptions o;
        o.protocol = Emu::Protocol::Verk30;
        o.wire = wire;
        o.registerModel = true;
        return o;
    }

    Emu::Wire m_wire;
};

} // namespace SornTest
