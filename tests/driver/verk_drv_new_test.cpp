// The 54-FZ register driver on a scripted link: the FFD cache, the two position command sets and the probe between
// them, the tags around a position, and the operations it carries out in its own 54-FZ form.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/verk_drv_new.h"
#include "driver/verk_property_ids.h"
#include "tests/driver/scripted_driver_fixture.h"
#include "tests/support/fake_clock.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Strings = std::vector<std::string>;
using Lum::Sorn::RegistrationType;
using Lum::Sorn::Verk::VerkDrvNew;
namespace P = Lum::Sorn::Verk::VerkProperty;

namespace {

// As the answer to 0xEA this moves the driver to the older command set; another error there, such
// as ErrBadPrice, is passed to the caller.
const std::uint8_t ErrUnsupported = 0x7A; // -12
const std::uint8_t ErrBadPrice = 0x08;    // -3803
// For register 54 this counts as an answer, not a failure: the driver then works as with FFD 1.0.
const std::uint8_t ErrNoRegister = 0x6C;  // -3901

// Leaves no trailing space, so the result compares equal to what bytesOf cuts out of a command.
std::string repeat(const std::string& byte, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += (i ? " " : "") + byte;
    return text;
}

// The commands that begin with this code.
Strings withCode(const Strings& commands, const std::string& code)
{
    // Keeps the sending order and compares text, so the prefix may be as short or long as a test
    // needs: "E" takes the tag and position commands together, "91 36" only the reads of one
    // register.
    Strings out;
    for (const std::string& c : commands) {
        if (c.compare(0, code.size(), code) == 0)
            out.push_back(c);
    }
    return out;
}

// Byte i of a command text "EB 00 12 ...".
std::string byteOf(const std::string& command, std::size_t i)
{
    // A byte is two digits and a space, three characters: byte 2 of "EB 00 12" starts at character
    // 6.
    return command.substr(i * 3, 2);
}

// The last byte has no space after it, hence the minus 1; count must be at least 1.
std::string bytesOf(const std::string& command, std::size_t from, std::size_t count)
{
    return command.substr(from * 3, count * 3 - 1);
}

// A command of n bytes is 3n − 1 characters long: "EA 00 01 00" has 11, which gives 4. An empty
// text gives 0.
std::size_t sizeOf(const std::string& command)
{
    return (command.size() + 1) / 3;
}

class VerkDrvNewTest : public ::testing::Test {
protected:
    // Point position 2 goes with the way the tests state money: prices are whole hundredths, 1234
    // for 12.34, while sums in the bag are plain 12.34.
    explicit VerkDrvNewTest(Lum::Sorn::Model model = 61) : link(new ScriptedProtocol())
    {
        drv.reset(new VerkDrvNew(model, 0xFDD, nullptr, link));
        link->open();
        props(P::SummPointPosition) = 2;
        props(P::Department) = 1;
    }

    // Register 0x36 answers these data bytes: versions of the register, storage and documents, then the date.
    void ffdRegister(const std::vector<std::uint8_t>& data)
    {
        // The two leading bytes come before the data in each successful answer. Version bytes 1, 2
        // and 3 stand for 1.0, 1.05 and 1.1. The FFD cache takes the next three as binary year,
        // month and day: 11 03 14 is 2017-03-20 and 11 03 15 the day after, the two sides of the
        // long-name limit.
        std::vector<std::uint8_t> answer{0x55, 0x00};
        answer.insert(answer.end(), data.begin(), data.end());
        link->on({0x91, 0x36}, Reply::with(answer));
    }

    // FFD 1.05: the alternative tax numbering and long names.
    void ffd105() { ffdRegister({0x02, 0x02, 0x02, 0x11, 0x03, 0x15}); }
    // FFD 1.0, firmware of 2017-03-20, plain numbering: short names.
    void ffd100() { ffdRegister({0x01, 0x01, 0x01, 0x11, 0x03, 0x14}); }

    // Only queues the tag; it is sent with the next position. Each call overwrites the same five
    // properties, so several queued tags rely on the driver keeping its own copy of the values.
    void queueTag(int number, int type, const wchar_t* value, bool print, bool user)
    {
        props(P::FiscalPropertyNumber) = number;
        props(P::FiscalPropertyType) = type;
        props(P::FiscalPropertyValue) = value;
        props(P::FiscalPropertyPrint) = print;
        props(P::FiscalPropertyUser) = user;
        drv->addFiscalProperty(props);
    }

    // A sale of 12.34 × 1.000 named "Milk", tax 1, paid in full in advance (4), Summ 12.34.
    void milk()
    {
        // Price and quantity are not in the bag: the tests pass them as 1234 and 1000, a quantity
        // of one being 1000. PositionSum equals their product.
        props(P::Name) = L"Milk";
        props(P::PositionSum) = 12.34;
        props(P::TaxNumber) = 1;
        props(P::PositionType) = 1;
        props(P::PositionPaymentType) = 4;
        props(P::Summ) = 12.34;
    }

    // The newer set decided by a test that the register passed.
    void probedNew()
    {
        // Call it after the register answer and milk() are set, since the test position is built
        // from them. It also gets the FFD read, so a following registration sends neither a probe
        // nor a register query.
        drv->registrationTest(Lum::Sorn::RegistrationSale, 1234, 1000, props);
        // Clearing drops the recorded commands but not the scripted answers.
        link->clear();
    }

    Strings sent() const { return link->commands(); }

