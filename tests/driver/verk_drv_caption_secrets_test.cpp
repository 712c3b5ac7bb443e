// A password caption goes to the register in the clear, in the field bytes of 0x50 and in the answer to 0x46; the
// log shows none of it, down to the ports' raw bytes at level 5, while the wire carries it unchanged.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/sorn_tables.h"
#include "driver/verk_drv.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/log_dumps.h"
#include "tests/support/register_tables.h"

using namespace SornTest;
using namespace SornTest::Emu;
using Lum::Sorn::Tables;
using Lum::Sorn::Verk::VerkDrv;

namespace {

// The names decide which captions are secret.
const SornPurposeName names[] = {{6, L"Пароль кассира 1"}, {89, L"Имя кассира 1"}, {-1, nullptr}};

struct Register {
    Lum::Sorn::Model model;
    int flags;
};

std::ostream& operator<<(std::ostream& os, const Register& r)
{
    return os << "model " << r.model;
}

EmulatorOptions registerWithTables()
{
    EmulatorOptions options = fastRegister();
    options.registerModel = true;
    return options;
}

class CaptionSecrets : public ::testing::Test {
protected:
    explicit CaptionSecrets(Register r = {57, 0xFDD})
        : emu(registerWithTables()),
          tables(emu.model()), modelTables{names, Lum::Sorn::Verk::captionLocations(r.model), nullptr,
                                           Lum::Sorn::Verk::valueLocations(r.model)},
          drv(new VerkDrv(r.model, r.flags, &modelTables, openLink(tcpSettings(emu)).release())),
          m_level(log()->currentLevel())
    {
        log()->setLogLvl(5);
    }
    ~CaptionSecrets() override { log()->setLogLvl(m_level); }

    std::vector<std::string> commands() const
    {
        std::vector<std::string> texts;
        for (const CommandRecord& c : emu.commands())
            texts.push_back(toHex(c.command));
        return texts;
    }

    SkipLongSleepsClock clock;
    RegisterEmulator emu;
    RegisterTables tables;
    const Tables modelTables;
    std::unique_ptr<VerkDrv> drv;
    Properties props;

private:
    int m_level;
};

// Both keep the first cashier's password in table 3, row 1, field 1.
class CashierPassword : public CaptionSecrets, public ::testing::WithParamInterface<Register> {
protected:
    CashierPassword() : CaptionSecrets(GetParam()) {}
};

TEST_P(CashierPassword, NeverReachesTheLog)
{
    tables.set(3, 1, 1, {0x00, 0x19, 0x73, 0x46});
    LogWatch watch;

    ASSERT_EQ(drv->setCaption(L"87654321", 6, props), 0);
    std::wstring read;
    ASSERT_EQ(drv->caption(read, 6, props), 0);

    EXPECT_EQ(read, L"87654321");
    EXPECT_EQ(tables.get(3, 1, 1), (Bytes{0x87, 0x65, 0x43, 0x21}));
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 03 00 01 01", "50 03 00 01 01 87 65 43 21", "46 03 00 01 01"}));

    const std::string text = watch.text();
    const std::string written = dumpedBytes(text, "tcpip write:");
    const std::string received = dumpedBytes(text, "tcpip read:");
    for (const char* secret : {"87 65 43 21", "00 19 73 46", "87654321", "197346"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        EXPECT_EQ(received.find(secret), std::string::npos) << secret;
    }
    // The commands and answers are still there, their fields hidden.
    for (const char* shown : {"send 50 03 00 01 01 ** ** ** ** ", "reply 55 00 ** ** ** ** ", "send 46 03 00 01 01 "})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    // In the frame the table number 03 goes escaped by 10.
    EXPECT_NE(written.find("50 10 03 00 01 01 ** ** ** ** 03 **"), std::string::npos) << written;
    EXPECT_NE(received.find("02 55 00 ** ** ** ** ** **"), std::string::npos) << received;
}

TEST_F(CaptionSecrets, EscapedPasswordBytesShowAsOneInTheRawReadDump)
{
    // 10 and 03 go escaped by 10 both ways; read one byte at a time, a hidden byte shown twice would tell its value.
    tables.set(3, 1, 1, {0x00, 0x19, 0x73, 0x46});
    ASSERT_EQ(drv->setCaption(L"10031003", 6, props), 0);
    LogWatch watch;
    std::wstring read;
    ASSERT_EQ(drv->caption(read, 6, props), 0);

    EXPECT_EQ(read, L"10031003");
    const std::string received = dumpedBytes(watch.text(), "tcpip read:");
    // The four password bytes, the ETX and the check byte.
    const std::string hidden = "02 55 00 ** ** ** ** ** **";
    ASSERT_NE(received.find(hidden), std::string::npos) << received;
    EXPECT_EQ(received.find("**", received.find(hidden) + hidden.size()), std::string::npos) << received;
}

TEST_F(CaptionSecrets, PasswordAnswerArrivingDuringTheNextCommandStaysHidden)
{
    // The register answers the read only after the link gave up on it: its ENQ and answer frame come while the next
    // command's dialogue runs, in the ports' raw reads of that dialogue.
    Bytes late = {Verk20::ENQ};
    const Bytes frame = Verk20::encodeFrame({0x55, 0x00, 0x87, 0x65, 0x43, 0x21});
    late.insert(late.end(), frame.begin(), frame.end());
    emu.once({0x46, 0x03, 0x00, 0x01, 0x01}, Reply::rawBytes(late).after(std::chrono::milliseconds(2500)));
    LogWatch watch;

    std::wstring read;
    int code = 0;
    try {
        drv->caption(read, 6, props);
    } catch (const Lum::Exception& e) {
        code = e.code();
    }
    EXPECT_EQ(code, -20);
    EXPECT_EQ(drv->currentMode(props), 0);
    // Once the late answer has passed, answers show again.
    ASSERT_TRUE(emu.waitQuiet(0));
    EXPECT_EQ(drv->currentMode(props), 0);

    const std::string text = watch.text();
    const std::string received = dumpedBytes(text, "tcpip read:");
    EXPECT_EQ(text.find("87 65 43 21"), std::string::npos) << text;
    EXPECT_EQ(received.find("87 65 43 21"), std::string::npos) << received;
    EXPECT_NE(text.find("reply 55 "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Models, CashierPassword, ::testing::Values(Register{57, 0xFDD}, Register{30, 0x1D}));

TEST_F(CaptionSecrets, OtherCaptionsStayInTheLog)
{
    tables.set(3, 1, 2, Bytes(4, 0x20));
    LogWatch watch;

    ASSERT_EQ(drv->setCaption(L"ABC", 89, props), 0);

    const std::string text = watch.text();
    EXPECT_NE(text.find("send 50 03 00 01 02 41 42 43 20 "), std::string::npos);
    EXPECT_NE(text.find("reply 55 00 20 20 20 20 "), std::string::npos);
    EXPECT_NE(dumpedBytes(text, "tcpip read:").find("02 55 00 20 20 20 20 03"), std::string::npos);
}

} // namespace
