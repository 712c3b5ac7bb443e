// Device values and captions through ISorn against the register emulator, whose settings tables are kept by the
// test: 0x46 reads a field, 0x50 writes it.

#include <string>
#include <tuple>
#include <vector>

#include <termios.h>

#include <gtest/gtest.h>

#include "driver/verk_drv.h"
#include "facade/factory.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/facade/facade_fixture.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/log_dumps.h"
#include "tests/support/register_tables.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

Emu::EmulatorOptions modelRegister(Emu::Wire wire = Emu::Wire::Tcp)
{
    Emu::EmulatorOptions options;
    options.registerModel = true;
    options.wire = wire;
    return options;
}

class SornValues : public ::testing::Test {
protected:
    // The wire is a parameter so that a derived fixture can run the same helpers over another
    // link.
    explicit SornValues(Emu::Wire wire = Emu::Wire::Tcp)
        : emulator(modelRegister(wire)), tables(emulator.model()), sorn(makeSorn())
    {
    }

    // Called from configure() in the test body, when the object is complete, so an override in a
    // derived fixture takes effect; a call from the constructor would not reach it.
    virtual void connection(Settings& settings)
    {
        settings.set(L"Port", L"TCPIP");
        settings.set(L"IPAddress", L"127.0.0.1");
        settings.set(L"IPPort", emulator.port());
    }

    // A failed ASSERT here leaves just this helper, and the calling test goes on.
    void configure(int model)
    {
        Settings settings;
        settings.set(L"Model", model);
        settings.set(L"Protocol", 1);
        settings.set(L"AccessPassword", L"30");
        connection(settings);
        ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    }

    // Enabled, with the traffic of enabling forgotten.
    void enable(int model)
    {
        configure(model);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        // Tests compare the whole command list, so what enabling sent must not be in it.
        emulator.clearLog();
    }

    // Commands as hex text in order of arrival. Comparing the whole list also catches a command
    // too many, not just a missing one.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> texts;
        for (const auto& c : emulator.commands())
            texts.push_back(Emu::toHex(c.command));
        return texts;
    }

    double value()
    {
        // A start value of -1 keeps a getter that writes nothing from looking like a value of 0.
        double v = -1;
        sorn->get_Value(&v);
        return v;
    }

    std::wstring caption()
    {
        return textOf([&](wchar_t* b, int s) { return sorn->get_Caption(b, s); });
    }

    std::wstring badParamDescription()
    {
        return textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); });
    }

    // The order matters: the tables are built on the emulator's model, and the object, declared
    // last, is destroyed first, while its register still exists.
    Emu::RegisterEmulator emulator;
    RegisterTables tables;
    SornPtr sorn;
};

