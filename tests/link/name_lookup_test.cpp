#include "link/ports/name_lookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ares.h>

#include "foundation/give_way.h"
#include "link/ports/tcp_port.h"
#include "tests/link/loopback_tcp_server.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/elapsed.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_name_server.h"
#include "tests/support/scoped_env.h"

namespace {

using SornTest::LoopbackNameServer;
using SornTest::LoopbackServer;
using SornTest::msSince;
using SornTest::NameServersInUse;
using SornTest::tcpSettings;

std::string firstOf(const Lum::Ports::NameLookup& lookup)
{
    return lookup.addresses.empty() ? std::string("none") : std::string(inet_ntoa(lookup.addresses[0]));
}

// What a name server the test serves answers: the names it knows, and anything else; over datagrams too, or over TCP
// alone.
struct ServedAnswers {
    LoopbackNameServer::Reply otherwise;
    std::map<std::string, LoopbackNameServer::Reply> byName;
    bool datagrams;
};

ServedAnswers replying(LoopbackNameServer::Reply otherwise,
                       std::map<std::string, LoopbackNameServer::Reply> byName = {})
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
        std::vector<ServedAnswers> servers;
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
        for (const ServedAnswers& answers : c.servers) {
            servers.emplace_back(new LoopbackNameServer(answers.otherwise, answers.byName, answers.datagrams));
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

bool logged(const SornTest::CapturingLogcat& logcat, const std::string& text)
{
    for (const SornTest::CapturingLogcat::Entry& entry : logcat.entries())
        if (entry.text.find(text) != std::string::npos)
            return true;
    return false;
}

Settings namedHostSettings(const wchar_t* host, int port)
{
    Settings s = tcpSettings(port);
    s.set(L"IPAddress", host);
    return s;
}

// A lookup that no resolver answers (the shop's way out is down, its LAN up) ends at once when its caller gives way
// or the port is interrupted, as a connect does: the open fails with -1, and no failed lookup is logged.
TEST(PortTcpIp, LookupThatNoResolverAnswersEndsAtOnceWhenItsCallerStops)
{
    for (const bool byGiveWay : {true, false}) {
        SCOPED_TRACE(byGiveWay ? "give way" : "interrupt");
        SornTest::LoopbackNameServer silent;
        const SornTest::NameServersInUse servers({&silent});
        SornTest::CapturingLogcat logcat;
        PortTcpIp port;
        port.init(namedHostSettings(L"register.example", 9100));
        Lum::Utils::GiveWayFlag giveWay;

        auto opening = std::async(std::launch::async, [&] {
            const Lum::Utils::GiveWayScope scope(giveWay);
            return SornTest::errorOf([&] { port.open(); });
        });
        ASSERT_FALSE(silent.queries(1).empty());
        const auto stopped = std::chrono::steady_clock::now();
        if (byGiveWay)
            giveWay.set();
        else
            port.interrupt();
        const int code = opening.get();
        const long long took = msSince(stopped);

        EXPECT_EQ(code, -1);
        EXPECT_LT(took, 1000);
        EXPECT_FALSE(logged(logcat, "getaddrinfo error"));
    }
}

// The least time between two tries' queries a second apart, or from the last to the lookup's end: a try's query goes
// out a little after the try starts, once its channel is made.
const std::chrono::milliseconds kASecondsTry(900);

// A name server that never answers is given up after its try's time, and the next one asked: a shop's dead first
// name server (a VPN's over a downed tunnel) does not keep its registers from connecting by name.
TEST(PortTcpIp, LookupAsksTheNextNameServerOnceTheFirstIsGivenUp)
{
    SornTest::LoopbackNameServer silent;
    SornTest::LoopbackNameServer answering(0);
    const SornTest::NameServersInUse servers({&silent, &answering}, "options timeout:1 attempts:1\n");
    LoopbackServer server;
    PortTcpIp port;
    port.init(namedHostSettings(L"register.example", server.port()));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), 0);
    const long long took = msSince(start);

    EXPECT_NE(server.accept(), -1);
    const auto first = silent.queries(1);
    const auto second = answering.queries(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The first server had its second, no more; ten times that for a busy machine.
    EXPECT_GE(second[0].at - first[0].at, kASecondsTry);
    EXPECT_LT(took, 10000);
}

// With the system's default options a dead first name server is given up after its five seconds and the second
// asked: the open's lookup is bounded by the resolver's schedule, not by the connect's five seconds.
TEST(PortTcpIp, LookupOnTheDefaultScheduleGoesOnPastFiveSeconds)
{
    SornTest::LoopbackNameServer silent;
    SornTest::LoopbackNameServer answering(0);
    const SornTest::NameServersInUse servers({&silent, &answering});
    LoopbackServer server;
    PortTcpIp port;
    port.init(namedHostSettings(L"register.example", server.port()));

    EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), 0);

    EXPECT_NE(server.accept(), -1);
    const auto first = silent.queries(1);
    const auto second = answering.queries(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GE(second[0].at - first[0].at, 5 * kASecondsTry);
}

