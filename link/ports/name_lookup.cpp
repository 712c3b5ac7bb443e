#include "link/ports/name_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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

#ifdef SORN_TEST_SEAMS
std::mutex g_serversMutex;
std::string g_servers;
std::string g_options;

bool serversForTests(std::string& servers, std::string& options)
{
    std::lock_guard<std::mutex> lock(g_serversMutex);
    servers = g_servers;
    options = g_options;
    return !servers.empty();
}
#endif

// The system resolver's options: resolv.conf's, then RES_OPTIONS', as glibc reads them.
ResolverOptions systemResolverOptions()
{
    std::ifstream file("/etc/resolv.conf");
    ResolverOptions options = resolverOptionsOf(std::string(std::istreambuf_iterator<char>(file), {}));
    if (const char* words = std::getenv("RES_OPTIONS"))
        applyResolverOptions(words, options);
    return options;
}

// Where a rotating resolver starts: as glibc, somewhere at random in the process's first lookup, then one server on
// for each lookup.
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

struct Outcome {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<in_addr> addresses;
};

// The IPv4 address an entry stands for, as glibc reads a hosts file for IPv4: a mapped address is its IPv4 one, the
// IPv6 loopback the IPv4 loopback, another IPv6 address none.
bool ipv4Of(const ares_addrinfo_node& node, in_addr& address)
{
    if (!node.ai_addr)
        return false;
    if (node.ai_family == AF_INET && node.ai_addrlen >= sizeof(sockaddr_in)) {
        address = reinterpret_cast<const sockaddr_in*>(node.ai_addr)->sin_addr;
        return true;
    }
    if (node.ai_family != AF_INET6 || node.ai_addrlen < sizeof(sockaddr_in6))
        return false;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(node.ai_addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        std::memcpy(&address, six.s6_addr + 12, sizeof(address));
        return true;
    }
    if (IN6_IS_ADDR_LOOPBACK(&six)) {
        address.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    return false;
}

void takeResult(void* arg, int status, int, ares_addrinfo* result)
{
    Outcome& outcome = *static_cast<Outcome*>(arg);
    // The channel's end reports a lookup that was given up already.
    if (!outcome.done) {
        outcome.done = true;
        outcome.status = status;
        // c-ares calls this from C: nothing may be thrown through it.
        try {
            in_addr address{};
            for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
                if (ipv4Of(*node, address))
                    outcome.addresses.push_back(address);
            }
        } catch (const std::bad_alloc&) {
            outcome.status = ARES_ENOMEM;
            outcome.addresses.clear();
        }
    }
    if (result)
        ares_freeaddrinfo(result);
}

// One ares_getaddrinfo on a channel of its own; ending the channel ends its query and closes its sockets.
struct Query {
    Outcome outcome;
    ares_channel channel = nullptr;
    // The try of the schedule it asks for; -1: the hosts file.
    int tryIndex = -1;

    Query() = default;
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query()
    {
        if (channel)
            ares_destroy(channel);
    }
};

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

// The settings of the system's resolver (or the tests'), from which each query's channel is made.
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
        int status = ares_init(&m_base);
        if (status != ARES_SUCCESS) {
            m_base = nullptr;
            return status;
        }
        bool chosen = false;
#ifdef SORN_TEST_SEAMS
        std::string servers;
        std::string words;
        if (serversForTests(servers, words)) {
            if ((status = ares_set_servers_ports_csv(m_base, servers.c_str())) != ARES_SUCCESS)
                return status;
            applyResolverOptions(words, m_schedule);
            chosen = true;
        }
