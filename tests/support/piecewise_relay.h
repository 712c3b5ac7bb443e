#pragma once

// What lies between the library and a sound register that answers in pieces: a slow network, a Bluetooth or
// USB-serial bridge, a busy print head. What the library sends goes on at once; each answer of the register (the bytes
// it sends together) reaches the library cut into pieces some time apart, answers in their order. It cuts by bytes and
// knows nothing of frames or packets.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SornTest {

struct Pieces {
    int count = 1;                    // an answer is cut into this many pieces of about equal size
    std::chrono::milliseconds gap{0}; // between two pieces of one answer
    std::size_t shortest = 2;         // answers shorter than this go on whole (a control byte of the 2.x link)
};

class PiecewiseRelay {
public:
    // A listener on 127.0.0.1 for the library; each connection it takes gets one of its own to the register's TCP port
    // (a new one replaces the current pair).
    static std::unique_ptr<PiecewiseRelay> overTcp(int registerPort, Pieces pieces);
    // A pseudo-terminal of its own whose line the library opens, relayed to the register's line ("/dev/pts/N").
    static std::unique_ptr<PiecewiseRelay> overSerialLine(const std::string& registerLine, Pieces pieces);

    ~PiecewiseRelay();
    PiecewiseRelay(const PiecewiseRelay&) = delete;
    PiecewiseRelay& operator=(const PiecewiseRelay&) = delete;

    // False when the listener or the line could not be set up.
    bool ready() const { return m_thread.joinable(); }
    int port() const { return m_port; }
    // The line for "Port" "TTY" with "TTYSuffix": "pts/N".
    std::string ptyName() const { return m_ptyName; }
    int connections() const { return m_connections; }

private:
    using Clock = std::chrono::steady_clock;
    struct Piece {
        Clock::time_point due;
        std::vector<unsigned char> bytes;
    };

    explicit PiecewiseRelay(Pieces pieces);
    void run();
    void closePair();
    void schedule(const std::vector<unsigned char>& answer);
    bool sendDue();

    const Pieces m_pieces;
    int m_registerPort = 0;
    int m_listen = -1;
    int m_port = 0;
    std::string m_ptyName;
    int m_ownLine = -1; // the slave of the relay's pseudo-terminal, held so its master never hangs up
    bool m_serial = false;
    int m_host = -1;
    int m_register = -1;
    std::deque<Piece> m_toHost;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace SornTest
