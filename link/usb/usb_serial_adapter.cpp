#include "link/usb/usb_serial_adapter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/error.h"
#include "foundation/give_way.h"
#include "foundation/log.h"
#include "link/usb/usb_library.h"

namespace Lum {
namespace Ports {

UsbSerialAdapter::UsbSerialAdapter(const Transfer& transfer, bool reconnectsOnRead)
    : m_transfer(transfer), m_reconnectsOnRead(reconnectsOnRead), m_lock(AbstractCriticalSection::create()),
      m_thread(AbstractThread::create(this, true))
{
}

UsbSerialAdapter::~UsbSerialAdapter()
{
    m_thread.reset();
}

void UsbSerialAdapter::stopReader()
{
    m_thread->request_stop();
    m_thread->stop_thread();
}

void UsbSerialAdapter::startReader()
{
    m_thread->start_thread(0, -1);
}

void UsbSerialAdapter::addData(const CmdBuf& data)
{
    {
        CriticalSectionLocker locker(m_lock.get());
        m_buffer.append(data);
    }
    // Taking the mutex orders this with a read that has just found too few bytes and is about to wait.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wake.notify_all();
}

bool UsbSerialAdapter::getData(void* out, int size)
{
    CriticalSectionLocker locker(m_lock.get());
    if (m_buffer.size() < size)
        return false;
    if (size > 0) {
        std::memcpy(out, m_buffer.const_data(), static_cast<size_t>(size));
        m_buffer.remove(0, size);
    }
    return true;
}

bool UsbSerialAdapter::hasData(int size)
{
    CriticalSectionLocker locker(m_lock.get());
    return m_buffer.size() >= size;
}

void UsbSerialAdapter::raiseError(int code)
{
    LibUSBPort::raiseError(code);
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wake.notify_all();
}

int UsbSerialAdapter::read(void* data, int size)
{
    if (!handle() || !enabled())
        return 0;
    if (m_reconnectsOnRead && isConnectionLost() && !reconnect())
        Lum::raiseError(-21);

    const unsigned long start = Lum::Utils::get_tick_count();
    const int timeoutMs = timeout();
    if (timeoutMs <= 0)
        return 0;
    const unsigned long limit = static_cast<unsigned long>(timeoutMs);
    // A caller asked to give way (a relay being stopped) waits no longer: the read ends as at its time-out.
    const Lum::Utils::GiveWayWake giveWay([this] {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wake.notify_all();
    });
    while (Lum::Utils::stop_wait(start, limit)) {
        if (m_reconnectsOnRead && isConnectionLost())
            return -1;
        if (getData(data, size)) {
            write_dmp(5, L"usb read:", data, size, -1);
            return size;
        }
        if (Lum::Utils::giveWayAsked())
            return 0;
        const unsigned long elapsed = (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
        const int remaining = elapsed < limit ? static_cast<int>(limit - elapsed) : 0;
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        Lum::Utils::clock().waitFor(m_wake, lock, std::max(1, remaining), [this, size] {
            return hasData(size) || (m_reconnectsOnRead && isConnectionLost()) || Lum::Utils::giveWayAsked();
        });
    }
    return 0;
}

void UsbSerialAdapter::thread_routine()
{
    std::vector<unsigned char> block(static_cast<size_t>(m_transfer.bufferSize), 0);
    int transferred = 0;
    const int result =
        lib()->bulkTransfer(handle(), epIn(), block.data(), m_transfer.bufferSize, &transferred, m_transfer.timeoutMs);
    if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT)
        m_readOk = true;

    transferred = std::min(transferred, m_transfer.bufferSize);
    if (transferred > 0) {
        if (transferred > m_transfer.statusBytes)
            addData(CmdBuf(block.data() + m_transfer.statusBytes, transferred - m_transfer.statusBytes));
        return;
    }
    // A transfer that succeeds empty is a zero-length packet, which a CDC device sends after data that filled the
    // last packet: no data, the link is fine. Before the first good transfer a failure may be the device still
    // settling; after it, the link is gone.
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_TIMEOUT && m_readOk) {
        log()->write_log(3, L"usb read error = %d", result);
        m_thread->request_stop();
        raiseError(-21);
    }
}

} // namespace Ports
} // namespace Lum
