#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SornTest {

// A register's side of the network discovery, on loopback: it answers every datagram it receives with its scripted
// replies, each sent from a source address of its own (any 127.x.y.z works on Linux) to the sender.
class DiscoveryResponder {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Listens on bindAddress:port; port 0 picks a free one.
    explicit DiscoveryResponder(const std::string& bindAddress = "127.0.0.1", int port = 0);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // False when the socket could not be made or bound.
    bool listening() const { return m_socket >= 0; }
    int port() const { return m_port; }

    // A reply that echoes the request and adds the address (first octet first), the port (low byte first) and the
    // name bytes.
    void answerWith(const std::string& source, const std::string& address, std::uint16_t port, const Bytes& name = {});
    // A reply of exactly these bytes.
    void answerRaw(const std::string& source, const Bytes& datagram);

    // Every datagram received so far, in order.
    std::vector<Bytes> requests() const;

private:
    struct Reply {
        std::string source;
        bool echo;
        Bytes bytes;
    };

    void run();
    void answer(const Bytes& request, const void* to, unsigned toLength);

    int m_socket = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::vector<Reply> m_replies;
    std::vector<Bytes> m_requests;
    std::thread m_thread;
};

} // namespace SornTest
