// The device service operations and the status queries of the driver object, through ISorn against the register
// emulator's register model, over the 2.x link and over the 3.0 transport.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// Each test gets its own emulated register and its own driver object, once per transport in
// registerTransports. Nothing is sent by the constructor: a test calls configure() alone to study
// a disabled device, or enable() to get one that can talk to the register.
class SornService : public ::testing::TestWithParam<RegisterTransport> {
protected:
    SornService() : emulator(GetParam().emulatorOptions()), sorn(makeSorn()) {}

    void configure()
    {
        ASSERT_EQ(sorn->put_DeviceSettings(document(emulatorSettings(GetParam().model, emulator.port()), 5).c_str()), 0);
    }

    // ASSERT_EQ in a helper leaves only that helper, so after a failed configure() this still
    // tries to enable the device; the test then reports both failures.
    void enable()
    {
        configure();
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    }

    // Tests compare this list with exactly what their own operation sends, straight after
    // enable(), so it must stay free of anything enabling exchanges.
    std::vector<std::string> commands() const { return commandsOf(emulator); }

    // Both flags are set on every call, so a test names the whole behaviour it wants. Call it
    // before SetDateTime(), which finds out what the register supports only from the answers it
    // gets.
    void behave(bool dateTimeCommand, bool dateNeedsConfirmation)
    {
        emulator.model().update([&](Emu::RegisterState& s) {
            s.behaviour.dateTimeCommand = dateTimeCommand;
            s.behaviour.dateNeedsConfirmation = dateNeedsConfirmation;
        });
    }

    // Declared before sorn, hence destroyed after it: the driver object still has a register at
    // the other end while it is being torn down.
    Emu::RegisterEmulator emulator;
    SornPtr sorn;
};

INSTANTIATE_TEST_SUITE_P(Transport, SornService, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(SornService, BeepOnAConfiguredButDisabledDeviceSendsNothing)
{
    configure();
    EXPECT_EQ(sorn->Beep(), -1);
    EXPECT_EQ(resultCode(*sorn), -11);
    EXPECT_EQ(badParam(*sorn), 0);
    EXPECT_EQ(resultDescription(*sorn), L"Устройство не включено");
    // Zero connections shows that storing the settings opens no link either, not only that the
    // refused Beep sent nothing.
    EXPECT_EQ(emulator.connections(), 0);
    EXPECT_TRUE(emulator.received().empty());
}

TEST_P(SornService, EveryOperationRefusesADisabledDeviceWithoutTraffic)
{
    configure();
    using Member = int (ISorn::*)();
    // The member pointers let one loop run the same check on each operation; the name goes into
    // the failure message, which would otherwise not tell which one failed.
    const struct {
        const char* name;
        Member member;
    } members[] = {
        {"Beep", &ISorn::Beep},
        {"Sound", &ISorn::Sound},
        {"OpenDrawer", &ISorn::OpenDrawer},
        {"AdvancedOpenDrawer", &ISorn::AdvancedOpenDrawer},
        {"FullCut", &ISorn::FullCut},
        {"PartialCut", &ISorn::PartialCut},
        {"SetTime", &ISorn::SetTime},
        {"SetDate", &ISorn::SetDate},
        {"SetDateTime", &ISorn::SetDateTime},
        {"GetDeviceMetrics", &ISorn::GetDeviceMetrics},
        {"GetCurrentMode", &ISorn::GetCurrentMode},
        {"GetCurrentStatus", &ISorn::GetCurrentStatus},
        {"GetLastSummary", &ISorn::GetLastSummary},
        {"EKLZGetKPK", &ISorn::EKLZGetKPK},
        {"GetUnitVersion", &ISorn::GetUnitVersion},
        {"GetRange", &ISorn::GetRange},
        {"ContinuePrint", &ISorn::ContinuePrint},
    };
    // A marker for GetLastSummary in the table: had the refused call still stored a total, the
    // 12.5 would be gone. The value is exact in binary, so the plain comparison below is sound.
    ASSERT_EQ(sorn->put_Summ(12.5), 0);
    for (const auto& m : members) {
        EXPECT_EQ(((*sorn).*(m.member))(), -1) << m.name;
        EXPECT_EQ(resultCode(*sorn), -11) << m.name;
    }
    double summ = 0;
    sorn->get_Summ(&summ);
    EXPECT_EQ(summ, 12.5);
    EXPECT_EQ(emulator.connections(), 0);
}

TEST_P(SornService, FrequencyOutOfRangeIsRefusedAndNothingIsSent)
{
    enable();
    // The setter's result is left unchecked, since the refusal looked for is that of Sound(). The
    // duration is valid, so the frequency is the only property that can be blamed.
    sorn->put_Frequency(99);
    ASSERT_EQ(sorn->put_Duration(100), 0);
    EXPECT_EQ(sorn->Sound(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -72);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); }),
              L"Ошибка в свойстве Frequency");
    EXPECT_TRUE(commands().empty());
}