TEST_F(SornValues, UnknownValuePurposeIsABadValuePurposeAndNothingIsSent)
{
    enable(57);
    // The setter accepts any number; the purpose is checked when the value is read or written.
    ASSERT_EQ(sorn->put_ValuePurpose(1000), 0);
    ASSERT_EQ(sorn->put_Value(3), 0);

    EXPECT_EQ(sorn->GetValue(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -2);
    EXPECT_EQ(badParamDescription(), L"Ошибка в свойстве ValuePurpose");
    // The refused read must leave the value set before it untouched.
    EXPECT_EQ(value(), 3);

    EXPECT_EQ(sorn->SetValue(), -1);
    EXPECT_EQ(badParam(*sorn), -2);
    EXPECT_TRUE(commands().empty());
}

TEST_F(SornValues, UnknownCaptionPurposeIsABadCaptionPurposeAndNothingIsSent)
{
    enable(57);
    ASSERT_EQ(sorn->put_CaptionPurpose(1000), 0);
    ASSERT_EQ(sorn->put_Caption(L"kept"), 0);

    EXPECT_EQ(sorn->GetCaption(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -21);
    EXPECT_EQ(badParamDescription(), L"Ошибка в свойстве CaptionPurpose");
    EXPECT_EQ(caption(), L"kept");

    EXPECT_EQ(sorn->SetCaption(), -1);
    EXPECT_EQ(badParam(*sorn), -21);
    EXPECT_TRUE(commands().empty());
}

TEST_F(SornValues, DisabledDeviceRefusesAllFourWithoutTraffic)
{
    // Configured but not enabled: all four calls must stop at -11 before a connection is opened,
    // let alone a command sent.
    configure(57);
    using Member = int (ISorn::*)();
    for (Member m : {&ISorn::GetValue, &ISorn::SetValue, &ISorn::GetCaption, &ISorn::SetCaption}) {
        EXPECT_EQ(((*sorn).*m)(), -1);
        EXPECT_EQ(resultCode(*sorn), -11);
    }
    EXPECT_EQ(emulator.connections(), 0);
}

// One purpose with its place as table, row and field: the bytes held at first, the number they
// read as, then a number to write and the bytes it must become.
struct ValueCase {
    int purpose;
    TableAddress at;
    Emu::Bytes held;
    double read;
    double written;
    Emu::Bytes sent;
};

TEST_F(SornValues, EachValueIsReadAndWrittenWhereModel57KeepsIt)
{
    // Purpose 202 packs two decimal digits in a byte: 01 20 reads as 120, and 300 is written as 03
    // 00. For purpose 299, 0x41 has bit 5 clear and reads as 1; writing 0 sets that bit, giving
    // 0x61.
    const ValueCase cases[] = {
        // Shop number of the register: the byte itself.
        {0, TableAddress{2, 1, 1}, {0x05}, 5, 7, {0x07}},
        {2, TableAddress{2, 1, 3}, {0x01}, 1, 2, {0x02}},
        // Over TCP a new port speed is only written.
        {34, TableAddress{9, 1, 2}, {0x08}, 8, 4, {0x04}},
        {202, TableAddress{2, 1, 57}, {0x01, 0x20}, 120, 300, {0x03, 0x00}},
        // Printing zero sums is bit 5 of the field, inverted; the other bits stay.
        {299, TableAddress{2, 1, 105}, {0x41}, 1, 0, {0x61}},
    };
    enable(57);
    for (const ValueCase& c : cases) {
        emulator.clearLog();
        tables.set(std::get<0>(c.at), std::get<1>(c.at), std::get<2>(c.at), c.held);
        // A field address is the table, the row in two bytes with the high one first, and the
        // field: table 2, row 1, field 57 becomes 02 00 01 39. The row is fixed at 1, as in every
        // case above.
        const std::string address = Emu::toHex(
            {static_cast<std::uint8_t>(std::get<0>(c.at)), 0x00, 0x01, static_cast<std::uint8_t>(std::get<2>(c.at))});

        ASSERT_EQ(sorn->put_ValuePurpose(c.purpose), 0);
        EXPECT_EQ(sorn->GetValue(), 0) << c.purpose;
        EXPECT_EQ(value(), c.read) << c.purpose;

        ASSERT_EQ(sorn->put_Value(c.written), 0);
        EXPECT_EQ(sorn->SetValue(), 0) << c.purpose;
        EXPECT_EQ(tables.get(std::get<0>(c.at), std::get<1>(c.at), std::get<2>(c.at)), c.sent) << c.purpose;
        // GetValue sends one read. SetValue reads the field again before writing, which lets it
        // keep neighbouring bits and skip a write that changes nothing.
        EXPECT_EQ(commands(), (std::vector<std::string>{"46 " + address, "46 " + address,
                                                        "50 " + address + " " + Emu::toHex(c.sent)}))
            << c.purpose;
    }
}

TEST_F(SornValues, SupportAndMappingFollowTheModel)
{
    enable(57);
    int supported = -1;
    sorn->put_ValuePurpose(2);
    sorn->get_ValueIsSupported(&supported);
    EXPECT_EQ(supported, 1);
    // The mapping lists number and meaning as \"number:text;\" pairs, with a semicolon after the
    // last one too.
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_ValueMapping(b, s); }),
              L"0:Тип оплаты запрещён;1:Контроль отключать нельзя;2:Контроль отключать можно;");
    // Other registers have these; where this one keeps them is not known.
    for (int purpose : {39, 83, 201, 394}) {
        sorn->put_ValuePurpose(purpose);
        sorn->get_ValueIsSupported(&supported);
        EXPECT_EQ(supported, 0) << purpose;
    }

    sorn->put_CaptionPurpose(256);
    sorn->get_CaptionIsSupported(&supported);
    EXPECT_EQ(supported, 1);
    sorn->put_CaptionPurpose(298);
    sorn->get_CaptionIsSupported(&supported);
    EXPECT_EQ(supported, 0);
    EXPECT_TRUE(commands().empty());

    // The caption purpose 298 stays selected through the new settings, so the same query now
    // answers for model 76.
    configure(76);
    sorn->get_CaptionIsSupported(&supported);
    EXPECT_EQ(supported, 1);
}

