// ProcessCorrectionCheck over the stand-in of the C API: the calls of a correction receipt in order, its basis and
// tax sums by the register's firmware, its type, and the errors raised before and after the receipt opens.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/fake_addin_fixture.h"
#include "tests/addin1c/fake_call_trace.h"

using namespace SornTest;

namespace {

// The two arguments are pasted in unescaped as attribute text, so a caller must pass well-formed
// XML attributes. With no payments the Payments element is still there, only empty, which matters
// because a document lacking it is refused.
std::string correction(const std::string& parameters, const std::string& payments = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckCorrectionPackage><Parameters " + parameters +
           "/><Payments " + payments + "/></CheckCorrectionPackage>";
}

// The base date is local time: the zone is the test's.
class LocalZone {
public:
    // Saves the TZ in force and then replaces it. Declare the object before the correction that
    // carries a base date: the date becomes seconds since 1970 by the zone in force at that
    // moment.
    explicit LocalZone(const char* zone)
    {
        const char* before = std::getenv("TZ");
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        if (before != nullptr)
            m_before = before;
        // Kept apart from the string, since a TZ that was unset and one set to an empty text both
        // leave m_before empty, yet have to be restored differently.
        m_had = before != nullptr;
        setenv("TZ", zone, 1);
        // The C library takes over a changed TZ for certain only after tzset.
        tzset();
    }
    // Runs also when an ASSERT leaves the test early, so the zone does not leak into later tests
    // of the same process.
    ~LocalZone()
    {
        if (m_had)
            setenv("TZ", m_before.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would put the old zone back twice, the first time while the other object still needs
    // its own.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool m_had = false;
    std::string m_before;
};

// Fixture with one opened device. Each test sends documents through correct() and reads what
// reached the driver through calls(), which covers the latest correction only.
class Corrections : public FakeAddinTest {
protected:
    // The base fixture is set up first because its host makes the Open call. If Open fails, the
    // ASSERT ends SetUp and the test body does not run.
    void SetUp() override
    {
        FakeAddinTest::SetUp();
        const Call opened = host.call("Open");
        ASSERT_TRUE(opened.result.boolValue);
        const std::u16string text = opened.params.at(0).text;
        // Narrowing each UTF-16 unit to a char loses nothing only while the identifier is ASCII,
        // as VERK_KKT_1C83_V9#9 is.
        id = std::string(text.begin(), text.end());
        // The site from the storage, so no caption is asked for.
        FakeCApi::setTagValue(1060, L"www.nalog.gov.ru");
        // 4114 is the lowest build here that accepts several tax sums and gets the tax tags. Tests
        // about older registers override it.
        firmware(L"4114");
    }

    // Sets the build that the driver object reports. It may be changed between two corrections on
    // the same device, as the table of tax cases does.
    static void firmware(const std::wstring& build) { FakeCApi::setText("get_Build", build); }

    // Moves the mark to the end of the trace before calling, so calls() starts with this
    // correction's first call. The four empty arguments are filled by the method: document number
    // at index 2, session at 3, a number as text at 4 and the site at 5.
    Call correct(const std::string& document)
    {
        mark = FakeCApi::calls().size();
        return host.call("ProcessCorrectionCheck", {host.string(id), host.string(document), AddinHost::empty(),
                                                    AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    }

    // Cut at the mark when called, so read it before the next correct(), which moves the mark on.
    std::vector<std::string> calls() const { return trace(mark); }

    // The values written to the tax tags 1102 to 1107, in the order written.
    std::vector<std::string> taxTagValues() const
    {
        // A tag write takes four trace lines: number, type, value and the write itself. The value
        // therefore stands two lines below the number: put_FiscalPropertyNumber(1102) followed by
        // its type and put_FiscalPropertyValue(153) gives "1102=put_FiscalPropertyValue(153)".
        const std::vector<std::string> lines = calls();
        std::vector<std::string> values;
        // The bound is written as i + 2 < size, not i < size - 2, because the unsigned subtraction
        // would wrap round on a trace shorter than two lines.
        for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
            for (int number = 1102; number <= 1107; ++number) {
                if (lines[i] == "put_FiscalPropertyNumber(" + std::to_string(number) + ")")
                    values.push_back(std::to_string(number) + "=" + lines[i + 2]);
            }
        }
        return values;
    }

    std::string id;
    std::size_t mark = 0;
};

} // namespace

TEST_F(Corrections, CorrectionSendsItsCallsInOrderAndReturnsTheDocumentsNumbers)
{
    // Midnight of 2017-03-09 in Moscow, three hours ahead of UTC, is 1489006800. Another zone
    // would give another number in tag 1178.
    LocalZone zone("Europe/Moscow");
    // This is what the driver hands back for the formed compound, and the same text must turn up
    // as the value written to tag 1174.
    FakeCApi::setText("get_FiscalPropertyValue", L"B2 04 04 00 50 CF C0 58");
    FakeCApi::setInt("get_DocNumber", 21);
    FakeCApi::setInt("get_Session", 4);
    // The value comes back to 1C as text, and has to read "1234567890", with no fraction or
    // exponent.
    FakeCApi::setDouble("get_Value", 1234567890.0);
    const Call call = correct(
        correction("CashierName=\"Кассир\" CashierVATIN=\"7700\" PaymentType=\"1\" CorrectionType=\"0\" "
                   "CorrectionBaseName=\"Предписание\" CorrectionBaseNumber=\"12\" "
                   "CorrectionBaseDate=\"2017-03-09T00:00:00\" TaxVariant=\"0\" Sum=\"100.50\" SumTAX18=\"15.33\" "
                   "SumTAX10=\"1.005\"",
                   "Cash=\"100.50\""));
    expectSuccess(call);

    // The full trace, so an added, missing or moved call fails the test. The basis goes out as
    // date, number, name whatever the order of the attributes, and the cashier's number 7700 is
    // padded with spaces to twelve characters. SumTAX10 1.005 becomes 101 kopecks: it is rounded
    // half up as a decimal, where the nearest double lies just below 1.005 and would give 100.
    const std::vector<std::string> expected = join({
        {"CancelCheck()", "put_UnitType(145)", "GetUnitVersion()"},
        {"put_FiscalPropertyNumber(1060)", "put_FiscalPropertyType(5)", "ReadFiscalProperty()"},
        written(1021, 5, "Кассир"),
        written(1203, 5, "7700        "),
        {"put_Mode(1)", "SetMode()", "put_CheckType(7)", "OpenCheck()"},
        written(1173, 1, "0"),
        {"BeginFormFiscalProperty()"},
        added(1178, 4, "1489006800"),
        added(1179, 5, "12"),
        added(1177, 5, "Предписание"),
        {"EndFormFiscalProperty()"},
        written(1174, 0, "B2 04 04 00 50 CF C0 58"),
        written(1055, 1, "1"),
        {"put_Name()", "put_Quantity(1)", "put_Price(100.5)", "put_PositionSum(100.5)", "put_Department(0)",
         "put_Summ(0)", "put_PositionPaymentType(0)", "put_PositionType(0)", "put_EnableCheckSumm(0)",
         "put_TaxNumber(3)", "put_TaxSum(15.33)", "Registration()"},
        written(1102, 3, "1533"),
        written(1103, 3, "101"),
        written(1104, 3, "0"),
        written(1105, 3, "0"),
        written(1106, 3, "0"),
        written(1107, 3, "0"),
        {"put_Summ(100.5)", "put_TypeClose(0)", "Payment()"},
        {"put_RegisterNumber(51)", "GetRegister()", "CloseCheck()"},
        {"put_RegisterNumber(52)", "GetRegister()", "put_RegisterNumber(53)", "GetRegister()"},
    });
    EXPECT_EQ(calls(), expected);

    // The type is checked once as well as the value, since the argument went in empty and the
    // method must set both.
    EXPECT_EQ(call.params.at(2).vt, VTYPE_I4);
    EXPECT_EQ(call.params.at(2).intValue, 21);
    EXPECT_EQ(call.params.at(3).intValue, 4);
    EXPECT_EQ(call.params.at(4).text, u"1234567890");
    // The site is the text SetUp stored under tag 1060, read at the start of the correction.
    EXPECT_EQ(call.params.at(5).text, u"www.nalog.gov.ru");
}

TEST_F(Corrections, SeveralTaxSumsNeedFirmware4114)
{
    // One build below the limit. The refusal must come before the cashier is written or a receipt
    // opened.
    firmware(L"4113");
    expectFailure(
        correct(correction("PaymentType=\"1\" Sum=\"10\" SumTAX18=\"1.53\" SumTAX10=\"0.91\"", "Cash=\"10\"")), -12,
        "Регистрация нескольких налогов в чеке коррекции возможна только начиная с прошивки версии 4114");
    // Nothing after the firmware queries but the cancelling of a receipt that is not there.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"CancelCheck()", "put_UnitType(145)", "GetUnitVersion()", "CancelCheck()"}));
}

TEST_F(Corrections, TaxOfThePositionAndTaxTagsByFirmware)
{
    // One row per correction: the build, the tax attributes, the tax number and sum expected on
    // the position, and the tag writes expected. Tags 1102 to 1107 stand for 18, 10, 0, none,
    // 18/118 and 10/110 in that order. The position's sum can differ from its tag: SumTAX0 of 5
    // writes 500 to 1104 while the position gets tax sum 0.
    const struct {
        const wchar_t* build;
        const char* sums;
        const char* taxNumber;
        const char* taxSum;
        std::vector<std::string> tags;
    } cases[] = {
        {L"4114",
         "SumTAX18=\"1.53\" SumTAX10=\"0.91\"",
         "put_TaxNumber(3)",
         "put_TaxSum(1.53)",
         {"1102=put_FiscalPropertyValue(153)", "1103=put_FiscalPropertyValue(91)", "1104=put_FiscalPropertyValue(0)",
          "1105=put_FiscalPropertyValue(0)", "1106=put_FiscalPropertyValue(0)", "1107=put_FiscalPropertyValue(0)"}},
        {L"4113", "SumTAX10=\"0.91\"", "put_TaxNumber(2)", "put_TaxSum(0.91)", {}},
        {L"4113", "", "put_TaxNumber(4)", "put_TaxSum(0)", {}},
        {L"4114",
         "",
         "put_TaxNumber(4)",
         "put_TaxSum(0)",
         {"1102=put_FiscalPropertyValue(0)", "1103=put_FiscalPropertyValue(0)", "1104=put_FiscalPropertyValue(0)",
          "1105=put_FiscalPropertyValue(0)", "1106=put_FiscalPropertyValue(0)", "1107=put_FiscalPropertyValue(0)"}},
        {L"4115",
         "SumTAX0=\"5\"",
         "put_TaxNumber(1)",
         "put_TaxSum(0)",
         {"1102=put_FiscalPropertyValue(0)", "1103=put_FiscalPropertyValue(0)", "1104=put_FiscalPropertyValue(500)",
          "1105=put_FiscalPropertyValue(0)", "1106=put_FiscalPropertyValue(0)", "1107=put_FiscalPropertyValue(0)"}},
        // The later key in text order names the tax: "18/118" after "10/110".
        {L"4114",
         "SumTAX110=\"0.91\" SumTAX118=\"2.50\" SumTAXNone=\"0.00\"",
         "put_TaxNumber(6)",
         "put_TaxSum(2.5)",
         {"1102=put_FiscalPropertyValue(0)", "1103=put_FiscalPropertyValue(0)", "1104=put_FiscalPropertyValue(0)",
          "1105=put_FiscalPropertyValue(0)", "1106=put_FiscalPropertyValue(250)", "1107=put_FiscalPropertyValue(91)"}},
        // "none" is the last key: with a sum it names the position's tax, whose sum is then forced to 0.
        {L"4114",
         "SumTAXNone=\"3\" SumTAX18=\"1.005\"",
         "put_TaxNumber(4)",
         "put_TaxSum(0)",
         {"1102=put_FiscalPropertyValue(101)", "1103=put_FiscalPropertyValue(0)", "1104=put_FiscalPropertyValue(0)",
          "1105=put_FiscalPropertyValue(300)", "1106=put_FiscalPropertyValue(0)", "1107=put_FiscalPropertyValue(0)"}},
        // The largest sum the four-byte tag holds; an older register gets no tag, so a larger one goes through.
        {L"4114",
         "SumTAX18=\"42949672.95\"",
         "put_TaxNumber(3)",
         "put_TaxSum(42949672.95)",
         {"1102=put_FiscalPropertyValue(4294967295)", "1103=put_FiscalPropertyValue(0)",
          "1104=put_FiscalPropertyValue(0)", "1105=put_FiscalPropertyValue(0)", "1106=put_FiscalPropertyValue(0)",
          "1107=put_FiscalPropertyValue(0)"}},
        {L"4113", "SumTAX18=\"42949672.96\"", "put_TaxNumber(3)", "put_TaxSum(42949672.96)", {}},
        {L"4114",
         "SumTAX18=\"2.50\"",
         "put_TaxNumber(3)",
         "put_TaxSum(2.5)",
         {"1102=put_FiscalPropertyValue(250)", "1103=put_FiscalPropertyValue(0)", "1104=put_FiscalPropertyValue(0)",
          "1105=put_FiscalPropertyValue(0)", "1106=put_FiscalPropertyValue(0)", "1107=put_FiscalPropertyValue(0)"}},
    };
    // All rows run on the same open device, so a row also shows that the build is asked for anew
    // on each correction and not remembered from the row before.
    for (const auto& c : cases) {
        firmware(c.build);
        expectSuccess(correct(correction(std::string("PaymentType=\"1\" Sum=\"10\" ") + c.sums, "Cash=\"10\"")));
        const std::vector<std::string> lines = calls();
        const long number = find(lines, c.taxNumber);
        // find gives -1 when the line is absent, and that must stop the test before it is used as
        // an index.
        ASSERT_NE(number, -1) << c.sums;
        // The tax sum has to be the very next call after the tax number.
        EXPECT_EQ(lines.at(static_cast<std::size_t>(number) + 1), c.taxSum) << c.sums;
        EXPECT_EQ(taxTagValues(), c.tags) << c.sums;
        // Tax tags come after the position and before the payment.
        if (!c.tags.empty()) {
            // The list compared above has 1102 first and 1107 last, so placing these two between
            // position and payment places all six.
            EXPECT_LT(find(lines, "Registration()"), find(lines, "put_FiscalPropertyNumber(1102)")) << c.sums;
            EXPECT_LT(find(lines, "put_FiscalPropertyNumber(1107)"), find(lines, "Payment()")) << c.sums;
        }
    }
}

TEST_F(Corrections, FirmwareFromTheDeviceMetricsWhenTheUnitIsUnknown)
{
    const char* twoSums = "PaymentType=\"1\" Sum=\"10\" SumTAX18=\"1.53\" SumTAX10=\"0.91\"";

    // No unit 145: the build of the device metrics counts.
    FakeCApi::setError(-3902, L"Недопустимое целевое устройство");
    // The error code set above is what this failing call reports. Code -3902 is the one that sends
    // the add-in on to the device metrics.
    FakeCApi::queueResults("GetUnitVersion", {-1});
    expectSuccess(correct(correction(twoSums, "Cash=\"10\"")));
    // Index 3 comes right after CancelCheck, put_UnitType and GetUnitVersion, so the metrics are
    // asked for at once.
    EXPECT_EQ(trace(mark).at(3), "GetDeviceMetrics()");
    // Six tags show that the build 4114 from SetUp was accepted through the metrics.
    EXPECT_EQ(taxTagValues().size(), 6u);

    // Any other failure of the query, or of the metrics, makes the register old.
    const struct {
        // The first two rows fail with a code that allows no fallback, at either step of the
        // query. In the third the fallback is taken but fails itself.
        int code;
        std::vector<std::string> failing;
    } failures[] = {
        {-3800, {"GetUnitVersion"}},
        {-3800, {"put_UnitType"}},
        {-3902, {"GetUnitVersion", "GetDeviceMetrics"}},
    };
    for (const auto& f : failures) {
        FakeCApi::setError(f.code, L"отказ");
        // The failures are queued anew for every correction, one for each function the row names.
        for (const std::string& function : f.failing)
            FakeCApi::queueResults(function, {-1});
        // The code is -12, the refusal of several taxes, and not the driver's own: a failed
        // firmware query does not surface as an error, it only makes the register count as old.
        expectFailure(correct(correction(twoSums, "Cash=\"10\"")), -12);
        EXPECT_EQ(find(calls(), "OpenCheck()"), -1) << f.failing.back();
    }
    // A single sum still goes through on a register taken as old.
    FakeCApi::setError(-3800, L"отказ");
    FakeCApi::queueResults("GetUnitVersion", {-1});
    expectSuccess(correct(correction("PaymentType=\"1\" Sum=\"10\" SumTAX18=\"1.53\"", "Cash=\"10\"")));
    // get_Build would still answer 4114 here, so the absence of tax tags shows the register was
    // treated as old and not merely spared an error.
    EXPECT_TRUE(taxTagValues().empty());
}

TEST_F(Corrections, PaymentTypeSelectsTheCorrectionTypeAndPrintCheckIsLeftAlone)
{
    // The receipt type is PaymentType plus 6, so 1 to 4 give 7 to 10.
    const std::pair<const char*, const char*> cases[] = {
        {"PaymentType=\"1\"", "put_CheckType(7)"},
        {"PaymentType=\"2\"", "put_CheckType(8)"},
        {"PaymentType=\"3\"", "put_CheckType(9)"},
        {"PaymentType=\"4\"", "put_CheckType(10)"},
    };
    for (const auto& c : cases) {
        // No sum and no payments are given, and the correction still goes through.
        expectSuccess(correct(correction(c.first)));
        const std::vector<std::string> lines = calls();
        // The type must be set directly before the opening. Without an OpenCheck the index falls
        // outside the trace and at() throws.
        EXPECT_EQ(lines.at(static_cast<std::size_t>(find(lines, "OpenCheck()")) - 1), c.second) << c.first;
        EXPECT_EQ(traceOf({"put_PrintCheck"}, mark), std::vector<std::string>{}) << c.first;
    }

    // Zero, a missing attribute and an unknown number are refused alike.
    for (const char* parameters : {"PaymentType=\"0\" CashierName=\"Кассир\"", "CashierName=\"Кассир\"",
                                   "PaymentType=\"7\" CashierName=\"Кассир\""}) {
        expectFailure(correct(correction(parameters, "Cash=\"1\"")), -3932, "Тип чека не поддерживается");
        const std::vector<std::string> lines = calls();
        // The type is judged only after the cashier has been written: the name is in the trace,
        // the opening is not. Input that does not convert is refused earlier, before the name.
        EXPECT_NE(find(lines, "put_FiscalPropertyValue(Кассир)"), -1) << parameters;
        EXPECT_EQ(find(lines, "OpenCheck()"), -1) << parameters;
        EXPECT_EQ(lines.back(), "CancelCheck()") << parameters;
    }
}

TEST_F(Corrections, CorrectionAfterAnElectronicReceiptIsNotPrintedEither)
{
    // Taken before the receipt because correct() moves the mark, and this trace has to span both
    // documents.
    const std::size_t from = FakeCApi::calls().size();
    const Call receipt =
        host.call("ProcessCheck", {host.string(id), AddinHost::boolean(true),
                                   host.string("<CheckPackage><Parameters PaymentType=\"1\"/><Positions/><Payments/>"
                                               "</CheckPackage>"),
                                   AddinHost::empty(), AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    ASSERT_TRUE(receipt.result.boolValue);
    expectSuccess(correct(correction("PaymentType=\"2\"")));
    // The driver object keeps the receipt's PrintCheck 0: the correction sets none of its own.
    const std::vector<std::string> printCheck = traceOf({"put_PrintCheck"}, from);
    // One entry for two documents: the 0 from the electronic receipt, and none from the correction
    // after it.
    EXPECT_EQ(printCheck, std::vector<std::string>{"put_PrintCheck(0)"});
    EXPECT_NE(find(calls(), "OpenCheck()"), -1);
}

TEST_F(Corrections, CorrectionTypeAlsoUnderItsCyrillicSpelling)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\u0421orrectionType=\"1\"", "1"},
        {"CorrectionType=\"\" \u0421orrectionType=\"1\"", "1"},
        {"CorrectionType=\"0\" \u0421orrectionType=\"1\"", "0"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        expectSuccess(correct(correction(std::string("PaymentType=\"1\" ") + c.first)));
        const std::vector<std::string> lines = calls();
        const long number = find(lines, "put_FiscalPropertyNumber(1173)");
        // A null marks the row that expects no tag. It has to leave the loop here, as the
        // iterators below cannot be built from -1.
        if (c.second == nullptr) {
            EXPECT_EQ(number, -1);
            continue;
        }
        ASSERT_NE(number, -1) << c.first;
        const std::vector<std::string> write(lines.begin() + number, lines.begin() + number + 4);
        EXPECT_EQ(write, written(1173, 1, c.second)) << c.first;
    }
}

TEST_F(Corrections, CorrectionTypeRefusedByAFirstFormatRegisterIsSkipped)
{
    // These two codes on tag 1173 are passed over and the receipt is still closed. Any new code
    // added to the list must behave the same way.
    for (int code : {-4025, -3841}) {
        FakeCApi::setError(code, L"отказ");
        // The failure is tied to this one tag, so the other writes of the receipt succeed. It
        // still holds after the loop, where only the error code changes.
        FakeCApi::setTagResult("WriteFiscalProperty", 1173, -1);
        expectSuccess(correct(correction("PaymentType=\"1\" CorrectionType=\"1\"", "Cash=\"1\"")));
        EXPECT_NE(find(calls(), "CloseCheck()"), -1) << code;
    }
    FakeCApi::setError(-3800, L"Команда не поддерживается");
    expectFailure(correct(correction("PaymentType=\"1\" CorrectionType=\"1\"", "Cash=\"1\"")), -3800,
                  "Команда не поддерживается");
    const std::vector<std::string> lines = calls();
    // The failure stops the receipt before its basis is formed, and the last call cancels it.
    EXPECT_EQ(find(lines, "BeginFormFiscalProperty()"), -1);
    EXPECT_EQ(lines.back(), "CancelCheck()");
}

TEST_F(Corrections, BasisOfTheCorrectionIsOneCompoundTag)
{
    LocalZone zone("Europe/Moscow");
    FakeCApi::setText("get_FiscalPropertyValue", L"AA");
    // Each row gives the writes expected between the start and the end of the compound. A date
    // without a time means midnight, so it equals the row above it; 08:05:30 adds 29130 seconds
    // and gives 1489035930.
    const struct {
        const char* attributes;
        std::vector<std::string> compound;
    } cases[] = {
        {"CorrectionBaseDate=\"2017-03-09T00:00:00\"", added(1178, 4, "1489006800")},
        {"CorrectionBaseDate=\"2017-03-09\"", added(1178, 4, "1489006800")},
        {"CorrectionBaseDate=\"2017-03-09T08:05:30\"", added(1178, 4, "1489035930")},
        {"\u0421orrectionBaseDate=\"2017-03-09\" \u0421orrectionBaseNumber=\"7\" \u0421orrectionBaseName=\"Акт\"",
         join({added(1178, 4, "1489006800"), added(1179, 5, "7"), added(1177, 5, "Акт")})},
        {"CorrectionBaseDate=\"\" CorrectionBaseNumber=\"7\"", added(1179, 5, "7")},
    };
    for (const auto& c : cases) {
        expectSuccess(correct(correction(std::string("PaymentType=\"1\" ") + c.attributes)));
        const std::vector<std::string> lines = calls();
        const long begin = find(lines, "BeginFormFiscalProperty()");
        const long end = find(lines, "EndFormFiscalProperty()");
        ASSERT_NE(begin, -1) << c.attributes;
        ASSERT_NE(end, -1) << c.attributes;
        // The whole stretch between the two calls is compared, so an empty or missing attribute
        // must leave no write behind.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + begin + 1, lines.begin() + end), c.compound) << c.attributes;
        // The formed compound is written at once, in the four lines after its end, with the text
        // the driver returned for it.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + end + 1, lines.begin() + end + 5), written(1174, 0, "AA"))
            << c.attributes;
    }

    // Without a basis the compound is still formed, empty, and 1174 is not written.
    FakeCApi::setText("get_FiscalPropertyValue", L"");
    expectSuccess(correct(correction("PaymentType=\"1\"")));
    const std::vector<std::string> lines = calls();
    const long begin = find(lines, "BeginFormFiscalProperty()");
    ASSERT_NE(begin, -1);
    EXPECT_EQ(lines.at(static_cast<std::size_t>(begin) + 1), "EndFormFiscalProperty()");
    // With an empty text from the driver there is nothing to write, and the receipt is still
    // accepted.
    EXPECT_EQ(find(lines, "put_FiscalPropertyNumber(1174)"), -1);
}

TEST_F(Corrections, BaseDateIsTheLocalClockReadingSummerTimeIncluded)
{
    // Berlin is two hours ahead of UTC in July, so local midnight is 22:00 UTC of 30 June,
    // 1498860000. Taking the winter offset would give 1498863600, one hour later.
    LocalZone zone("Europe/Berlin");
    expectSuccess(correct(correction("PaymentType=\"1\" CorrectionBaseDate=\"2017-07-01T00:00:00\"")));
    EXPECT_NE(find(calls(), "put_FiscalPropertyValue(1498860000)"), -1);
}

TEST_F(Corrections, InputThatDoesNotConvertIsRefusedBeforeTheReceiptOpens)
{
    LocalZone zone("Europe/Moscow");
    // The limits follow from the field widths. A four-byte count of seconds ends on 2106-02-07,
    // the day before the date tried. Five BCD bytes hold ten digits, at most 99999999.99 roubles,
    // so 100000000 is one kopeck too many. 42949672.96 is 4294967296 kopecks, one above the
    // largest unsigned four-byte value.
    const char* cases[] = {
        "CorrectionBaseDate=\"0000-00-00T00:00:00\"",
        "CorrectionBaseDate=\"дата\"",
        // Before 1970 and after the last second of a four-byte count.
        "CorrectionBaseDate=\"1969-12-31T23:00:00\"",
        "CorrectionBaseDate=\"2106-02-08T00:00:00\"",
        "SumTAX10=\"0,91\"",
        "Sum=\"сто\"",
        // decNumber reads these; no amount is any of them.
        "Sum=\"Infinity\"",
        "SumTAX18=\"inf\"",
        "SumTAX0=\"-Infinity\"",
        "Sum=\"NaN\"",
        // The decimal holds these; a double does not. Nor do the register's five BCD bytes of kopecks hold the last.
        "Sum=\"1E+309\"",
        "SumTAX118=\"-1E+309\"",
        "Sum=\"100000000\"",
        // The tax tags hold kopecks as an unsigned four-byte integer (this register's firmware takes them).
        "SumTAX18=\"42949672.96\"",
        "SumTAX10=\"-0.01\"",
    };
    for (const char* attributes : cases) {
        expectFailure(
            correct(correction(std::string("PaymentType=\"1\" CashierName=\"Кассир\" ") + attributes, "Cash=\"1\"")),
            -6);
        const std::vector<std::string> lines = calls();
        // All amounts and dates are converted before the first tag is written, so not even the
        // cashier's name may appear.
        EXPECT_EQ(find(lines, "put_FiscalPropertyValue(Кассир)"), -1) << attributes;
        EXPECT_EQ(find(lines, "OpenCheck()"), -1) << attributes;
        EXPECT_EQ(lines.back(), "CancelCheck()") << attributes;
        EXPECT_TRUE(taxTagValues().empty()) << attributes;
    }

    // A payment without a finite double, or beyond the register's field, is refused before the receipt opens too.
    for (const char* payment : {"Cash=\"Infinity\"", "ElectronicPayment=\"inf\"", "Credit=\"x\"", "Cash=\"-1E+309\"",
                                "CashProvision=\"100000000\""}) {
        // Parameters and Sum are valid here, which leaves the payment as the only reason for the
        // refusal.
        expectFailure(correct(correction("PaymentType=\"1\" CashierName=\"Кассир\" Sum=\"1\"", payment)), -6);
        EXPECT_EQ(find(calls(), "OpenCheck()"), -1) << payment;
        EXPECT_EQ(find(calls(), "put_FiscalPropertyValue(Кассир)"), -1) << payment;
    }
}

TEST_F(Corrections, DocumentWithoutItsPartsIsRefused)
{
    // A Positions element does not stand in for Payments, and another root element is not searched
    // for the parts.
    const std::pair<std::string, std::string> cases[] = {
        {"<CheckPackage/>", "Не найден тег \"CheckCorrectionPackage\""},
        {"<CheckCorrectionPackage><Payments/></CheckCorrectionPackage>", "Не найден тег \"Parameters\""},
        {"<CheckCorrectionPackage><Parameters PaymentType=\"1\"/><Positions/></CheckCorrectionPackage>",
         "Не найден тег \"Payments\""},
    };
    for (const auto& c : cases) {
        expectFailure(correct(c.first), -6, c.second);
        // The document is refused before the register is asked for its firmware: the trace holds
        // one cancel and nothing else.
        EXPECT_EQ(calls(), std::vector<std::string>({"CancelCheck()"})) << c.first;
    }
    // Broken XML gives the same code as a missing part. Its message is left unchecked.
    expectFailure(correct("<CheckCorrectionPackage><Parameters>"), -6);
}

TEST_F(Corrections, FailureOnTheOpenReceiptCancelsItUnlessTheLinkIsLost)
{
    // -3800 is an error the register itself can answer after, so the open receipt is cancelled.
    // -21 means the link is lost, and no further command is sent.
    for (int code : {-3800, -21}) {
        FakeCApi::setError(code, L"отказ");
        FakeCApi::queueResults("Payment", {-1});
        expectFailure(correct(correction("PaymentType=\"1\" Sum=\"1\"", "Cash=\"1\"")), code);
        const std::vector<std::string> lines = calls();
        // After a lost link the failed payment itself must be the last call.
        EXPECT_EQ(lines.back(), code == -21 ? "Payment()" : "CancelCheck()") << code;
        EXPECT_EQ(find(lines, "CloseCheck()"), -1) << code;
    }
}

TEST_F(Corrections, UnknownDeviceIsNotFound)
{
    // A well-formed identifier whose number was not given out in this test.
    id = "VERK_KKT_1C83_V9#9";
    expectFailure(correct(correction("PaymentType=\"1\"")), -9, "Устройство не найдено");
    // Without a device there is no driver object to call, so even the opening CancelCheck is
    // missing.
    EXPECT_TRUE(calls().empty());
}
