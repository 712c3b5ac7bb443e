#pragma once

// Name servers of the test's own on loopback, for the lookup: each takes every query over UDP and TCP on one port,
// notes when it came (the system's stamp of a datagram's arrival, however late the server's thread wakes) and for
// which name, and replies after a set time as told for that name: an address, no such name, no records, a server
// failure, a refusal, a reply too short to be one, or nothing. The wire form is written here, apart from c-ares. The
// lookups ask them through the lookup's seam (a target that includes this builds link/ports/name_lookup.cpp with
// SORN_TEST_SEAMS), with a resolv.conf and a hosts file of the test's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ports/name_lookup.h"
#include "tests/support/temp_dir.h"

namespace SornTest {

class LoopbackNameServer {
public:
    // The system's arrival stamps are of the wall clock.
    using Clock = std::chrono::system_clock;
    static constexpr int Never = -1;

    enum Kind { Address, NoName, NoData, ServerFailure, Refused, TooShort, Silent };
    struct Reply {
        Kind kind;
        int afterMs;
        // The A record of an Address reply.
        const char* address;
    };
    static Reply address(const char* a, int afterMs = 0) { return {Address, afterMs, a}; }
    static Reply reply(Kind kind, int afterMs = 0) { return {kind, afterMs, nullptr}; }

    struct Query {
        Clock::time_point at;
        std::string name;
        bool overTcp;
    };