    FakeClock clock;
    // A test that replaces drv must point this at the new link as well, or its scripting and
    // checks would go to a link the driver does not use.
    ScriptedProtocol* link;
    std::unique_ptr<VerkDrvNew> drv;
    Properties props;
};

TEST_F(VerkDrvNewTest, FfdVersionAndFirmwareDateDecideTaxNumberingAndNameLength)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> register36; // empty: no register (0x6C)
        std::uint8_t register59;
        int ffd;
        int firmwareDate;
        bool numeration;
        bool longNames;
    };
    // FFD 1.05 and later give the alternative numbering and long names whatever the date. With FFD
    // 1.0 the numbering comes from bit 0x04 of register 59, and long names need firmware later
    // than 2017-03-20, that day itself excluded. An answer with an incomplete date, or no register
    // at all, yields 2000-01-01.
    const Case cases[] = {
        {"Ffd105", {0x02, 0x02, 0x02, 0x11, 0x03, 0x14}, 0x00, 105, 20170320, true, true},
        {"Ffd110", {0x03, 0x03, 0x03, 0x11, 0x03, 0x14}, 0x00, 110, 20170320, true, true},
        {"Ffd100FirmwareAfterMarch20", {0x01, 0x01, 0x01, 0x11, 0x03, 0x15}, 0x00, 100, 20170321, false, true},
        {"Ffd100FirmwareOfMarch20", {0x01, 0x01, 0x01, 0x11, 0x03, 0x14}, 0x00, 100, 20170320, false, false},
        {"Ffd100NumberingFromRegister59", {0x01, 0x01, 0x01, 0x11, 0x03, 0x14}, 0x04, 100, 20170320, true, false},
        {"NoDateInAShortAnswer", {0x02, 0x02, 0x02, 0x18, 0x01}, 0x00, 105, 20000101, true, true},
        {"NoRegister", {}, 0x04, 100, 20000101, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->clear();
        // The FFD is cached in the driver, so each case needs a new one; otherwise
        // updateDeviceFfd(false) would keep the first case's values.
        auto* fresh = new ScriptedProtocol();
        drv.reset(new VerkDrvNew(61, 0xFDD, nullptr, fresh));
        link = fresh;
        link->open();
        if (c.register36.empty())
            link->on({0x91, 0x36}, Reply::error(ErrNoRegister));
        else
            ffdRegister(c.register36);
        link->on({0x91, 0x3B}, Reply::with({0x55, 0x00, c.register59}));

        drv->updateDeviceFfd(false);

        EXPECT_EQ(drv->deviceFfdVersion(), c.ffd);
        EXPECT_EQ(drv->firmwareDate(), c.firmwareDate);
        EXPECT_EQ(drv->taxNumeration(), c.numeration);
        EXPECT_EQ(drv->canPrintLongName(), c.longNames);
        // Register 59 is asked only for FFD 1.0.
        EXPECT_EQ(withCode(sent(), "91").size(), c.ffd == 100 ? 2u : 1u);
    }
}

// The first two calls share one read, and the forced call adds a second although the cache is
// filled.
TEST_F(VerkDrvNewTest, FfdIsReadOnceUnlessForcedAndOtherFailuresPassOn)
{
    ffd105();
    drv->updateDeviceFfd(false);
    drv->updateDeviceFfd(false);
    EXPECT_EQ(withCode(sent(), "91 36").size(), 1u);
    drv->updateDeviceFfd(true);
    EXPECT_EQ(withCode(sent(), "91 36").size(), 2u);

    auto* fresh = new ScriptedProtocol();
    drv.reset(new VerkDrvNew(61, 0xFDD, nullptr, fresh));
    link = fresh;
    link->open();
    // Only the missing register is taken for FFD 1.0. A failure such as -20 reaches the caller and
    // leaves the version at 0, so a broken exchange is not mistaken for an old register.
    link->on({0x91, 0x36}, Reply::failure(-20));
    EXPECT_EQ(raisedBy([&] { drv->updateDeviceFfd(false); }).code, -20);
    EXPECT_EQ(drv->deviceFfdVersion(), 0);
}

// Issue acceptance: price 12.34, quantity 1, position sum 12.34, tax 1 (5 in the alternative numbering of FFD
// 1.05), department 1, types 1 and 4, Summ 12.34, name "Milk".
TEST_F(VerkDrvNewTest, SaleGoesAsBeginThenPositionWithEveryField)
{
    ffd105();
    milk();
    probedNew();

    ASSERT_EQ(drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props), 0);

    // Amounts are BCD, high digits first. After the code and flags come the price in bytes 2-8,
    // quantity in 9-13, position sum in 14-20, converted tax in 21, tax sum in 22-28, then
    // department and the two types in 29-31. Byte 32 is the sign of Summ, 33-39 its magnitude, and
    // the name starts at byte 42.
    EXPECT_EQ(withCode(sent(), "E"), (Strings{"EA 00 01 00", "EB 00 00 00 00 00 00 12 34 00 00 00 10 00 "
                                                             "00 00 00 00 00 12 34 05 00 00 00 00 00 00 00 01 01 04 "
                                                             "00 00 00 00 00 00 12 34 00 00 4D 69 6C 6B"}));
    EXPECT_EQ(drv->commandSet(), VerkDrvNew::CommandSetNew);
}

