#include "link/ports/name_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <random>

#include "foundation/encodings.h"
#include "foundation/give_way.h"
#include "foundation/posix/give_way_signal.h"
#include "foundation/posix/poll_wait.h"
#include "link/ports/resolver_rules.h"

#ifdef __ANDROID__
#include "link/android/android_name_servers.h"
#endif

namespace Lum {
namespace Ports {

namespace {

using std::chrono::steady_clock;

const char* const kResolvConf = "/etc/resolv.conf";
const char* const kHostsFile = "/etc/hosts";
// The fixed part of a DNS message: a reply shorter than it is none.
const int kHeaderSize = 12;

// c-ares' process-wide state: made by the first lookup, given back when the library is unloaded.
class AresLibrary {
public:
    AresLibrary() : m_status(ares_library_init(ARES_LIB_INIT_ALL)) {}
    ~AresLibrary()
    {
        if (m_status == ARES_SUCCESS)
            ares_library_cleanup();
    }
    AresLibrary(const AresLibrary&) = delete;
    AresLibrary& operator=(const AresLibrary&) = delete;

    int status() const { return m_status; }

private:
    const int m_status;
};

int aresReady()
{
    static const AresLibrary library;
    return library.status();
}

// The files the resolver reads, and the name servers that replace those resolv.conf names (none: its own).
struct ResolverFiles {
    std::string servers;
    std::string resolvConf = kResolvConf;
    std::string hosts = kHostsFile;
};

#ifdef SORN_TEST_SEAMS
std::mutex g_testMutex;
ResolverFiles g_testFiles;
#endif

ResolverFiles resolverFiles()
{
#ifdef SORN_TEST_SEAMS
    std::lock_guard<std::mutex> lock(g_testMutex);
    if (!g_testFiles.servers.empty())
        return g_testFiles;
#endif
    return ResolverFiles();
}

std::string textOf(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The resolver's options that c-ares reads otherwise than glibc (it keeps the first "timeout:" and "attempts:" and
// caps neither) or not at all: resolv.conf's, then RES_OPTIONS', as glibc reads them.
ResolverOptions systemResolverOptions(const std::string& resolvConf)
{
    ResolverOptions options = resolverOptionsOf(textOf(resolvConf));
    if (const char* words = std::getenv("RES_OPTIONS"))
        applyResolverOptions(words, options);
    return options;
}

// Where a rotating resolver starts: as glibc, somewhere at random in the process's first query, then one server on
// for each query.
unsigned randomStart()
{
    try {
        return std::random_device{}();
    } catch (const std::exception&) {
        // No source of randomness: the first server, as without rotation.
        return 0;
    }
}

unsigned nextRotation()
{
    static std::atomic<unsigned> next{randomStart()};
    return next.fetch_add(1);
}

NameLookup failed(int code)
{
    NameLookup lookup;
    lookup.end = NameLookup::Failed;
    lookup.code = code;
    lookup.text = Lum::Utils::Encodings::to_wchar(ares_strerror(code), Lum::Utils::Encodings::ENC_UTF8);
    return lookup;
}

NameLookup stopped()
{
    NameLookup lookup;
    lookup.end = NameLookup::Stopped;
    return lookup;
}

NameLookup found(std::vector<in_addr> addresses)
{
    NameLookup lookup;
    lookup.end = NameLookup::Found;
    lookup.addresses = std::move(addresses);
    return lookup;
}

// The numeric forms getaddrinfo reads with an IPv4 hint, looked at before any resolver: as inet_aton the whole name
// (127.1, 2130706433, 0x7f000001), an IPv4-mapped IPv6 address; another IPv6 address fails, as does a name of digits
// and dots alone that is no address (glibc asks no one about 999.1.1.1).
bool numericForm(const std::string& host, NameLookup& lookup)
{
    in_addr address{};
    const bool spaced = std::find_if(host.begin(), host.end(),
                                     [](char c) { return std::isspace(static_cast<unsigned char>(c)); }) != host.end();
    if (!spaced && inet_aton(host.c_str(), &address) != 0) {
        lookup = found({address});
        return true;
    }
    in6_addr six{};
    if (inet_pton(AF_INET6, host.c_str(), &six) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            std::memcpy(&address, six.s6_addr + 12, sizeof(address));
            lookup = found({address});
        } else {
            lookup = failed(ARES_EBADFAMILY);
        }
        return true;
    }
    if (!host.empty() && std::isdigit(static_cast<unsigned char>(host[0])) && host.back() != '.' &&
        host.find_first_not_of("0123456789.") == std::string::npos) {
        lookup = failed(ARES_ENOTFOUND);
        return true;
    }
    return false;
}

// The system's way to each address, as getaddrinfo finds it to sort them: the source a datagram socket connected to
// it is given, and the length of that source's network, which glibc takes from the interfaces' addresses only on a
// host with an IPv6 address besides the loopback (a loopback source stands for 127.0.0.1).
std::vector<AddressRoute> routesTo(const std::vector<in_addr>& addresses)
{
    struct Network {
        in_addr address;
        int length;
    };
    std::vector<Network> networks;
    bool ipv6 = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr)
                continue;
            if (i->ifa_addr->sa_family == AF_INET6) {
                ipv6 = ipv6 || !IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            } else if (i->ifa_addr->sa_family == AF_INET && i->ifa_netmask) {
                const in_addr mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
                networks.push_back(
                    {reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, __builtin_popcount(mask.s_addr)});
            }
        }
    }
    std::vector<AddressRoute> routes;
    for (const in_addr& address : addresses) {
        AddressRoute route;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd != -1) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr = address;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            route.usable = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) == 0;
            route.source = from.sin_addr;
            ::close(fd);
        }
        if (route.usable && ipv6) {
            in_addr source = route.source;
            if ((ntohl(source.s_addr) & 0xFF000000u) == 0x7F000000u)
                source.s_addr = htonl(INADDR_LOOPBACK);
            const auto network = std::find_if(networks.begin(), networks.end(),
                                              [&](const Network& n) { return n.address.s_addr == source.s_addr; });
            if (network != networks.end())
                route.prefixLength = network->length;
        }
        routes.push_back(route);
    }
    return routes;
}