#endif
        if (!chosen)
            m_schedule = systemResolverOptions();
        if ((status = ares_save_options(m_base, &m_options, &m_mask)) != ARES_SUCCESS)
            return status;
        m_saved = true;
        return ares_get_servers_ports(m_base, &m_servers);
    }

    const ResolverOptions& options() const
    {
        return m_schedule;
    }
    // The sources in the order of nsswitch.conf: 'f' the hosts file, 'b' the name servers.
    const char* sources() const
    {
        return m_options.lookups ? m_options.lookups : "fb";
    }

    int serverCount() const
    {
        int count = 0;
        for (const ares_addr_port_node* node = m_servers; node; node = node->next)
            ++count;
        return count;
    }

    // A channel that reads only the hosts file (server < 0) or asks only the server-th name server, once, for as long
    // as the lookup lasts: the tries' times are kept here, so that an answer to an earlier try still counts.
    int channel(int server, int ms, ares_channel& made) const
    {
        ares_options options = m_options;
        int mask = m_mask;
        // Set here, so that c-ares reads no resolver file again; the real one follows.
        in_addr placeholder{htonl(INADDR_LOOPBACK)};
        options.servers = &placeholder;
        options.nservers = 1;
        options.lookups = const_cast<char*>(server < 0 ? "f" : "b");
        options.timeout = ms;
        options.tries = 1;
        mask |= ARES_OPT_SERVERS | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;
        mask &= ~(ARES_OPT_TIMEOUT | ARES_OPT_ROTATE | ARES_OPT_SOCK_STATE_CB | ARES_OPT_RESOLVCONF);
        int status = ares_init_options(&made, &options, mask);
        if (status != ARES_SUCCESS) {
            made = nullptr;
            return status;
        }
        if (server < 0)
            return ARES_SUCCESS;
        const ares_addr_port_node* node = m_servers;
        for (int i = 0; i < server && node; ++i)
            node = node->next;
        if (!node)
            return ARES_ECONNREFUSED;
        ares_addr_port_node one = *node;
        one.next = nullptr;
        return ares_set_servers_ports(made, &one);
    }

private:
    ares_channel m_base = nullptr;
    ares_options m_options{};
    int m_mask = 0;
    bool m_saved = false;
    ares_addr_port_node* m_servers = nullptr;
    ResolverOptions m_schedule;
};

// A name of the hosts file, read as the system reads it for IPv4.
NameLookup fromHostsFile(const Resolver& resolver, const std::string& host)
{
    Query query;
    const int status = resolver.channel(-1, 1000, query.channel);
    if (status != ARES_SUCCESS)
        return failed(status);
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // In the file's order, as the system gives its lines.
    hints.ai_flags = ARES_AI_NOSORT;
    // The file is read within the call.
    ares_getaddrinfo(query.channel, host.c_str(), nullptr, &hints, takeResult, &query.outcome);
    if (query.outcome.done && query.outcome.status == ARES_SUCCESS && !query.outcome.addresses.empty())
        return found(std::move(query.outcome.addresses));
    if (query.outcome.done && query.outcome.status == ARES_ENOMEM)
        return failed(ARES_ENOMEM);
    return failed(ARES_ENOTFOUND);
}

// What ends a query outright: an answer, or a name server's word that the name has no address.
bool isAnswer(int status)
{
    return status == ARES_SUCCESS || status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_ENOMEM;
}