// A write that reconnects to a register named by host name looks the name up within the write's own time: a silent
// name server, whose schedule is ten seconds, does not hold the write past it.
TEST(PortTcpIp, LookupOfAWriteThatReconnectsEndsWithTheWritesTime)
{
    LoopbackServer server;
    PortTcpIp port;
    Settings settings = namedHostSettings(L"register.example", server.port());
    // Every write connects anew.
    settings.set(L"ReconnectTo", 0);
    port.init(settings);
    {
        SornTest::LoopbackNameServer answering(0);
        const SornTest::NameServersInUse servers({&answering});
        ASSERT_EQ(SornTest::errorOf([&] { port.open(); }), 0);
    }
    SornTest::LoopbackNameServer silent;
    const SornTest::NameServersInUse servers({&silent});
    const int timeMs = 300;
    port.setTimeouts(timeMs, 0, 0);
    const unsigned char frame[] = {0x05};

    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    EXPECT_EQ(SornTest::errorOf([&] { result = port.write(frame, 1); }), 0);
    const long long took = msSince(start);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(silent.queries(1).size(), 1u);
    // Ten times the write's time for a busy machine: still well short of the first try's five seconds.
    EXPECT_LT(took, 10 * timeMs);
}

// A lookup that no name server answers asks each, in order, once per attempt, each for its try's time, and fails as a
// lookup does once the last try's time has passed: its line tells the resolver's code and text, and the open raises
// -1.
TEST(PortTcpIp, LookupThatNoNameServerAnswersFollowsTheResolversScheduleToItsEnd)
{
    SornTest::LoopbackNameServer first;
    SornTest::LoopbackNameServer second;
    const SornTest::NameServersInUse servers({&first, &second}, "options timeout:1 attempts:2\n");
    SornTest::CapturingLogcat logcat;
    PortTcpIp port;
    port.init(namedHostSettings(L"register.example", 9100));

    const auto start = std::chrono::steady_clock::now();
    const int code = SornTest::errorOf([&] { port.open(); });
    const long long took = msSince(start);
    // Of the clock the servers' stamps are of.
    const auto end = SornTest::LoopbackNameServer::Clock::now();

    EXPECT_EQ(code, -1);
    const auto a = first.queries(2);
    const auto b = second.queries(2);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // first, second, first, second: a second each.
    EXPECT_GE(b[0].at - a[0].at, kASecondsTry);
    EXPECT_GE(a[1].at - b[0].at, kASecondsTry);
    EXPECT_GE(b[1].at - a[1].at, kASecondsTry);
    EXPECT_GE(end - b[1].at, kASecondsTry);
    EXPECT_LT(took, 40000);
    EXPECT_TRUE(
        logged(logcat, "getaddrinfo error " + std::to_string(ARES_ETIMEOUT) + " " + ares_strerror(ARES_ETIMEOUT)));
}

// An answer that comes after its try's time still counts, as it does for the system's resolver, while the lookup
// has tries left: the name server was asked again meanwhile.
TEST(PortTcpIp, LookupTakesAnAnswerThatComesAfterItsTrysTime)
{
    SornTest::LoopbackNameServer late(1500);
    const SornTest::NameServersInUse servers({&late}, "options timeout:1 attempts:2\n");
    LoopbackServer server;
    PortTcpIp port;
    port.init(namedHostSettings(L"register.example", server.port()));

    EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), 0);

    EXPECT_NE(server.accept(), -1);
    const auto asked = late.queries(2);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_GE(asked[1].at - asked[0].at, kASecondsTry);
}

// With "rotate" each lookup starts at the next name server: of two lookups in a row, one asks the silent server first
// and the other the answering one, which answers at once, so the silent server is asked once in all.
TEST(PortTcpIp, RotatingLookupsStartAtTheNextNameServerEachTime)
{
    SornTest::LoopbackNameServer silent;
    SornTest::LoopbackNameServer answering(0);
    const SornTest::NameServersInUse servers({&silent, &answering}, "options timeout:1 attempts:1 rotate\n");

    for (int lookup = 0; lookup < 2; ++lookup)
        ASSERT_EQ(Lum::Ports::lookUpIPv4("register.example", -1).end, Lum::Ports::NameLookup::Found);

    EXPECT_EQ(answering.queries(2).size(), 2u);
    EXPECT_EQ(silent.queries(1).size(), 1u);
}