TEST_F(VerkDrvNewTest, PositionFlagsComeFromModeWordTaxModeAndQuantityType)
{
    ffd105();
    milk();
    struct Case {
        int modeWord;
        int taxMode;
        bool onlyTaxNumber;
        int quantityType;
        const char* test;
        const char* registered;
    };
    // Each source owns one bit: ModeWord gives 01 and 02, TaxMode 1 gives 04, UseOnlyTaxNumber 08
    // and the quantity type 10. TaxMode 2 sets nothing. A test call always adds 01, so 02 becomes
    // 03; with everything on, 1 + 2 + 4 + 8 + 16 is 1F either way.
    const Case cases[] = {
        {0, 0, false, 0, "01", "00"}, {1, 0, false, 0, "01", "01"}, {2, 0, false, 0, "03", "02"},
        {0, 1, false, 0, "05", "04"}, {0, 2, false, 0, "01", "00"}, {0, 0, true, 0, "09", "08"},
        {0, 0, false, 1, "11", "10"}, {3, 1, true, 1, "1F", "1F"},
    };
    for (const Case& c : cases) {
        // Packs the case into decimal digits for the failure text: the last case shows as 3111.
        SCOPED_TRACE(c.modeWord * 1000 + c.taxMode * 100 + c.onlyTaxNumber * 10 + c.quantityType);
        props(P::ModeWord) = c.modeWord;
        props(P::TaxMode) = c.taxMode;
        props(P::UseOnlyTaxNumber) = c.onlyTaxNumber;
        props(P::PositionQuantityType) = c.quantityType;
        link->clear();
        drv->registrationTest(Lum::Sorn::RegistrationSale, 1234, 1000, props);
        drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
        const Strings positions = withCode(sent(), "EB");
        // One position from the test and one from the registration: since the test has already
        // decided the command set, the registration does not probe again.
        ASSERT_EQ(positions.size(), 2u);
        EXPECT_EQ(byteOf(positions[0], 1), c.test);
        EXPECT_EQ(byteOf(positions[1], 1), c.registered);
    }
}

// Issue acceptance: 1008 goes before 0xEA, the other tags after it in ascending order, never in test mode.
TEST_F(VerkDrvNewTest, QueuedTagsGoAroundTheBeginOfThePosition)
{
    ffd105();
    milk();
    probedNew();
    // Queued in descending order on purpose, so that sending them as they came would fail the
    // checks below.
    queueTag(1227, 5, L"x", false, true);
    queueTag(1212, 1, L"1", false, false);
    queueTag(1008, 5, L"abc", true, false);

    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);

    const Strings e = withCode(sent(), "E");
    ASSERT_EQ(e.size(), 5u);
    // Seventeen characters are six bytes: code, flags, block count, index and tag number. 1008 is
    // F0 03, 1212 is BC 04 and 1227 is CB 04. Each tag keeps its own flags: 01 printed, 00
    // neither, 02 user.
    EXPECT_EQ(e[0].substr(0, 17), "E8 01 01 00 F0 03");
    EXPECT_EQ(e[1], "EA 00 01 00");
    EXPECT_EQ(e[2].substr(0, 17), "E8 00 01 00 BC 04");
    EXPECT_EQ(e[3].substr(0, 17), "E8 02 01 00 CB 04");
    EXPECT_EQ(e[4].substr(0, 5), "EB 00");

    // Sent once: the queue is empty after the position.
    link->clear();
    // The bag still holds the properties of the last queued tag, but a position takes its tags
    // from the queue, not from the bag.
    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
    EXPECT_EQ(withCode(sent(), "E8"), Strings{});
}

TEST_F(VerkDrvNewTest, TestModePositionSendsOnlyTag1008AndStillEmptiesTheQueue)
{
    ffd105();
    milk();
    probedNew();
    // ModeWord bit 0 turns registration itself into a test, which shows as 01 in the second byte
    // of both 0xEA and 0xEB.
    props(P::ModeWord) = 1;
    queueTag(1227, 5, L"x", false, true);
    queueTag(1008, 5, L"abc", true, false);

    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);

    const Strings e = withCode(sent(), "E");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].substr(0, 17), "E8 01 01 00 F0 03");
    EXPECT_EQ(e[1], "EA 01 01 00");
    EXPECT_EQ(e[2].substr(0, 5), "EB 01");

    // Back in normal mode, tag 1227, which the test position left out, must not turn up on this
    // unrelated position.
    props(P::ModeWord) = 0;
    link->clear();
    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
    EXPECT_EQ(withCode(sent(), "E8"), Strings{});
}

TEST_F(VerkDrvNewTest, FailedPositionKeepsTheQueueForTheNextAttempt)
{
    ffd105();
    milk();
    probedNew();
    queueTag(1227, 5, L"x", false, true);
    // Only the first 0xEB fails, by which time the tag has already been sent. The retry has to
    // send it again, so the queue may be emptied only after the position succeeds.
    link->once({0xEB}, Reply::error(ErrBadPrice));

    EXPECT_EQ(raisedBy([&] { drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props); }).code, -3803);
    link->clear();
    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
    // The older set sends no tags, so this 0xE8 also shows that a price error did not switch the
    // command set.
    EXPECT_EQ(withCode(sent(), "E8").size(), 1u);

    // Nor does a cancelled receipt pass its tags on.
    queueTag(1227, 5, L"x", false, true);
    drv->cancelCheque(props);
    link->clear();
    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
    EXPECT_EQ(withCode(sent(), "E8"), Strings{});
}

// Issue acceptance: 0xEA answered 0x7A moves to the older set, where no tag is sent.
TEST_F(VerkDrvNewTest, UnknownNewerCommandsMoveToTheOlderSetUntilTheNextProbe)
{
    ffd105();
    milk();
    link->on({0xEA}, Reply::error(ErrUnsupported));
    queueTag(1227, 5, L"x", false, true);

    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);

    Strings e = withCode(sent(), "E");
    // With no set decided yet, registration probes by itself: the 0xEA test is unknown, the older
    // test 0xE6 01 passes, and only then the real 0xE6 00 goes out.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], "EA 01 01 00");
    EXPECT_EQ(e[1].substr(0, 5), "E6 01");
    EXPECT_EQ(e[2].substr(0, 5), "E6 00");
    EXPECT_EQ(drv->commandSet(), VerkDrvNew::CommandSetOld);

    link->clear();
    // The choice is remembered, so the second position goes straight to the older command without
    // a test.
    drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
    e = withCode(sent(), "E");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].substr(0, 5), "E6 00");
}

