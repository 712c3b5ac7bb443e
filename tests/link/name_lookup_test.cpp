#include "link/ports/name_lookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loopback_name_server.h"
#include "tests/support/scoped_env.h"

namespace {

using SornTest::LoopbackNameServer;
using SornTest::NameServersInUse;

std::string firstOf(const Lum::Ports::NameLookup& lookup)
{
    return lookup.addresses.empty() ? std::string("none") : std::string(inet_ntoa(lookup.addresses[0]));
}

struct ServerSpec {
    LoopbackNameServer::Reply otherwise;
    std::map<std::string, LoopbackNameServer::Reply> byName;
    bool datagrams;
};

ServerSpec replying(LoopbackNameServer::Reply otherwise, std::map<std::string, LoopbackNameServer::Reply> byName = {})
{
    return {otherwise, std::move(byName), true};
}

// The cases where a lookup told apart from getaddrinfo, each as a new user would meet it: the same address found as
// the system's resolver finds it, and where the system's is quick, as quickly.
TEST(NameLookup, FindsWhatTheSystemsResolverFinds)
{
    using S = LoopbackNameServer;
    const S::Reply silent = S::reply(S::Silent);
    const S::Reply noName = S::reply(S::NoName);
    struct Case {
        const char* what;
        std::string host;
        std::string resolvConf;
        std::string hosts;
        std::vector<ServerSpec> servers;
        std::string first;
        // The least the lookup would take where it is wrong: it must end sooner; -1: no bound.
        long long withinMs;
    };
    const Case cases[] = {
        {"the hosts file's addresses sorted, loopback first",
         "kassa",
         "",
         "192.0.2.1 kassa\n10.9.9.5 kassa\n127.0.0.7 kassa\n",
         {replying(silent)},
         "127.0.0.7",
         -1},
        {"a server failure for one name of the search goes on to the next",
         "till",
         "search broken.example shop.example\noptions timeout:1 attempts:1\n",
         "",
         {replying(noName, {{"till.broken.example", S::reply(S::ServerFailure)},
                            {"till.shop.example", S::address("127.0.0.2")}})},
         "127.0.0.2",
         -1},
        {"a refusal stops the search; the name as it is is still asked",
         "till",
         "search broken.example shop.example\noptions timeout:1 attempts:1\n",
         "",
         {replying(noName, {{"till.broken.example", S::reply(S::Refused)},
                            {"till.shop.example", S::address("127.0.0.2")},
                            {"till", S::address("127.0.0.3")}})},
         "127.0.0.3",
         -1},
        {"each name of the search has the whole schedule",
         "a",
         "search d1 d2 d3\noptions timeout:1 attempts:1\n",
         "",
         {replying(S::reply(S::NoName, 400), {{"a", S::address("127.0.0.4", 400)}})},
         "127.0.0.4",
         -1},
        {"no such name from a server whose try has passed counts for nothing",
         "register.example",
         "options timeout:1 attempts:1\n",
         "",
         {replying(S::reply(S::NoName, 1500)), replying(S::address("127.0.0.5", 800))},
         "127.0.0.5",
         -1},
        {"use-vc asks over TCP",
         "register.example",
         "options use-vc\n",
         "",
         {{S::address("127.0.0.6"), {}, false}},
         "127.0.0.6",
         -1},
        {"a hosts line of a short form is no line",
         "a.test",
         "",
         "127.1 a.test\n",
         {replying(S::address("127.0.0.8"))},
         "127.0.0.8",
         -1},
        {"a hosts line of an octal form is no line",
         "b.test",
         "",
         "127.000.000.010 b.test\n",
         {replying(S::address("127.0.0.8"))},
         "127.0.0.8",
         -1},
        {"a hosts line of a network is no line",
         "c.test",
         "",
         "127.0.0.5/24 c.test\n",
         {replying(S::address("127.0.0.8"))},
         "127.0.0.8",
         -1},
        {"a reply too short to be one moves on to the next server at once",
         "register.example",
         "options attempts:1\n",
         "",
         {replying(S::reply(S::TooShort)), replying(S::address("127.0.0.9"))},
         "127.0.0.9",
         5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<LoopbackNameServer>> servers;
        std::vector<const LoopbackNameServer*> asked;
        for (const ServerSpec& spec : c.servers) {
            servers.emplace_back(new LoopbackNameServer(spec.otherwise, spec.byName, spec.datagrams));
            asked.push_back(servers.back().get());
        }
        const NameServersInUse inUse(asked, c.resolvConf, c.hosts);

        const auto start = std::chrono::steady_clock::now();
        const Lum::Ports::NameLookup lookup = Lum::Ports::lookUpIPv4(c.host, -1);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(lookup.end, Lum::Ports::NameLookup::Found) << lookup.code;
        EXPECT_EQ(firstOf(lookup), c.first);
        if (c.withinMs >= 0) {
            EXPECT_LT(took, std::chrono::milliseconds(c.withinMs));
        }
    }
}

// RES_OPTIONS counts after the system's resolv.conf, both read where the library reads them: its time-out ends the
// silent first server's try, and its use-vc asks over TCP.
TEST(NameLookup, ResOptionsCountAfterResolvConf)
{
    const SornTest::ScopedEnv options("RES_OPTIONS", "timeout:1 use-vc");
    LoopbackNameServer silent(LoopbackNameServer::reply(LoopbackNameServer::Silent), {}, false);
    LoopbackNameServer answering(LoopbackNameServer::address("127.0.0.1"), {}, false);
    const NameServersInUse inUse({&silent, &answering}, "options timeout:5 attempts:1\n");

    EXPECT_EQ(Lum::Ports::lookUpIPv4("register.example", -1).end, Lum::Ports::NameLookup::Found);

    const auto first = silent.queries(1);
    const auto second = answering.queries(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(first[0].overTcp);
    EXPECT_TRUE(second[0].overTcp);
    // A second's try, not resolv.conf's five.
    EXPECT_LT(second[0].at - first[0].at, std::chrono::milliseconds(4000));
}

// A name whose only line in the hosts file is the IPv6 loopback is the IPv4 loopback for an IPv4 lookup, as glibc
// reads it, without a name server asked.
TEST(NameLookup, HostsNameOfTheIPv6LoopbackAloneIsTheIPv4Loopback)
{
    LoopbackNameServer silent;
    const NameServersInUse inUse({&silent}, "", "127.0.0.1 localhost\n::1 till\n");

    const Lum::Ports::NameLookup lookup = Lum::Ports::lookUpIPv4("till", -1);

    ASSERT_EQ(lookup.end, Lum::Ports::NameLookup::Found);
    ASSERT_EQ(lookup.addresses.size(), 1u);
    EXPECT_EQ(firstOf(lookup), "127.0.0.1");
    EXPECT_TRUE(silent.queries().empty());
}

} // namespace
