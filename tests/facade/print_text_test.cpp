// The text printer shared by the driver object and the register driver, over a driver that records the lines it is
// asked to print.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/print_text.h"
#include "facade/sorn_property_ids.h"
#include "foundation/error.h"
#include "tests/facade/facade_fixture.h"

namespace {

namespace Id = Lum::Sorn::PropertyId;
using Lum::Sorn::AbstractSornDriver;
using Lum::Sorn::PrintText;

// PrintText reaches this driver through a pointer to one of its virtual print functions, so both
// overrides end in record(), and the tests read back what was sent, by which operation and in what
// order. The lists are not cleared between calls, so a test that prints twice sees the lines of
// both.
class RecordingDriver : public Lum::Sorn::Testing::NullDriver {
public:
    bool canPrintTextDblWidth() const override { return true; }
    int printText(const std::wstring& text, Properties& p) override { return record(L"text", text, p); }
    int printFormattedText(const std::wstring& text, Properties& p) override { return record(L"formatted", text, p); }
    // Puts the width where PrintText looks for it, in the caller's bag, and counts the request, so
    // a test can tell a width that was asked for from one that was already known.
    int updateChequeLineWidth(Properties& p) override
    {
        ++refreshes;
        p(Id::CharLineLength) = reportedWidth;
        return 0;
    }