// A price error shows that the register knows 0xEA. Trying 0xE6 after it would hide the real
// cause, so the code reaches the caller and no older command is sent.
TEST_F(VerkDrvNewTest, OtherFailuresOfTheNewerSetPassOnWithItKept)
{
    ffd105();
    milk();
    link->on({0xEA}, Reply::error(ErrBadPrice));

    EXPECT_EQ(raisedBy([&] { drv->registrationTest(Lum::Sorn::RegistrationSale, 1234, 1000, props); }).code, -3803);
    EXPECT_EQ(withCode(sent(), "E6"), Strings{});
    EXPECT_EQ(drv->commandSet(), VerkDrvNew::CommandSetNew);
}

// Storno never touches 0xEA: both commands are 0xE7, 01 for the test and 00 for the real one.
TEST_F(VerkDrvNewTest, StornoTestFallsBackToTheOlderStornoCommand)
{
    ffd100();
    milk();

    drv->registrationTest(Lum::Sorn::RegistrationStorno, 1234, 1000, props);
    drv->registration(Lum::Sorn::RegistrationStorno, 1234, 1000, props);

    const Strings e = withCode(sent(), "E");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].substr(0, 5), "E7 01");
    EXPECT_EQ(e[1].substr(0, 5), "E7 00");
}

TEST_F(VerkDrvNewTest, TypesWithoutA54FzFormAreRefusedBeforeAnythingIsSent)
{
    ffd105();
    milk();
    for (int type : {3, 6, 11, -1}) {
        SCOPED_TRACE(type);
        link->clear();
        const Raised test = raisedBy([&] { drv->registrationTest(static_cast<RegistrationType>(type), 1, 1, props); });
        EXPECT_EQ(test.code, -12);
        EXPECT_EQ(test.text, L"");
        EXPECT_EQ(withCode(sent(), "E"), Strings{});
        // The two execute methods are called directly to show that each checks the type itself and
        // does not rely on registrationTest having done so.
        EXPECT_EQ(raisedBy([&] { drv->executeOldRegCommand(type, 0, L"", 1, 1, 1, 1, 1); }).code, -12);
        EXPECT_EQ(raisedBy([&] { drv->executeNewRegCommand(type, 0, L"", 1, 1, 1, 1, 0, 1, 1, 4, false, 1); }).code,
                  -12);
        EXPECT_EQ(withCode(sent(), "E"), Strings{});
    }
    // Storno has only the older command.
    EXPECT_EQ(raisedBy([&] { drv->executeNewRegCommand(0, 0, L"", 1, 1, 1, 1, 0, 1, 1, 4, false, 1); }).code, -12);
    EXPECT_EQ(withCode(sent(), "E"), Strings{});
}

// Money is never sent as 0 or cut.
TEST_F(VerkDrvNewTest, AmountsThatDoNotFitTheirFieldsAreRefusedBeforeThePositionBegins)
{
    ffd105();
    milk();
    probedNew();
    // Tag 1008 goes out ahead of 0xEA, so the amounts must be checked before the tags as well; an
    // empty record after each refusal proves it.
    queueTag(1008, 5, L"abc", true, false);
    struct Case {
        const char* name;
        unsigned long id;
        double value;
    };
    // TaxSum and PositionSum may not be negative. Summ may, as it has a sign byte, so its case
    // fails on size alone.
    for (const Case& c : {Case{"NegativeTaxSum", P::TaxSum, -1.0}, Case{"NegativePositionSum", P::PositionSum, -1.0},
                          Case{"TaxSumOfElevenDigits", P::TaxSum, 1e9}, Case{"SummOfElevenDigits", P::Summ, -1e9}}) {
        SCOPED_TRACE(c.name);
        // A copy per case keeps one bad amount from spoiling the next.
        Properties bag = props;
        bag(c.id) = c.value;
        link->clear();
        EXPECT_EQ(raisedBy([&] { drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, bag); }).code, -6);
        EXPECT_EQ(sent(), Strings{});
    }
    // 1LL << 60 has 19 digits, while the seven BCD bytes of the price hold 14.
    EXPECT_EQ(raisedBy([&] { drv->executeNewRegCommand(1, 0, L"", 1LL << 60, 1, 1, 1, 0, 1, 1, 4, false, 1); }).code,
              -6);
    EXPECT_EQ(sent(), Strings{});
}

// Issue acceptance: Summ -5.00 and 0 are both not above zero; the magnitude goes in bytes 33-39.
TEST_F(VerkDrvNewTest, SignAndMagnitudeOfSumm)
{
    ffd105();
    milk();
    probedNew();
    struct Case {
        double summ;
        const char* sign;
        const char* magnitude;
    };
    // The sign byte is 00 only above zero, so 0 shares 01 with negative sums. -5.00 is 500
    // hundredths, sent as 05 00 at the end of the seven bytes.
    for (const Case& c : {Case{-5.0, "01", "00 00 00 00 00 05 00"}, Case{0.0, "01", "00 00 00 00 00 00 00"},
                          Case{12.34, "00", "00 00 00 00 00 12 34"}}) {
        SCOPED_TRACE(c.summ);
        props(P::Summ) = c.summ;
        link->clear();
        drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);
        const std::string eb = withCode(sent(), "EB").at(0);
        EXPECT_EQ(byteOf(eb, 32), c.sign);
        EXPECT_EQ(bytesOf(eb, 33, 7), c.magnitude);
    }
}

