#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/cmd_buf.h"
#include "foundation/platform.h"
#include "link/usb/lib_usb_port.h"

namespace Lum {
namespace Ports {

// What the CDC and FTDI ports share: a reader thread that keeps reading the bulk IN endpoint into a receive
// buffer, and reads that take whole requests out of it.
class UsbSerialAdapter : public LibUSBPort, public AbstractRoutine, public ReadGivesWay {
public:
    struct Transfer {
        int bufferSize;
        unsigned int timeoutMs;
        // The chip's status bytes at the head of every transfer.
        int statusBytes;
    };

    ~UsbSerialAdapter() override;

    // size bytes, or 0 when the time-out passed first, the port is closed or the caller was asked to give way; the
    // CDC port also -1 when the connection is found lost while waiting.
    int read(void* data, int size) override;
    void raiseError(int code) override;
    void thread_routine() override;

    void addData(const CmdBuf& data);
    // Takes the first size bytes when that many are buffered; otherwise false and nothing changes.
    bool getData(void* out, int size);

protected:
    UsbSerialAdapter(const Transfer& transfer, bool reconnectsOnRead);

    // Stops and joins the reader before anything it uses is released.
    void stopReader();
    void startReader();
    void setReadOk(bool ok) { m_readOk = ok; }

private:
    bool hasData(int size);

    const Transfer m_transfer;
    const bool m_reconnectsOnRead;
    std::unique_ptr<AbstractCriticalSection> m_lock;
    std::unique_ptr<AbstractThread> m_thread;
    CmdBuf m_buffer;
    std::atomic<bool> m_readOk{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

} // namespace Ports
} // namespace Lum
