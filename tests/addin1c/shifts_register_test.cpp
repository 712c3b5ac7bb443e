// libsorn1c.so over libsorn.so against the register emulator, a 54-ФЗ register on the 3.0 transport: a shift opened
// and closed, an X report and a text document, as 1C:Enterprise drives them.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "tests/addin1c/addin_host.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// A local static, so the library is loaded at the first use and then shared by the tests of this
// program.
AddinLibrary& addin()
{
    static AddinLibrary library(SORN1C_LIBRARY_PATH);
    return library;
}

// One table entry supplies both the emulator's options and the model number given to the add-in,
// so the two ends cannot disagree.
const RegisterTransport& fiscalRegister()
{
    return registerTransports[1];
}

// Also used for error messages, which are in Russian, so characters outside ASCII become question
// marks instead of failing the test.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
}

// The attributes of the Parameters element of an output document, in order, as name=value.
std::vector<std::string> outputAttributes(const std::u16string& text)
{
    // The names and values read below point into this local document, so they are copied into
    // strings before it goes away.
    tinyxml2::XMLDocument document;
    std::vector<std::string> attributes;
    if (document.Parse(narrow(text).c_str()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr ||
        document.RootElement()->FirstChildElement("Parameters") == nullptr) {
        ADD_FAILURE() << "no output document: " << narrow(text);
        return attributes;
    }
    const tinyxml2::XMLElement* parameters = document.RootElement()->FirstChildElement("Parameters");
    for (const tinyxml2::XMLAttribute* a = parameters->FirstAttribute(); a != nullptr; a = a->Next())
        attributes.push_back(std::string(a->Name()) + "=" + a->Value());
    return attributes;
}

// Every test gets its own emulator, prepared in the constructor before SetUp connects to it over
// TCP. Tests then call the add-in through host and read the effect from the emulator's state, so
// both the answer and what the register did are checked.
class AddinShiftsRegister : public ::testing::Test {
protected:
    AddinShiftsRegister() : emulator(fiscalRegister().emulatorOptions())
    {
        emulator.model().update([](Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(fiscalRegister().model);
            s.fiscal = true;
            s.fnFiscal = true;
            // The storage's status: byte 4 with the urgent-replacement and memory-full flags.
            s.fiscalStorage.answers[Emu::Bytes{0x30}] = Emu::Bytes{0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00};
            // Its exchange status: 2 documents not sent, the first number 300 (0x012C), made 2017-03-09 08:05.
            s.fiscalStorage.exchangeStatus = Emu::Bytes{0x00, 0x00, 0x02, 0x00, 0x2C, 0x01, 0x00, 0x00, 17, 3, 9, 8, 5};
            // The emulator does not raise this number when a shift opens, so OpenShift answers 41
            // and the test sets 42 by hand before closing.
            s.fiscalStorage.lastDocumentNumber = 41;
            // The number of the last shift, which is closed: the next one opened becomes 7.
            s.shift.number = 6;
        });
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.create());
        // The connection settings have to be in place before Open uses them. The port is asked
        // from the running emulator, not fixed.
        for (const auto& setting :
             {std::pair<std::string, tVariant>{"Model", AddinHost::integer(fiscalRegister().model)},
              {"Protocol", host.string("0")},
              {"Port", host.string("TCPIP")},
              {"IPAddress", host.string("127.0.0.1")},
              {"IPPort", AddinHost::integer(emulator.port())},
              {"AccessPassword", host.string("30")}}) {
            const Call set = host.call("SetParameter", {host.string(setting.first), setting.second});
            ASSERT_TRUE(set.result.boolValue) << setting.first;
        }
        const Call opened = host.call("Open");
        ASSERT_TRUE(opened.result.boolValue) << narrow(lastError().second);
        // The id is needed as the first parameter of the methods called later, so it is kept from
        // Open's output.
        id = narrow(opened.params[0].text);
    }

    // GetLastError returns the code as its result and puts the text in its first parameter.
    std::pair<int, std::u16string> lastError()
    {
        const Call call = host.call("GetLastError");
        return {call.result.intValue, call.params.at(0).text};
    }

    Call withInput(const char* method, const std::string& input)
    {
        std::vector<tVariant> params{host.string(id), host.string(input)};
        // Filled up with empty values to the count the add-in reports, which leaves room for the
        // outputs after the id and the input.
        params.resize(static_cast<std::size_t>(host.object->GetNParams(host.findMethod(method))), AddinHost::empty());
        return host.call(method, params);
    }

    void expectSuccess(const Call& call)
    {
        ASSERT_TRUE(call.returned);
        // The message is built only when the check fails, so a successful call is not followed by
        // a GetLastError.
        EXPECT_TRUE(call.result.boolValue) << narrow(lastError().second);
    }

    // Declared before host, so it is destroyed after it: the add-in goes away while the register
    // it is connected to still exists.
    Emu::RegisterEmulator emulator;
    AddinHost host{addin()};
    std::string id;
};

