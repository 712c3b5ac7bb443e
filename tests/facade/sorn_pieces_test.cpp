// A sound register whose every answer reaches the library in pieces, each gap inside the wait for the byte that
// follows it (over 3.0 2000 ms for each byte after the packet's start; over 2.x 500 ms for each byte of the frame after
// its STX): GetStatus and a whole receipt succeed through ISorn, and the register carries out each command of the
// receipt once. The waits are real: each test waits for a few answers in pieces, a few seconds each.

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/piecewise_relay.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

struct Case {
    const char* name;
    Emu::Protocol protocol;
    bool serialLine;
    int baudRate;
    int pieces;
    int gapMs;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class RegisterAnsweringInPieces : public ::testing::TestWithParam<Case> {
protected:
    // The register, the relay that cuts its answers and the library, enabled.
    void SetUp() override
    {
        const Case& c = GetParam();
        Emu::EmulatorOptions options;
        options.protocol = c.protocol;
        options.registerModel = true;
        options.wire = c.serialLine ? Emu::Wire::Pty : Emu::Wire::Tcp;
        // The register waits for the library's ACK of its answer frame as long as the pieces take to get there, so
        // that it sends no second copy meanwhile.
        options.timings.frameAck = std::chrono::milliseconds(c.pieces * c.gapMs + 2000);
        emulator = std::make_unique<Emu::RegisterEmulator>(options);
        emulator->model().update([](Emu::RegisterState& s) {
            s.mode = 1;
            s.shift.open = true;
        });

        const Pieces pieces{c.pieces, std::chrono::milliseconds(c.gapMs)};
        relay = c.serialLine ? PiecewiseRelay::overSerialLine(emulator->ptyPath(), pieces)
                             : PiecewiseRelay::overTcp(emulator->port(), pieces);
        ASSERT_TRUE(relay->ready());

        // The plain register driver over either link, so that both send the same receipt commands.
        Settings settings = emulatorSettings(RegisterTransport::plainDriverModel, relay->port());
        settings.set(L"Protocol", c.protocol == Emu::Protocol::Verk30 ? 2 : 1);
        if (c.serialLine) {
            settings.set(L"Port", L"TTY");
            const std::string line = relay->ptyName();
            settings.set(L"TTYSuffix", std::wstring(line.begin(), line.end()));
            settings.set(L"BaudRate", c.baudRate);
        }
        settings.set(L"OfdPort", L"NONE");
        sorn = makeSorn();
        ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    }

    void TearDown() override
    {
        if (sorn) {
            EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
        }
    }

    std::unique_ptr<Emu::RegisterEmulator> emulator;
    std::unique_ptr<PiecewiseRelay> relay;
    SornPtr sorn;
};

// Each answer is spread far past what its bytes would need at once: over 3.0 three pieces take 3 s and five 2.8 s;
// over 2.x on a line at 9600 baud three pieces take 0.6 s, and over TCP twenty-four pieces take 6.9 s, past the wait
// for the frame's start and one byte's wait together. Each gap leaves a busy machine's late wake-up room inside its
// byte's wait.
INSTANTIATE_TEST_SUITE_P(
    Sorn, RegisterAnsweringInPieces,
    ::testing::Values(Case{"Verk30_Tcp_3PiecesAt1500ms", Emu::Protocol::Verk30, false, 0, 3, 1500},
                      Case{"Verk30_Tcp_5PiecesAt700ms", Emu::Protocol::Verk30, false, 0, 5, 700},
                      Case{"Verk30_SerialLine_3PiecesAt1500ms", Emu::Protocol::Verk30, true, 115200, 3, 1500},
                      Case{"Verk20_SerialLine9600_3PiecesAt300ms", Emu::Protocol::Verk20, true, 9600, 3, 300},
                      Case{"Verk20_Tcp_24PiecesAt300ms", Emu::Protocol::Verk20, false, 0, 24, 300}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_P(RegisterAnsweringInPieces, GetStatusSucceeds)
{
    EXPECT_EQ(sorn->GetStatus(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    // One connection: no answer was given up on.
    if (!GetParam().serialLine) {
        EXPECT_EQ(relay->connections(), 1);
    }
}

TEST_P(RegisterAnsweringInPieces, AReceiptSucceedsWithEachCommandCarriedOutOnce)
{
    ASSERT_EQ(sorn->put_CheckType(1), 0);
    ASSERT_EQ(sorn->OpenCheck(), 0) << resultCode(*sorn);
    ASSERT_EQ(sorn->put_Price(12.34), 0);
    ASSERT_EQ(sorn->put_Quantity(1), 0);
    ASSERT_EQ(sorn->put_Department(1), 0);
    ASSERT_EQ(sorn->Registration(), 0) << resultCode(*sorn);
    ASSERT_EQ(sorn->put_TypeClose(0), 0);
    ASSERT_EQ(sorn->put_Summ(20), 0);
    ASSERT_EQ(sorn->Payment(), 0) << resultCode(*sorn);
    ASSERT_EQ(sorn->CloseCheck(), 0) << resultCode(*sorn);

    // A sale receipt; the sale of 12.34 × 1.000 in department 1, tested and then made; 20.00 in cash; closed.
    EXPECT_EQ(commandsOf(*emulator, 0x92), std::vector<std::string>{"92 00 01"});
    EXPECT_EQ(commandsOf(*emulator, 0x52), (std::vector<std::string>{"52 01 00 00 00 12 34 00 00 00 10 00 01",
                                                                     "52 00 00 00 00 12 34 00 00 00 10 00 01"}));
    EXPECT_EQ(commandsOf(*emulator, 0x99), std::vector<std::string>{"99 00 01 00 00 00 20 00"});
    EXPECT_EQ(commandsOf(*emulator, 0x4A), std::vector<std::string>{"4A 00 01 00 00 00 00 00"});
    const Emu::RegisterState state = emulator->model().state();
    EXPECT_EQ(state.receipt.state, 0);
    ASSERT_EQ(state.book.closed.size(), 1u);
    EXPECT_FALSE(state.book.closed.front().cancelled);
    if (!GetParam().serialLine) {
        EXPECT_EQ(relay->connections(), 1);
    }
}

} // namespace
