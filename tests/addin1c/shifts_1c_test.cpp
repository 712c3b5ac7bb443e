// Shifts, cash, reports, the shift's state, the drawer and the line width over the stand-in of the C API: the driver
// calls of each method, the output documents and numbers, and which failures end a method.
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "tests/addin1c/fake_addin_fixture.h"
#include "tests/addin1c/fake_call_trace.h"

using namespace SornTest;

namespace {

// Open hands this id back in its first parameter, and SetUp asserts it, so a change in how ids are
// formed stops the tests before their bodies run.
const char* const deviceId = "VERK_KKT_1C83_V9#0";
const std::u16string noError = u16("Ошибок нет");

const std::string cashierInput = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InputParameters><Parameters "
                                 "CashierName=\"Иванов И.И.\" CashierVATIN=\"7700\"/></InputParameters>";
// The driver calls that cashierInput leads to: tag 1021 takes the name and tag 1203 the number,
// each as number, type, value, then write. The number goes out padded with spaces to 12
// characters, so "7700" is followed by eight of them.
const std::vector<std::string> cashierCalls = {"put_FiscalPropertyNumber(1021)",        "put_FiscalPropertyType(5)",
                                               "put_FiscalPropertyValue(Иванов И.И.)",  "WriteFiscalProperty()",
                                               "put_FiscalPropertyNumber(1203)",        "put_FiscalPropertyType(5)",
                                               "put_FiscalPropertyValue(7700        )", "WriteFiscalProperty()"};
// An input that is accepted but names no cashier: no tag is written, and the calls go straight
// from CancelCheck() to put_Mode.
const std::string noCashierInput = "<InputParameters><Parameters/></InputParameters>";

// The storage's answer for both queries: backlog count 2 (bytes 2-3), first number 15 (bytes 4-7), its moment
// 17-03-09 08:05 (bytes 8-12); byte 4, 0x0F, sets all four warning flags.
const std::wstring fullAnswer = L"00 00 02 00 0F 00 00 00 11 03 09 08 05";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// What fullAnswer decodes to. The integers are little-endian, so 02 00 is 2 and 0F 00 00 00 is 15,
// and the date bytes are plain hexadecimal numbers, so 11 is the year 17. The vectors are compared
// element by element, so the order here is part of the expectation.
const Attributes backlogAttributes = {{"BacklogDocumentsCounter", "2"},
                                      {"BacklogDocumentFirstNumber", "15"},
                                      {"BacklogDocumentFirstDateTime", "2017-03-09T08:05:00"}};
const Attributes allWarnings = {{"UrgentReplacementFN", "true"},
                                {"MemoryOverflowFN", "true"},
                                {"ResourcesExhaustionFN", "true"},
                                {"OFDTimeout", "true"}};

// The left operand is taken by value and extended, so the constants it is used on stay unchanged
// and the result keeps the left entries ahead of the right ones.
Attributes operator+(Attributes a, const Attributes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        // This check is not fatal: the loop goes on and the character is cut to its low byte, so
        // the caller still gets a text it can parse or print.
        EXPECT_LT(c, 0x80) << "the output documents hold ASCII only";
        out += static_cast<char>(c);
    }
    return out;
}

// Stays empty when the document cannot be read. The attributes keep their document order, so
// comparing them also checks the order in which they were written.
struct Output {
    std::string root;
    Attributes attributes;
};

// An output document: the default declaration, then root holding one Parameters element.
Output readOutput(const std::u16string& text)
{
    const std::string xml = narrow(text);
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a text with this prefix and npos otherwise.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << xml;
    tinyxml2::XMLDocument document;
    Output output;
    // A text with nothing but the declaration parses without error and has no root, hence the
    // second condition. Failures are added with ADD_FAILURE because the fatal ASSERT macros cannot
    // be used in a function that returns a value.
    if (document.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr) {
        ADD_FAILURE() << "not a document: " << xml;
        return output;
    }
    output.root = document.RootElement()->Name();
    const tinyxml2::XMLElement* parameters = document.RootElement()->FirstChildElement("Parameters");
    if (parameters == nullptr) {
        ADD_FAILURE() << "no Parameters: " << xml;
        return output;
    }
    for (const tinyxml2::XMLAttribute* a = parameters->FirstAttribute(); a != nullptr; a = a->Next())
        output.attributes.emplace_back(a->Name(), a->Value());
    return output;
}

