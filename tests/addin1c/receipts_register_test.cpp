// ProcessCheck of libsorn1c.so over libsorn.so against a 54-ФЗ register of the emulator: what the register took and
// the numbers the add-in hands back.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/addin_host.h"
#include "tests/addin1c/register_addin.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// googletest builds a new fixture for each test, so the register state, the host and the opened
// device start afresh every time. Only the loaded library behind addin() is shared.
class AddinReceiptRegister : public ::testing::Test {
protected:
    // openEmulatedRegister connects over TCP to emulator.port(), so the transport taken here has
    // to be one whose emulator listens on a TCP port.
    AddinReceiptRegister() : emulator(registerTransports[1].emulatorOptions())
    {
        // The state is seeded before SetUp opens the device. Model 61 is the number
        // openEmulatedRegister sets as the add-in's Model, and the shift number, document number,
        // sign and site are the values the tests expect back from ProcessCheck.
        emulator.model().update([](Emu::RegisterState& s) {
            s.identity.model = 61;
            s.fiscal = true;
            s.shift.open = true;
            s.shift.number = 7;
            s.fiscalStorage.lastDocumentNumber = 1234;
            // Above 2147483647, so it does not fit a signed 32-bit integer; the tests expect this
            // number back as text, unlike the document and shift numbers.
            s.fiscalStorage.lastDocumentSign = 3522207165u;
            // Tag 1060, the tax service's site: 0x0424, 16 bytes.
            Emu::Bytes site = {0x24, 0x04, 0x10, 0x00};
            // The header is low byte first: 24 04 is the tag, 10 00 the length. A site of another
            // length needs the third byte changed with it.
            for (char c : std::string("www.nalog.gov.ru"))
                site.push_back(static_cast<std::uint8_t>(c));
            s.fiscalTags.tags[1060] = site;
        });
    }

    // The opening is done here and not in the constructor because ASSERT macros return from the
    // function, which a constructor does not allow. A fatal failure here also keeps the test body
    // from running with an empty id.
    void SetUp() override
    {
        ASSERT_TRUE(host.create());
        id = openEmulatedRegister(host, emulator);
        ASSERT_FALSE(id.empty());
    }

    // The code is the method's result, while the description comes back through its first
    // parameter.
    std::pair<int, std::u16string> lastError()
    {
        const Call call = host.call("GetLastError");
        return {call.result.intValue, call.params.at(0).text};
    }

    // Cuts each UTF-16 unit down to one char, so only ASCII survives. That is enough for passing
    // the device id back; Russian error texts come out garbled in failure messages, which is why
    // the tests compare descriptions as UTF-16.
    static std::string text(const std::u16string& units) { return std::string(units.begin(), units.end()); }