// A name of the hosts file, read as the system reads it for IPv4.
NameLookup fromHostsFile(const std::string& path, const std::string& host)
{
    std::vector<in_addr> addresses = hostsFileAddresses(textOf(path), host);
    if (addresses.empty())
        return failed(ARES_ENOTFOUND);
    return found(std::move(addresses));
}

// What one name server's channel has heard for the name asked, set by c-ares' callbacks and read by the schedule;
// each try of the server asks again on it.
class ServerChannel {
public:
    ServerChannel() = default;
    ServerChannel(const ServerChannel&) = delete;
    ServerChannel& operator=(const ServerChannel&) = delete;
    ~ServerChannel()
    {
        if (channel)
            ares_destroy(channel);
    }

    ares_channel channel = nullptr;
    // The name every query of the channel asks.
    std::string name;
    // An answer ends the name (how in end; for Final the addresses, or none for end.code).
    bool answered = false;
    NameEnd end{NameEnd::Failed, ARES_ETIMEOUT};
    std::vector<in_addr> addresses;
    // The server failed the try under way (a refusal, an error, a reply too short), with this code.
    bool tryFailed = false;
    int failure = ARES_ETIMEOUT;
    // A reply has come, failing or not.
    bool replied = false;

    void answer(NameEnd::Kind kind, int code)
    {
        answered = true;
        end = {kind, code};
    }
    void failTry(int code)
    {
        tryFailed = true;
        failure = code;
    }

