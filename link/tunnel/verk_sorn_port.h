#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/settings.h"
#include "link/tunnel/abstract_sorn_channel_driver.h"
#include "link/tunnel/abstract_sorn_port.h"

class AbstractCriticalSection;

namespace Lum {
namespace Sorn {
namespace Verk {

// A tunnelled channel: the receive queue filled by the protocol's thread, the cutting of outgoing data into 0xE1
// commands and the channel state the protocol consults before it polls or waits for the channel.
class VerkSornPort : public AbstractSornPort {
public:
    enum State : int { Opened = 0, Closed = 1 };

    explicit VerkSornPort(AbstractSornChannelDriver* driver);
    ~VerkSornPort() override;
    VerkSornPort(const VerkSornPort&) = delete;
    VerkSornPort& operator=(const VerkSornPort&) = delete;

    int setSettings(const wchar_t* text) override;
    int write(const void* data, int size) override;
    int read(void* buffer, int size) override;
    void purge() override;
    bool isConnectionLost() override;

    // Written by the register driver on the host's thread, read by the protocol's thread.
    virtual void setState(State state);
    virtual State state() const;
    // Appends bytes received from the device; called by the protocol.
    virtual void addData(const unsigned char* data, int size);
    // Bytes sent before the register is asked to drain its output buffer.
    virtual int maxBlockSize() const = 0;
    // The channel number.
    virtual int port() = 0;

protected:
    const Settings& settings() const { return m_settings; }
    AbstractSornChannelDriver* driver() const { return m_driver; }

    // Polls the register's output buffer of the channel (modem and Wi-Fi); format takes the byte count.
    bool waitForEmptyOutput(const wchar_t* format);

private:
    // Sends blocks [first, first + count) as one group.
    void writeBlock(const std::vector<CmdBuf>& blocks, std::size_t first, std::size_t count);

    std::vector<unsigned char> m_queue;
    std::unique_ptr<AbstractCriticalSection> m_lock;
    AbstractSornChannelDriver* m_driver;
    bool m_firstBlock = true;
    Settings m_settings;
    std::atomic<State> m_state{Closed};
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