// Opens the device once per test and remembers where the driver calls stood. A test runs a method
// through run or withInput, checks the outcome with expectSuccess or expectFailure, then compares
// calls(). That list grows over the whole test, so after a second method a test looks at its last
// entry or traces from a position of its own.
class Shifts : public FakeAddinTest {
protected:
    void SetUp() override
    {
        FakeAddinTest::SetUp();
        const Call opened = host.call("Open");
        ASSERT_TRUE(opened.result.boolValue);
        ASSERT_EQ(opened.params[0].text, u16(deviceId));
        // Taken after Open, so that the driver calls made while opening stay out of calls().
        mark = FakeCApi::calls().size();
    }

    // The method on the open device: parameter 0 the id, then the inputs given, the rest empty.
    Call run(const std::string& method, std::vector<tVariant> inputs = {}, const char* id = deviceId)
    {
        std::vector<tVariant> params{host.string(id)};
        params.insert(params.end(), inputs.begin(), inputs.end());
        // The add-in itself tells how many parameters the method has. OpenShift given an id and an
        // input is padded to five, and its outputs come back at indexes 2 to 4. Inputs beyond the
        // method's count would be cut off here.
        params.resize(static_cast<std::size_t>(host.object->GetNParams(host.findMethod(method))), AddinHost::empty());
        return host.call(method, params);
    }

    Call withInput(const std::string& method, const std::string& input) { return run(method, {host.string(input)}); }

    // The driver calls since the device was opened, getters left out.
    std::vector<std::string> calls() const { return trace(mark); }

    // Success has three parts: the call itself went through, its result is a boolean true, and the
    // error record reads 0 with the no-error text.
    void expectSuccess(const Call& call)
    {
        // A fatal failure leaves only this helper, not the test that called it, so the test's
        // later checks still run.
        ASSERT_TRUE(call.returned);
        EXPECT_EQ(call.result.vt, VTYPE_BOOL);
        EXPECT_TRUE(call.result.boolValue);
        EXPECT_EQ(lastError(), std::make_pair(0, noError));
    }

    // A method that fails still returns from the call: the failure shows as a boolean false and in
    // the error record. A call that does not return at all is a different outcome, met when a
    // parameter has the wrong type.
    void expectFailure(const Call& call, int code, const std::string& text)
    {
        ASSERT_TRUE(call.returned);
        EXPECT_EQ(call.result.vt, VTYPE_BOOL);
        EXPECT_FALSE(call.result.boolValue);
        EXPECT_EQ(lastError(), std::make_pair(code, u16(text)));
    }

    std::size_t mark = 0;
};

} // namespace

TEST_F(Shifts, OpenShiftWritesTheCashierOpensTheShiftAndReportsWarningsAndNumbers)
{
    // Only byte 4 matters for the warnings. 05 has bits 0 and 2 set, which gives the urgent
    // replacement and memory overflow flags and leaves the other two false.
    FakeCApi::setText("get_AnswerBuffer", L"00 00 00 00 05");
    FakeCApi::setInt("get_Session", 12);
    FakeCApi::setInt("get_DocNumber", 345);
    const Call call = withInput("OpenShift", cashierInput);
    expectSuccess(call);
    // The order is the point: the receipt is cancelled first, the cashier's tags are written
    // before the shift opens, and registers 53 and 52 are read after OpenSession(), so that the
    // numbers returned describe the shift just opened.
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()"} + cashierCalls +
                        std::vector<std::string>{"put_Mode(1)", "SetMode()", "put_Caption()", "OpenSession()",
                                                 "put_CommandBuffer(30)", "RunFNCommand()", "put_RegisterNumber(53)",
                                                 "GetRegister()", "put_RegisterNumber(52)", "GetRegister()"}));
    const Output output = readOutput(call.params[2].text);
    EXPECT_EQ(output.root, "OutputParameters");
    EXPECT_EQ(output.attributes, (Attributes{{"UrgentReplacementFN", "true"},
                                             {"MemoryOverflowFN", "true"},
                                             {"ResourcesExhaustionFN", "false"},
                                             {"OFDTimeout", "false"}}));
    EXPECT_EQ(call.params[3].vt, VTYPE_I4);
    EXPECT_EQ(call.params[3].intValue, 12);
    EXPECT_EQ(call.params[4].vt, VTYPE_I4);
    EXPECT_EQ(call.params[4].intValue, 345);
}

