// The journal's Java side: documents written to and read from the host's journal classes (our own, in its names) in
// a JVM that checks every JNI call.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/journal/journal.h"
#include "tests/facade/facade_fixture.h"
#include "tests/journal/journal_test_support.h"

using namespace SornTest;
using Lum::Sorn::Journal::Journal;

namespace {

const std::wstring Fn = L"9999078900012345";

class JavaJournal : public ::testing::Test {
protected:
    void SetUp() override { startJournalJvm(wholeJournal(), true); }
    // The failure switch is a static field of the Java class and would outlast the test that set
    // it.
    void TearDown() override { failJavaCall(nullptr); }

    // One line a text, each with a look of its own.
    static std::vector<Line> linesOf(const std::vector<std::wstring>& texts)
    {
        std::vector<Line> lines;
        int i = 0;
        for (const std::wstring& text : texts) {
            lines.push_back({i % 8, i % 3, i % 16, 15 - i % 16, i % 2 == 1, text});
            ++i;
        }
        return lines;
    }
};

TEST_F(JavaJournal, WritesTheDocumentUnderItsStorageShiftAndNumberWithEachLinesLook)
{
    Journal journal;
    ASSERT_TRUE(journal.init());
    // The first line gives its four numbers different values, so two fields exchanged between C++
    // and Java would show; the second has an empty text.
    const std::vector<Line> lines = {
        {1, 2, 3, 4, true, L"ИТОГ ≡1"},
        {0, 0, 0, 15, false, L""},
    };
    journal.writeDocument(Fn, 7, 123, lines, dateTime(2024, 12, 14, 10, 20, 0));
    EXPECT_EQ(javaJournalContents(), L"9999078900012345/7/123 2024-12-14 10:20:00: f=1 h=2 ls=3 b=4 dw=1 [ИТОГ ≡1]; "
                                     L"f=0 h=0 ls=0 b=15 dw=0 []\n");
    // A single constructor entry for init() and the write together: the Java journal made once is
    // used again.
    EXPECT_EQ(drainJavaCalls(), "Journal(context);writeDocument(9999078900012345,7,123,2 lines)");
}

TEST_F(JavaJournal, ReadingSplitsTheLinesIntoDocumentsWhereTheirNumberChanges)
{
    // No init() here: the calls work without it.
    Journal journal;
    const tm at = dateTime(2025, 1, 2, 3, 4, 5);
    // By numbers: 5, 5, 6, 6, 6 are two documents.
    const std::vector<Line> five = linesOf({L"5a", L"5b"});
    const std::vector<Line> six = linesOf({L"6a", L"6b", L"6c"});
    journal.writeDocument(Fn, 1, 5, five, at);
    journal.writeDocument(Fn, 1, 6, six, at);
    // Shares shift and number with the first document, so it would turn up in the results below if
    // the storage number were not passed on.
    journal.writeDocument(L"OTHER", 1, 5, linesOf({L"elsewhere"}), at);
    // Drops the constructor and the writes, so that the next comparison sees the reader's call
    // alone.
    drainJavaCalls();
    EXPECT_EQ(journal.getDocumentsByNumbers(Fn, 5, 6), (Documents{five, six}));
    // The host's class names the reader by numbers in the singular.
    EXPECT_EQ(drainJavaCalls(), "getDocumentByNumbers(9999078900012345,5,6)");

    // By shifts: 5, 6, 5 are three documents, the third as much apart as the first.
    const std::vector<Line> later = linesOf({L"later 5"});
    journal.writeDocument(Fn, 3, 5, later, at);
    drainJavaCalls();
    // The numbers come as 5, 5, 6, 6, 6, 5. Collecting lines by number would join the last one to
    // the first document; comparing neighbours keeps it apart.
    EXPECT_EQ(journal.getDocumentsBySessions(Fn, 1, 3), (Documents{five, six, later}));
    EXPECT_EQ(drainJavaCalls(), "getDocumentsBySessions(9999078900012345,1,3)");

    // A range without documents is an empty result, not an error.
    EXPECT_TRUE(journal.getDocumentsByNumbers(Fn, 7, 9).empty());
}

TEST_F(JavaJournal, AJavaExceptionBecomesTheJournalErrorWithItsTextAndIsCleared)
{
    Journal journal;
    const std::vector<Line> lines = linesOf({L"x"});
    const struct {
        const char* javaName;
        std::function<void()> call;
    } cases[] = {
        {"writeDocument", [&] { journal.writeDocument(Fn, 1, 1, lines, dateTime(2024, 1, 1, 0, 0, 0)); }},
        {"getDocumentByNumbers", [&] { journal.getDocumentsByNumbers(Fn, 1, 1); }},
        {"getDocumentsBySessions", [&] { journal.getDocumentsBySessions(Fn, 1, 1); }},
    };
    for (const auto& c : cases) {
        failJavaCall(c.javaName);
        // raisedBy() answers code 0 and an empty text when nothing is thrown, so a call that
        // wrongly succeeds fails both checks.
        const Raised r = raisedBy(c.call);
        EXPECT_EQ(r.code, -4033) << c.javaName;
        EXPECT_EQ(r.text, L"java.lang.IllegalStateException: journal storage unavailable") << c.javaName;
        // Has to be switched off before the next check, because getDocumentsBySessions is itself
        // one of the failing cases.
        failJavaCall(nullptr);
        // Nothing was left pending: the next call goes through.
        EXPECT_NO_THROW(journal.getDocumentsBySessions(Fn, 1, 1)) << c.javaName;
    }
    EXPECT_EQ(javaJournalContents(), L"");
}

TEST_F(JavaJournal, ThousandLineDocumentsGoBothWaysWithoutAnyJniWarning)
{
    Journal journal;
    std::vector<std::wstring> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(L"line " + std::to_wstring(i));
    // A JVM that checks JNI warns when native code holds many more local references than it
    // reserved, so a reference kept for every line would show in the captured output.
    const std::vector<Line> first = linesOf(texts);
    // The same texts backwards, so that the two documents cannot be taken for one another.
    const std::vector<Line> second = linesOf(std::vector<std::wstring>(texts.rbegin(), texts.rend()));
    Documents read;
    JvmOutputCapture output;
    journal.writeDocument(Fn, 2, 40, first, dateTime(2024, 5, 6, 7, 8, 9));
    journal.writeDocument(Fn, 2, 41, second, dateTime(2024, 5, 6, 7, 9, 0));
    read = journal.getDocumentsBySessions(Fn, 2, 2);
    EXPECT_EQ(output.finish(), "");
    EXPECT_EQ(read, (Documents{first, second}));
}

class JavaJournalWithoutContext : public ::testing::Test {
protected:
    // Without a context there is nothing to construct the Java journal with.
    void SetUp() override { startJournalJvm(wholeJournal(), false); }
};

TEST_F(JavaJournalWithoutContext, EveryCallFailsWithTheJournalErrorAndCallsNothing)
{
    Journal journal;
    EXPECT_FALSE(journal.init());
    EXPECT_EQ(raisedBy([&] { journal.writeDocument(Fn, 1, 1, {}, dateTime(2024, 1, 1, 0, 0, 0)); }).code, -4033);
    EXPECT_EQ(raisedBy([&] { journal.getDocumentsByNumbers(Fn, 1, 2); }).code, -4033);
    EXPECT_EQ(raisedBy([&] { journal.getDocumentsBySessions(Fn, 1, 2); }).code, -4033);
    // Not even the constructor was reached.
    EXPECT_EQ(drainJavaCalls(), "");
}

TEST(JavaJournalClassMissing, InitIsFalseAndTheLogNamesTheClass)
{
    startJournalJvm(std::string(), true);
    LogCapture log;
    Journal journal;
    EXPECT_FALSE(journal.init());
    EXPECT_TRUE(log.contains("Ошибка: не удалось загрузить класс com/verk/drivers/sorn/journal/Journal"));
    // The failed init() does not silence later calls: they raise the journal error.
    EXPECT_EQ(raisedBy([&] { journal.getDocumentsByNumbers(Fn, 1, 2); }).code, -4033);
}

TEST(JavaJournalDocumentMissing, CallsFailWithTheJournalErrorNamingTheDocumentClass)
{
    startJournalJvm(journalWithoutDocument(), true);
    Journal journal;
    // init() needs the Journal class alone; the lack of Document comes out at the first write or
    // read.
    ASSERT_TRUE(journal.init());
    const std::wstring missing = L"Ошибка: не удалось загрузить класс com/verk/drivers/sorn/journal/Document";
    const Raised write = raisedBy([&] { journal.writeDocument(Fn, 1, 1, {}, dateTime(2024, 1, 1, 0, 0, 0)); });
    EXPECT_EQ(write.code, -4033);
    EXPECT_EQ(write.text, missing);
    const Raised read = raisedBy([&] { journal.getDocumentsBySessions(Fn, 1, 2); });
    EXPECT_EQ(read.code, -4033);
    EXPECT_EQ(read.text, missing);
    // Both calls failed before they reached their Java method.
    EXPECT_EQ(drainJavaCalls(), "Journal(context)");
}

} // namespace
