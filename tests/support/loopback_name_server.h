#pragma once

// Name servers of the test's own on loopback, for the lookup's schedule: each takes every query, notes when it came
// (the system's stamp of its arrival, however late the server's thread wakes), and answers an A query with 127.0.0.1
// after a set time, or never. The wire form is written here, apart from c-ares. The lookups ask them through the
// lookup's seam (a target that includes this builds link/ports/name_lookup.cpp with SORN_TEST_SEAMS).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ports/name_lookup.h"

namespace SornTest {

class LoopbackNameServer {
public:
    // The system's arrival stamps are of the wall clock.
    using Clock = std::chrono::system_clock;
    static constexpr int Never = -1;

    // answerAfterMs: how long after a query its answer goes out; Never: no answer at all.
    explicit LoopbackNameServer(int answerAfterMs = Never)
        : m_answerAfterMs(answerAfterMs), m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackNameServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    LoopbackNameServer(const LoopbackNameServer&) = delete;
    LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

    const std::string& endpoint() const { return m_endpoint; }

    // When each query came, in order; first waits (at most ten seconds) for atLeast of them to have been taken, since
    // the server's thread may take a query some time after it came.
    std::vector<Clock::time_point> queries(std::size_t atLeast = 0) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_taken.wait_for(lock, std::chrono::seconds(10), [&] { return m_queries.size() >= atLeast; });
        return m_queries;
    }

private:
    struct Due {
        Clock::time_point at;
        std::vector<std::uint8_t> reply;
        sockaddr_in peer;
    };

    void run()
    {
        std::vector<Due> due;
        while (!m_stop) {
            // By absolute times: an answer late to go out goes out at once.
            const Clock::time_point now = Clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->at <= now) {
                    sendto(m_fd, it->reply.data(), it->reply.size(), 0, reinterpret_cast<sockaddr*>(&it->peer),
                           sizeof it->peer);
                    it = due.erase(it);
                } else {
                    ++it;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            std::uint8_t query[512];
            sockaddr_in peer{};
            iovec part{query, sizeof query};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
            msghdr message{};
            message.msg_name = &peer;
            message.msg_namelen = sizeof peer;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(m_fd, &message, 0);
            if (got < 12)
                continue;
            Clock::time_point came = Clock::now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                    timeval stamp{};
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    came = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                        std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec)));
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queries.push_back(came);
            }
            m_taken.notify_all();
            if (m_answerAfterMs != Never)
                due.push_back({came + std::chrono::milliseconds(m_answerAfterMs),
                               replyTo(query, static_cast<size_t>(got)), peer});
        }
    }

    // The query's question with one A record of 127.0.0.1 (none for another type).
    static std::vector<std::uint8_t> replyTo(const std::uint8_t* query, size_t size)
    {
        size_t end = 12;
        while (end < size && query[end] != 0)
            end += query[end] + 1u;
        end += 5; // the root's byte, type and class
        if (end > size)
            return {};
        const bool a = query[end - 4] == 0 && query[end - 3] == 1;
        std::vector<std::uint8_t> reply(query, query + end);
        reply[2] = 0x81; // an answer to a recursive query
        reply[3] = 0x80; // recursion offered, no error
        reply[4] = 0;
        reply[5] = 1;
        reply[6] = 0;
        reply[7] = a ? 1 : 0;
        for (int i = 8; i < 12; ++i)
            reply[i] = 0;
        if (a) {
            const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
            reply.insert(reply.end(), record, record + sizeof record);
        }
        return reply;
    }

    const int m_answerAfterMs;
    const int m_fd;
    std::string m_endpoint;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_taken;
    std::vector<Clock::time_point> m_queries;
    std::thread m_thread;
};

// For its lifetime the lookups ask these name servers, in this order, with the words of a resolv.conf "options" line.
class NameServersInUse {
public:
    NameServersInUse(std::initializer_list<const LoopbackNameServer*> servers, const std::string& options)
    {
        std::string list;
        for (const LoopbackNameServer* server : servers)
            list += (list.empty() ? "" : ",") + server->endpoint();
        Lum::Ports::setNameServersForTests(list, options);
    }
    ~NameServersInUse() { Lum::Ports::setNameServersForTests(""); }
    NameServersInUse(const NameServersInUse&) = delete;
    NameServersInUse& operator=(const NameServersInUse&) = delete;
};

} // namespace SornTest
