// The network discovery against a responder of the tests on loopback, and once, in a network namespace of its own,
// against the broadcast address it uses by default.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "panelo/search_worker.h"
#include "tests/support/discovery_responder.h"
#include "tests/support/qt/widget_test.h"
#include "tests/support/scoped_env.h"

namespace {

using Bytes = SornTest::DiscoveryResponder::Bytes;

// The 90 bytes every discovery sends: "SORN-DISCOVER-01" and zeros.
Bytes request()
{
    Bytes bytes = {0x53, 0x4F, 0x52, 0x4E, 0x2D, 0x44, 0x49, 0x53, 0x43, 0x4F, 0x56, 0x45, 0x52, 0x2D, 0x30, 0x31};
    // The marker fills 16 bytes, so resize appends 74 zeros. A reply's own data therefore starts
    // at offset 90.
    bytes.resize(90, 0x00);
    return bytes;
}

// Builds a reply: the echoed request, then four address bytes, the port with its low byte first
// and an optional name in code page 866. For example BF 02 is 0x02BF, port 703, and 8A 8A 92 reads
// "ККТ".
Bytes requestAnd(const Bytes& tail)
{
    Bytes bytes = request();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

QByteArray datagram(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string shown(const QList<DiscoveredDevice>& list)
{
    std::string text;
    for (const DiscoveredDevice& device : list)
        text += QStringLiteral("{%1 %2 %3}").arg(device.address).arg(device.port).arg(device.name).toStdString();
    return text;
}

// A port on 127.0.0.1 where nobody listens.
int unusedUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, which makes bind pick a free one. getsockname then reads back which
    // port that was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The lines this process wrote to the log since the watch was made.
class LogWatch {
public:
    // Remembers the size of the log as it is now, so text() can skip what was written earlier. A
    // log that cannot be opened counts as empty and gives a start of 0.
    LogWatch() : m_path(QString::fromStdWString(log()->fileName())), m_start(read().size()) {}
    std::string text() const
    {
        const std::string all = read();
        // The process id is padded with zeros to ten digits: 4321 is looked for as "
        // T:0000004321:". The min keeps the subtraction from wrapping around if an id were longer
        // than ten digits.
        const std::string tag = " T:" + std::string(10 - std::min<std::size_t>(10, pid().size()), '0') + pid() + ":";
        std::string own;
        // If the file is now shorter than at the start, the scan begins at its end and finds
        // nothing, where substr would otherwise throw.
        for (std::size_t at = std::min(m_start, all.size()); at < all.size();) {
            std::size_t end = all.find('\n', at);
            // The end includes the newline, so each round moves forward. A last line without a
            // newline runs to the end of the text.
            end = end == std::string::npos ? all.size() : end + 1;
            const std::string line = all.substr(at, end - at);
            // Other processes may write to the same log, so only lines carrying this process's tag
            // are kept.
            if (line.find(tag) != std::string::npos)
                own += line;
            at = end;
        }
        return own;
    }

private:
    static std::string pid() { return std::to_string(Lum::Utils::get_current_pid()); }
    std::string read() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // Must stay declared before m_start: members are initialised in this order, and the
    // initialiser of m_start calls read(), which opens m_path.
    QString m_path;
    std::size_t m_start;
};

class NetworkDiscovery : public SornTest::WidgetTest {
protected:
    NetworkDiscovery() { target.address = QHostAddress(QStringLiteral("127.0.0.1")); }

    // Points the target at the responder's port and shortens the window, 1500 ms unless the test
    // asks for more. It changes the fixture's target, so a test that needs the default window must
    // not call it first.
    QList<DiscoveredDevice> discover(const SornTest::DiscoveryResponder& responder, int windowMs = 1500)
    {
        target.port = static_cast<quint16>(responder.port());
        target.windowMs = windowMs;
        QList<DiscoveredDevice> list;
        SearchWorker::discoverNetworkDevices(list, target);
        return list;
    }

    DiscoveryTarget target;
};

TEST_F(NetworkDiscovery, TheRequestGoesToTheTargetAndAnEchoGivesItsRegister)
{
    SornTest::DiscoveryResponder responder;
    ASSERT_TRUE(responder.listening());
    // The first address is the one the reply is sent from, the second the one written in its
    // record, followed by the port and the name bytes.
    responder.answerWith("127.0.0.1", "127.0.0.1", 703, {0x8A, 0x8A, 0x92});
    const QList<DiscoveredDevice> list = discover(responder);
    // Comparing the whole list also proves that the request was sent once and not repeated.
    EXPECT_EQ(responder.requests(), std::vector<Bytes>{request()});
    EXPECT_EQ(shown(list), "{127.0.0.1 703 ККТ}");
}

TEST(DiscoveryReply, EveryEchoOfTheRequestGivesTheRecordItCarries)
{
    struct Case {
        const char* what;
        Bytes bytes;
        const char* record; // null: none
    };
    // Bytes 0 and 89 are the first and last of the echoed request. Changing one at a time shows
    // that the comparison covers the request from end to end, zeros included. 0x73 is a lower-case
    // "s", so case counts too.
    Bytes byte89 = requestAnd({0xC0, 0xA8, 0x00, 0xC8, 0xBF, 0x02});
    byte89[89] = 0x01;
    Bytes byte0 = requestAnd({0xC0, 0xA8, 0x00, 0xC8, 0xBF, 0x02});
    byte0[0] = 0x73;
    const Case cases[] = {
        {"data only", requestAnd({0xC0, 0xA8, 0x00, 0xC8, 0xBF, 0x02}), "192.168.0.200 703 "},
        {"a name", requestAnd({0x0A, 0x00, 0x00, 0x09, 0xFF, 0xFF, 0x8A, 0x8A, 0x92, 0x20, 0x30}),
         "10.0.0.9 65535 ККТ 0"},
        {"port 0", requestAnd({0xC0, 0xA8, 0x00, 0xC8, 0x00, 0x00}), "192.168.0.200 0 "},
        {"address 0.0.0.0", requestAnd({0x00, 0x00, 0x00, 0x00, 0xBF, 0x02}), "0.0.0.0 703 "},
        {"95 bytes", requestAnd({0xC0, 0xA8, 0x00, 0xC8, 0xBF}), nullptr},
        {"byte 89 changed", byte89, nullptr},
        {"byte 0 changed", byte0, nullptr},
        {"nothing", Bytes{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscoveredDevice device;
        const bool taken = parseDiscoveryReply(datagram(c.bytes), &device);
        // Stops the test on a mismatch, because a null record could not be compared below.
        ASSERT_EQ(taken, c.record != nullptr);
        if (taken) {
            EXPECT_EQ(QStringLiteral("%1 %2 %3").arg(device.address).arg(device.port).arg(device.name),
                      QString::fromUtf8(c.record));
        }
    }
}

TEST_F(NetworkDiscovery, RepliesThatRepeatNoRequestAreDroppedAndEveryEchoKeptAsItWasWritten)
{
    SornTest::DiscoveryResponder responder;
    ASSERT_TRUE(responder.listening());
    Bytes changed = requestAnd({0x7F, 0x00, 0x00, 0x01, 0xBF, 0x02});
    changed[89] = 0xFF;
    // These three must be dropped: an empty datagram, one of 95 bytes, and a full one whose last
    // echoed byte is 0xFF instead of zero.
    responder.answerRaw("127.0.0.1", {});
    responder.answerRaw("127.0.0.1", requestAnd({0x7F, 0x00, 0x00, 0x01, 0xBF}));
    responder.answerRaw("127.0.0.1", changed);
    // A register answering from another interface than the one it names, and one that names port 0.
    responder.answerWith("127.0.0.1", "127.0.0.2", 703);
    responder.answerWith("127.0.0.1", "127.0.0.1", 0);
    responder.answerWith("127.0.0.1", "127.0.0.1", 7003);
    const QList<DiscoveredDevice> list = discover(responder);
    ASSERT_EQ(list.size(), 3) << shown(list);
    EXPECT_EQ(shown(list.mid(2)), "{127.0.0.2 703 }");
    EXPECT_EQ(list[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(list[1].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(list[0].port + list[1].port, 0 + 7003);
}

TEST_F(NetworkDiscovery, RecordsAreSortedByAddressTextAndRepliesOfOneSourceAllKept)
{
    SornTest::DiscoveryResponder responder;
    ASSERT_TRUE(responder.listening());
    responder.answerWith("127.0.0.9", "127.0.0.9", 703, {0x41});
    responder.answerWith("127.0.0.10", "127.0.0.10", 703, {0x42});
    responder.answerWith("127.0.0.9", "127.0.0.9", 704, {0x43});
    const QList<DiscoveredDevice> list = discover(responder);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(shown(list.mid(0, 1)), "{127.0.0.10 703 B}");
    // The two of one source stand together; their order is not fixed.
    EXPECT_EQ(list[1].address, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(list[2].address, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(list[1].port + list[2].port, 703 + 704);
}

// The 100 replies carry different ports, 1000 to 1099, so none is a repeat of another. 64 are kept
// and the other 36 must still be received and counted, which means reading goes on after the list
// is full.
TEST_F(NetworkDiscovery, AFloodOfRepliesGivesAtMostSixtyFourRecordsAndTheLogCountsThem)
{
    SornTest::DiscoveryResponder responder;
    ASSERT_TRUE(responder.listening());
    for (int i = 0; i < 100; ++i)
        responder.answerWith("127.0.0.1", "127.0.0.1", static_cast<std::uint16_t>(1000 + i));
    // Has to be made before the discovery runs, or its log line would lie before the remembered
    // start.
    LogWatch watch;
    EXPECT_EQ(discover(responder, 3000).size(), SearchWorker::MaxDiscoveredDevices);
    EXPECT_NE(watch.text().find("принято ответов 64, отброшено 36"), std::string::npos) << watch.text();
}

TEST_F(NetworkDiscovery, WithoutAReplyTheListIsEmptyOnlyAfterTheWholeWindow)
{
    target.port = static_cast<quint16>(unusedUdpPort());
    // The timing check below rests on the default window, so a changed default stops the test
    // here.
    ASSERT_EQ(target.windowMs, 5000);
    QList<DiscoveredDevice> list;
    QElapsedTimer clock;
    clock.start();
    SearchWorker::discoverNetworkDevices(list, target);
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_TRUE(list.isEmpty());
}

TEST(DiscoveryTarget, TheEnvironmentNamesAnIpv4AddressAndPortElseTheBroadcastStays)
{
    struct Case {
        const char* value;
        const char* address;
        int port;
    };
    for (const Case& c : {Case{nullptr, "255.255.255.255", 703}, Case{"127.0.0.1:7003", "127.0.0.1", 7003},
                          Case{"127.0.0.1:0", "255.255.255.255", 703}, Case{"127.0.0.1:65536", "255.255.255.255", 703},
                          Case{"127.0.0.1", "255.255.255.255", 703}, Case{"::1:703", "255.255.255.255", 703},
                          Case{"host.example:703", "255.255.255.255", 703}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // Must be in place before fromEnvironment reads the variable; a null value stands for an
        // unset one.
        SornTest::ScopedEnv env("PANELO_DISCOVERY_TARGET", c.value);
        const DiscoveryTarget target = DiscoveryTarget::fromEnvironment();
        EXPECT_EQ(target.address.toString(), QString::fromLatin1(c.address));
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.windowMs, 5000);
    }
}

// True in a network of this process alone: only the loopback interface, brought up, with a route for the limited
// broadcast address.
bool ownNetwork()
{
    struct if_nameindex* interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    // The array ends with an entry whose name is null. If that is the first one, there are no
    // interfaces at all and the answer is false.
    bool onlyLoopback = interfaces[0].if_name != nullptr;
    for (struct if_nameindex* each = interfaces; each->if_name; ++each)
        onlyLoopback = onlyLoopback && std::strcmp(each->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    // Returns before the first ioctl, so a machine with any other interface keeps its flags and
    // routes untouched.
    if (!onlyLoopback)
        return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so that IFF_UP is added to them instead of replacing them.
    // Each later step runs only if the one before succeeded; a process without the right to change
    // the network ends with false and the test is skipped.
    bool ready = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ready = ready && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    rtentry route{};
    char device[] = "lo";
    auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    destination->sin_family = AF_INET;
    destination->sin_addr.s_addr = INADDR_BROADCAST;
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = INADDR_BROADCAST;
    route.rt_flags = RTF_UP | RTF_HOST;
    route.rt_dev = device;
    // EEXIST means the route is already there, for instance from an earlier run in the same
    // namespace, which is just as good.
    ready = ready && (::ioctl(s, SIOCADDRT, &route) == 0 || errno == EEXIST);
    ::close(s);
    return ready;
}

TEST_F(NetworkDiscovery, TheDefaultTargetReachesARegisterInANetworkOfItsOwn)
{
    // Never on a machine's real network: the request would go to everyone on it.
    if (!ownNetwork())
        GTEST_SKIP() << "Skipped: no network namespace";
    SornTest::DiscoveryResponder responder("0.0.0.0", 703);
    ASSERT_TRUE(responder.listening());
    responder.answerWith("127.0.0.1", "127.0.0.1", 703, {0x8A, 0x8A, 0x92});
    QList<DiscoveredDevice> list;
    QElapsedTimer clock;
    clock.start();
    // Passes a fresh default target, not the fixture's, which names 127.0.0.1.
    SearchWorker::discoverNetworkDevices(list, DiscoveryTarget());
    // A reply does not end the search early: the discovery listens for the whole window in case
    // more registers answer.
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_EQ(responder.requests(), std::vector<Bytes>{request()});
    EXPECT_EQ(shown(list), "{127.0.0.1 703 ККТ}");
}

} // namespace