TEST_F(Shifts, OpenShiftWithAnEmptyInputFailsBeforeTheShiftIsOpened)
{
    const Call call = withInput("OpenShift", "");
    ASSERT_TRUE(call.returned);
    EXPECT_FALSE(call.result.boolValue);
    EXPECT_EQ(lastError().first, -6);
    // The open receipt is cancelled before the input is looked at, so this one call is made even
    // for an input that is then refused.
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()"}));
}

// Unlike an empty input, a well-formed document with a foreign root is no error. The cashier's
// name inside it is ignored and the shift opens.
TEST_F(Shifts, OpenShiftWithAnotherRootOpensWithoutCashierTags)
{
    FakeCApi::setText("get_AnswerBuffer", L"00 00 00 00 00");
    expectSuccess(withInput("OpenShift", "<Other><Parameters CashierName=\"Петров\"/></Other>"));
    EXPECT_EQ(FakeCApi::count("put_FiscalPropertyNumber"), 0);
    EXPECT_EQ(FakeCApi::count("OpenSession"), 1);
}

TEST_F(Shifts, OpenShiftLeavesTheWarningsOutWhenTheStorageCannotTell)
{
    // Three ways to get no usable status byte. The refused command still has 0F in its answer,
    // which must not be used; four bytes end just before byte 4; and 0G is not a hexadecimal
    // number.
    const struct {
        const char* what;
        const wchar_t* answer;
        int runResult;
    } cases[] = {
        {"command refused", L"00 00 00 00 0F", -1},
        {"answer of 4 bytes", L"00 00 00 00", 0},
        {"malformed answer", L"00 00 00 00 0G", 0},
    };
    for (const auto& c : cases) {
        FakeCApi::setText("get_AnswerBuffer", c.answer);
        // A result set this way holds until it is set again, so each case sets it, the successful
        // ones included.
        FakeCApi::setResult("RunFNCommand", c.runResult);
        const Call call = withInput("OpenShift", noCashierInput);
        expectSuccess(call);
        const Output output = readOutput(call.params[2].text);
        EXPECT_EQ(output.root, "OutputParameters") << c.what;
        // The Parameters element is still there, only without attributes: readOutput would have
        // reported its absence as a failure.
        EXPECT_TRUE(output.attributes.empty()) << c.what;
    }
}

TEST_F(Shifts, OpenShiftFailsWhenItsNumbersCannotBeReadButTheShiftStaysOpen)
{
    FakeCApi::setError(-3, L"Нет связи");
    // The first register read after opening fails. The shift is already open by then, so the
    // method answers false while OpenSession has been called once. CloseShift, in contrast,
    // tolerates a failure of this same read.
    FakeCApi::queueResults("GetRegister", {-1});
    expectFailure(withInput("OpenShift", noCashierInput), -3, "Нет связи");
    EXPECT_EQ(FakeCApi::count("OpenSession"), 1);
}

TEST_F(Shifts, CloseShiftPrintsTheZReportAndDescribesTheClosedShift)
{
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    FakeCApi::setInt("get_Session", 12);
    FakeCApi::setInt("get_CheckNumber", 7);
    // The document number is fetched twice with different meanings: after register 58 it is the
    // shift's document count, 40, and after register 52 the number of the last document, 345.
    FakeCApi::queueInts("get_DocNumber", {40, 345});
    const Call call = withInput("CloseShift", cashierInput);
    expectSuccess(call);
    // The storage is asked only after the Z report: command 20 for the backlog, then 30 for the
    // warnings. Register 53 gives both the receipt count and the shift number, 58 the document
    // count and 52 the last document.
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()"} + cashierCalls +
                        std::vector<std::string>{"put_Mode(3)", "SetMode()", "put_ReportType(1)", "Report()",
                                                 "put_TimeoutENQ(1000)", "put_CommandBuffer(20)", "RunFNCommand()",
                                                 "put_CommandBuffer(30)", "RunFNCommand()", "put_RegisterNumber(53)",
                                                 "GetRegister()", "put_RegisterNumber(58)", "GetRegister()",
                                                 "put_RegisterNumber(52)", "GetRegister()"}));
    const Output output = readOutput(call.params[2].text);
    EXPECT_EQ(output.root, "OutputParameters");
    EXPECT_EQ(output.attributes,
              (backlogAttributes + allWarnings + Attributes{{"NumberOfChecks", "7"}, {"NumberOfDocuments", "40"}}));
    EXPECT_EQ(call.params[3].intValue, 12);
    EXPECT_EQ(call.params[4].intValue, 345);
}