    // The connection's stream as c-ares reads it, each message's two-byte length then its bytes, so that a message
    // too short for a reply is seen as the datagram's.
    int tcpSocket = -1;
    void readFromStream(const unsigned char* bytes, size_t count)
    {
        for (size_t i = 0; i < count;) {
            if (m_messageLeft > 0) {
                const size_t taken = std::min(m_messageLeft, count - i);
                m_messageLeft -= taken;
                i += taken;
                continue;
            }
            m_length = (m_length << 8) | bytes[i++];
            if (++m_lengthBytes < 2)
                continue;
            if (m_length < kHeaderSize)
                tooShort();
            m_messageLeft = m_length;
            m_length = 0;
            m_lengthBytes = 0;
        }
    }
    void startStream(int fd)
    {
        tcpSocket = fd;
        m_length = 0;
        m_lengthBytes = 0;
        m_messageLeft = 0;
    }
    // As glibc, which leaves the server for the next at once.
    void tooShort()
    {
        replied = true;
        failTry(ARES_EBADRESP);
    }

private:
    size_t m_length = 0;
    int m_lengthBytes = 0;
    size_t m_messageLeft = 0;
};

// The addresses of an answer with records: none when it holds none for the name (a CNAME alone, say).
void takeAddresses(ServerChannel& heard, unsigned char* reply, int length)
{
    hostent* host = nullptr;
    const int status = ares_parse_a_reply(reply, length, &host, nullptr, nullptr);
    if (status == ARES_ENOMEM) {
        heard.answer(NameEnd::Final, ARES_ENOMEM);
        return;
    }
    // c-ares calls this from C: nothing may be thrown through it.
    try {
        for (char** a = host ? host->h_addr_list : nullptr; a && *a; ++a) {
            in_addr address{};
            std::memcpy(&address, *a, sizeof(address));
            heard.addresses.push_back(address);
        }
        heard.answer(NameEnd::Final,
                     heard.addresses.empty() ? (status == ARES_SUCCESS ? ARES_ENODATA : status) : ARES_SUCCESS);
    } catch (const std::bad_alloc&) {
        heard.addresses.clear();
        heard.answer(NameEnd::Final, ARES_ENOMEM);
    }
    if (host)
        ares_free_hostent(host);
}

// ARES_SUCCESS when the reply's question is the A record of name (in any case, a final dot or not), as the query's.
int asks(const unsigned char* reply, int length, const std::string& name)
{
    char* question = nullptr;
    long size = 0;
    int status = ares_expand_name(reply + kHeaderSize, reply, length, &question, &size);
    if (status != ARES_SUCCESS)
        return status;
    const unsigned char* rest = reply + kHeaderSize + size;
    const size_t named = name.size() - (!name.empty() && name.back() == '.' ? 1 : 0);
    const bool same = rest + 4 <= reply + length && rest[0] == 0 && rest[1] == ns_t_a && rest[2] == 0 &&
                      rest[3] == ns_c_in && std::strlen(question) == named &&
                      strncasecmp(question, name.c_str(), named) == 0;
    ares_free_string(question);
    return same ? ARES_SUCCESS : ARES_EBADRESP;
}

// A query's end, as glibc takes a reply: one with records, no such name or no records ends the name; a server
// failure, refusal or an error moves on to the next try; another error code ends the name as a failure.
void takeReply(void* arg, int status, int, unsigned char* reply, int length)
{
    ServerChannel& heard = *static_cast<ServerChannel*>(arg);
    // The channel's end reports the queries still asked; an answer already taken ends the name.
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED || heard.answered)
        return;
    if (status == ARES_ENOMEM) {
        heard.answer(NameEnd::Final, ARES_ENOMEM);
        return;
    }
    if (reply && length >= kHeaderSize) {
        const int code = reply[3] & 0x0F;
        const int questions = (reply[4] << 8) | reply[5];
        const int records = (reply[6] << 8) | reply[7];
        // A reply to another question is none, as glibc takes it; a format error may carry none.
        const int asked = questions == 0 && code == ns_r_formerr ? ARES_SUCCESS : asks(reply, length, heard.name);
        if (asked == ARES_ENOMEM) {
            heard.answer(NameEnd::Final, ARES_ENOMEM);
            return;
        }
        if (asked != ARES_SUCCESS)
            return;
        heard.replied = true;
        if (code == ns_r_noerror && records > 0)
            takeAddresses(heard, reply, length);
        else if (code == ns_r_noerror)
            heard.answer(NameEnd::NoData, ARES_ENODATA);
        else if (code == ns_r_nxdomain)
            heard.answer(NameEnd::NoName, ARES_ENOTFOUND);
        else if (code == ns_r_servfail)
            heard.failTry(ARES_ESERVFAIL);
        else if (code == ns_r_notimpl)
            heard.failTry(ARES_ENOTIMP);
        else if (code == ns_r_refused)
            heard.failTry(ARES_EREFUSED);
        else
            heard.answer(NameEnd::Failed, status != ARES_SUCCESS ? status : ARES_EBADRESP);
        return;
    }
    heard.failTry(status);
}