const std::string cashier =
    "<InputParameters><Parameters CashierName=\"Ivanov\" CashierVATIN=\"7700\"/></InputParameters>";

TEST_F(AddinShiftsRegister, ShiftOpenedAndClosed)
{
    const Call opened = withInput("OpenShift", cashier);
    expectSuccess(opened);
    EXPECT_EQ(commandsOf(emulator, 0x9A).size(), 1u);
    const Emu::RegisterState afterOpening = emulator.model().state();
    EXPECT_TRUE(afterOpening.shift.open);
    EXPECT_EQ(opened.params[3].intValue, 7) << "the shift the register opened";
    EXPECT_EQ(opened.params[4].intValue, 41);
    EXPECT_EQ(outputAttributes(opened.params[2].text),
              (std::vector<std::string>{"UrgentReplacementFN=true", "MemoryOverflowFN=true",
                                        "ResourcesExhaustionFN=false", "OFDTimeout=false"}));
    // Collected in the order of writing: the cashier's name, then the number.
    std::vector<int> tags;
    for (const auto& written : afterOpening.fiscalTags.written)
        tags.push_back(written.number);
    EXPECT_EQ(tags, (std::vector<int>{1021, 1203}));

    // Three values that differ from one another and from the earlier 41, so a count that landed in
    // the wrong output would show.
    emulator.model().update([](Emu::RegisterState& s) {
        s.fiscalStorage.shiftReceipts = 3;
        s.fiscalStorage.shiftDocuments = 5;
        s.fiscalStorage.lastDocumentNumber = 42;
    });
    const Call closed = withInput("CloseShift", cashier);
    expectSuccess(closed);
    const Emu::RegisterState afterClosing = emulator.model().state();
    EXPECT_FALSE(afterClosing.shift.open);
    ASSERT_FALSE(afterClosing.reports.empty());
    EXPECT_EQ(Emu::toHex(afterClosing.reports.back()), "5A");
    // Closing does not move the number on: it is still the shift that was opened above.
    EXPECT_EQ(closed.params[3].intValue, 7);
    EXPECT_EQ(closed.params[4].intValue, 42);
    EXPECT_EQ(outputAttributes(closed.params[2].text),
              (std::vector<std::string>{"BacklogDocumentsCounter=2", "BacklogDocumentFirstNumber=300",
                                        "BacklogDocumentFirstDateTime=2017-03-09T08:05:00", "UrgentReplacementFN=true",
                                        "MemoryOverflowFN=true", "ResourcesExhaustionFN=false", "OFDTimeout=false",
                                        "NumberOfChecks=3", "NumberOfDocuments=5"}));
}

