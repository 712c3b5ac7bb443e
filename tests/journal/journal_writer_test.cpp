// The copy of each fiscal document in the host's journal, and reports 50 and 51 printed from it: through ISorn on the
// register emulator (a 54-ФЗ register over the 3.0 transport), with the host's journal classes (our own) in a JVM.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/journal/journal_test_support.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

// The two records of SetUp() as the Java journal dumps them after the copy: the bytes 41 42 that
// end the first are its text AB, the 31 of the second is 1.
const char* const StoredDocument = "9999078900012345/7/123 2024-12-14 10:20:00: f=2 h=1 ls=3 b=7 dw=1 [AB]; "
                                   "f=1 h=0 ls=0 b=0 dw=0 [1]\n";

Emu::EmulatorOptions verk30Register()
{
    Emu::EmulatorOptions options;
    options.protocol = Emu::Protocol::Verk30;
    options.registerModel = true;
    return options;
}

// Widens byte by byte, which is right for ASCII text such as StoredDocument.
std::wstring wide(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

class JournalFixture : public ::testing::Test {
protected:
    JournalFixture() : emulator(verk30Register()), sorn(makeSorn()) {}

    void SetUp() override
    {
        // No context is stored here, so the one the journal uses has to arrive through
        // put_AndroidContext() below.
        startJournalJvm(wholeJournal(), false);
        // The host hands its context over as it does on Android.
        ASSERT_EQ(sorn->put_AndroidContext(makeContext("/lib")), 0);
        // The last document: shift 7, number 123 of 2024-12-14 10:20, two lines.
        emulator.model().update([](Emu::RegisterState& s) {
            s.behaviour.printingPolls = 1;
            s.shift.number = 7;
            s.fiscalStorage.lastDocumentNumber = 123;
            s.fiscalStorage.lastDocumentAt = {2024, 12, 14, 10, 20, 0};
            s.data.lastDocument = {
                Emu::hex("00 00 02 05 03 07 00 00 00 00 00 41 42"),
                Emu::hex("00 00 01 00 00 00 00 00 00 00 00 31"),
            };
        });
    }

    void TearDown() override { failJavaCall(nullptr); }

    // Model 51 gets the 3.0 transport through "Protocol" 2.
    void enable(int model, int useJournal)
    {
        // The model goes to both sides, the emulated register's identity and the driver's settings
        // below.
        emulator.model().update([&](Emu::RegisterState& s) { s.identity.model = static_cast<std::uint8_t>(model); });
        Settings settings = emulatorSettings(model, emulator.port());
        if (model != 61)
            settings.set(L"Protocol", 2);
        settings.set(L"UseJournal", useJournal);
        // Differs from the 29 of inMode3WithPassword29(), so the commands show which password was
        // used: 56 02 ends in 30, the return to mode 3 in 29.
        settings.set(L"UserPassword", 30);
        ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        // Drops what enabling the device sent and called, so that a test compares only what
        // follows.
        emulator.clearLog();
        drainJavaCalls();
    }

    // The host enters mode 3 with its own password, which the register's mode 3 asks for.
    void inMode3WithPassword29()
    {
        emulator.model().update([](Emu::RegisterState& s) {
            s.modePasswords[3] = 29;
            s.shift.open = true;
        });
        ASSERT_EQ(sorn->put_UserPassword(L"29"), 0);
        ASSERT_EQ(sorn->put_Mode(3), 0);
        ASSERT_EQ(sorn->SetMode(), 0);
        // The test's own mode change is a 56 command too and would otherwise be counted among
        // those of the copy.
        emulator.clearLog();
    }

    // Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void.
    int report(int type)
    {
        EXPECT_EQ(sorn->put_ReportType(type), 0);
        return sorn->Report();
    }

    // The commands from the first one with this start on.
    Strings commandsFrom(const std::string& first) const
    {
        // rfind() with position 0 matches at the start alone, which makes it a prefix test. When
        // no command starts that way the list is empty, and the comparison in the test fails.
        const Strings all = commandsOf(emulator);
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (it->rfind(first, 0) == 0)
                return Strings(it, all.end());
        }
        return {};
    }

    std::wstring userPassword()
    {
        return textOf([&](wchar_t* b, int s) { return sorn->get_UserPassword(b, s); });
    }

    // Declared before the driver, so it is built first and destroyed last: the driver has its
    // register until its own end.
    Emu::RegisterEmulator emulator;
    SornPtr sorn;
};