// Issue acceptance: price 100.00, quantity 2.000, position sum 190.00: the position comes to 10.00 more.
TEST_F(VerkDrvNewTest, OlderPositionCarriesTheDifferenceToItsSum)
{
    ffd100();
    // Forces the older set. The registration then sends two 0xE6 commands, the test and the real
    // one, which is why the checks below take index 1.
    link->on({0xEA}, Reply::error(ErrUnsupported));
    props(P::Name) = L"Milk";
    props(P::PositionSum) = 190.0;
    props(P::TaxNumber) = 2;
    props(P::Department) = 3;

    drv->registration(Lum::Sorn::RegistrationSale, 10000, 2000, props);

    const std::string e6 = withCode(sent(), "E6").at(1);
    ASSERT_EQ(sizeOf(e6), 104u);
    // The older command has a fixed length of 104 bytes. The name takes bytes 2-65, filled up with
    // zeros: four for "Milk" and 60 empty. Price follows in 66-71 and quantity in 72-76.
    EXPECT_EQ(bytesOf(e6, 0, 6), "E6 00 4D 69 6C 6B");
    EXPECT_EQ(bytesOf(e6, 6, 60), repeat("00", 60));
    EXPECT_EQ(bytesOf(e6, 66, 6), "00 00 00 01 00 00");
    EXPECT_EQ(bytesOf(e6, 72, 5), "00 00 00 20 00");
    EXPECT_EQ(byteOf(e6, 77), "01");
    // 100.00 × 2.000 − 190.00 leaves 10.00, above zero, so the sign is 00 and bytes 79-84 end in
    // 10 00. Tax and department follow in 85 and 86.
    EXPECT_EQ(byteOf(e6, 78), "00");
    EXPECT_EQ(bytesOf(e6, 79, 6), "00 00 00 00 10 00");
    EXPECT_EQ(bytesOf(e6, 85, 2), "02 03");
    EXPECT_EQ(bytesOf(e6, 87, 16), repeat("30", 16));
    EXPECT_EQ(byteOf(e6, 103), "00");
    EXPECT_EQ(link->sent().back().timeout, 50000);
}

TEST_F(VerkDrvNewTest, DifferenceNotAboveZeroIsMarkedWithItsMagnitude)
{
    ffd100();
    link->on({0xEA}, Reply::error(ErrUnsupported));
    struct Case {
        double positionSum;
        const char* sign;
        const char* magnitude;
    };
    // The position comes to 200.00. A sum of 200.00 leaves 0, which already counts as not above
    // zero; 210.50 leaves -10.50, sent as sign 01 and 10 50.
    for (const Case& c : {Case{200.0, "01", "00 00 00 00 00 00"}, Case{210.5, "01", "00 00 00 00 10 50"}}) {
        SCOPED_TRACE(c.positionSum);
        props(P::PositionSum) = c.positionSum;
        link->clear();
        drv->registrationTest(Lum::Sorn::RegistrationSale, 10000, 2000, props);
        const std::string e6 = withCode(sent(), "E6").at(0);
        EXPECT_EQ(byteOf(e6, 78), c.sign);
        EXPECT_EQ(bytesOf(e6, 79, 6), c.magnitude);
    }
}

// Issue acceptance: a 100-character name goes whole with FFD 1.05 or firmware after 2017-03-20, else as 64 bytes,
// and always as 64 in the older command.
TEST_F(VerkDrvNewTest, LongNamesGoWholeOnlyWhereTheRegisterPrintsThem)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> register36;
        bool olderSet;
        std::size_t nameBytes;
    };
    const Case cases[] = {
        {"Ffd105", {0x02, 0x02, 0x02, 0x11, 0x03, 0x14}, false, 100},
        {"Ffd100Firmware20170321", {0x01, 0x01, 0x01, 0x11, 0x03, 0x15}, false, 100},
        {"Ffd100Firmware20170320", {0x01, 0x01, 0x01, 0x11, 0x03, 0x14}, false, 64},
        {"OlderSetWithFfd105", {0x02, 0x02, 0x02, 0x11, 0x03, 0x15}, true, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* fresh = new ScriptedProtocol();
        drv.reset(new VerkDrvNew(61, 0xFDD, nullptr, fresh));
        link = fresh;
        link->open();
        ffdRegister(c.register36);
        link->on({0x91, 0x3B}, Reply::with({0x55, 0x00, 0x00}));
        if (c.olderSet)
            link->on({0xEA}, Reply::error(ErrUnsupported));
        // One hundred characters exceed the 64-byte limit, so a cut name and a whole one differ in
        // length.
        props(P::Name) = std::wstring(100, L'A');

        drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props);

        // Index 0 is the probe that registration sends first; index 1 is the real position.
        const std::string position = c.olderSet ? withCode(sent(), "E6").at(1) : withCode(sent(), "EB").at(1);
        // The name starts at byte 42 of the newer command and at byte 2 of the older one.
        const std::size_t at = c.olderSet ? 2 : 42;
        const std::string name = bytesOf(position, at, c.nameBytes);
        EXPECT_EQ(name, repeat("41", static_cast<int>(c.nameBytes)));
        if (!c.olderSet) {
            // The newer command ends with the name and has no padding, so its size shows whether
            // the name was cut: 142 bytes whole, 106 cut.
            EXPECT_EQ(sizeOf(position), 42 + c.nameBytes);
        }
    }
}

TEST_F(VerkDrvNewTest, Model77TakesPositionsWithoutAnswersAndKeepsItsFfdAtReceiptOpening)
{
    auto* fresh = new ScriptedProtocol();
    drv.reset(new VerkDrvNew(77, 0x7DD, nullptr, fresh));
    link = fresh;
    link->open();
    ffd105();
    link->on({0x91, 0x12}, Reply::with({0x55, 0x00, 0x01}));
    milk();

    drv->registrationTest(Lum::Sorn::RegistrationSale, 1234, 1000, props);
    drv->openCheque(0, 1, props);

    // Flags 1 is expected on each position command, in contrast to the 5 that the storage query at
    // receipt opening carries on model 61.
    for (const auto& s : link->sent()) {
        if (s.command[0] == 0xEA || s.command[0] == 0xEB) {
            EXPECT_EQ(s.flags, 1);
        }
    }
    // The one read comes from the position test. Opening the receipt adds none on this model,
    // while the next test shows model 61 reading the FFD again.
    EXPECT_EQ(withCode(sent(), "91 36").size(), 1u);
}