// What getaddrinfo with an IPv4 hint reads as an address is one without asking anybody; what it cannot ask a name
// server about fails at once, with a line of its own code.
TEST(PortTcpIp, WhatIsNoHostNameIsNotAskedOfANameServer)
{
    struct Case {
        std::string host;
        int code; // 0: found, 127.0.0.1
    };
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
    const Case cases[] = {
        {"127.1", 0},
        {"2130706433", 0},
        {"0x7f000001", 0},
        {"::ffff:127.0.0.1", 0},
        {"::1", ARES_EBADFAMILY},
        {"fe80::1", ARES_EBADFAMILY},
        {"999.1.1.1", ARES_ENOTFOUND},
        {"1.2.3.4.5", ARES_ENOTFOUND},
        {"", ARES_EBADNAME},
        {"127.0.0.1 ", ARES_EBADNAME},
        {u8"касса", ARES_EBADNAME},
        {"reg ister", ARES_EBADNAME},
        {"reg/ister", ARES_EBADNAME},
        {"-register", ARES_EBADNAME},
        {"register..example", ARES_EBADNAME},
        {".register", ARES_EBADNAME},
        {std::string(64, 'a') + ".example", ARES_EBADNAME},
        {name253 + "a", ARES_EBADNAME},
    };
    SornTest::LoopbackNameServer silent;
    const SornTest::NameServersInUse silentInUse({&silent});
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.host + "]");
        const auto start = std::chrono::steady_clock::now();
        const Lum::Ports::NameLookup lookup = Lum::Ports::lookUpIPv4(c.host, -1);
        EXPECT_LT(msSince(start), 1000);
        if (c.code == 0) {
            ASSERT_EQ(lookup.end, Lum::Ports::NameLookup::Found);
            ASSERT_EQ(lookup.addresses.size(), 1u);
            EXPECT_EQ(lookup.addresses[0].s_addr, htonl(INADDR_LOOPBACK));
        } else {
            EXPECT_EQ(lookup.end, Lum::Ports::NameLookup::Failed);
            EXPECT_EQ(lookup.code, c.code);
        }
    }
    EXPECT_TRUE(silent.queries().empty());

    // The longest name and label, '_' and a '-' last, and a final dot are asked as any host name.
    SornTest::LoopbackNameServer answering(0);
    const SornTest::NameServersInUse servers({&answering}, "options timeout:1 attempts:1\n");
    const std::string asked[] = {name253, label63 + ".example", "reg_ister-.example", "register.example."};
    for (const std::string& host : asked) {
        SCOPED_TRACE("[" + host + "]");
        EXPECT_EQ(Lum::Ports::lookUpIPv4(host, -1).end, Lum::Ports::NameLookup::Found);
    }
    EXPECT_EQ(answering.queries(4).size(), 4u);
}

// A port named by such a form connects, or fails at once with a line telling the lookup's code and text.
TEST(PortTcpIp, NumericFormsConnectAndAnIPv6AddressFailsAtOnce)
{
    SornTest::LoopbackNameServer silent;
    const SornTest::NameServersInUse servers({&silent});
    LoopbackServer server;
    {
        PortTcpIp port;
        port.init(namedHostSettings(L"127.1", server.port()));
        EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), 0);
        EXPECT_NE(server.accept(), -1);
    }
    SornTest::CapturingLogcat logcat;
    PortTcpIp port;
    port.init(namedHostSettings(L"::1", server.port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), -1);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_TRUE(
        logged(logcat, "getaddrinfo error " + std::to_string(ARES_EBADFAMILY) + " " + ares_strerror(ARES_EBADFAMILY)));
    EXPECT_TRUE(silent.queries().empty());
}

// A name of the system's hosts file needs no name server: it resolves while the name servers answer nobody.
TEST(PortTcpIp, HostNameIsResolved)
{
    SornTest::LoopbackNameServer silent;
    const SornTest::NameServersInUse servers({&silent});
    LoopbackServer server;
    PortTcpIp port;
    Settings settings = tcpSettings(server.port());
    settings.set(L"IPAddress", L"localhost");
    port.init(settings);
    ASSERT_EQ(port.open(), 0);
    EXPECT_NE(server.accept(), -1);
    EXPECT_TRUE(silent.queries().empty());
}

} // namespace