using JournalWriter = JournalFixture;

TEST_F(JournalWriter, ZReportCopiesTheLastDocumentInModeTwoAndGoesBackToTheHostsMode)
{
    enable(61, 1);
    // A failed ASSERT inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(inMode3WithPassword29());
    // The scripted reply carries the number and time of SetUp() as decimal digits: 01 23 for 123,
    // then 14 12 24 10 20 for 2024-12-14 10:20. It has no seconds, and the stored time shows 00.
    emulator.on({0x91, 0x34}, Emu::Reply::with(Emu::hex("55 00 00 00 00 01 23 14 12 24 10 20")));
    ASSERT_EQ(report(1), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    // Mode 2 with the setting's user password, the two records and the end of the records (0x18), then mode 3 again
    // with the password the host entered it with.
    EXPECT_EQ(commandsFrom("91 34"),
              (Strings{"91 34 00 00", "91 35 00 00", "91 2F 00 00", "45", "48", "56 02 00 00 00 30", "C3 03 00 00",
                       "C3 02 00 00", "C3 02 00 00", "48", "56 03 00 00 00 29"}));
    EXPECT_EQ(javaJournalContents(), wide(StoredDocument));
    // The Java journal is constructed by this first copy, not by handing over the context or
    // enabling the device.
    EXPECT_EQ(drainJavaCalls(), "Journal(context);writeDocument(9999078900012345,7,123,2 lines)");
    EXPECT_EQ(emulator.model().state().mode, 3);
    // The copy used the setting's password 30 for mode 2, yet the host reads back the one it had
    // set.
    EXPECT_EQ(userPassword(), L"29");
}

// Both operations run one after the other on the same driver, and each has to add a document of
// its own and end in mode 1.
TEST_F(JournalWriter, ShiftOpeningAndClosedReceiptAreCopiedToo)
{
    const struct {
        const char* name;
        std::function<void(Emu::RegisterState&)> before;
        std::function<int(Lum::Sorn::ISorn&)> run;
    } cases[] = {
        {"OpenSession",
         [](Emu::RegisterState& s) {
             s.mode = 1;
             s.shift.open = false;
         },
         [](Lum::Sorn::ISorn& sorn) { return sorn.OpenSession(); }},
        {"CloseCheck",
         [](Emu::RegisterState& s) {
             s.mode = 1;
             s.shift.open = true;
             s.receipt.state = 1;
             s.receipt.sum = 0;
         },
         [](Lum::Sorn::ISorn& sorn) { return sorn.CloseCheck(); }},
    };
    enable(61, 1);
    for (const auto& c : cases) {
        // Puts the register straight into the state the operation needs, without sending commands
        // for it.
        emulator.model().update(c.before);
        emulator.clearLog();
        EXPECT_EQ(c.run(*sorn), 0) << c.name;
        // The shift opening counts the shift on.
        const std::string written =
            "writeDocument(9999078900012345," + std::to_string(emulator.model().state().shift.number) + ",123,2 lines)";
        // Searched for and not compared whole, because the constructor's entry stands before the
        // first write.
        EXPECT_NE(drainJavaCalls().find(written), std::string::npos) << c.name;
        const Strings sent = commandsOf(emulator);
        ASSERT_GE(sent.size(), 2u) << c.name;
        // No password was set by the host here, so the return to mode 1 uses the setting's 30.
        EXPECT_EQ(sent.back(), "56 01 00 00 00 30") << c.name;
        EXPECT_EQ(emulator.model().state().mode, 1) << c.name;
    }
}

TEST_F(JournalWriter, AFailureOfTheJournalLeavesTheReportDoneAndTheRegisterInItsMode)
{
    enable(61, 1);
    ASSERT_NO_FATAL_FAILURE(inMode3WithPassword29());
    // Set after the register is in mode 3, so that the report itself meets the failure.
    failJavaCall("writeDocument");
    LogCapture log;
    // The report has been done by the register, so a failing journal reaches the log but neither
    // the answer nor the result code.
    EXPECT_EQ(report(1), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    EXPECT_TRUE(log.contains("journal storage unavailable"));
    EXPECT_EQ(javaJournalContents(), L"");
    EXPECT_EQ(emulator.model().state().mode, 3);
    const Strings sent = commandsOf(emulator);
    ASSERT_FALSE(sent.empty());
    // The return to mode 3 is the last command sent, whether or not the write succeeded.
    EXPECT_EQ(sent.back(), "56 03 00 00 00 29");
}

TEST_F(JournalWriter, ModeTwoRefusedWritesNothingAndTheModeIsRestored)
{
    enable(61, 1);
    ASSERT_NO_FATAL_FAILURE(inMode3WithPassword29());
    // The setting's password 30 is not mode 2's: refused with 0x8C.
    emulator.model().update([](Emu::RegisterState& s) { s.modePasswords[2] = 31; });
    EXPECT_EQ(report(1), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    // After the refused 56 02 no C3 follows, so no record is read, but mode 3 is entered again
    // with the host's password all the same.
    EXPECT_EQ(commandsFrom("91 2F"),
              (Strings{"91 2F 00 00", "45", "48", "56 02 00 00 00 30", "48", "56 03 00 00 00 29"}));
    EXPECT_EQ(drainJavaCalls().find("writeDocument"), std::string::npos);
    EXPECT_EQ(emulator.model().state().mode, 3);
    EXPECT_EQ(userPassword(), L"29");
}

TEST_F(JournalWriter, WithoutTheJournalInUseNothingIsReadOrWritten)
{
    // Either condition alone has to keep the journal out: the setting off on a model that has it,
    // or the setting on with a model that does not.
    const struct {
        const char* name;
        int model;
        int useJournal;
    } cases[] = {
        {"UseJournal 0", 61, 0},
        {"model without the journal", 51, 1},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(enable(c.model, c.useJournal));
        // The mode is set in the register directly, so that any 56 in the log would come from a
        // copy.
        emulator.model().update([](Emu::RegisterState& s) {
            s.mode = 3;
            s.shift.open = true;
        });
        EXPECT_EQ(report(1), 0) << c.name;
        const Strings registers = commandsOf(emulator, 0x91);
        // 91 34 is the query a copy starts with. Other 91 commands may be sent by the report
        // itself, so the search is for this one.
        EXPECT_EQ(std::find(registers.begin(), registers.end(), "91 34 00 00"), registers.end()) << c.name;
        EXPECT_TRUE(commandsOf(emulator, 0x56).empty()) << c.name;
        EXPECT_EQ(drainJavaCalls(), "") << c.name;
    }
}

TEST_F(JournalWriter, NoDocumentInTheFiscalStorageEndsTheCopyBeforeAnyModeChange)
{
    enable(61, 1);
    // Number 0 stands for a storage without documents. Mode 3 is again set directly, which keeps
    // the log free of 56 commands from the test.
    emulator.model().update([](Emu::RegisterState& s) {
        s.fiscalStorage.lastDocumentNumber = 0;
        s.mode = 3;
        s.shift.open = true;
    });
    emulator.clearLog();
    LogCapture log;
    EXPECT_EQ(report(1), 0);
    EXPECT_TRUE(log.contains("Номер документа в ФН - 0. Выходим..."));
    EXPECT_TRUE(commandsOf(emulator, 0x56).empty());
    // C3 is the command that reads the records; without it and without 56 the copy has ended at
    // the number.
    EXPECT_TRUE(commandsOf(emulator, 0xC3).empty());
    EXPECT_EQ(drainJavaCalls().find("writeDocument"), std::string::npos);
}

using JournalReports = JournalFixture;

TEST_F(JournalReports, AReversedRangeIsRefusedBeforeTheJournalIsAsked)
{
    enable(61, 1);
    // Each range is reversed by one, the smallest step that has to be refused. Type 50 goes by
    // document numbers, type 51 by shifts.
    const struct {
        int type;
        int from;
        int to;
    } cases[] = {{50, 5, 4}, {51, 10, 9}};
    for (const auto& c : cases) {
        // The pair that the type does not use is set to 0, so a range left from the previous case
        // cannot be what is refused.
        ASSERT_EQ(sorn->put_DocNumber(c.type == 50 ? c.from : 0), 0);
        ASSERT_EQ(sorn->put_DocNumberEnd(c.type == 50 ? c.to : 0), 0);
        ASSERT_EQ(sorn->put_Session(c.type == 51 ? c.from : 0), 0);
        ASSERT_EQ(sorn->put_SessionEnd(c.type == 51 ? c.to : 0), 0);
        // The call itself answers -1; the reason is read from the result code and its description.
        EXPECT_EQ(report(c.type), -1) << c.type;
        EXPECT_EQ(resultCode(*sorn), -3869) << c.type;
        EXPECT_EQ(resultDescription(*sorn), L"Неверный диапазон записей") << c.type;
    }
    // Not even the constructor: the range is checked before the Java journal is made.
    EXPECT_EQ(drainJavaCalls(), "");
}

TEST_F(JournalReports, NoMatchingDocumentIsReported)
{
    enable(61, 1);
    // A valid range over an empty journal, so the refusal can come only from the search.
    ASSERT_EQ(sorn->put_DocNumber(1), 0);
    ASSERT_EQ(sorn->put_DocNumberEnd(2), 0);
    EXPECT_EQ(report(50), -1);
    EXPECT_EQ(resultCode(*sorn), -3855);
    EXPECT_EQ(resultDescription(*sorn), L"Нет указанного чека в КЛ/ЭЖ");
    // Unlike with a reversed range, the Java journal is made and asked.
    EXPECT_EQ(drainJavaCalls(), "Journal(context);getDocumentByNumbers(9999078900012345,1,2)");
    // 87 is the command that prints a line, so nothing went to the tape.
    EXPECT_TRUE(commandsOf(emulator, 0x87).empty());
}

TEST_F(JournalReports, DocumentsArePrintedLineByLineOnTheReceiptTapeWithTheirLook)
{
    enable(61, 1);
    using Lum::Sorn::Journal::IJournal;
    const tm at = dateTime(2024, 12, 14, 10, 20, 0);
    // Written through the shared journal instance, which fills the same Java journal that the
    // driver's reports read.
    IJournal::get()->writeDocument(L"9999078900012345", 3, 5, {{2, 2, 1, 3, false, L"AB"}}, at);
    IJournal::get()->writeDocument(L"9999078900012345", 4, 6, {{2, 2, 1, 3, false, L"CD"}}, at);
    // Has the shift and number of the second document but another storage, so its EF must not
    // appear in either report.
    IJournal::get()->writeDocument(L"OTHER", 4, 6, {{2, 2, 1, 3, false, L"EF"}}, at);
    // Each document has one line and so gives one 87 command. Numbers 5 to 6 take both documents,
    // AB as 41 42 and CD as 43 44; shift 4 takes the second alone.
    const struct {
        int type;
        int from;
        int to;
        Strings printed;
    } cases[] = {
        {50, 5, 6, {"87 00 01 02 33 01 03 01 01 00 00 00 41 42", "87 00 01 02 33 01 03 01 01 00 00 00 43 44"}},
        {51, 4, 4, {"87 00 01 02 33 01 03 01 01 00 00 00 43 44"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sorn->put_DocNumber(c.type == 50 ? c.from : 0), 0);
        ASSERT_EQ(sorn->put_DocNumberEnd(c.type == 50 ? c.to : 0), 0);
        ASSERT_EQ(sorn->put_Session(c.type == 51 ? c.from : 0), 0);
        ASSERT_EQ(sorn->put_SessionEnd(c.type == 51 ? c.to : 0), 0);
        // Leaves the log with the commands of this case's report only.
        emulator.clearLog();
        EXPECT_EQ(report(c.type), 0) << c.type;
        EXPECT_EQ(commandsOf(emulator, 0x87), c.printed) << c.type;
    }
}

TEST(PutAndroidContext, KeepsTheFirstContextOfTheProcess)
{
    // No context is stored by the helper, since the test needs a process that holds none yet.
    startJournalJvm(wholeJournal(), false);
    SornPtr sorn = makeSorn();
    jobject first = makeContext("/first");
    jobject second = makeContext("/second");
    LogCapture log;
    // A null context keeps nothing.
    EXPECT_EQ(sorn->put_AndroidContext(nullptr), 0);
    // Checked before a real context is handed over: afterwards a null that had been kept could no
    // longer be told from one passed over.
    EXPECT_EQ(androidContext(), nullptr);
    EXPECT_EQ(sorn->put_AndroidContext(first), 0);
    // Goes through a second driver object, which shows that the context belongs to the process and
    // not to one driver.
    EXPECT_EQ(makeSorn()->put_AndroidContext(second), 0);
    EXPECT_EQ(androidContext(), first);
    // The library path is that of the first context too, so the second one changed nothing.
    EXPECT_EQ(nativeLibraryPath(), L"/first");
    char expected[64];
    // The call is logged with the address it was given, although that context is not kept.
    std::snprintf(expected, sizeof expected, ">> put_AndroidContext() %p", static_cast<void*>(second));
    EXPECT_TRUE(log.contains(expected));
}

} // namespace