    // The four empty arguments are outputs, read back by index: 3 is the document number, 4 the
    // shift number, 5 the fiscal sign and 6 the site.
    Call check(const std::string& document)
    {
        return host.call("ProcessCheck",
                         {host.string(text(id)), AddinHost::boolean(false), host.string(document), AddinHost::empty(),
                          AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    }

    // There is no boolean argument here, so the document sits at index 1 and the outputs start at
    // 2, one lower than in check.
    Call correct(const std::string& document)
    {
        return host.call("ProcessCorrectionCheck", {host.string(text(id)), host.string(document), AddinHost::empty(),
                                                    AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    }

    // Declared before the host so that it is built first and destroyed last: the add-in never
    // outlives the register it is connected to.
    Emu::RegisterEmulator emulator;
    AddinHost host{addin()};
    std::u16string id;
};

TEST_F(AddinReceiptRegister, SaleOfTwoPositionsPaidTwoWays)
{
    const Call call = check("<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckPackage>"
                            "<Parameters CashierName=\"Ivanov\" CashierVATIN=\"7700\" PaymentType=\"1\" "
                            "CustomerEmail=\"a@b.ru\" CustomerPhone=\"+79990000000\" TaxVariant=\"2\"/>"
                            "<Positions>"
                            "<FiscalString Name=\"Хлеб\" Quantity=\"2\" PriceWithDiscount=\"10.50\" "
                            "SumWithDiscount=\"21.00\" Department=\"1\" Tax=\"none\" MeasurementUnit=\"pc\"/>"
                            "<FiscalString Name=\"Молоко\" Quantity=\"1.5\" PriceWithDiscount=\"60\" "
                            "SumWithDiscount=\"90\" Department=\"2\" Tax=\"none\"/>"
                            "</Positions>"
                            "<Payments Cash=\"61\" ElectronicPayment=\"50\"/></CheckPackage>");
    ASSERT_TRUE(call.returned);
    EXPECT_TRUE(call.result.boolValue) << text(lastError().second);
    EXPECT_EQ(lastError(), std::make_pair(0, u16("Ошибок нет")));

    EXPECT_EQ(call.params.at(3).intValue, 1234);
    EXPECT_EQ(call.params.at(4).intValue, 7);
    EXPECT_EQ(call.params.at(5).text, u"3522207165");
    EXPECT_EQ(call.params.at(6).text, u"www.nalog.gov.ru");

    const Emu::RegisterState s = emulator.model().state();
    EXPECT_EQ(writtenTag(s, 1021), std::vector<Emu::Bytes>{ascii("Ivanov")});
    // The four digits are padded with spaces on the right to twelve characters.
    EXPECT_EQ(writtenTag(s, 1203), std::vector<Emu::Bytes>{ascii("7700        ")});
    // The e-mail and the phone share one tag, joined by a comma with the e-mail first.
    EXPECT_EQ(writtenTag(s, 1008), std::vector<Emu::Bytes>{ascii("a@b.ru,+79990000000")});
    // The tag is a bit mask, so TaxVariant 2 becomes 1 << 2 = 0x04.
    EXPECT_EQ(writtenTag(s, 1055), std::vector<Emu::Bytes>{Emu::Bytes{0x04}});
    // Only the first position names a unit. The whole list is compared, so a tag written for the
    // second position too would fail here.
    EXPECT_EQ(writtenTag(s, 1197), std::vector<Emu::Bytes>{ascii("pc")});

    ASSERT_EQ(s.fiscalStorage.positions.size(), 2u);
    // Prices and sums are in kopecks and quantities in thousandths: 10.50 gives 1050, 2 gives
    // 2000, and 1.5 at 60 gives 1500 and 9000.
    EXPECT_EQ(s.fiscalStorage.positions[0].price, 1050u);
    EXPECT_EQ(s.fiscalStorage.positions[0].quantity, 2000u);
    EXPECT_EQ(s.fiscalStorage.positions[0].sum, 2100u);
    EXPECT_EQ(s.fiscalStorage.positions[0].department, 1);
    EXPECT_EQ(s.fiscalStorage.positions[1].price, 6000u);
    EXPECT_EQ(s.fiscalStorage.positions[1].quantity, 1500u);
    EXPECT_EQ(s.fiscalStorage.positions[1].sum, 9000u);
    EXPECT_EQ(s.fiscalStorage.positions[1].department, 2);

    // Only the total of the 0x99 payments is checked, not how it is split: 61 in cash and 50
    // electronic make 11100 kopecks, the same as 2100 + 9000 for the positions.
    std::uint64_t paid = 0;
    for (const Emu::ReceiptPayment& payment : s.book.payments) {
        if (payment.command == 0x99)
            paid += payment.sum;
    }
    EXPECT_EQ(paid, 11100u);
    // Stops the test before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(s.book.closed.empty());
    EXPECT_FALSE(s.book.closed.back().cancelled);
    EXPECT_EQ(s.book.closed.back().total, 11100u);
    EXPECT_EQ(s.receipt.state, 0) << "no receipt left open";
}

TEST_F(AddinReceiptRegister, WithoutTheSiteInTheStorageTheReceiptIsMadeAndTheSiteAnsweredEmpty)
{
    // No tag 1060 in the storage, and no caption of the model holds the site.
    emulator.model().update([](Emu::RegisterState& s) { s.fiscalTags.tags.erase(1060); });
    // Drops the commands sent while SetUp opened the device, so the mode sequence checked below
    // belongs to this receipt alone.
    emulator.clearLog();
    const Call call = check("<CheckPackage><Parameters CashierName=\"Ivanov\" PaymentType=\"1\"/><Positions>"
                            "<FiscalString Name=\"a\" Quantity=\"1\" PriceWithDiscount=\"5\" SumWithDiscount=\"5\" "
                            "Tax=\"none\"/></Positions><Payments Cash=\"5\"/></CheckPackage>");
    ASSERT_TRUE(call.returned);
    EXPECT_TRUE(call.result.boolValue) << text(lastError().second);
    EXPECT_EQ(lastError(), std::make_pair(0, u16("Ошибок нет")));
    EXPECT_EQ(call.params.at(3).intValue, 1234);
    EXPECT_EQ(call.params.at(6).text, u"");

    const Emu::RegisterState s = emulator.model().state();
    EXPECT_EQ(writtenTag(s, 1021), std::vector<Emu::Bytes>{ascii("Ivanov")});
    ASSERT_EQ(s.fiscalStorage.positions.size(), 1u);
    EXPECT_EQ(s.fiscalStorage.positions[0].sum, 500u);
    ASSERT_FALSE(s.book.closed.empty());
    EXPECT_FALSE(s.book.closed.back().cancelled);
    EXPECT_EQ(s.book.closed.back().total, 500u);
    EXPECT_EQ(s.receipt.state, 0);

    // The programming mode entered for the caption is left before the registration mode is entered.
    std::vector<std::uint8_t> modeCommands;
    // Reduces the log to mode changes: 0x56 with a mode byte adds that mode, 0x48 adds itself.
    // Entering 4, leaving and entering 1 gives 4, 0x48, 1. A 0x56 without its mode byte is also
    // recorded as 0x48.
    for (const Emu::CommandRecord& record : emulator.commands()) {
        if (!record.command.empty() && (record.command[0] == 0x48 || record.command[0] == 0x56))
            modeCommands.push_back(record.command.size() > 1 && record.command[0] == 0x56 ? record.command[1] : 0x48);
    }
    const auto programming = std::find(modeCommands.begin(), modeCommands.end(), 4);
    // Both checks have to be fatal: without the first, programming + 1 would step past the end,
    // and without the second the dereference below would read there.
    ASSERT_NE(programming, modeCommands.end());
    ASSERT_NE(programming + 1, modeCommands.end());
    EXPECT_EQ(*(programming + 1), 0x48) << "mode 4 left at once";
    // Mode 1 may come anywhere after mode 4, not necessarily right after the exit.
    EXPECT_NE(std::find(programming + 1, modeCommands.end(), 1), modeCommands.end());
}

TEST_F(AddinReceiptRegister, UnknownBarcodeCancelsTheOpenReceipt)
{
    // A barcode line of a type the add-in does not know ends the receipt after its first position.
    const Call call = check("<CheckPackage><Parameters PaymentType=\"1\"/><Positions>"
                            "<FiscalString Name=\"a\" PriceWithDiscount=\"1\" SumWithDiscount=\"1\"/>"
                            "<Barcode BarcodeType=\"EAN14\" Barcode=\"1\"/></Positions>"
                            "<Payments Cash=\"1\"/></CheckPackage>");
    ASSERT_TRUE(call.returned);
    EXPECT_FALSE(call.result.boolValue);
    // The error reported is still the barcode's, although the receipt was cancelled after it.
    EXPECT_EQ(lastError(), std::make_pair(-3887, u16("Неверный тип штрихкода")));
    const Emu::RegisterState s = emulator.model().state();
    // The first position did reach the register, which shows that the failure came with the
    // receipt already open and that the cancel was really needed.
    EXPECT_EQ(s.fiscalStorage.positions.size(), 1u);
    EXPECT_EQ(s.receipt.state, 0) << "the open receipt was cancelled";
    ASSERT_FALSE(s.book.closed.empty());
    EXPECT_TRUE(s.book.closed.back().cancelled);
}

TEST_F(AddinReceiptRegister, AmountTheRegisterCannotTakeIsRefusedWithNothingOfTheReceiptSent)
{
    // One position of 5 paid in cash, with the given attributes in place of its own.
    const auto receipt = [](std::map<std::string, std::string> position, const std::string& payments) {
        std::map<std::string, std::string> attributes = {
            {"Name", "a"}, {"Quantity", "1"}, {"PriceWithDiscount", "5"}, {"SumWithDiscount", "5"}, {"Tax", "none"}};
        // Assignment by key replaces a default or adds a new attribute such as DiscountSum, so no
        // attribute appears twice in the line.
        for (const auto& attribute : position)
            attributes[attribute.first] = attribute.second;
        std::string line = "<FiscalString";
        for (const auto& attribute : attributes)
            line += " " + attribute.first + "=\"" + attribute.second + "\"";
        return "<CheckPackage><Parameters CashierName=\"Ivanov\" PaymentType=\"1\"/><Positions>" + line +
               "/></Positions><Payments " + payments + "/></CheckPackage>";
    };
    const auto correction = [](const std::string& parameters, const std::string& payments) {
        return "<CheckCorrectionPackage><Parameters CashierName=\"Ivanov\" PaymentType=\"1\" CorrectionType=\"0\" " +
               parameters + "/><Payments " + payments + "/></CheckCorrectionPackage>";
    };
    struct Case {
        bool correction;
        std::string document;
    };
    // The finite cases go just over the limit: 100000000 roubles are 10000000000 kopecks and a
    // quantity of 10000000 is 10000000000 thousandths, one more than ten BCD digits hold. Negative
    // values are tried as well, and each kind of field is spoiled in turn.
    const Case cases[] = {
        // Beyond a double: the decimal holds them, a double read them as 0.
        {false, receipt({{"PriceWithDiscount", "1E+309"}}, "Cash=\"5\"")},
        {false, receipt({{"SumWithDiscount", "-1E+309"}}, "Cash=\"5\"")},
        {false, receipt({{"Quantity", "1E+309"}}, "Cash=\"5\"")},
        {false, receipt({{"Quantity", "-1E+309"}}, "Cash=\"5\"")},
        {false, receipt({{"DiscountSum", "-1E+309"}}, "Cash=\"5\"")},
        {false, receipt({{"Tax", "10"}, {"TaxSum", "1E+309"}}, "Cash=\"5\"")},
        {false, receipt({}, "Cash=\"1E+309\"")},
        {false, receipt({}, "ElectronicPayment=\"-1E+309\" Cash=\"5\"")},
        // Finite doubles, but more than five BCD bytes hold: 9999999999 kopecks, 9999999999 thousandths of a unit.
        {false, receipt({{"PriceWithDiscount", "100000000"}, {"SumWithDiscount", "100000000"}}, "Cash=\"100000000\"")},
        {false, receipt({{"Quantity", "10000000"}}, "Cash=\"5\"")},
        {false, receipt({}, "Cash=\"5\" Credit=\"-100000000.00\"")},
        {true, correction("Sum=\"1E+309\"", "Cash=\"5\"")},
        {true, correction("Sum=\"5\" SumTAX10=\"-1E+309\"", "Cash=\"5\"")},
        {true, correction("Sum=\"5\"", "Cash=\"-1E+309\"")},
        {true, correction("Sum=\"100000000\"", "Cash=\"100000000\"")},
    };
    // All cases run against the same open device. The log is cleared for each one, but the
    // register state is not, so anything a case leaves behind also fails the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        emulator.clearLog();
        const Call call = c.correction ? correct(c.document) : check(c.document);
        ASSERT_TRUE(call.returned);
        EXPECT_FALSE(call.result.boolValue);
        EXPECT_EQ(lastError().first, -6) << text(lastError().second);

        // Only the cancel of a receipt left open (0x59), before and after, and the correction's firmware query
        // (0x9D): no mode entered, no tag, no receipt opened.
        for (const Emu::CommandRecord& record : emulator.commands()) {
            ASSERT_FALSE(record.command.empty());
            const std::uint8_t code = record.command[0];
            // The firmware query is allowed for corrections only; a sale that sends it fails. The
            // cast to int makes the code print as a number instead of a character.
            EXPECT_TRUE(code == 0x59 || (c.correction && code == 0x9D)) << "command 0x" << std::hex << int(code);
        }
        const Emu::RegisterState s = emulator.model().state();
        EXPECT_TRUE(s.fiscalTags.written.empty());
        EXPECT_TRUE(s.fiscalStorage.positions.empty());
        EXPECT_TRUE(s.book.payments.empty());
        EXPECT_EQ(s.receipt.state, 0);
    }
}

} // namespace