// Once the report is printed, the shift is closed for good, so an unreadable detail must not turn
// the answer into a failure: its attributes are left out and the method still succeeds.
TEST_F(Shifts, CloseShiftLeavesOutWhatCannotBeReadOnceTheShiftIsClosed)
{
    const struct {
        const char* what;
        const wchar_t* answer;
        int runResult;
        // Results for the successive GetRegister calls, in the order 53, 58, 52. With {0, -1} the
        // first read succeeds, the second fails, and the third finds the queue used up and
        // succeeds.
        std::vector<int> getRegister;
        Attributes attributes;
        // The shift number expected in parameter 3. It comes from register 53, so it is -1 when
        // that read fails.
        int shift;
    } cases[] = {
        {"storage refuses", fullAnswer.c_str(), -1, {}, {{"NumberOfChecks", "7"}, {"NumberOfDocuments", "40"}}, 12},
        {"storage answers 4 bytes", L"00 00 02 00", 0, {}, {{"NumberOfChecks", "7"}, {"NumberOfDocuments", "40"}}, 12},
        {"register 53 unreadable",
         fullAnswer.c_str(),
         0,
         {-1},
         backlogAttributes + allWarnings + Attributes{{"NumberOfDocuments", "40"}},
         -1},
        {"register 58 unreadable",
         fullAnswer.c_str(),
         0,
         {0, -1},
         backlogAttributes + allWarnings + Attributes{{"NumberOfChecks", "7"}},
         12},
    };
    for (const auto& c : cases) {
        FakeCApi::setText("get_AnswerBuffer", c.answer);
        FakeCApi::setResult("RunFNCommand", c.runResult);
        FakeCApi::queueResults("GetRegister", c.getRegister);
        FakeCApi::setInt("get_Session", 12);
        FakeCApi::setInt("get_CheckNumber", 7);
        // One value serves both reads here, so 40 is expected as the document count and as the
        // last document's number.
        FakeCApi::setInt("get_DocNumber", 40);
        const Call call = withInput("CloseShift", noCashierInput);
        expectSuccess(call);
        EXPECT_EQ(readOutput(call.params[2].text).attributes, c.attributes) << c.what;
        EXPECT_EQ(call.params[3].intValue, c.shift) << c.what;
        EXPECT_EQ(call.params[4].intValue, 40) << c.what;
    }
}

TEST_F(Shifts, CloseShiftFailsWhenTheReportOrTheLastDocumentFails)
{
    FakeCApi::setError(-3, L"Нет связи");
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    FakeCApi::setResult("Report", -1);
    expectFailure(withInput("CloseShift", noCashierInput), -3, "Нет связи");
    EXPECT_EQ(calls().back(), "Report()") << "nothing read after a failed Z report";

    FakeCApi::setResult("Report", 0);
    // Registers 53 and 58 are read and 52 fails. The last document's number is the one reading
    // after the report that the method cannot do without.
    FakeCApi::queueResults("GetRegister", {0, 0, -1});
    const Call call = withInput("CloseShift", noCashierInput);
    expectFailure(call, -3, "Нет связи");
    EXPECT_EQ(calls().back(), "GetRegister()");
}