TEST_P(SornService, SoundSendsTheToneOfTheFrequencyAndDuration)
{
    enable();
    ASSERT_EQ(sorn->put_Frequency(1000), 0);
    ASSERT_EQ(sorn->put_Duration(250), 0);
    ASSERT_EQ(sorn->Sound(), 0);
    // The last byte is the duration divided by ten: 250 gives 25, which is 0x19. The two bytes
    // before it carry the frequency.
    EXPECT_EQ(commands(), (std::vector<std::string>{"88 FC 67 19"}));
    EXPECT_EQ(emulator.model().state().service.lastSound, (Emu::Bytes{0xFC, 0x67, 0x19}));
}

TEST_P(SornService, BeepThatIsNeverAnsweredSucceeds)
{
    enable();
    emulator.on({0x47}, Emu::Reply::none());
    EXPECT_EQ(sorn->Beep(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    // Beep succeeds without an answer, so its return does not prove that the register has already
    // recorded the command; reading the list without this wait could find it empty.
    ASSERT_TRUE(emulator.waitForCommands(1));
    EXPECT_EQ(commands(), (std::vector<std::string>{"47"}));
}

TEST_P(SornService, DrawerAndCutCommands)
{
    enable();
    ASSERT_EQ(sorn->put_DrawerOnTimeout(10), 0);
    ASSERT_EQ(sorn->put_DrawerOffTimeout(20), 0);
    ASSERT_EQ(sorn->put_DrawerOnQuantity(3), 0);
    ASSERT_EQ(sorn->OpenDrawer(), 0);
    ASSERT_EQ(sorn->AdvancedOpenDrawer(), 0);
    ASSERT_EQ(sorn->FullCut(), 0);
    ASSERT_EQ(sorn->PartialCut(), 0);
    // The numbers travel as decimal digits, not binary: 10 becomes 00 10 and 20 becomes 00 20. The
    // plain OpenDrawer sends none of them, and the two cuts differ only in their last byte.
    EXPECT_EQ(commands(), (std::vector<std::string>{"80", "85 00 10 00 20 03", "75 00", "75 01"}));
}

TEST_P(SornService, DateAndTimeDefaultToTheFirstOfJanuary1998AndMidnight)
{
    enable();
    ASSERT_EQ(sorn->SetDate(), 0);
    ASSERT_EQ(sorn->SetTime(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"64 01 01 98", "4B 00 00 00"}));
}

TEST_P(SornService, SetDateTimeSendsTheCombinedCommand)
{
    enable();
    ASSERT_EQ(sorn->put_Date(31, 12, 2024), 0);
    ASSERT_EQ(sorn->put_Time(23, 59, 58), 0);
    ASSERT_EQ(sorn->SetDateTime(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"ED 31 12 24 23 59 58"}));
}

TEST_P(SornService, RegisterWithoutTheCombinedCommandGetsTimeThenDate)
{
    enable();
    behave(false, false);
    ASSERT_EQ(sorn->put_Date(31, 12, 2024), 0);
    ASSERT_EQ(sorn->put_Time(23, 59, 58), 0);
    ASSERT_EQ(sorn->SetDateTime(), 0);
    // The combined command still goes out first; its refusal is what makes the driver fall back to
    // the two separate ones.
    EXPECT_EQ(commands(), (std::vector<std::string>{"ED 31 12 24 23 59 58", "4B 23 59 58", "64 31 12 24"}));
}