TEST_F(VerkDrvNewTest, ReceiptOpeningAsksTheExchangeStatusOpensTheShiftAndRefreshesTheFfd)
{
    ffd105();
    link->on({0x91, 0x12}, Reply::with({0x55, 0x00, 0x00}));
    link->on({0x91, 0x18}, Reply::with({0x55, 0x00, 0x30, 0x02, 0x40, 0x30, 0x02, 0x40, 0x00, 0x00, 0x00}));
    link->on({0x91, 0x37}, Reply::with({0x55, 0x00, 0x00, 0x9A, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00}));
    link->states({0x01});
    // Whatever the storage answers, the receipt goes ahead.
    link->on({0xA4, 0x20}, Reply::failure(-20));
    // Fills the cache first. The single read counted after the opening is therefore a forced
    // refresh and not the first reading.
    drv->updateDeviceFfd(false);
    link->clear();

    ASSERT_EQ(drv->openCheque(0, 1, props), 0);

    const auto s = link->sent();
    // Stops here on an empty record, as front() below needs at least one command.
    ASSERT_FALSE(s.empty());
    // The order matters: the storage status is asked first, with a short time-out of 1000, and the
    // receipt command 0x92 goes last, after the shift is open and the FFD refreshed.
    EXPECT_EQ(sent().front(), "A4 20");
    EXPECT_EQ(s.front().timeout, 1000);
    EXPECT_EQ(s.front().flags, 5);
    EXPECT_EQ(withCode(sent(), "9A").size(), 1u); // the shift opening
    EXPECT_EQ(withCode(sent(), "91 36").size(), 1u);
    EXPECT_EQ(sent().back(), "92 00 01");
}

TEST_F(VerkDrvNewTest, ReportsAskTheExchangeStatusAndJournalTypesCheckTheirRangeFirst)
{
    link->on({0xA4, 0x20}, Reply::error(ErrUnsupported));
    // Reversed ranges: refused before the register or the journal is asked anything more.
    props(P::DocNumber) = 5;
    props(P::DocNumberEnd) = 4;
    props(P::Session) = 10;
    props(P::SessionEnd) = 9;
    for (int type : {50, 51}) {
        link->clear();
        EXPECT_EQ(raisedBy([&] { drv->report(type, props); }).code, -3869);
        // The status query goes out first and its failure is ignored; the range is refused right
        // after it, with nothing more sent.
        EXPECT_EQ(sent(), Strings{"A4 20"});
    }
}