// The sockets of a server's channel, made and read through these so that a reply too short is seen (c-ares passes
// over it and waits on); c-ares sets nothing on sockets made so.
ares_socket_t openSocket(int domain, int type, int protocol, void* arg)
{
    const int fd = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd != -1 && type == SOCK_STREAM)
        static_cast<ServerChannel*>(arg)->startStream(fd);
    return fd == -1 ? ARES_SOCKET_BAD : fd;
}

int closeSocket(ares_socket_t fd, void* arg)
{
    ServerChannel& heard = *static_cast<ServerChannel*>(arg);
    if (heard.tcpSocket == fd)
        heard.tcpSocket = -1;
    return ::close(fd);
}

int connectSocket(ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void*)
{
    const int result = ::connect(fd, address, length);
    // An interrupted connect of a socket that does not block goes on by itself.
    if (result == -1 && errno == EINTR)
        errno = EINPROGRESS;
    return result;
}

ares_ssize_t receive(ares_socket_t fd, void* buffer, size_t size, int flags, sockaddr* from, ares_socklen_t* fromLength,
                     void* arg)
{
    ssize_t got;
    do {
        got = ::recvfrom(fd, buffer, size, flags, from, fromLength);
    } while (got < 0 && errno == EINTR);
    ServerChannel& heard = *static_cast<ServerChannel*>(arg);
    if (got > 0 && fd == heard.tcpSocket)
        heard.readFromStream(static_cast<const unsigned char*>(buffer), static_cast<size_t>(got));
    else if (got > 0 && got < kHeaderSize)
        heard.tooShort();
    return got;
}