namespace {

// The host's local date and time at a moment, as a register's clock shows it.
Emu::DateTime localDateTime(std::time_t at)
{
    std::tm t{};
    localtime_r(&at, &t);
    return Emu::DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// The outputs of GetCurrentStatus, copied from parameters 1 to 4 in that order, so that three
// readings can be compared side by side.
struct CurrentStatus {
    bool result = false;
    int documentNumber = 0;
    int shiftNumber = 0;
    int shiftState = 0;
    std::vector<std::string> attributes;
};

} // namespace

TEST_F(AddinShiftsRegister, CurrentStatusFollowsTheShiftFromClosedToOpenToPastItsClosingTime)
{
    // Only the id goes in, followed by four empty places for the outputs. Reading the attributes
    // adds a failure of its own if the last output is not a document.
    const auto status = [this] {
        const Call call = host.call("GetCurrentStatus", {host.string(id), AddinHost::empty(), AddinHost::empty(),
                                                         AddinHost::empty(), AddinHost::empty()});
        CurrentStatus out;
        out.result = call.returned && call.result.boolValue;
        out.documentNumber = call.params[1].intValue;
        out.shiftNumber = call.params[2].intValue;
        out.shiftState = call.params[3].intValue;
        out.attributes = outputAttributes(call.params[4].text);
        return out;
    };
    const std::vector<std::string> backlog{"BacklogDocumentsCounter=2", "BacklogDocumentFirstNumber=300",
                                           "BacklogDocumentFirstDateTime=2017-03-09T08:05:00"};

    // Nothing has been opened yet, so these are the fixture's own values: document 41 and shift 6,
    // with state 1 for closed.
    const CurrentStatus closed = status();
    EXPECT_TRUE(closed.result) << narrow(lastError().second);
    EXPECT_EQ(closed.shiftState, 1);
    EXPECT_EQ(closed.documentNumber, 41);
    EXPECT_EQ(closed.shiftNumber, 6);
    EXPECT_EQ(closed.attributes, backlog);

    // The register keeps local time, here an hour behind the host, as a clock set by hand may be: the shift's
    // opening lies in the past, its closing a day after it.
    emulator.model().update([](Emu::RegisterState& s) { s.clock.set(localDateTime(std::time(nullptr) - 3600)); });
    // With the clock an hour behind, the shift closes about 23 hours from the host's present, well
    // inside the range where state 2 is expected.
    expectSuccess(withInput("OpenShift", cashier));
    const CurrentStatus opened = status();
    EXPECT_TRUE(opened.result) << narrow(lastError().second);
    EXPECT_EQ(opened.shiftState, 2) << "a shift just opened is within its 24 hours";
    EXPECT_EQ(opened.shiftNumber, 7);
    EXPECT_EQ(opened.attributes, backlog);

    // Two days back, so that the register's clock and the host's time zone cannot bring it forward again.
    emulator.model().update(
        [](Emu::RegisterState& s) { s.shift.closesAt = Emu::secondsAfter(s.clock.now(), -2 * 24 * 3600); });
    // The closing moment now lies about 49 hours before the host's present: 48 set here and one
    // from the slow clock. The shift was not closed, so its number stays 7 while the state turns
    // to 3.
    const CurrentStatus late = status();
    EXPECT_TRUE(late.result) << narrow(lastError().second);
    EXPECT_EQ(late.shiftState, 3);
    EXPECT_EQ(late.shiftNumber, 7);
}

TEST_F(AddinShiftsRegister, SettlementsReportPrintsAndAnswersTheBacklogTheWarningsAndTheReceiptCount)
{
    struct Case {
        const char* name;
        // Puts the exchange status of a newly made storage in place of the fixture's. With a count
        // of 0 there is no first document, so its number and date are left out of the answer.
        bool emulatorsOwnExchangeStatus;
        std::vector<std::string> attributes;
    };
    const std::vector<std::string> warnings{"UrgentReplacementFN=true", "MemoryOverflowFN=true",
                                            "ResourcesExhaustionFN=false", "OFDTimeout=false", "NumberOfChecks=3"};
    // The fixture's backlog first, then the emulator's own answer in its place.
    std::vector<Case> cases{{"two documents wait",
                             false,
                             {"BacklogDocumentsCounter=2", "BacklogDocumentFirstNumber=300",
                              "BacklogDocumentFirstDateTime=2017-03-09T08:05:00"}},
                            {"nothing waits to be sent", true, {"BacklogDocumentsCounter=0"}}};
    // Taken by reference because the warnings, the same in both cases, are appended to the
    // expected attributes. The order of the cases matters: the second overwrites the fixture's
    // exchange status and nothing puts it back.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.attributes.insert(c.attributes.end(), warnings.begin(), warnings.end());
        emulator.model().update([&c](Emu::RegisterState& s) {
            if (c.emulatorsOwnExchangeStatus)
                s.fiscalStorage.exchangeStatus = Emu::FiscalStorage{}.exchangeStatus;
            s.fiscalStorage.shiftReceipts = 3;
            // Emptied just before the call, so that the exact lists compared below hold this
            // report alone and not what connecting or the previous case left behind.
            s.fiscalStorage.commands.clear();
            s.reports.clear();
        });
        const Call call = withInput("ReportCurrentStatusOfSettlements", cashier);
        expectSuccess(call);
        EXPECT_EQ(outputAttributes(call.params[2].text), c.attributes);
        const Emu::RegisterState s = emulator.model().state();
        // Fatal, because the next line reads the first element, which an empty list does not have.
        ASSERT_EQ(s.reports.size(), 1u);
        EXPECT_EQ(Emu::toHex(s.reports[0]), "67 09");
        std::vector<std::string> storageCommands;
        for (const Emu::Bytes& command : s.fiscalStorage.commands)
            storageCommands.push_back(Emu::toHex(command));
        // The exchange status the driver asks before every report, the add-in's own, then the storage's status.
        EXPECT_EQ(storageCommands, (std::vector<std::string>{"20", "20", "30"}));
    }
}

TEST_F(AddinShiftsRegister, XReport)
{
    expectSuccess(withInput("PrintXReport", cashier));
    const Emu::RegisterState s = emulator.model().state();
    // The list is not cleared first: the emulator is new for this test, so the X report has to be
    // its only entry.
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_EQ(Emu::toHex(s.reports[0]), "67 01");
}

TEST_F(AddinShiftsRegister, TextDocumentPrintsItsLinesAndTheFooter)
{
    const Call call = withInput("PrintTextDocument", "<Document><Positions><TextString Text=\"Добрый день\"/>"
                                                     "<TextString Text=\"Ждём вас снова\"/></Positions></Document>");
    expectSuccess(call);
    std::vector<std::u16string> printed;
    for (const Emu::PrintedLine& line : emulator.model().state().printLog)
        printed.push_back(std::u16string(line.text.begin(), line.text.end()));
    // The last line is not in the input: the footer adds it after the document's own two. The
    // comparison sits inside EXPECT_TRUE, so a mismatch reports the number of lines and not their
    // text.
    EXPECT_TRUE(printed == (std::vector<std::u16string>{u"Добрый день", u"Ждём вас снова", u"СПАСИБО"}))
        << printed.size() << " lines";
}

} // namespace
