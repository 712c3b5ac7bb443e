#include "link/ports/resolver_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Lum {
namespace Ports {

// Found by the tests' comparisons where the type lives.
bool operator==(const ResolverTry& a, const ResolverTry& b)
{
    return a.server == b.server && a.ms == b.ms;
}

std::ostream& operator<<(std::ostream& out, const ResolverTry& t)
{
    return out << "{" << t.server << ", " << t.ms << "}";
}

} // namespace Ports
} // namespace Lum

namespace {

using Lum::Ports::ResolverOptions;
using Lum::Ports::ResolverTry;

// resolv.conf as glibc reads it: the "options" lines in order, its defaults and limits.
TEST(ResolverRules, OptionsOfResolvConf)
{
    struct Case {
        const char* text;
        int timeout;
        int attempts;
        bool rotate;
    };
    const Case cases[] = {
        {"nameserver 10.0.0.1\n", 5, 2, false},
        {"options timeout:2\n", 2, 2, false},
        {"options\ttimeout:1 attempts:3 rotate\n", 1, 3, true},
        {"options timeout:1\noptions attempts:4\noptions timeout:3\n", 3, 4, false},
        {"options timeout:99 attempts:9\n", 30, 5, false},
        {"options ndots:2 attempts:0\n", 5, 0, false},
        {"# options timeout:1\noptionstimeout:1\n", 5, 2, false},
        {"search lan\noptions rotate edns0\n", 5, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ResolverOptions options = Lum::Ports::resolverOptionsOf(c.text);
        EXPECT_EQ(options.timeoutSeconds, c.timeout);
        EXPECT_EQ(options.attempts, c.attempts);
        EXPECT_EQ(options.rotate, c.rotate);
    }
}

// glibc's tries: a round over the servers per attempt, the n-th server (from 0) waited for timeout × 2^n / count
// seconds (the first the time-out itself, none less than a second), a rotating round started where it was told.
TEST(ResolverRules, ScheduleOfTries)
{
    struct Case {
        int timeout;
        int attempts;
        bool rotate;
        int servers;
        unsigned first;
        std::vector<ResolverTry> tries;
    };
    const Case cases[] = {
        {5, 2, false, 1, 0, {{0, 5000}, {0, 5000}}},
        {5, 2, false, 2, 0, {{0, 5000}, {1, 5000}, {0, 5000}, {1, 5000}}},
        {3, 1, false, 3, 0, {{0, 3000}, {1, 2000}, {2, 4000}}},
        {3, 1, true, 3, 5, {{2, 4000}, {0, 3000}, {1, 2000}}},
        {1, 1, false, 3, 0, {{0, 1000}, {1, 1000}, {2, 1000}}},
        {0, 1, false, 2, 0, {{0, 1000}, {1, 1000}}},
        {2, 1, true, 2, 1, {{1, 2000}, {0, 2000}}},
        // The first three servers alone.
        {1, 1, false, 4, 0, {{0, 1000}, {1, 1000}, {2, 1000}}},
        {5, 0, false, 2, 0, {}},
        {5, 2, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << "s x" << c.attempts << (c.rotate ? " rotate" : "") << ", "
                                        << c.servers << " servers from " << c.first);
        ResolverOptions options;
        options.timeoutSeconds = c.timeout;
        options.attempts = c.attempts;
        options.rotate = c.rotate;
        EXPECT_EQ(Lum::Ports::resolverSchedule(options, c.servers, c.first), c.tries);
    }
}

} // namespace