ares_ssize_t send(ares_socket_t fd, const iovec* parts, int count, void*)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent;
    do {
        // A connection the server closed fails the write instead of raising SIGPIPE in the host.
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

const ares_socket_functions kSockets = {openSocket, closeSocket, connectSocket, receive, send};

// The settings of the system's resolver (or the tests'), from which each server's channel is made.
class Resolver {
public:
    Resolver() = default;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver()
    {
        if (m_servers)
            ares_free_data(m_servers);
        if (m_saved)
            ares_destroy_options(&m_options);
        if (m_base)
            ares_destroy(m_base);
    }

    int init()
    {
        m_files = resolverFiles();
        ares_options files{};
        int mask = 0;
        if (m_files.resolvConf != kResolvConf) {
            files.resolvconf_path = const_cast<char*>(m_files.resolvConf.c_str());
            mask |= ARES_OPT_RESOLVCONF;
        }
        int status = ares_init_options(&m_base, &files, mask);
        if (status != ARES_SUCCESS) {
            m_base = nullptr;
            return status;
        }
        if (!m_files.servers.empty() &&
            (status = ares_set_servers_ports_csv(m_base, m_files.servers.c_str())) != ARES_SUCCESS)
            return status;
        if ((status = ares_save_options(m_base, &m_options, &m_mask)) != ARES_SUCCESS)
            return status;
        m_saved = true;
        m_schedule = systemResolverOptions(m_files.resolvConf);
        m_schedule.rotate = (m_mask & ARES_OPT_ROTATE) != 0;
        for (int i = 0; i < m_options.ndomains; ++i)
            m_domains.emplace_back(m_options.domains[i]);
        return ares_get_servers_ports(m_base, &m_servers);
    }

    const ResolverOptions& options() const { return m_schedule; }
    const std::vector<std::string>& domains() const { return m_domains; }
    int ndots() const { return m_options.ndots; }
    const std::string& hostsFile() const { return m_files.hosts; }
    // The sources in the order of nsswitch.conf: 'f' the hosts file, 'b' the name servers.
    const char* sources() const { return m_options.lookups ? m_options.lookups : "fb"; }

    int serverCount() const
    {
        int count = 0;
        for (const ares_addr_port_node* node = m_servers; node; node = node->next)
            ++count;
        return count;
    }

    // A channel that asks only the server-th name server, each query once, for as long as the name is asked: the
    // tries' times are kept here.
    int channel(int server, int ms, ServerChannel& made) const
    {
        ares_options options = m_options;
        int mask = m_mask;
        // Set here, so that c-ares reads no resolver file again; the real one follows.
        in_addr placeholder{htonl(INADDR_LOOPBACK)};
        options.servers = &placeholder;
        options.nservers = 1;
        options.lookups = const_cast<char*>("b");
        options.timeout = ms;
        options.tries = 1;
        // Every reply comes to takeReply, which tells a server failure or refusal apart from no reply at all.
        options.flags |= ARES_FLAG_NOCHECKRESP;
        if (m_schedule.useVc)
            options.flags |= ARES_FLAG_USEVC;
        mask |= ARES_OPT_FLAGS | ARES_OPT_SERVERS | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
                ARES_OPT_NOROTATE;
        mask &= ~(ARES_OPT_TIMEOUT | ARES_OPT_ROTATE | ARES_OPT_SOCK_STATE_CB | ARES_OPT_RESOLVCONF);
        int status = ares_init_options(&made.channel, &options, mask);
        if (status != ARES_SUCCESS) {
            made.channel = nullptr;
            return status;
        }
        ares_set_socket_functions(made.channel, &kSockets, &made);
        const ares_addr_port_node* node = m_servers;
        for (int i = 0; i < server && node; ++i)
            node = node->next;
        if (!node)
            return ARES_ECONNREFUSED;
        ares_addr_port_node one = *node;
        one.next = nullptr;
        return ares_set_servers_ports(made.channel, &one);
    }

private:
    ResolverFiles m_files;
    ares_channel m_base = nullptr;
    ares_options m_options{};
    int m_mask = 0;
    bool m_saved = false;
    ares_addr_port_node* m_servers = nullptr;
    ResolverOptions m_schedule;
    std::vector<std::string> m_domains;
};

// What ends a lookup from outside: the caller's stop descriptor (-1: none), a give-way, the caller's own time.
struct Stops {
    int stopFd;
    int giveWayFd;
    steady_clock::time_point callerEnds;
};

// The descriptors of one wait: the sockets of the channel whose try is under way, alone read as glibc reads the
// socket of the server it asks, then the stops.
class PollSet {
public:
    PollSet(ares_channel channel, const Stops& stops) : m_channel(channel)
    {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events == 0)
                break;
            m_watched.push_back({sockets[i], events, 0});
        }
        m_sockets = m_watched.size();
        // Descriptors of -1 are not watched.
        m_watched.push_back({stops.stopFd, POLLIN, 0});
        m_watched.push_back({stops.giveWayFd, POLLIN, 0});
    }

    // Waits until something is ready, until, or the channel's own next time-out (a reply over TCP); a signal does
    // not end the wait. What poll returns.
    int wait(steady_clock::time_point until)
    {
        long long ms = std::chrono::ceil<std::chrono::milliseconds>(until - steady_clock::now()).count();
        ms = std::max(ms, 0LL);
        timeval most{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        timeval next{};
        const timeval* wait = ares_timeout(m_channel, &most, &next);
        ms = static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_usec + 999) / 1000;
        return Lum::Utils::pollFor(m_watched.data(), m_watched.size(), static_cast<int>(ms));
    }

    bool stopAsked() const
    {
        return (m_watched[m_sockets].revents & POLLIN) || (m_watched[m_sockets + 1].revents & POLLIN);
    }

    // Hands c-ares what is ready, then lets it see to its time-outs.
    void process() const
    {
        for (size_t i = 0; i < m_sockets; ++i) {
            const short got = m_watched[i].revents;
            if (got == 0)
                continue;
            const bool failing = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            ares_process_fd(m_channel, (got & POLLIN) || failing ? m_watched[i].fd : ARES_SOCKET_BAD,
                            (got & POLLOUT) || failing ? m_watched[i].fd : ARES_SOCKET_BAD);
        }
        ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }

private:
    const ares_channel m_channel;
    std::vector<pollfd> m_watched;
    size_t m_sockets = 0;
};

enum class TryEnd { Answered, Failed, TimeUp, Stopped, CallerEnds, WaitFailed };

// Waits out one try of a server: its answer, its failure, or its time.
TryEnd awaitTry(const ServerChannel& asking, steady_clock::time_point tryEnds, const Stops& stops)
{
    for (;;) {
        if (asking.answered)
            return TryEnd::Answered;
        if (asking.tryFailed)
            return TryEnd::Failed;
        if (Lum::Utils::giveWayAsked())
            return TryEnd::Stopped;
        const steady_clock::time_point now = steady_clock::now();
        if (now >= stops.callerEnds)
            return TryEnd::CallerEnds;
        if (now >= tryEnds)
            return TryEnd::TimeUp;
        PollSet watched(asking.channel, stops);
        if (watched.wait(std::min(tryEnds, stops.callerEnds)) < 0)
            return TryEnd::WaitFailed;
        if (watched.stopAsked())
            return TryEnd::Stopped;
        watched.process();
    }
}

// Asks the name servers about one name on the resolver's whole schedule: each try asks one server and waits its time
// for that server alone, whose answer to an earlier try still counts; a failure moves on to the next try at once and,
// as glibc closes its sockets then, forgets what the other servers were asked. A Final end leaves the lookup in last.
NameEnd askName(const Resolver& resolver, const std::string& name, const Stops& stops, NameLookup& last)
{
    const ResolverOptions& options = resolver.options();
    const std::vector<ResolverTry> tries =
        resolverSchedule(options, resolver.serverCount(), options.rotate ? nextRotation() : 0);
    int allMs = 0;
    for (const ResolverTry& t : tries)
        allMs += t.ms;
    std::vector<std::unique_ptr<ServerChannel>> channels(static_cast<size_t>(resolver.serverCount()));
    bool replied = false;
    bool timedOut = false;
    bool serverFailure = false;
    int code = ARES_ECONNREFUSED;
    for (const ResolverTry& t : tries) {
        std::unique_ptr<ServerChannel>& asking = channels[static_cast<size_t>(t.server)];
        if (!asking) {
            asking.reset(new ServerChannel);
            asking->name = name;
            // c-ares itself never gives the server up before the name's tries end.
            const int status = resolver.channel(t.server, allMs + 1000, *asking);
            if (status == ARES_ENOMEM) {
                last = failed(ARES_ENOMEM);
                return {NameEnd::Final, ARES_ENOMEM};
            }
            if (status != ARES_SUCCESS) {
                asking.reset();
                code = status;
                continue;
            }
        }
        asking->tryFailed = false;
        ares_query(asking->channel, name.c_str(), ns_c_in, ns_t_a, takeReply, asking.get());
        const TryEnd end = awaitTry(*asking, steady_clock::now() + std::chrono::milliseconds(t.ms), stops);
        replied = replied || asking->replied;
        switch (end) {
        case TryEnd::Answered:
            if (asking->end.kind == NameEnd::Final)
                last =
                    asking->end.code == ARES_SUCCESS ? found(std::move(asking->addresses)) : failed(asking->end.code);
            return asking->end;
        case TryEnd::Failed:
            // The last reply read tells whether the search goes on, as the reply left in glibc's buffer does.
            if (asking->failure == ARES_ESERVFAIL)
                serverFailure = true;
            else if (asking->failure == ARES_EREFUSED || asking->failure == ARES_ENOTIMP)
                serverFailure = false;
            code = asking->failure;
            for (std::unique_ptr<ServerChannel>& channel : channels)
                channel.reset();
            continue;
        case TryEnd::TimeUp:
            timedOut = true;
            code = ARES_ETIMEOUT;
            continue;
        case TryEnd::Stopped:
            last = stopped();
            break;
        case TryEnd::CallerEnds:
            last = failed(ARES_ETIMEOUT);
            break;
        case TryEnd::WaitFailed:
            last = failed(ARES_ECANCELLED);
            break;
        }
        return {NameEnd::Final, last.code};
    }
    if (serverFailure)
        return {NameEnd::ServerFailure, ARES_ESERVFAIL};
    if (!replied && !timedOut)
        return {NameEnd::Unreachable, code};
    return {NameEnd::Failed, code};
}