TEST_F(VerkDrvNewTest, SerialNumberOfUpTo14DigitsGoesAsSevenBcdBytes)
{
    struct Case {
        const wchar_t* text;
        const char* command; // null: refused
    };
    // Two digits go in a byte, so 14 digits fill seven bytes and a shorter number gets zeros on
    // the left: "123" ends in 01 23. Empty text, a fifteenth digit, letters, a leading space and a
    // sign are refused with -32 and nothing is sent.
    const Case cases[] = {
        {L"12345678901234", "61 12 34 56 78 90 12 34"},
        {L"123", "61 00 00 00 00 00 01 23"},
        {L"", nullptr},
        {L"123456789012345", nullptr},
        {L"12a", nullptr},
        {L" 12", nullptr},
        {L"-1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        link->clear();
        const Raised r = raisedBy([&] { drv->setSerialNumber(c.text, props); });
        if (c.command) {
            EXPECT_FALSE(r.raised);
            EXPECT_EQ(sent(), Strings{c.command});
        } else {
            EXPECT_EQ(r.code, -6);
            EXPECT_EQ(r.param, -32);
            EXPECT_EQ(sent(), Strings{});
        }
    }
}

TEST_F(VerkDrvNewTest, TaxOnTheReceiptOnlyWithTheConvertedNumber)
{
    ffd105();
    // Reads the numbering beforehand, so the record below holds the tax command alone.
    drv->updateDeviceFfd(false);
    link->clear();
    props(P::ModeWord) = 1;

    drv->summTax(1234, Lum::Sorn::DestinationCheque, 1, props);
    // ModeWord 1 gives the second byte 01, tax 1 becomes 05 in the alternative numbering, and the
    // sum takes seven BCD bytes.
    EXPECT_EQ(sent(), Strings{"B8 01 00 05 00 00 00 00 00 12 34"});

    link->clear();
    // The refusals differ: a tax on the last position is an unsupported operation (-12), while tax
    // number 7 and a negative sum are bad arguments (-6). None of them sends anything.
    const Raised last = raisedBy([&] { drv->summTax(1234, Lum::Sorn::DestinationLastPosition, 1, props); });
    EXPECT_EQ(last.code, -12);
    const Raised tax = raisedBy([&] { drv->summTax(1234, Lum::Sorn::DestinationCheque, 7, props); });
    EXPECT_EQ(tax.code, -6);
    EXPECT_EQ(tax.param, -40);
    EXPECT_EQ(raisedBy([&] { drv->summTax(-1, Lum::Sorn::DestinationCheque, 1, props); }).code, -6);
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(VerkDrvNewTest, DiscountsOnTheReceiptOnly)
{
    drv->discount(0, 1, 150, Lum::Sorn::DestinationCheque, Lum::Sorn::DiscountSum, props);
    drv->discount(1, 0, 1050, Lum::Sorn::DestinationCheque, Lum::Sorn::DiscountPercent, props);
    // The width depends on the kind: a sum takes five BCD bytes, 150 as 00 00 00 01 50, and a
    // percentage three, 1050 as 00 10 50.
    EXPECT_EQ(sent(), (Strings{"43 00 00 01 01 00 00 00 01 50", "43 01 00 00 00 00 10 50"}));

    link->clear();
    struct Case {
        int destination;
        int kind;
        int code;
        int param;
    };
    // Destination 1 is known but unsupported, so -12 comes with no parameter. Destination 2 and
    // kind 2 are outside their ranges and name the parameter at fault, -34 and -111. The casts let
    // such values reach the driver.
    for (const Case& c : {Case{1, 0, -12, 0}, Case{2, 0, -6, -34}, Case{0, 2, -6, -111}}) {
        const Raised r = raisedBy([&] {
            drv->discount(0, 0, 100, static_cast<Lum::Sorn::DestinationType>(c.destination),
                          static_cast<Lum::Sorn::DiscountType>(c.kind), props);
        });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.param, c.param);
    }
    EXPECT_EQ(raisedBy([&] { drv->discountByType(0, 100, 1, Lum::Sorn::DestinationCheque, props); }).code, -12);
    // A programmed discount through the common entry is refused the same way.
    props(121) = 3;
    EXPECT_EQ(raisedBy([&] { drv->discount(0, Lum::Sorn::DiscountSum, 0, 100, props); }).code, -12);
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(VerkDrvNewTest, RegisterFfdVersionsAndTheirDate)
{
    // Three different versions in one answer make swapped fields visible: the first byte belongs
    // to the register, the second to the storage and the third to the documents.
    link->on({0x91, 0x36}, Reply::with({0x55, 0x00, 0x01, 0x02, 0x03, 0x21, 0x03, 0x17}));
    drv->getRegister(props, 54, 0, 0);
    EXPECT_EQ(props(P::DeviceFfdVersion).toInt(0), 100);
    EXPECT_EQ(props(P::FNFfdVersion).toInt(0), 105);
    EXPECT_EQ(props(P::FfdVersion).toInt(0), 110);
    EXPECT_EQ(props(P::DateDay).toInt(0), 21);
    EXPECT_EQ(props(P::DateMonth).toInt(0), 3);
    EXPECT_EQ(props(P::DateYear).toInt(0), 2017);
}

// Issue acceptance: a register without register 54 predates every later FFD.
TEST_F(VerkDrvNewTest, MissingFfdRegisterReadsAsFfd100Of2000)
{
    link->on({0x91, 0x36}, Reply::error(ErrNoRegister));
    // The call returns 0 although the register answered with an error, and fills the same
    // 2000-01-01 that the FFD cache assumes.
    ASSERT_EQ(drv->getRegister(props, 54, 0, 0), 0);
    EXPECT_EQ(props(P::DeviceFfdVersion).toInt(0), 100);
    EXPECT_EQ(props(P::FNFfdVersion).toInt(0), 100);
    EXPECT_EQ(props(P::FfdVersion).toInt(0), 100);
    EXPECT_EQ(props(P::DateDay).toInt(0), 1);
    EXPECT_EQ(props(P::DateMonth).toInt(0), 1);
    EXPECT_EQ(props(P::DateYear).toInt(0), 2000);
}

TEST_F(VerkDrvNewTest, TaxRegistersAskByTheConvertedTaxNumber)
{
    ffd105();
    link->on({0x91, 31}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56}));
    link->on({0x91, 60}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x99}));
    link->on({0x91, 61}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x56, 0x78}));
    struct Case {
        int number;
        int p1;
        int p2;
        const char* command;
        double summ;
    };
    // The tax number is the second argument for registers 31 and 60 but the first for 61. Each is
    // converted on the way out: 3 to 1, 1 to 5 and 4 to 6. The byte 99 after the sum in the answer
    // of register 60 is not part of the amount.
    for (const Case& c : {Case{31, 1, 3, "91 1F 01 01", 1234.56}, Case{60, 2, 1, "91 3C 02 05", 12.34},
                          Case{61, 4, 0, "91 3D 06 00", 56.78}}) {
        SCOPED_TRACE(c.number);
        link->clear();
        drv->getRegister(props, c.number, c.p1, c.p2);
        // Looks at the last command only, because the FFD has to be read once before a tax number
        // can be converted.
        EXPECT_EQ(sent().back(), c.command);
        EXPECT_DOUBLE_EQ(props(P::Summ).toDouble(0.0), c.summ);
    }
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 61, 7, 0); }).param, -40);
}

TEST_F(VerkDrvNewTest, RequisitesComeFromTheFiscalStorageOutsideTheImputedIncomeMode)
{
    link->on({0x91, 0x3B}, Reply::with({0x55, 0x00, 0x00}));
    // Tags 1018 and 1037, one block each: the header, then the value.
    link->on({0xE9, 0xFA, 0x03}, Reply::with({0x55, 0x00, 0x01, 0xFA, 0x03, 0x04, 0x00, 0x37, 0x37, 0x30, 0x31}));
    link->on({0xE9, 0x0D, 0x04}, Reply::with({0x55, 0x00, 0x01, 0x0D, 0x04, 0x02, 0x00, 0x34, 0x32}));

    drv->getRegister(props, 27, 0, 0);

    // Register 59 is asked first to learn the tax mode, then the two tags: 1018 is 0x03FA and 1037
    // is 0x040D, low byte first.
    EXPECT_EQ(sent(), (Strings{"91 3B 00 00", "E9 FA 03 00", "E9 0D 04 00"}));
    EXPECT_EQ(std::wstring(props(P::INN).toWString(L"")), L"7701");
    EXPECT_EQ(std::wstring(props(P::MachineNumber).toWString(L"")), L"42");
    // The two tags carry neither a session nor a date, so the result holds fixed values for them:
    // session 0 and the year 2000.
    EXPECT_EQ(props(P::Session).toInt(-1), 0);
    EXPECT_EQ(props(P::DateYear).toInt(0), 2000);

    // In that mode, or when the storage cannot tell, the register's own reading.
    for (bool envd : {true, false}) {
        SCOPED_TRACE(envd);
        auto* fresh = new ScriptedProtocol();
        drv.reset(new VerkDrvNew(61, 0xFDD, nullptr, fresh));
        link = fresh;
        link->open();
        // Bit 0x01 of register 59 marks the imputed income mode. With it set no tag is asked at
        // all.
        link->on({0x91, 0x3B}, Reply::with({0x55, 0x00, static_cast<std::uint8_t>(envd ? 0x01 : 0x00)}));
        link->on({0xE9}, Reply::error(ErrUnsupported));
        link->on({0x91, 0x1B}, Reply::with({0x55, 0x00, 0x77, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                            0x42, 0x00, 0x07, 0x01, 0x02, 0x24}));
        drv->getRegister(props, 27, 0, 0);
        EXPECT_EQ(sent().back(), "91 1B 00 00");
        // Without that mode the first tag is tried once, and its failure alone leads to register
        // 27; the second tag is not asked.
        EXPECT_EQ(withCode(sent(), "E9").size(), envd ? 0u : 1u);
        EXPECT_EQ(std::wstring(props(P::INN).toWString(L"")), L"770100000001");
        EXPECT_EQ(props(P::Session).toInt(-1), 7);
    }
}