TEST_F(SornValues, ModelWithoutKnownRowsSupportsNoPurpose)
{
    // Support is a matter of the model's tables, so configuring is enough and the device need not
    // be enabled.
    configure(72);
    for (int purpose = 0; purpose <= 298; ++purpose) {
        int supported = -1;
        sorn->put_CaptionPurpose(purpose);
        sorn->get_CaptionIsSupported(&supported);
        EXPECT_EQ(supported, 0) << purpose;
    }
    for (int purpose = 0; purpose <= 394; ++purpose) {
        int supported = -1;
        sorn->put_ValuePurpose(purpose);
        sorn->get_ValueIsSupported(&supported);
        EXPECT_EQ(supported, 0) << purpose;
    }
}

TEST_F(SornValues, PurposeWithoutARowIsRefusedBeforeAnythingIsSent)
{
    enable(57);
    // The section name printing (39) and the first header line (0) have no known place on this model.
    ASSERT_EQ(sorn->put_ValuePurpose(39), 0);
    // The answer is the same as for a purpose no register has: -6 with the purpose property named
    // as the bad parameter.
    EXPECT_EQ(sorn->GetValue(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -2);
    ASSERT_EQ(sorn->put_Value(1), 0);
    EXPECT_EQ(sorn->SetValue(), -1);
    EXPECT_EQ(badParam(*sorn), -2);

    ASSERT_EQ(sorn->put_CaptionPurpose(0), 0);
    ASSERT_EQ(sorn->put_Caption(L"Магазин"), 0);
    EXPECT_EQ(sorn->SetCaption(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -21);
    EXPECT_TRUE(commands().empty());
}

TEST_F(SornValues, FailedReadKeepsTheEarlierValue)
{
    enable(57);
    ASSERT_EQ(sorn->put_ValuePurpose(202), 0);
    // A fractional value that no two-digit packing would yield, so finding it afterwards means the
    // failed read stored nothing.
    ASSERT_EQ(sorn->put_Value(12.5), 0);

    // The register has no such field: its error comes back.
    EXPECT_EQ(sorn->GetValue(), -1);
    EXPECT_NE(resultCode(*sorn), 0);
    EXPECT_EQ(value(), 12.5);
}

TEST_F(SornValues, ShortFieldIsBadDataFromTheDevice)
{
    enable(57);
    // Purpose 202 takes two bytes on this model, and one is held here. The register answers
    // without error, so the driver itself must notice the length.
    tables.set(2, 1, 57, {0x01});
    ASSERT_EQ(sorn->put_ValuePurpose(202), 0);

    EXPECT_EQ(sorn->GetValue(), -1);
    EXPECT_EQ(resultCode(*sorn), -15);
    EXPECT_EQ(resultDescription(*sorn), L"Некорректные данные от устройства");
}

TEST_F(SornValues, ValueTheRegisterHoldsIsNotWrittenAgain)
{
    enable(57);
    tables.set(2, 1, 3, {0x02});
    sorn->put_ValuePurpose(2);
    sorn->put_Value(2);

    EXPECT_EQ(sorn->SetValue(), 0);
    // The single read finds the 2 already there, and no 50 command follows.
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 02 00 01 03"}));
}

// Where a register keeps its paper width is known for no model; this one keeps it in table 2, row 1, field 5.
const Lum::Sorn::Location paperWidthRows[] = {{200, 2, 1, 5, 2, nullptr}, {-1, 0, 0, 0, 0, nullptr}};
// The row list ends at the entry with purpose -1. Drivers are given the address of this structure,
// so it has static lifetime and outlasts them.
const Lum::Sorn::Tables paperWidthTables = {nullptr, nullptr, nullptr, paperWidthRows};

// Makes the library's drivers, with the tables above.
class PaperWidthBuilder : public Lum::Sorn::Factory::Builder {
public:
    // Installs itself for its own lifetime and puts the previous builder back at the end, so one
    // test's tables do not leak into the next.
    PaperWidthBuilder() : m_previous(Lum::Sorn::Factory::setBuilder(this)) {}
    ~PaperWidthBuilder() override { Lum::Sorn::Factory::setBuilder(m_previous); }
    // A copy would restore the previous builder a second time when destroyed.
    PaperWidthBuilder(const PaperWidthBuilder&) = delete;
    PaperWidthBuilder& operator=(const PaperWidthBuilder&) = delete;

    Lum::Sorn::Verk::VerkProtocol* makeProtocol(Lum::Sorn::Factory::ProtocolKind) override
    {
        return new Lum::Sorn::Verk::Verk20Protocol();
    }
    // Model and flags come from the requested row; the tables alone are replaced.
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass,
                                              const Lum::Sorn::Factory::DriverDesc& row,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        return new Lum::Sorn::Verk::VerkDrv(row.model, row.flags, &paperWidthTables, protocol);
    }

private:
    Lum::Sorn::Factory::Builder* m_previous;
};

TEST_F(SornValues, PaperWidthReloadsTheLineWidths)
{
    // Must exist before enable(), since the driver is made while the settings are put.
    PaperWidthBuilder builder;
    enable(57);
    // Changed after enabling, so widths read during enabling cannot supply the 32 expected below.
    emulator.model().update([](Emu::RegisterState& s) { s.lineWidths.receiptChars = 32; });
    tables.set(2, 1, 5, {0x00});
    sorn->put_ValuePurpose(200);
    sorn->put_Value(1);

    EXPECT_EQ(sorn->SetValue(), 0);

    int chars = 0;
    sorn->get_CharLineLength(&chars);
    EXPECT_EQ(chars, 32);
    // Read, write, then the 91 request for the widths: they are fetched after the new paper width
    // is in the register, not before.
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 02 00 01 05", "50 02 00 01 05 01", "91 18 00 00"}));
}

TEST_F(SornValues, NewSpeedOverTcpStagesNothing)
{
    enable(57);
    tables.set(9, 1, 2, {0x08});
    sorn->put_ValuePurpose(34);
    sorn->put_Value(4);

    EXPECT_EQ(sorn->SetValue(), 0);
    EXPECT_EQ(tables.get(9, 1, 2), (Emu::Bytes{0x04}));
    // A TCP link has no port speed of its own, so the register's new speed must appear neither
    // among the staged settings nor in the current document.
    EXPECT_EQ(pendingText(*sorn, L"BaudRate"), L"");
    EXPECT_FALSE(currentSettings(*sorn).exists(L"BaudRate"));
}

TEST_F(SornValues, CaptionIsReadAndWrittenInTheRegisterCodePage)
{
    enable(57);
    // Cashier 1's name: 8 bytes; capitals read from 0x00, small letters from 0x80.
    tables.set(3, 1, 2, {0x00, 0x80, 0x24, 0xA0, 0x20, 0x20, 0x20, 0x20});
    sorn->put_CaptionPurpose(89);

    EXPECT_EQ(sorn->GetCaption(), 0);
    EXPECT_EQ(caption(), L"Аа№$    ");

    // Four letters for a field of 8 bytes: the rest is filled with spaces (0x20), so a shorter
    // caption leaves no tail of the old one.
    sorn->put_Caption(L"Итог");
    EXPECT_EQ(sorn->SetCaption(), 0);
    EXPECT_EQ(tables.get(3, 1, 2), (Emu::Bytes{0x88, 0xE2, 0xAE, 0xA3, 0x20, 0x20, 0x20, 0x20}));
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"46 03 00 01 02", "46 03 00 01 02", "50 03 00 01 02 88 E2 AE A3 20 20 20 20"}));
}

