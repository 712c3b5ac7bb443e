// What the bytes of a register on a serial line add to a call's budget once their run is kept: the time the line
// needs for them, but never more than the clock spent since the run began, so that a USB or virtual line that brings
// them faster than its set speed earns no more than the time it took.

#include <gtest/gtest.h>

#include <string>

#include "foundation/platform.h"
#include "foundation/settings.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/support/fake_clock.h"

using namespace SornTest;

namespace {

// A link on a serial line at 1200 baud, eight data bits, no parity, one stop bit: ten bits a byte and two idle bits
// beside them, 10 ms a byte.
class LineBudget : public Lum::Sorn::Verk::Verk30Protocol {
public:
    LineBudget()
    {
        Settings settings;
        settings.set(L"BaudRate", 1200);
        settings.set(L"Bits", 8);
        settings.set(L"Parity", 0);
        settings.set(L"StopBits", 0);
        setLine(settings, true);
    }

    using VerkAsyncProtocol::beginLineRun;
    using VerkAsyncProtocol::budgetLeft;
    using VerkAsyncProtocol::budgetLineBytes;
    using VerkAsyncProtocol::keepLineRun;
    using VerkAsyncProtocol::restartBudget;
};

struct KeptRun {
    const char* name;
    // The bytes that come after each everyMs, times times.
    int bytes;
    int everyMs;
    int times;
    // What the kept run adds to the budget.
    int earnedMs;
};

void PrintTo(const KeptRun& c, std::ostream* out)
{
    *out << c.name;
}

class KeptLineRun : public ::testing::TestWithParam<KeptRun> {};

INSTANTIATE_TEST_SUITE_P(Verk, KeptLineRun,
                         ::testing::Values(KeptRun{"AtTheLinesPace", 100, 1000, 5, 5000},
                                           KeptRun{"SlowerThanTheLine", 50, 1000, 5, 2500},
                                           KeptRun{"SixTimesFasterThanTheLine", 600, 1000, 5, 5000},
                                           KeptRun{"AllAtOnce", 1200, 0, 1, 0}),
                         [](const ::testing::TestParamInfo<KeptRun>& info) { return std::string(info.param.name); });

TEST_P(KeptLineRun, EarnsItsLineTimeUpToTheClock)
{
    const KeptRun& c = GetParam();
    FakeClock clock;
    LineBudget link;
    const int budgetMs = 10000;
    link.restartBudget(budgetMs);

    link.beginLineRun();
    for (int i = 0; i < c.times; ++i) {
        clock.advance(static_cast<unsigned long>(c.everyMs));
        link.budgetLineBytes(c.bytes);
    }
    link.keepLineRun();

    EXPECT_EQ(link.budgetLeft(), budgetMs - c.everyMs * c.times + c.earnedMs);
}

} // namespace
