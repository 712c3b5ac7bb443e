#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "link/ports/abstract_io_device.h"

namespace SornFuzz {

class FuzzClock;

// A port with a register of the fuzzer's making behind it. What the link writes is kept; whenever the link writes, or
// reads with nothing queued, the harness may queue the register's next bytes. A read that finds nothing moves the
// clock by the read's time-out and gives 0, as a real port does when the time-out runs out.
class FuzzPort : public AbstractIODevice {
public:
    // Called with the port after every write and before a read that finds the queue empty.
    using Feed = std::function<void(FuzzPort&)>;

    FuzzPort(FuzzClock& clock, Feed feed) : m_clock(clock), m_feed(std::move(feed)) {}

    int read(void* buffer, int size) override;
    int write(const void* data, int size) override;
    int init(const Settings&) override { return 0; }
    int open() override
    {
        m_open = true;
        return 0;
    }
    int close() override
    {
        m_open = false;
        return 0;
    }
    bool enabled() const override { return m_open; }
    int clsid() const override { return PortClsid::TcpIp; }
    int setTimeouts(int timeout, int interByte, int reserved) override;
    int purgeIn(bool flag) override;

    void queue(const std::vector<unsigned char>& bytes) { m_in.insert(m_in.end(), bytes.begin(), bytes.end()); }
    // Everything the link wrote, in order, and the last write alone.
    const std::vector<unsigned char>& written() const { return m_written; }
    const std::vector<unsigned char>& lastWrite() const { return m_lastWrite; }

private:
    FuzzClock& m_clock;
    Feed m_feed;
    std::deque<unsigned char> m_in;
    std::vector<unsigned char> m_written;
    std::vector<unsigned char> m_lastWrite;
    int m_timeout = 1000;
    bool m_open = false;
};

} // namespace SornFuzz