TEST_F(SornValues, CaptionsOfModel57InTheirFormats)
{
    enable(57);
    // Day, month and two-digit year, two decimal digits to a byte: 27 03 16 reads as 27.03.2016,
    // and 30.10.2022 is written as 30 10 22.
    tables.set(2, 1, 53, {0x27, 0x03, 0x16});
    tables.set(3, 1, 1, {0x00, 0x00, 0x00, 0x30});
    sorn->put_CaptionPurpose(119);
    EXPECT_EQ(sorn->GetCaption(), 0);
    EXPECT_EQ(caption(), L"27.03.2016");
    sorn->put_Caption(L"30.10.2022");
    EXPECT_EQ(sorn->SetCaption(), 0);
    EXPECT_EQ(tables.get(2, 1, 53), (Emu::Bytes{0x30, 0x10, 0x22}));

    sorn->put_CaptionPurpose(6);
    // A letter cannot go into a field of digits. The blame falls on Caption (-3), not on its
    // purpose (-21), and the field keeps its bytes.
    sorn->put_Caption(L"12a");
    EXPECT_EQ(sorn->SetCaption(), -1);
    EXPECT_EQ(badParam(*sorn), -3);
    EXPECT_EQ(badParamDescription(), L"Ошибка в свойстве Caption");
    EXPECT_EQ(tables.get(3, 1, 1), (Emu::Bytes{0x00, 0x00, 0x00, 0x30}));

    tables.set(2, 1, 87, {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5});
    sorn->put_CaptionPurpose(249);
    EXPECT_EQ(sorn->GetCaption(), 0);
    EXPECT_EQ(caption(), L"00:1A:2B:C3:D4:E5");
}