TEST_F(Shifts, CashInOutcomeDepositsOrWithdrawsBySign)
{
    // The driver takes a magnitude and the operation carries the sign, so -150.5 becomes a sum of
    // 150.5 and an outcome. Zero counts as an income.
    const struct {
        double sum;
        const char* summ;
        const char* operation;
    } cases[] = {
        {0, "put_Summ(0)", "CashIncome()"},
        {1000.25, "put_Summ(1000.25)", "CashIncome()"},
        {-150.5, "put_Summ(150.5)", "CashOutcome()"},
        // Closer to 0 than the tolerance: counts as 0 and goes in as it is.
        {-0.000001, "put_Summ(-1e-06)", "CashIncome()"},
    };
    for (const auto& c : cases) {
        const std::size_t before = FakeCApi::calls().size();
        expectSuccess(run("CashInOutcome", {host.string(noCashierInput), AddinHost::real(c.sum)}));
        EXPECT_EQ(trace(before),
                  (std::vector<std::string>{"CancelCheck()", "put_Mode(1)", "SetMode()", c.summ, c.operation}))
            << c.sum;
    }
}

TEST_F(Shifts, CashInOutcomeEndsAtASumTheDriverRefuses)
{
    // The third argument names the parameter at fault, and the add-in appends it to the text in
    // brackets, as the expected message shows.
    FakeCApi::setError(-6, L"Неверный параметр", L"Сумма");
    FakeCApi::setResult("put_Summ", -1);
    expectFailure(run("CashInOutcome", {host.string(cashierInput), AddinHost::real(12345678.9)}), -6,
                  "Неверный параметр [Сумма]");
    // With the refused sum as the last call, neither CashIncome() nor CashOutcome() was reached,
    // so no money is recorded.
    EXPECT_EQ(calls().back(), "put_Summ(12345678.9)");
}

TEST_F(Shifts, CashInOutcomeWithASumOfAnotherTypeFailsTheCallAndKeepsTheRecord)
{
    // An unknown id puts error -9 in the record first. The mistyped call below must leave it
    // there, which could not be told from a record that was clean to begin with.
    ASSERT_FALSE(run("CashInOutcome", {host.string(noCashierInput), AddinHost::real(1)}, "x").result.boolValue);
    const Call call = run("CashInOutcome", {host.string(noCashierInput), host.string("100")});
    EXPECT_FALSE(call.returned);
    EXPECT_EQ(call.result.vt, VTYPE_EMPTY);
    EXPECT_EQ(FakeCApi::count("CashIncome"), 0);
    EXPECT_EQ(lastError(), std::make_pair(-9, u16("Устройство не найдено")));
}

TEST_F(Shifts, PrintXReportInModeTwo)
{
    expectSuccess(withInput("PrintXReport", cashierInput));
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()"} + cashierCalls +
                        std::vector<std::string>{"put_Mode(2)", "SetMode()", "put_ReportType(2)", "Report()"}));

    FakeCApi::setError(-3, L"Нет связи");
    FakeCApi::setResult("SetMode", -1);
    expectFailure(withInput("PrintXReport", noCashierInput), -3, "Нет связи");
    // A refused mode ends the method before put_ReportType and Report(), so nothing is printed in
    // a mode that was not entered.
    EXPECT_EQ(calls().back(), "SetMode()");
}

TEST_F(Shifts, ReportCurrentStatusOfSettlementsPrintsTheReportAndDescribesTheBacklog)
{
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    FakeCApi::setInt("get_CheckNumber", 7);
    const Call call = withInput("ReportCurrentStatusOfSettlements", noCashierInput);
    expectSuccess(call);
    // Register 53 is read here before the storage is asked, the reverse of CloseShift, although
    // the receipt count still comes last in the output document.
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()", "put_Mode(2)", "SetMode()", "put_ReportType(42)",
                                                 "Report()", "put_RegisterNumber(53)", "GetRegister()",
                                                 "put_TimeoutENQ(1000)", "put_CommandBuffer(20)", "RunFNCommand()",
                                                 "put_CommandBuffer(30)", "RunFNCommand()"}));
    const Output output = readOutput(call.params[2].text);
    EXPECT_EQ(output.root, "OutputParameters");
    EXPECT_EQ(output.attributes, (backlogAttributes + allWarnings + Attributes{{"NumberOfChecks", "7"}}));

    // Only the status command refused: its warnings are left out.
    FakeCApi::queueResults("RunFNCommand", {0, -1});
    const Call withoutWarnings = withInput("ReportCurrentStatusOfSettlements", noCashierInput);
    expectSuccess(withoutWarnings);
    EXPECT_EQ(readOutput(withoutWarnings.params[2].text).attributes,
              (backlogAttributes + Attributes{{"NumberOfChecks", "7"}}));
}