// Asks the name servers by the resolver's schedule: each try one server, the next try when its time has passed or the
// server refused; an answer to any try still asked counts, and the lookup ends with the last try's time.
NameLookup askNameServers(const Resolver& resolver, const std::string& host, int stopFd,
                          steady_clock::time_point callerEnds)
{
    if (!isDnsHostName(host))
        return failed(ARES_EBADNAME);
    const ResolverOptions& options = resolver.options();
    const std::vector<ResolverTry> tries =
        resolverSchedule(options, resolver.serverCount(), options.rotate ? nextRotation() : 0);
    // No try at all ("attempts:0") fails at once, as the system's resolver does.
    if (tries.empty())
        return failed(ARES_ETIMEOUT);
    int allMs = 0;
    for (const ResolverTry& t : tries)
        allMs += t.ms;

    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::vector<std::unique_ptr<Query>> asking;
    size_t next = 0;
    int current = -1;
    int lastFailure = ARES_ETIMEOUT;
    steady_clock::time_point tryEnds = steady_clock::now();

    const Lum::Utils::GiveWaySignal giveWay;
    for (;;) {
        if (Lum::Utils::giveWayAsked())
            return stopped();
        bool currentFailed = false;
        for (auto it = asking.begin(); it != asking.end();) {
            Outcome& outcome = (*it)->outcome;
            if (!outcome.done) {
                ++it;
                continue;
            }
            if (outcome.status == ARES_SUCCESS && !outcome.addresses.empty())
                return found(std::move(outcome.addresses));
            if (isAnswer(outcome.status))
                return failed(outcome.status == ARES_SUCCESS ? ARES_ENODATA : outcome.status);
            lastFailure = outcome.status;
            if ((*it)->tryIndex == current)
                currentFailed = true;
            it = asking.erase(it);
        }
        if (steady_clock::now() >= callerEnds)
            return failed(ARES_ETIMEOUT);
        if (currentFailed || steady_clock::now() >= tryEnds) {
            if (next == tries.size())
                return failed(currentFailed ? lastFailure : ARES_ETIMEOUT);
            std::unique_ptr<Query> query(new Query);
            query->tryIndex = current = static_cast<int>(next);
            tryEnds = steady_clock::now() + std::chrono::milliseconds(tries[next].ms);
            // c-ares itself never gives the server up before the lookup ends.
            const int status = resolver.channel(tries[next].server, allMs + 1000, query->channel);
            ++next;
            if (status != ARES_SUCCESS) {
                query->outcome.done = true;
                query->outcome.status = status;
            } else {
                ares_getaddrinfo(query->channel, host.c_str(), nullptr, &hints, takeResult, &query->outcome);
            }
            asking.push_back(std::move(query));
            continue;
        }

        std::vector<pollfd> watched;
        std::vector<ares_channel> owners;
        long long waitMs =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(tryEnds, callerEnds) - steady_clock::now()).count();
        if (waitMs < 0)
            waitMs = 0;
        for (const std::unique_ptr<Query>& query : asking) {
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(query->channel, sockets, ARES_GETSOCK_MAXNUM);
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i))
                    events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i))
                    events |= POLLOUT;
                if (events == 0)
                    break;
                watched.push_back({sockets[i], events, 0});
                owners.push_back(query->channel);
            }
            // The channel's own next time-out (a reply over TCP), never past the try's.
            timeval most{static_cast<time_t>(waitMs / 1000), static_cast<suseconds_t>((waitMs % 1000) * 1000)};
            timeval nextTimeout{};
            const timeval* wait = ares_timeout(query->channel, &most, &nextTimeout);
            waitMs = static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_usec + 999) / 1000;
        }
        const size_t lookupSockets = watched.size();
        // Descriptors of -1 are not watched.
        watched.push_back({stopFd, POLLIN, 0});
        watched.push_back({giveWay.fd(), POLLIN, 0});

        // A signal does not end the wait: it goes on with the time left.
        const int ready = Lum::Utils::pollFor(watched.data(), watched.size(), static_cast<int>(waitMs));
        if (ready < 0)
            return failed(ARES_ECANCELLED);
        if ((watched[lookupSockets].revents & POLLIN) || (watched[lookupSockets + 1].revents & POLLIN))
            return stopped();
        for (size_t i = 0; i < lookupSockets; ++i) {
            const short got = watched[i].revents;
            if (got == 0)
                continue;
            const bool failing = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            ares_process_fd(owners[i], (got & POLLIN) || failing ? watched[i].fd : ARES_SOCKET_BAD,
                            (got & POLLOUT) || failing ? watched[i].fd : ARES_SOCKET_BAD);
        }
        // Their time-outs.
        for (const std::unique_ptr<Query>& query : asking)
            ares_process_fd(query->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
}

} // namespace

#ifdef SORN_TEST_SEAMS
void setNameServersForTests(const std::string& servers, const std::string& options)
{
    std::lock_guard<std::mutex> lock(g_serversMutex);
    g_servers = servers;
    g_options = options;
}
#endif

NameLookup lookUpIPv4(const std::string& host, int stopFd, int mostMs)
{
    const steady_clock::time_point callerEnds =
        mostMs < 0 ? steady_clock::time_point::max() : steady_clock::now() + std::chrono::milliseconds(mostMs);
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
    lookup = failed(ARES_ENOTFOUND);
    bool failedBefore = false;
    for (const char* source = resolver.sources(); *source; ++source) {
        NameLookup got;
        if (*source == 'f')
            got = fromHostsFile(resolver, host);
        else if (*source == 'b')
            got = askNameServers(resolver, host, stopFd, callerEnds);
        else
            continue;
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

} // namespace Ports
} // namespace Lum