// Asks the name servers about host and the names its search gives, as glibc's resolver asks them.
NameLookup askNameServers(const Resolver& resolver, const std::string& host, const Stops& stops)
{
    if (!isDnsHostName(host))
        return failed(ARES_EBADNAME);
    NameLookup last;
    const NameEnd end = searchAsTheResolverDoes(
        host, resolver.domains(), resolver.ndots(), resolver.options().noTldQuery, [&](const std::string& name) {
            // A name of the search too long to be asked fails as glibc's does, without a query.
            return isDnsHostName(name) ? askName(resolver, name, stops, last) : NameEnd{NameEnd::Failed, ARES_EBADNAME};
        });
    return end.kind == NameEnd::Final ? last : failed(end.code);
}

NameLookup lookUp(const std::string& host, int stopFd, steady_clock::time_point callerEnds)
{
    NameLookup lookup;
    if (numericForm(host, lookup))
        return lookup;
    int status = aresReady();
    if (status != ARES_SUCCESS)
        return failed(status);
#ifdef __ANDROID__
    // Without it the resolver knows no name server of the device's network; it is tried again at the next lookup.
    shareNameServersWithResolver();
#endif
    Resolver resolver;
    if ((status = resolver.init()) != ARES_SUCCESS)
        return failed(status);
    const Lum::Utils::GiveWaySignal giveWay;
    const Stops stops{stopFd, giveWay.fd(), callerEnds};
    lookup = failed(ARES_ENOTFOUND);
    bool failedBefore = false;
    for (const char* source = resolver.sources(); *source; ++source) {
        NameLookup got;
        if (*source == 'f')
            got = fromHostsFile(resolver.hostsFile(), host);
        else if (*source == 'b')
            got = askNameServers(resolver, host, stops);
        else
            continue;
        if (got.end == NameLookup::Found && got.addresses.size() > 1)
            sortAsTheSystemDoes(got.addresses, routesTo(got.addresses));
        // Without memory no other source is tried either.
        if (got.end != NameLookup::Failed || got.code == ARES_ENOMEM)
            return got;
        // A name the hosts file lacks tells less than the name servers' failure before it.
        if (!(failedBefore && *source == 'f' && got.code == ARES_ENOTFOUND))
            lookup = std::move(got);
        failedBefore = true;
    }
    return lookup;
}

} // namespace

#ifdef SORN_TEST_SEAMS
void setResolverForTests(const std::string& servers, const std::string& resolvConf, const std::string& hosts)
{
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_testFiles.servers = servers;
    g_testFiles.resolvConf = resolvConf.empty() ? kResolvConf : resolvConf;
    g_testFiles.hosts = hosts.empty() ? kHostsFile : hosts;
}
#endif

NameLookup lookUpIPv4(const std::string& host, int stopFd, int mostMs)
{
    const steady_clock::time_point callerEnds =
        mostMs < 0 ? steady_clock::time_point::max() : steady_clock::now() + std::chrono::milliseconds(mostMs);
    try {
        return lookUp(host, stopFd, callerEnds);
    } catch (const std::bad_alloc&) {
        return failed(ARES_ENOMEM);
    }
}

} // namespace Ports
} // namespace Lum