TEST_F(SornValues, CashierPasswordNeverReachesTheLog)
{
    enable(57);
    tables.set(3, 1, 1, {0x00, 0x19, 0x73, 0x46});
    const int level = log()->currentLevel();
    // Raises the log level so that the link's traffic dumps are part of what is searched; the
    // earlier level is put back before the checks.
    log()->setLogLvl(5);
    LogWatch watch;

    sorn->put_CaptionPurpose(6);
    sorn->put_Caption(L"87654321");
    EXPECT_EQ(sorn->SetCaption(), 0);
    // Emptied so that the caption found below must have come from the register.
    sorn->put_Caption(L"");
    EXPECT_EQ(sorn->GetCaption(), 0);
    log()->setLogLvl(level);

    EXPECT_EQ(caption(), L"87654321");
    EXPECT_EQ(tables.get(3, 1, 1), (Emu::Bytes{0x87, 0x65, 0x43, 0x21}));
    const std::string text = watch.text();
    // The log is searched as text and again through the bytes taken from the read and write dumps,
    // for both the old and the new password, as packed bytes and as digits.
    for (const std::string& bytes : {text, dumpedBytes(text, "tcpip read:"), dumpedBytes(text, "tcpip write:")}) {
        for (const char* secret : {"87 65 43 21", "00 19 73 46", "87654321", "197346"})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
    // The write is still logged with its address, and the four password bytes appear as asterisks.
    EXPECT_NE(text.find("send 50 03 00 01 01 ** ** ** ** "), std::string::npos);
}

TEST_F(SornValues, Model30KeepsItsHeaderLinesInTable6)
{
    enable(30);
    // Header lines are 56 bytes of register text, space-filled.
    Emu::Bytes shop = {'S', 'H', 'O', 'P'};
    shop.resize(56, 0x20);
    tables.set(6, 2, 1, shop);
    tables.set(6, 6, 1, Emu::Bytes(56, 0x20));

    // Purpose 1 lies in row 2 and purpose 5 in row 6, one row further than the purpose number.
    sorn->put_CaptionPurpose(1);
    EXPECT_EQ(sorn->GetCaption(), 0);
    EXPECT_EQ(caption(), L"SHOP" + std::wstring(52, L' '));

    sorn->put_CaptionPurpose(5);
    sorn->put_Caption(L"BYE");
    EXPECT_EQ(sorn->SetCaption(), 0);
    Emu::Bytes bye = {'B', 'Y', 'E'};
    bye.resize(56, 0x20);
    EXPECT_EQ(tables.get(6, 6, 1), bye);
    std::string write = "50 06 00 06 01 42 59 45";
    // BYE takes 3 of the 56 bytes, which leaves 53 spaces to send.
    for (int n = 0; n < 53; ++n)
        write += " 20";
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 06 00 02 01", "46 06 00 06 01", write}));
}

TEST_F(SornValues, Model30CashierPasswordLiesInTable3AndNeverReachesTheLog)
{
    enable(30);
    tables.set(3, 1, 1, {0x00, 0x19, 0x73, 0x46});
    const int level = log()->currentLevel();
    log()->setLogLvl(5);
    LogWatch watch;

    sorn->put_CaptionPurpose(6);
    sorn->put_Caption(L"");
    EXPECT_EQ(sorn->GetCaption(), 0);
    // The packed digits 00 19 73 46 lose their leading zeros when read.
    EXPECT_EQ(caption(), L"197346");
    sorn->put_Caption(L"87654321");
    EXPECT_EQ(sorn->SetCaption(), 0);
    log()->setLogLvl(level);

    EXPECT_EQ(tables.get(3, 1, 1), (Emu::Bytes{0x87, 0x65, 0x43, 0x21}));
    // The register receives the real password bytes; masking concerns the log alone.
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 03 00 01 01", "46 03 00 01 01", "50 03 00 01 01 87 65 43 21"}));
    const std::string text = watch.text();
    for (const std::string& bytes : {text, dumpedBytes(text, "tcpip read:"), dumpedBytes(text, "tcpip write:")}) {
        for (const char* secret : {"87 65 43 21", "00 19 73 46", "87654321", "197346"})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
    // A read request carries no password, so it is logged in full, whereas the write below is
    // masked.
    EXPECT_NE(text.find("send 46 03 00 01 01 "), std::string::npos);
    EXPECT_NE(text.find("send 50 03 00 01 01 ** ** ** ** "), std::string::npos);
}

TEST_F(SornValues, EmptyCaptionIsReadAsEmpty)
{
    enable(57);
    tables.set(3, 1, 2, {});
    sorn->put_CaptionPurpose(89);
    // An earlier caption makes the difference visible: a successful read of an empty field
    // replaces it, unlike a failed read.
    sorn->put_Caption(L"earlier");

    EXPECT_EQ(sorn->GetCaption(), 0);
    EXPECT_EQ(caption(), L"");
}

TEST_F(SornValues, CaptionNeverSetWritesAnEmptyCaption)
{
    enable(57);
    // Three bytes here, against eight for the same purpose in an earlier test: the length written
    // follows what the field holds, so the empty caption becomes three spaces.
    tables.set(3, 1, 2, {'A', 'B', 0x20});
    sorn->put_CaptionPurpose(89);

    EXPECT_EQ(sorn->SetCaption(), 0);
    EXPECT_EQ(tables.get(3, 1, 2), (Emu::Bytes{0x20, 0x20, 0x20}));
}

// Runs the fixture over a pseudo-terminal, where the port speed belongs to the host as well as to
// the register.
class SornValuesOverSerial : public SornValues {
protected:
    SornValuesOverSerial() : SornValues(Emu::Wire::Pty) {}

    void connection(Settings& settings) override
    {
        settings.set(L"Port", L"TTY");
        const std::string name = emulator.ptyName();
        settings.set(L"TTYSuffix", std::wstring(name.begin(), name.end()).c_str());
        // Starts at a speed other than the 9600 expected later, so the change can be seen.
        settings.set(L"BaudRate", 115200);
    }
};

TEST_F(SornValuesOverSerial, NewPortSpeedMovesTheDriverToIt)
{
    enable(57);
    tables.set(9, 1, 2, {0x08});
    sorn->put_ValuePurpose(34);
    // Value 4 is written to the register as it is and stands for 9600 on the host side.
    sorn->put_Value(4);

    EXPECT_EQ(sorn->SetValue(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);

    EXPECT_EQ(tables.get(9, 1, 2), (Emu::Bytes{0x04}));
    // Unlike over TCP, the new speed ends up in the current settings without a call to
    // ApplySingleSettings, and the device stays enabled.
    EXPECT_EQ(currentSettings(*sorn).value(L"BaudRate").toInt(0), 9600);
    int enabled = 0;
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 1);
    // The stored setting alone would not prove that the open port was switched; the terminal's own
    // attributes do.
    const termios line = emulator.ptyTermios();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
}

} // namespace