// The backlog is what this report is called for, so without it the method fails even though the
// paper is already printed, and the output parameter stays empty. CloseShift forgives the same
// refusal.
TEST_F(Shifts, ReportCurrentStatusOfSettlementsFailsWithoutTheBacklogAfterTheReport)
{
    FakeCApi::setError(-3, L"Нет связи");
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    FakeCApi::setResult("RunFNCommand", -1);
    Call call = withInput("ReportCurrentStatusOfSettlements", noCashierInput);
    expectFailure(call, -3, "Нет связи");
    EXPECT_EQ(FakeCApi::count("Report"), 1);
    EXPECT_EQ(call.params[2].vt, VTYPE_EMPTY);

    FakeCApi::setResult("RunFNCommand", 0);
    // Twelve bytes, one short of the thirteen that the backlog takes: the minute is missing. The
    // command itself succeeded, so the error is the add-in's own -15 and not the driver's -3.
    FakeCApi::setText("get_AnswerBuffer", L"00 00 02 00 0F 00 00 00 11 03 09 08");
    call = withInput("ReportCurrentStatusOfSettlements", noCashierInput);
    expectFailure(call, -15, "Некорректные данные от устройства");
    EXPECT_EQ(call.params[2].vt, VTYPE_EMPTY);
}

// These two methods send no CancelCheck(), unlike the ones that print or change the shift, so they
// can be called in the middle of a receipt.
TEST_F(Shifts, DrawerAndLineWidthLeaveAnOpenReceiptOpen)
{
    expectSuccess(run("OpenCashDrawer"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"OpenDrawer()"}));

    FakeCApi::setInt("get_RcpCharLineLength", 48);
    const std::size_t before = FakeCApi::calls().size();
    const Call call = run("GetLineLength");
    expectSuccess(call);
    EXPECT_EQ(trace(before), (std::vector<std::string>{"put_RegisterNumber(24)", "GetRegister()"}));
    EXPECT_EQ(call.params[1].vt, VTYPE_I4);
    EXPECT_EQ(call.params[1].intValue, 48);

    FakeCApi::setError(-3, L"Нет связи");
    FakeCApi::setResult("OpenDrawer", -1);
    expectFailure(run("OpenCashDrawer"), -3, "Нет связи");
}

TEST_F(Shifts, EveryMethodRefusesADeviceThatIsNotOpen)
{
    for (const char* method : {"OpenShift", "CloseShift", "CashInOutcome", "PrintXReport", "GetCurrentStatus",
                               "ReportCurrentStatusOfSettlements", "OpenCashDrawer", "GetLineLength"}) {
        std::vector<tVariant> inputs;
        // Compared as std::string, since comparing the pointers would not compare the names. These
        // three methods take nothing but the id; the others also need the input document.
        if (std::string(method) != "GetCurrentStatus" && std::string(method) != "OpenCashDrawer" &&
            std::string(method) != "GetLineLength")
            inputs.push_back(host.string(noCashierInput));
        // The sum has to be a number: a string in its place makes the call itself fail, and the
        // refusal of the device would not be reached.
        if (std::string(method) == "CashInOutcome")
            inputs.push_back(AddinHost::real(10));
        expectFailure(run(method, inputs, "VERK_KKT_1C83_V9#3"), -9, "Устройство не найдено");
    }
    // The id is checked before anything else, so not even CancelCheck() reaches the driver.
    EXPECT_TRUE(calls().empty());
}

namespace {

// GetCurrentStatus reads the closing moment as local time: tests run it east of UTC, where reading it as UTC would
// move it by seven hours.
class ShiftState : public Shifts {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned. The flag beside it keeps an unset TZ apart from an empty one, so that TearDown
        // restores exactly what was there.
        if (m_hadTz)
            m_tz = tz;
        setenv("TZ", "Asia/Novosibirsk", 1);
        // localtime_r need not look at TZ by itself, so the C library is told of the change here
        // and again after the old value is restored.
        tzset();
        Shifts::SetUp();
    }