TEST_P(SornService, RegisterThatAsksToConfirmTheDateGetsItTwice)
{
    enable();
    behave(false, true);
    ASSERT_EQ(sorn->put_Date(1, 2, 2025), 0);
    ASSERT_EQ(sorn->put_Time(3, 4, 5), 0);
    ASSERT_EQ(sorn->SetDateTime(), 0);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"ED 01 02 25 03 04 05", "4B 03 04 05", "64 01 02 25", "64 01 02 25"}));
    // The repeated 64 could also be a mere resend, so the register's clock is checked to show that
    // the second one set the date.
    const Emu::DateTime now = emulator.model().state().clock.now();
    EXPECT_EQ(now.year, 2025);
    EXPECT_EQ(now.month, 2);
    EXPECT_EQ(now.day, 1);
}

TEST_P(SornService, WrongPasswordReachesTheHostWithItsText)
{
    enable();
    // Armed after enable(), so that the error meets the query under test and not an exchange made
    // while enabling.
    emulator.model().failNext(Emu::RegisterError::WrongPassword);
    EXPECT_EQ(sorn->GetCurrentMode(), -1);
    EXPECT_EQ(resultCode(*sorn), -3825);
    EXPECT_EQ(resultDescription(*sorn), L"Неверный пароль");
}

TEST_P(SornService, InfoLineAfterAWrongPasswordIsTheErrorText)
{
    enable();
    emulator.model().failNext(Emu::RegisterError::WrongPassword);
    // Every call asks the register again, so the line is read in one call.
    wchar_t line[256] = {};
    // The result is a length, not 0 or -1: the 15 characters of the text plus the terminating
    // null. The failure itself shows only in the result code.
    EXPECT_EQ(sorn->get_InfoLine(line, 256), 16);
    EXPECT_EQ(std::wstring(line), L"Неверный пароль");
    EXPECT_EQ(resultCode(*sorn), -3825);
}

TEST_P(SornService, InfoLineBeforeAnyReadHoldsOnlyItsLiteralParts)
{
    configure();
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_InfoLine(b, s); }), L", №, версия: ..");
    EXPECT_EQ(resultCode(*sorn), -11);
}

TEST_P(SornService, QueriesFillTheirProperties)
{
    enable();
    emulator.model().update([](Emu::RegisterState& s) {
        s.identity.model = 61;
        s.identity.versionHigh = 4;
        s.identity.versionLow = 2;
        s.identity.build = 1234;
        s.mode = 2;
        s.submode = 3;
        s.printerFlags = Emu::PrinterFlag::NoPaper;
        s.receipt.number = 77;
        s.shift.number = 12;
    });

    ASSERT_EQ(sorn->GetDeviceMetrics(), 0);
    // One variable serves all the getters. Each expected value differs from the one before it (0,
    // 61, 3, 1, 77, 12), so a getter that wrote nothing would be caught.
    int value = 0;
    sorn->get_Model(&value);
    EXPECT_EQ(value, 61);
    ASSERT_EQ(sorn->GetCurrentMode(), 0);
    sorn->get_AdvancedMode(&value);
    EXPECT_EQ(value, 3);
    sorn->get_OutOfPaper(&value);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(sorn->GetCurrentStatus(), 0);
    sorn->get_CheckNumber(&value);
    EXPECT_EQ(value, 77);
    sorn->get_Session(&value);
    EXPECT_EQ(value, 12);
    ASSERT_EQ(sorn->GetUnitVersion(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"A5", "45", "3F", "91 16 00 00", "9D 00"}));
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_Build(b, s); }), L"1234");
}

// A register driver whose last receipt total is whatever the test says.
struct LastSummary {
    long long count = 0;
    int failure = 0;
};

// The driver is created inside the factory, where the test has no pointer to it, so both meet in
// this one static value.
LastSummary& lastSummary()
{
    static LastSummary value;
    return value;
}

