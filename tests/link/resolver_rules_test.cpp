#include "link/ports/resolver_rules.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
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

// resolv.conf as glibc reads it: the "options" lines in order, each word by its start, its defaults and limits.
TEST(ResolverRules, OptionsOfResolvConf)
{
    struct Case {
        const char* text;
        int timeout;
        int attempts;
        bool useVc;
        bool noTldQuery;
    };
    const Case cases[] = {
        {"nameserver 10.0.0.1\n", 5, 2, false, false},
        {"options timeout:2\n", 2, 2, false, false},
        {"options\ttimeout:1 attempts:3 rotate\n", 1, 3, false, false},
        {"options timeout:1\noptions attempts:4\noptions timeout:3\n", 3, 4, false, false},
        {"options timeout:99 attempts:9\n", 30, 5, false, false},
        {"options ndots:2 attempts:0\n", 5, 0, false, false},
        {"# options timeout:1\noptionstimeout:1\n", 5, 2, false, false},
        {"search lan\noptions use-vc edns0\n", 5, 2, true, false},
        {"options no-tld-query\n", 5, 2, false, true},
        {"options no_tld_query usevc\n", 5, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ResolverOptions options = Lum::Ports::resolverOptionsOf(c.text);
        EXPECT_EQ(options.timeoutSeconds, c.timeout);
        EXPECT_EQ(options.attempts, c.attempts);
        EXPECT_EQ(options.useVc, c.useVc);
        EXPECT_EQ(options.noTldQuery, c.noTldQuery);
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

// glibc's search: a name with ndots dots or more as it is first (alone with a final dot), then in each domain while
// the name servers say no such name, no address or a server failure, then as it is if not asked yet; the end told
// is the first name's, else no address, else a server failure, else the last name's.
TEST(ResolverRules, SearchAsksTheNamesOfTheSearchList)
{
    using Kind = Lum::Ports::NameEnd::Kind;
    const Kind Final = Lum::Ports::NameEnd::Final;
    const Kind NoName = Lum::Ports::NameEnd::NoName;
    const Kind NoData = Lum::Ports::NameEnd::NoData;
    const Kind ServerFailure = Lum::Ports::NameEnd::ServerFailure;
    const Kind Failed = Lum::Ports::NameEnd::Failed;
    const Kind Unreachable = Lum::Ports::NameEnd::Unreachable;
    struct Case {
        const char* host;
        std::vector<std::string> domains;
        int ndots;
        bool noTldQuery;
        // Any other name: no such name.
        std::map<std::string, Kind> ends;
        std::vector<std::string> asked;
        Kind end;
    };
    const Case cases[] = {
        {"till",
         {"broken.example", "shop.example"},
         1,
         false,
         {{"till.broken.example", ServerFailure}, {"till.shop.example", Final}},
         {"till.broken.example", "till.shop.example"},
         Final},
        // Another failure (a refusal, no answer in time) stops the search, not the name as it is.
        {"till",
         {"broken.example", "shop.example"},
         1,
         false,
         {{"till.broken.example", Failed}},
         {"till.broken.example", "till"},
         NoName},
        {"a", {"d1", "d2", "d3"}, 1, false, {}, {"a.d1", "a.d2", "a.d3", "a"}, NoName},
        {"a", {"d1", "d2", "d3"}, 1, false, {{"a.d1", NoData}}, {"a.d1", "a.d2", "a.d3", "a"}, NoData},
        {"a", {"d1", "d2", "d3"}, 1, false, {{"a.d2", ServerFailure}}, {"a.d1", "a.d2", "a.d3", "a"}, ServerFailure},
        {"x.y", {"d1", "d2"}, 1, false, {{"x.y.d1", Final}}, {"x.y", "x.y.d1"}, Final},
        {"x.y", {"d1"}, 1, false, {{"x.y", ServerFailure}}, {"x.y", "x.y.d1"}, ServerFailure},
        {"x.y", {"d1"}, 2, false, {}, {"x.y.d1", "x.y"}, NoName},
        {"x.y.", {"d1"}, 1, false, {}, {"x.y."}, NoName},
        {"a", {"d1", "d2"}, 1, false, {{"a.d1", Unreachable}}, {"a.d1"}, Unreachable},
        {"a", {"d1"}, 1, true, {}, {"a.d1"}, NoName},
        {"a", {"d1", "."}, 1, false, {}, {"a.d1", "a."}, NoName},
        {"a", {}, 1, false, {{"a", Final}}, {"a"}, Final},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << " in " << c.domains.size() << " domains, ndots " << c.ndots);
        std::vector<std::string> asked;
        const Lum::Ports::NameEnd end =
            Lum::Ports::searchAsTheResolverDoes(c.host, c.domains, c.ndots, c.noTldQuery, [&](const std::string& name) {
                asked.push_back(name);
                const auto it = c.ends.find(name);
                return Lum::Ports::NameEnd{it == c.ends.end() ? NoName : it->second, 0};
            });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(end.kind, c.end);
    }
}

std::vector<std::string> dotted(const std::vector<in_addr>& addresses)
{
    std::vector<std::string> texts;
    for (const in_addr& a : addresses)
        texts.push_back(inet_ntoa(a));
    return texts;
}

// A hosts file as glibc reads it for IPv4: "address name aliases...", '#' to the end of the line a comment, the
// address as inet_pton reads it; every line of the name in the file's order.
TEST(ResolverRules, HostsFileAsTheSystemReadsIt)
{
    const std::string hosts = "# 127.0.0.1 till\n"
                              "127.0.0.1 localhost\n"
                              "  127.0.0.2   Till  alias  # the shop's till\n"
                              "192.0.2.1 other till-b\n"
                              "::ffff:127.0.0.3 till\n"
                              "::1 till\n"
                              "fe80::1 till\n"
                              "127.1 till\n"
                              "127.000.000.010 till\n"
                              "127.0.0.5/24 till\n"
                              "0x7f000001 till\n"
                              "127.0.0.6 tills\n"
                              "127.0.0.7#till\n"
                              "127.0.0.8 till#x\n"
                              "\t127.0.0.9\ttill\r\n"
                              "127.0.0.2 till\n";
    const std::map<std::string, std::vector<std::string>> cases = {
        {"till", {"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.8", "127.0.0.9", "127.0.0.2"}},
        {"TILL", {"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.8", "127.0.0.9", "127.0.0.2"}},
        {"alias", {"127.0.0.2"}},
        {"till-b", {"192.0.2.1"}},
        {"localhost", {"127.0.0.1"}},
        {"til", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(dotted(Lum::Ports::hostsFileAddresses(hosts, c.first)), c.second);
    }
}

in_addr ipv4(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

Lum::Ports::AddressRoute from(const char* source, int prefixLength = 0)
{
    Lum::Ports::AddressRoute route;
    route.usable = true;
    route.source = ipv4(source);
    route.prefixLength = prefixLength;
    return route;
}

// RFC 6724 as glibc's getaddrinfo applies it to IPv4 with its default table: reachable first (rule 1), a source of
// the same scope (2), the smaller scope, loopback and link-local 2 against 14 (8), the longer prefix shared with the
// source inside the source's network, where the system tells its length (9), else the order given (10).
TEST(ResolverRules, AddressesSortedAsTheSystemSortsThem)
{
    const Lum::Ports::AddressRoute none;
    struct Case {
        std::vector<const char*> addresses;
        std::vector<Lum::Ports::AddressRoute> routes;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{"192.0.2.1", "10.9.9.5", "127.0.0.7"},
         {none, none, from("127.0.0.1")},
         {"127.0.0.7", "192.0.2.1", "10.9.9.5"}},
        {{"192.0.2.1", "169.254.1.1", "10.1.0.3"}, {none, none, none}, {"169.254.1.1", "192.0.2.1", "10.1.0.3"}},
        {{"192.0.2.1", "127.0.0.7", "169.254.1.1", "10.1.0.3"},
         {from("10.1.0.1"), from("127.0.0.1"), from("10.1.0.1"), from("10.1.0.1")},
         {"127.0.0.7", "192.0.2.1", "10.1.0.3", "169.254.1.1"}},
        {{"10.1.200.1", "10.1.0.2"}, {from("10.1.0.1", 16), from("10.1.0.1", 16)}, {"10.1.0.2", "10.1.200.1"}},
        {{"192.0.2.1", "10.1.0.3"}, {from("10.1.0.1", 16), from("10.1.0.1", 16)}, {"10.1.0.3", "192.0.2.1"}},
        {{"10.1.200.1", "10.1.0.2"}, {from("10.1.0.1"), from("10.1.0.1")}, {"10.1.200.1", "10.1.0.2"}},
        {{"192.0.2.9", "192.0.2.1"}, {none, none}, {"192.0.2.9", "192.0.2.1"}},
    };
    for (const Case& c : cases) {
        std::vector<in_addr> addresses;
        for (const char* a : c.addresses)
            addresses.push_back(ipv4(a));
        SCOPED_TRACE(testing::PrintToString(dotted(addresses)));
        Lum::Ports::sortAsTheSystemDoes(addresses, c.routes);
        EXPECT_EQ(dotted(addresses), c.sorted);
    }
}

} // namespace