    void TearDown() override
    {
        Shifts::TearDown();
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // An open shift whose closing moment is offset seconds from now, as the register gives it: local date and time.
    static void closingAt(std::time_t moment)
    {
        // The moment is an absolute time, so the callers add their own offset to the current one.
        // It is split in the zone set by SetUp, and tm counts months from 0 and years from 1900,
        // hence the two corrections.
        std::tm local = {};
        localtime_r(&moment, &local);
        FakeCApi::setInt("get_SessionOpened", 1);
        FakeCApi::setTriple("get_Date", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
        FakeCApi::setTriple("get_Time", local.tm_hour, local.tm_min, local.tm_sec);
    }

private:
    bool m_hadTz = false;
    std::string m_tz;
};

} // namespace

TEST_F(ShiftState, ClosedShiftIsStateOneWithoutReadingItsMoment)
{
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    FakeCApi::setInt("get_DocNumber", 345);
    FakeCApi::setInt("get_Session", 12);
    const Call call = run("GetCurrentStatus");
    expectSuccess(call);
    // Command 30 is not sent, so the document holds the backlog alone, without warnings. Register
    // 18 is queried last of the three, after the document and shift numbers.
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()", "put_RegisterNumber(52)", "GetRegister()",
                                                 "put_RegisterNumber(53)", "GetRegister()", "put_RegisterNumber(18)",
                                                 "GetRegister()", "put_TimeoutENQ(1000)", "put_CommandBuffer(20)",
                                                 "RunFNCommand()"}));
    // Getters are left out of the trace, so the list above could not show these reads and they are
    // counted separately.
    EXPECT_EQ(FakeCApi::count("get_Date"), 0);
    EXPECT_EQ(FakeCApi::count("get_Time"), 0);
    EXPECT_EQ(call.params[1].intValue, 345);
    EXPECT_EQ(call.params[2].intValue, 12);
    EXPECT_EQ(call.params[3].vt, VTYPE_I4);
    EXPECT_EQ(call.params[3].intValue, 1);
    const Output output = readOutput(call.params[4].text);
    EXPECT_EQ(output.root, "StatusParameters");
    EXPECT_EQ(output.attributes, backlogAttributes);
}

TEST_F(ShiftState, OpenShiftIsPastItsEndOnlyOnceTheClosingMomentHasGone)
{
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    closingAt(std::time(nullptr) - 1);
    // State 3 is an open shift past its closing moment, and 2 one still within it.
    EXPECT_EQ(run("GetCurrentStatus").params[3].intValue, 3) << "a second ago";

    closingAt(std::time(nullptr) + 3600);
    EXPECT_EQ(run("GetCurrentStatus").params[3].intValue, 2) << "in an hour";

    // Closing at the current second is not yet past: retried when the second turns during the call.
    int state = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t now = std::time(nullptr);
        closingAt(now);
        state = run("GetCurrentStatus").params[3].intValue;
        // The same second before and after the call means the add-in also saw that second, so the
        // state is conclusive. Otherwise the moment may have passed during the call, and 3 would
        // be a correct answer.
        if (std::time(nullptr) == now)
            break;
    }
    EXPECT_EQ(state, 2) << "now";
}

TEST_F(ShiftState, ClosingMomentThatNoTimeHoldsIsBadDataFromTheDevice)
{
    FakeCApi::setText("get_AnswerBuffer", fullAnswer);
    FakeCApi::setInt("get_SessionOpened", 1);
    // Two billion months are about 166 million years, which on top of the year 2000000000 go
    // beyond what a 32-bit year can hold.
    FakeCApi::setTriple("get_Date", 1, 2000000000, 2000000000);
    const Call call = run("GetCurrentStatus");
    expectFailure(call, -15, "Некорректные данные от устройства");
    EXPECT_EQ(call.params[3].vt, VTYPE_EMPTY);
}

TEST_F(ShiftState, BacklogThatCannotBeReadLeavesOnlyTheStateParametersOut)
{
    FakeCApi::setResult("RunFNCommand", -1);
    const Call call = run("GetCurrentStatus");
    expectSuccess(call);
    EXPECT_EQ(call.params[3].intValue, 1);
    // The parameter stays empty altogether, whereas OpenShift without its warnings still returns a
    // document with a bare Parameters element.
    EXPECT_EQ(call.params[4].vt, VTYPE_EMPTY);
}