    std::vector<std::wstring> lines;
    std::vector<std::wstring> operations;
    int refreshes = 0;
    int reportedWidth = 0;
    // The print call of this number (from 1) fails as a broken connection would.
    std::size_t failingCall = 0;

private:
    int record(const wchar_t* operation, const std::wstring& text, Properties&)
    {
        // The line is stored before the failure check, so the line whose print fails is still in
        // the list. The size is therefore at least 1 at the check, and a failingCall of 0 never
        // matches.
        lines.push_back(text);
        operations.push_back(operation);
        if (lines.size() == failingCall)
            Lum::raiseError(-1);
        return 0;
    }
};

// Width 0 means not known yet. Wrap 0 refuses long lines, 1 breaks at words and 2 cuts at the
// width; alignment 1 centres and 2 sets to the right.
Properties bag(int width, int wrap, int alignment = 0)
{
    Properties p(Id::Count);
    p(Id::CharLineLength) = width;
    p(Id::TextWrap) = wrap;
    p(Id::Alignment) = alignment;
    return p;
}

TEST(PrintText, CutsWrapsAndAlignsEachLine)
{
    struct Case {
        const char* what;
        int width;
        int wrap;
        int alignment;
        bool doubleWidth; // printed as formatted text with FontDblWidth 1
        std::wstring text;
        std::vector<std::wstring> printed;
        int code; // of the failure; 0 when it prints
    };
    // Centring "abc" in 10 leaves 7 spare columns and puts 7 / 2 = 3 spaces in front; right
    // alignment puts all 7 there. Halving a width of 1 gives 0, yet one character a line is still
    // expected.
    const Case cases[] = {
        {"words wrap at spaces", 10, 1, 0, false, L"hello world again", {L"hello", L"world", L"again"}, 0},
        {"a hyphen stays on the first line", 7, 1, 0, false, L"well-known", {L"well-", L"known"}, 0},
        {"any other wrap cuts at the width", 4, 2, 0, false, L"ab cd ef", {L"ab c", L"d ef"}, 0},
        {"a separator after a full line leaves an empty one", 5, 1, 0, false, L"abcde ", {L"abcde", L""}, 0},
        {"only the text's first line keeps its leading spaces", 10, 1, 0, false, L"  ab\n  cd", {L"  ab", L"cd"}, 0},
        {"a final line feed prints an empty line", 10, 1, 0, false, L"A\n", {L"A", L""}, 0},
        {"no wrap refuses a long line before printing any", 5, 0, 0, false, L"ok\nabcdef", {}, -6},
        {"centre", 10, 1, 1, false, L"abc", {L"   abc"}, 0},
        {"right", 10, 1, 2, false, L"abc", {L"       abc"}, 0},
        {"double width on a one-character line prints one a line", 1, 1, 0, true, L"ab", {L"a", L"b"}, 0},
        {"a line that fits loses its trailing spaces only", 10, 0, 0, false, L"  a b  ", {L"  a b"}, 0},
        {"so does a wrapped one", 10, 1, 0, false, L" a b ", {L" a b"}, 0},
        {"a line of the full width", 3, 0, 0, false, L"abc", {L"abc"}, 0},
        {"spaces alone print an empty line", 5, 1, 0, false, L"   ", {L""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDriver driver;
        Properties p = bag(c.width, c.wrap, c.alignment);
        p(Id::FontDblWidth) = c.doubleWidth ? 1 : 0;
        const auto print = c.doubleWidth ? &AbstractSornDriver::printFormattedText : &AbstractSornDriver::printText;
        int code = 0;
        int param = 0;
        try {
            EXPECT_EQ(PrintText(&driver, c.text, -3, print, c.doubleWidth, p), 0);
        } catch (const Lum::Exception& e) {
            code = e.code();
            param = e.param();
        }
        EXPECT_EQ(code, c.code);
        // The -3 handed to PrintText must come back as the exception's parameter, apart from the
        // code -6. With no exception both variables keep their 0.
        EXPECT_EQ(param, c.code == 0 ? 0 : -3);
        EXPECT_EQ(driver.lines, c.printed);
    }
}

TEST(PrintText, UnknownWidthIsAskedOfTheRegisterAndZeroPrintsNothing)
{
    RecordingDriver driver;
    driver.reportedWidth = 0;
    Properties p = bag(0, 1);
    EXPECT_EQ(PrintText(&driver, L"abc", -3, &AbstractSornDriver::printText, false, p), 0);
    EXPECT_EQ(driver.refreshes, 1);
    EXPECT_TRUE(driver.lines.empty());

    driver.reportedWidth = 4;
    // The bag still holds width 0 after the first call, so the register is asked a second time;
    // the 4 it now reports stays in the bag.
    EXPECT_EQ(PrintText(&driver, L"abc def", -3, &AbstractSornDriver::printText, false, p), 0);
    EXPECT_EQ(driver.refreshes, 2);
    EXPECT_EQ(driver.lines, (std::vector<std::wstring>{L"abc", L"def"}));

    // Known now: not asked again.
    EXPECT_EQ(PrintText(&driver, L"x", -3, &AbstractSornDriver::printText, false, p), 0);
    EXPECT_EQ(driver.refreshes, 2);

    EXPECT_EQ(PrintText(nullptr, L"x", -3, &AbstractSornDriver::printText, false, p), 0);
}

TEST(PrintText, DoubleWidthHalvesTheLineOnlyForTheFormattedPrinter)
{
    RecordingDriver driver;
    Properties p = bag(8, 2);
    p(Id::FontDblWidth) = 1;
    // FontDblWidth is 1 for both calls, but only the flag passed as true halves the width: 8
    // columns stay 8 here and become 4 in the next call.
    PrintText(&driver, L"abcdefgh", -3, &AbstractSornDriver::printText, false, p);
    PrintText(&driver, L"abcdefgh", -3, &AbstractSornDriver::printFormattedText, true, p);
    EXPECT_EQ(driver.lines, (std::vector<std::wstring>{L"abcdefgh", L"abcd", L"efgh"}));
    EXPECT_EQ(driver.operations, (std::vector<std::wstring>{L"text", L"formatted", L"formatted"}));
}

TEST(PrintText, FailuresCarryTheCallersParameterAndStopAtOnce)
{
    RecordingDriver driver;
    Properties p = bag(3, 0);
    try {
        // Four characters against a width of 3. Code and parameter are both -6 here only because
        // the caller passes -6 as its parameter.
        PrintText(&driver, L"name", -6, &AbstractSornDriver::printText, false, p);
        ADD_FAILURE() << "a line longer than the width with wrapping off";
    } catch (const Lum::Exception& e) {
        EXPECT_EQ(e.code(), -6);
        EXPECT_EQ(e.param(), -6);
    }

    // A print that fails leaves the lines before it printed and sends none after it.
    p(Id::TextWrap) = 2;
    // The refused text above printed nothing, so the count starts from an empty list: "abc" is
    // call 1, "def" is call 2 and raises, and "ghi" is never sent.
    driver.failingCall = 2;
    EXPECT_THROW(PrintText(&driver, L"abcdefghi", -3, &AbstractSornDriver::printText, false, p), Lum::Exception);
    EXPECT_EQ(driver.lines, (std::vector<std::wstring>{L"abc", L"def"}));
}

} // namespace