TEST_F(VerkDrvNewTest, TextAttributeIsAPrintedUserTag)
{
    props(P::CheckAttributeNumber) = 1192;
    props(P::Caption) = L"abc";
    drv->addTextAttribute(props);
    // Sent at once and not queued for a position. Flags 03 are print and user together, and A8 04
    // is tag 1192.
    EXPECT_EQ(sent(), Strings{"E8 03 01 00 A8 04 03 00 61 62 63"});
}

// Issue acceptance: CheckAttributeNumber 1192 with an empty Caption.
TEST_F(VerkDrvNewTest, FormattedTextAttributeCarriesItsTagNumber)
{
    props(P::CheckAttributeNumber) = 1192;
    props(P::ReceiptFont) = 2;
    props(P::ReceiptFontHeight) = 2;
    props(P::ReceiptLinespacing) = 5;
    props(P::ReceiptBrightness) = 15;

    drv->addFormattedTextAttribute(props);
    props(P::FontDblWidth) = true;
    drv->addFormattedTextAttribute(props);
    props(P::Caption) = L"ab";
    drv->addFormattedTextAttribute(props);

    // The tag number stands before the text as A8 04. An empty caption is sent as one space in
    // normal width and as nothing in double width; there each character gets 09 in front, so "ab"
    // becomes 09 61 09 62.
    EXPECT_EQ(sent(), (Strings{"87 00 04 02 03 05 0F 01 01 00 A8 04 20", "87 00 04 02 03 05 0F 01 01 00 A8 04",
                               "87 00 04 02 03 05 0F 01 01 00 A8 04 09 61 09 62"}));
    EXPECT_EQ(link->sent().back().flags, 5);
}

TEST_F(VerkDrvNewTest, FormattedTextAttributeChecksItsFormatBeforeSending)
{
    struct Case {
        int height;
        int spacing;
        int brightness;
        int param;
    };
    // Checks run in the order height, spacing, brightness, and the first failure is reported: 3,
    // 16, 16 gives the height's -77. Height 3 is already too much; spacing and brightness both
    // accept 15 and refuse 16 and negatives.
    for (const Case& c : {Case{3, 16, 16, -77}, Case{-1, 0, 0, -77}, Case{0, 16, 16, -79}, Case{1, -1, 0, -79},
                          Case{0, 15, 16, -76}, Case{0, 0, -1, -76}}) {
        props(P::ReceiptFontHeight) = c.height;
        props(P::ReceiptLinespacing) = c.spacing;
        props(P::ReceiptBrightness) = c.brightness;
        const Raised r = raisedBy([&] { drv->addFormattedTextAttribute(props); });
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
    }
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(VerkDrvNewTest, SystemOperationsByType)
{
    // Issue acceptance: type 1 with "01 02".
    props(P::SystemOperationType) = 1;
    props(P::SystemOperationData) = L"01 02";
    drv->systemOperation(props);
    props(P::SystemOperationType) = 3;
    // The 300 trailing spaces carry no bytes, so they neither count toward the length nor fail the
    // hex reading.
    props(P::SystemOperationData) = std::wstring(L"AA") + std::wstring(300, L' ');
    drv->systemOperation(props);
    link->on({0xEF, 0x05}, Reply::with({0x55, 0x00, 0x0A, 0xFF}));
    props(P::SystemOperationType) = 2;
    drv->systemOperation(props);

    // Types 1, 3 and 2 map to the second bytes 04, 06 and 05. Data is filled with zeros to a fixed
    // size, 101 bytes for type 1 (2 + 99) and 252 for type 3 (1 + 251). Type 2 sends none and
    // returns the answer's bytes as hex text.
    EXPECT_EQ(sent(), (Strings{"EF 04 01 02 " + repeat("00", 99), "EF 06 AA " + repeat("00", 251), "EF 05"}));
    EXPECT_EQ(std::wstring(props(P::SystemOperationResult).toWString(L"")), L"0A FF");

    link->clear();
    props(P::SystemOperationType) = 1;
    // Bytes must be separated: "0102" is refused with -208, where "01 02" passed above.
    props(P::SystemOperationData) = L"0102";
    const Raised bad = raisedBy([&] { drv->systemOperation(props); });
    EXPECT_EQ(bad.code, -6);
    EXPECT_EQ(bad.param, -208);
    // The neighbours of the known types 1 to 3 are unsupported operations, hence -12 with no
    // parameter, unlike bad data for a known type.
    for (int type : {0, 4}) {
        props(P::SystemOperationType) = type;
        const Raised r = raisedBy([&] { drv->systemOperation(props); });
        EXPECT_EQ(r.code, -12);
        EXPECT_EQ(r.param, 0);
    }
    EXPECT_EQ(sent(), Strings{});
}

} // namespace