    // Every name answered with 127.0.0.1 answerAfterMs after its query; Never: no reply at all.
    explicit LoopbackNameServer(int answerAfterMs = Never)
        : LoopbackNameServer(answerAfterMs == Never ? reply(Silent) : address("127.0.0.1", answerAfterMs))
    {
    }
    // Each name of byName replied to as told, any other as otherwise; a server without datagrams takes them and
    // replies only over TCP.
    explicit LoopbackNameServer(Reply otherwise, std::map<std::string, Reply> byName = {}, bool datagrams = true)
        : m_otherwise(otherwise), m_byName(std::move(byName)), m_datagrams(datagrams)
    {
        // One port for both: a TCP port taken already tries another.
        for (int attempt = 0; attempt < 100 && m_listener == -1; ++attempt) {
            m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(0);
            bind(m_udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t length = sizeof a;
            getsockname(m_udp, reinterpret_cast<sockaddr*>(&a), &length);
            m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listener, 16) != 0) {
                ::close(m_listener);
                ::close(m_udp);
                m_listener = -1;
                continue;
            }
            m_endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        }
        const int on = 1;
        setsockopt(m_udp, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackNameServer()
    {
        m_stop = true;
        m_thread.join();
        for (const Connection& c : m_connections)
            ::close(c.fd);
        ::close(m_listener);
        ::close(m_udp);
    }
    LoopbackNameServer(const LoopbackNameServer&) = delete;
    LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

    const std::string& endpoint() const { return m_endpoint; }

    // The queries taken, in order; first waits (at most within) for atLeast of them to have been taken, since the
    // server's thread may take a query some time after it came.
    std::vector<Query> queries(std::size_t atLeast = 0,
                               std::chrono::milliseconds within = std::chrono::milliseconds(10000)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_taken.wait_for(lock, within, [&] { return m_queries.size() >= atLeast; });
        return m_queries;
    }

private:
    struct Due {
        Clock::time_point at;
        std::vector<std::uint8_t> reply;
        sockaddr_in peer;
        // The connection the reply goes out on; -1: a datagram to peer.
        int connection;
    };
    struct Connection {
        int fd;
        std::vector<std::uint8_t> bytes;
    };

    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

    void run()
    {
        std::vector<Due> due;
        while (!m_stop) {
            // By absolute times: a reply late to go out goes out at once.
            const Clock::time_point now = Clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->at > now) {
                    ++it;
                    continue;
                }
                if (it->connection == -1) {
                    sendto(m_udp, it->reply.data(), it->reply.size(), 0, reinterpret_cast<sockaddr*>(&it->peer),
                           sizeof it->peer);
                } else {
                    const std::uint8_t length[] = {static_cast<std::uint8_t>(it->reply.size() >> 8),
                                                   static_cast<std::uint8_t>(it->reply.size())};
                    iovec parts[] = {{const_cast<std::uint8_t*>(length), 2}, {it->reply.data(), it->reply.size()}};
                    msghdr message{};
                    message.msg_iov = parts;
                    message.msg_iovlen = 2;
                    sendmsg(it->connection, &message, MSG_NOSIGNAL);
                }
                it = due.erase(it);
            }
            std::vector<pollfd> watched = {{m_udp, POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const Connection& c : m_connections)
                watched.push_back({c.fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 10) <= 0)
                continue;
            if (watched[0].revents & POLLIN)
                takeDatagram(due);
            if (watched[1].revents & POLLIN) {
                const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd != -1)
                    m_connections.push_back({fd, {}});
            }
            for (size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents != 0)
                    takeStream(watched[i].fd, due);
            }
        }
    }

    void takeDatagram(std::vector<Due>& due)
    {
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
        const ssize_t got = recvmsg(m_udp, &message, 0);
        if (got < 12)
            return;
        Clock::time_point came = Clock::now();
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                timeval stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                came = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                    std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec)));
            }
        }
        const Reply r = note(query, static_cast<size_t>(got), came, false);
        if (m_datagrams && r.kind != Silent)
            due.push_back(
                {came + std::chrono::milliseconds(r.afterMs), replyTo(query, static_cast<size_t>(got), r), peer, -1});
    }

    void takeStream(int fd, std::vector<Due>& due)
    {
        auto c =
            std::find_if(m_connections.begin(), m_connections.end(), [fd](const Connection& k) { return k.fd == fd; });
        std::uint8_t bytes[512];
        const ssize_t got = recv(fd, bytes, sizeof bytes, 0);
        if (got <= 0) {
            ::close(fd);
            m_connections.erase(c);
            return;
        }
        c->bytes.insert(c->bytes.end(), bytes, bytes + got);
        while (c->bytes.size() >= 2) {
            const size_t length = (static_cast<size_t>(c->bytes[0]) << 8) | c->bytes[1];
            if (c->bytes.size() < 2 + length)
                break;
            const std::vector<std::uint8_t> query(c->bytes.begin() + 2, c->bytes.begin() + 2 + length);
            c->bytes.erase(c->bytes.begin(), c->bytes.begin() + 2 + length);
            if (query.size() < 12)
                continue;
            const Clock::time_point came = Clock::now();
            const Reply r = note(query.data(), query.size(), came, true);
            if (r.kind != Silent)
                due.push_back({came + std::chrono::milliseconds(r.afterMs), replyTo(query.data(), query.size(), r),
                               sockaddr_in{}, fd});
        }
    }

    // Notes the query and tells how to reply to it.
    Reply note(const std::uint8_t* query, size_t size, Clock::time_point came, bool overTcp)
    {
        std::string name;
        for (size_t i = 12; i < size && query[i] != 0 && i + 1 + query[i] <= size; i += query[i] + 1u)
            name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<const char*>(query + i + 1), query[i]);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queries.push_back({came, name, overTcp});
        }
        m_taken.notify_all();
        const auto it = m_byName.find(name);
        return it != m_byName.end() ? it->second : m_otherwise;
    }

    // The query's question with the reply's code and, for an address, one A record.
    static std::vector<std::uint8_t> replyTo(const std::uint8_t* query, size_t size, const Reply& r)
    {
        if (r.kind == TooShort)
            return std::vector<std::uint8_t>(query, query + 3);
        size_t end = 12;
        while (end < size && query[end] != 0)
            end += query[end] + 1u;
        end += 5; // the root's byte, type and class
        if (end > size)
            return {};
        const bool a = r.kind == Address && query[end - 4] == 0 && query[end - 3] == 1;
        std::vector<std::uint8_t> reply(query, query + end);
        reply[2] = 0x81; // an answer to a recursive query
        const std::uint8_t codes[] = {0, 3, 0, 2, 5};
        reply[3] = static_cast<std::uint8_t>(0x80 | codes[r.kind]); // recursion offered
        reply[4] = 0;
        reply[5] = 1;
        reply[6] = 0;
        reply[7] = a ? 1 : 0;
        for (int i = 8; i < 12; ++i)
            reply[i] = 0;
        if (a) {
            std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0};
            inet_pton(AF_INET, r.address, record + 12);
            reply.insert(reply.end(), record, record + sizeof record);
        }
        return reply;
    }

    const Reply m_otherwise;
    const std::map<std::string, Reply> m_byName;
    const bool m_datagrams;
    int m_udp = -1;
    int m_listener = -1;
    std::string m_endpoint;
    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_taken;
    std::vector<Query> m_queries;
    std::thread m_thread;
};

// For its lifetime the lookups ask these name servers, in this order, with this resolv.conf (its name servers
// replaced by these) and, when given, this hosts file instead of the system's.
class NameServersInUse {
public:
    explicit NameServersInUse(const std::vector<const LoopbackNameServer*>& servers,
                              const std::string& resolvConf = std::string(), const std::string& hosts = std::string())
    {
        std::string list;
        for (const LoopbackNameServer* server : servers)
            list += (list.empty() ? "" : ",") + server->endpoint();
        writeFile(m_files.file("resolv.conf"), resolvConf);
        if (!hosts.empty())
            writeFile(m_files.file("hosts"), hosts);
        Lum::Ports::setResolverForTests(list, m_files.file("resolv.conf"), hosts.empty() ? "" : m_files.file("hosts"));
    }
    ~NameServersInUse() { Lum::Ports::setResolverForTests("", "", ""); }
    NameServersInUse(const NameServersInUse&) = delete;
    NameServersInUse& operator=(const NameServersInUse&) = delete;

private:
    TempDir m_files;
};

} // namespace SornTest