// Answers without any traffic; it only remembers whether it is enabled and takes its total or
// failure from the shared value at the moment of the call.
class LastSummaryDriver : public Lum::Sorn::Testing::NullDriver {
public:
    explicit LastSummaryDriver(Lum::Sorn::Verk::VerkProtocol* protocol) : m_protocol(protocol) {}

    int enable(int state) override
    {
        // A negative state changes nothing and still reports success.
        if (state >= 0)
            m_enabled = state != 0;
        return 0;
    }
    bool isEnable() const override { return m_enabled; }
    long long lastSummary() override
    {
        // The leading :: is needed because the member of the same name hides the function. A
        // failure of 0 passes through to the count; a non-zero one ends the call before it.
        Lum::raiseError(::lastSummary().failure);
        return ::lastSummary().count;
    }

private:
    // Takes over the protocol that makeProtocol allocated with new, so it is freed with the
    // driver.
    std::unique_ptr<Lum::Sorn::Verk::VerkProtocol> m_protocol;
    bool m_enabled = false;
};

// Installs itself as the factory's builder for as long as it lives and puts the previous one back
// afterwards. It also resets the shared value, so no total or failure leaks from one test into the
// next. Copying is barred because a copy's destructor would restore the previous builder too
// early.
class LastSummaryBuilder : public Lum::Sorn::Factory::Builder {
public:
    LastSummaryBuilder() : m_previous(Lum::Sorn::Factory::setBuilder(this)) { lastSummary() = LastSummary(); }
    ~LastSummaryBuilder() override { Lum::Sorn::Factory::setBuilder(m_previous); }
    LastSummaryBuilder(const LastSummaryBuilder&) = delete;
    LastSummaryBuilder& operator=(const LastSummaryBuilder&) = delete;

    Lum::Sorn::Verk::VerkProtocol* makeProtocol(Lum::Sorn::Factory::ProtocolKind) override
    {
        return new Lum::Sorn::Verk::Verk20Protocol();
    }
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass, const Lum::Sorn::Factory::DriverDesc&,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        return new LastSummaryDriver(protocol);
    }

private:
    Lum::Sorn::Factory::Builder* m_previous;
};

class SornLastSummary : public ::testing::Test {
protected:
    SornLastSummary() : sorn(makeSorn())
    {
        Settings settings;
        settings.set(L"Model", 51);
        // EXPECT and not ASSERT, because the fatal macros contain a return statement that a
        // constructor does not accept.
        EXPECT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
        EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
    }

    double summ()
    {
        // Starts at -1, so a getter that stores nothing cannot pass for a total of zero.
        double value = -1;
        sorn->get_Summ(&value);
        return value;
    }

    // Must stay above sorn: members are built in this order, so the builder is in place before the
    // driver object exists and is removed only after that object is gone.
    LastSummaryBuilder builder;
    SornPtr sorn;
};

TEST_F(SornLastSummary, CountIsScaledByThePointPosition)
{
    lastSummary().count = 12345;
    const struct {
        int pointPosition;
        // The same count of 12345 is divided by ten to the power of the position: 2 gives 123.45,
        // 0 leaves it whole, 3 gives 12.345.
        double summ;
    } cases[] = {{2, 123.45}, {0, 12345.0}, {3, 12.345}};
    for (const auto& c : cases) {
        ASSERT_EQ(sorn->put_SummPointPosition(c.pointPosition), 0);
        ASSERT_EQ(sorn->GetLastSummary(), 0);
        EXPECT_DOUBLE_EQ(summ(), c.summ) << c.pointPosition;
    }
}

TEST_F(SornLastSummary, FailureLeavesTheEarlierSumm)
{
    // The count is 0 after the reset, so a total stored in spite of the failure would replace the
    // 7.5 visibly.
    ASSERT_EQ(sorn->put_Summ(7.5), 0);
    lastSummary().failure = -3825;
    EXPECT_EQ(sorn->GetLastSummary(), -1);
    EXPECT_EQ(resultCode(*sorn), -3825);
    EXPECT_DOUBLE_EQ(summ(), 7.5);
}

} // namespace
