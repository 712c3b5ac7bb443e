#pragma once

#include <atomic>
#include <memory>

#include "foundation/cmd_buf.h"
#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"
#include "link/ports/verk_ofd_proxy.h"

namespace Lum {
namespace Sorn {
namespace Verk {

class VerkProtocol;

// The relay's transport through the register protocol itself: bytes for the register go out as command 0xDA, and
// the register's 0xDA data wait in a buffer until the relay reads them.
class VerkOfdSoftPort : public IVerkOfdProxy, public AbstractIODevice {
public:
    // The protocol is not owned.
    explicit VerkOfdSoftPort(VerkProtocol* protocol);
    ~VerkOfdSoftPort() override;
    VerkOfdSoftPort(const VerkOfdSoftPort&) = delete;
    VerkOfdSoftPort& operator=(const VerkOfdSoftPort&) = delete;

    int onDataFromOfdReceived(const CmdBuf& data) override;
    // Called by the protocol, on whichever thread met the data.
    int sendDataToOfd(const CmdBuf& data) override;
    AbstractIODevice* proxyDevice() override;

    // All or nothing: size bytes when that many are buffered, else 0 and nothing is taken.
    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int write(const void* data, int size) override;

private:
    VerkProtocol* m_protocol;
    std::atomic<bool> m_open{false};
    std::unique_ptr<AbstractCriticalSection> m_lock;
    CmdBuf m_buffer;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
