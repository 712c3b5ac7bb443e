// The money point position and the register reads through ISorn against the register emulator's register model, over
// the 2.x link and over the 3.0 transport: SetPointPosition has no C function, so a host reaches it through ISorn.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

class MoneyOnEmulator : public ::testing::Test {
protected:
    explicit MoneyOnEmulator(const RegisterTransport& transport)
        : emulator(transport.emulatorOptions()), sorn(makeSorn())
    {
    }

    void enable(int model)
    {
        ASSERT_EQ(sorn->put_DeviceSettings(document(emulatorSettings(model, emulator.port()), 5).c_str()), 0);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        emulator.clearLog();
    }

    double summ()
    {
        double value = -1;
        sorn->get_Summ(&value);
        return value;
    }

    int pointPosition()
    {
        int value = -1;
        sorn->get_SummPointPosition(&value);
        return value;
    }

    Emu::RegisterEmulator emulator;
    SornPtr sorn;
};

class SornMoney : public MoneyOnEmulator, public ::testing::WithParamInterface<RegisterTransport> {
protected:
    SornMoney() : MoneyOnEmulator(GetParam()) {}
};

// Model 31 speaks the 2.x link.
class SornMoneyOnModel31 : public MoneyOnEmulator {
protected:
    SornMoneyOnModel31() : MoneyOnEmulator(registerTransports[0]) {}
};

INSTANTIATE_TEST_SUITE_P(Transport, SornMoney, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(SornMoney, ThePointPositionIsReadOncePerObjectAndAgainAfterSetPointPosition)
{
    emulator.model().update([](Emu::RegisterState& s) { s.book.cash = 12345; });
    enable(GetParam().model);
    ASSERT_EQ(sorn->GetSumm(), 0);
    EXPECT_EQ(summ(), 123.45);
    ASSERT_EQ(sorn->GetSumm(), 0);
    EXPECT_EQ(commandsOf(emulator), (Strings{"3F", "4D", "4D"}));

    // Enabling again reads nothing anew; the host's value holds until SetPointPosition.
    ASSERT_EQ(sorn->put_DeviceEnabled(0), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    ASSERT_EQ(sorn->put_SummPointPosition(3), 0);
    emulator.clearLog();
    ASSERT_EQ(sorn->GetSumm(), 0);
    EXPECT_EQ(summ(), 12.345);
    ASSERT_EQ(sorn->SetPointPosition(), 0);
    EXPECT_EQ(pointPosition(), 3);
    ASSERT_EQ(sorn->GetSumm(), 0);
    EXPECT_EQ(commandsOf(emulator), (Strings{"4D", "69 03", "3F", "4D"}));
    EXPECT_EQ(emulator.model().state().receipt.pointPosition, 3);
}

TEST_F(SornMoneyOnModel31, ExpenseCountsAreRefusedUnsent)
{
    enable(31);
    ASSERT_EQ(sorn->put_RegisterNumber(13), 0);
    ASSERT_EQ(sorn->put_OperationType(1), 0);
    EXPECT_EQ(sorn->GetRegister(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -109);
    EXPECT_TRUE(commandsOf(emulator).empty());
}

} // namespace
