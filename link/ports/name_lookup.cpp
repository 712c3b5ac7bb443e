#include "link/ports/name_lookup.h"

#include <ares.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <mutex>

#include "foundation/encodings.h"
#include "foundation/give_way.h"
#include "foundation/posix/give_way_signal.h"
#include "foundation/posix/poll_wait.h"

#ifdef __ANDROID__
#include "link/android/android_name_servers.h"
#endif

namespace Lum {
namespace Ports {

namespace {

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

std::string serversForTests()
{
    std::lock_guard<std::mutex> lock(g_serversMutex);
    return g_servers;
}
#endif

struct Outcome {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<in_addr> addresses;
};

void takeResult(void* arg, int status, int, ares_addrinfo* result)
{
    Outcome& outcome = *static_cast<Outcome*>(arg);
    // The channel's end reports a lookup that was given up already.
    if (!outcome.done) {
        outcome.done = true;
        outcome.status = status;
        for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
            if (node->ai_family == AF_INET && node->ai_addr && node->ai_addrlen >= sizeof(sockaddr_in))
                outcome.addresses.push_back(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr);
        }
    }
    if (result)
        ares_freeaddrinfo(result);
}

// Ending the channel ends its queries and closes their sockets.
struct ChannelEnd {
    ares_channel channel;
    ~ChannelEnd() { ares_destroy(channel); }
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

} // namespace

#ifdef SORN_TEST_SEAMS
void setNameServersForTests(const std::string& servers)
{
    std::lock_guard<std::mutex> lock(g_serversMutex);
    g_servers = servers;
}
#endif

NameLookup lookUpIPv4(const std::string& host, int ms, int stopFd)
{
    using std::chrono::steady_clock;
    const steady_clock::time_point deadline = steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    int status = aresReady();
    if (status != ARES_SUCCESS)
        return failed(status);
    // Declared before the channel: the channel's end may still report to it.
    Outcome outcome;
#ifdef __ANDROID__
    // Without it the resolver knows no name server of the device's network; it is tried again at the next lookup.
    shareNameServersWithResolver();
#endif
    ares_channel channel = nullptr;
    status = ares_init(&channel);
    if (status != ARES_SUCCESS)
        return failed(status);
    const ChannelEnd end{channel};
#ifdef SORN_TEST_SEAMS
    const std::string servers = serversForTests();
    if (!servers.empty() && (status = ares_set_servers_ports_csv(channel, servers.c_str())) != ARES_SUCCESS)
        return failed(status);
#endif
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // A name of the hosts file is answered here already.
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, takeResult, &outcome);

    const Lum::Utils::GiveWaySignal giveWay;
    while (!outcome.done) {
        if (Lum::Utils::giveWayAsked())
            return stopped();
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return failed(ARES_ETIMEOUT);

        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd watched[ARES_GETSOCK_MAXNUM + 2];
        nfds_t lookupSockets = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events == 0)
                break;
            watched[lookupSockets++] = {sockets[i], events, 0};
        }
        // Descriptors of -1 are not watched.
        watched[lookupSockets] = {stopFd, POLLIN, 0};
        watched[lookupSockets + 1] = {giveWay.fd(), POLLIN, 0};

        // The resolver's next time-out (its retries and its own limit), never past ours.
        timeval most{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
        timeval next{};
        const timeval* wait = ares_timeout(channel, &most, &next);
        const long long waitMs = static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_usec + 999) / 1000;
        // A signal does not end the wait: it goes on with the time left.
        const int ready = Lum::Utils::pollFor(watched, lookupSockets + 2, static_cast<int>(waitMs));
        if (ready < 0)
            return failed(ARES_ECANCELLED);
        if ((watched[lookupSockets].revents & POLLIN) || (watched[lookupSockets + 1].revents & POLLIN))
            return stopped();
        if (ready == 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (nfds_t i = 0; i < lookupSockets && !outcome.done; ++i) {
            const short got = watched[i].revents;
            if (got == 0)
                continue;
            const bool failing = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            ares_process_fd(channel, (got & POLLIN) || failing ? watched[i].fd : ARES_SOCKET_BAD,
                            (got & POLLOUT) || failing ? watched[i].fd : ARES_SOCKET_BAD);
        }
    }
    if (outcome.status != ARES_SUCCESS)
        return failed(outcome.status);
    NameLookup lookup;
    lookup.end = NameLookup::Found;
    lookup.addresses = std::move(outcome.addresses);
    return lookup;
}

} // namespace Ports
} // namespace Lum
