/*
 * Gives a tunnelled channel its send path, receive queue and settings, leaving the connection
 * itself to the concrete ports. Outgoing bytes are split by the driver, gathered into groups and
 * sent one group at a time, with a wait for the device between groups. Incoming bytes arrive
 * through addData and leave through read in the same order, both under one lock because they may
 * run on different threads. A purge empties the queue and makes the next write open a new
 * transmission.
 */
#include "link/tunnel/verk_sorn_port.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/cmd_buf.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int ErrorPreviousOperationPending = -3926;
const int RetryPauseMs = 500;
// The register driver already waits out a busy register for long; past this a group is not resent again.
const unsigned long BusyResendLimitMs = 30UL * 60UL * 1000UL;
const unsigned long DrainTimeoutMs = 30000;
const int MaxDrainPollFailures = 5;

} // namespace

VerkSornPort::VerkSornPort(AbstractSornChannelDriver* driver)
    : m_lock(AbstractCriticalSection::create()), m_driver(driver)
{
}

VerkSornPort::~VerkSornPort() = default;

// Turns text such as "IPPort:80;Name:5" into name and value pairs. The old settings are cleared
// first, so null text leaves none, and a part giving fewer than two pieces is skipped.
int VerkSornPort::setSettings(const wchar_t* text)
{
    const std::wstring all = text ? text : L"";
    ::log()->write_log(2, L"Настройки для внешнего порта: %ls", all.c_str());
    m_settings.clear();
    std::vector<std::wstring> parts;
    Lum::Utils::String::split(all, parts, L";", false);
    for (const std::wstring& part : parts) {
        std::vector<std::wstring> pieces;
        Lum::Utils::String::split(part, pieces, L":", false);
        if (pieces.size() >= 2) {
            m_settings.set(pieces[0], pieces[1]);
        }
    }
    return 0;
}

int VerkSornPort::write(const void* data, int size)
{
    if (!data || size < 1) {
        return 0;
    }
    const int limit = maxBlockSize();
    std::vector<CmdBuf> blocks;
    m_driver->splitData(CmdBuf(data, size), blocks);
    if (blocks.empty()) {
        return 0;
    }

    std::size_t next = 0;
    while (next < blocks.size()) {
        // With a limit of 250 and blocks of 100, 100 and 100 bytes, the first two form a group of
        // 200; the third would make 300 and starts the next group.
        std::size_t count = 0;
        int total = 0;
        // A block longer than the limit on its own still goes out, as a group of one.
        while (next + count < blocks.size() && (count == 0 || total + blocks[next + count].size() <= limit)) {
            total += blocks[next + count].size();
            ++count;
        }
        const unsigned long groupStart = Lum::Utils::get_tick_count();
        for (;;) {
            try {
                writeBlock(blocks, next, count);
                break;
            } catch (const Lum::Exception& e) {
                // Only the pending-operation error is retried, from the group's first block;
                // another error, or the end of the time limit, reaches the caller and makes the
                // next write open a new transmission.
                if (e.code() != ErrorPreviousOperationPending ||
                    !Lum::Utils::stop_wait(groupStart, BusyResendLimitMs)) {
                    m_firstBlock = true;
                    throw;
                }
                Lum::Utils::sleep_msec(RetryPauseMs);
            }
        }
        next += count;
        // No wait follows the last group, and -1 can come after earlier groups were sent.
        if (next < blocks.size() && !waitForWrited()) {
            return -1;
        }
    }
    return size;
}

void VerkSornPort::writeBlock(const std::vector<CmdBuf>& blocks, std::size_t first, std::size_t count)
{
    for (std::size_t i = first; i < first + count; ++i) {
        // 1 marks the opening block and 2 the group's last: an opening group of three goes out as
        // 1, 0, 2 and a lone opening block as 3.
        int blockType = (i + 1 == first + count) ? 2 : 0;
        if (m_firstBlock) {
            blockType |= 1;
        }
        m_driver->writeToSornPort(port(), blocks[i].const_data(), blocks[i].size(), blockType, true);
        // Cleared only once the register took the opening block, so a refused one opens the transmission again.
        if (blockType & 1) {
            m_firstBlock = false;
        }
    }
}

int VerkSornPort::read(void* buffer, int size)
{
    if (!buffer || size < 1) {
        return 0;
    }
    CriticalSectionLocker locker(m_lock.get());
    // Takes what is there, up to size, and returns 0 at once for an empty queue.
    const int count = std::min(size, static_cast<int>(m_queue.size()));
    if (count > 0) {
        std::memcpy(buffer, m_queue.data(), static_cast<std::size_t>(count));
        m_queue.erase(m_queue.begin(), m_queue.begin() + count);
    }
    return count;
}

void VerkSornPort::purge()
{
    CriticalSectionLocker locker(m_lock.get());
    m_queue.clear();
    m_firstBlock = true;
}

bool VerkSornPort::isConnectionLost()
{
    return m_driver->isConnectionLost();
}

void VerkSornPort::setState(State state)
{
    m_state = state;
}

VerkSornPort::State VerkSornPort::state() const
{
    return m_state;
}

void VerkSornPort::addData(const unsigned char* data, int size)
{
    if (!data || size < 1) {
        return;
    }
    CriticalSectionLocker locker(m_lock.get());
    m_queue.insert(m_queue.end(), data, data + size);
}

// Gives up after 30 s or after five driver exceptions in all; a good answer in between does not
// reset that count.
bool VerkSornPort::waitForEmptyOutput(const wchar_t* format)
{
    const unsigned long start = Lum::Utils::get_tick_count();
    int failures = 0;
    while (Lum::Utils::stop_wait(start, DrainTimeoutMs) && failures < MaxDrainPollFailures) {
        try {
            const CmdBuf answer = m_driver->portStatus(port(), 4);
            if (answer.size() < 6) {
                continue;
            }
            // Low byte first: 0x2C and 0x01 give 0x012C, 300 bytes still waiting.
            const int waiting = answer[2] | (answer[3] << 8);
            ::log()->write_log(3, format, waiting);
            if (waiting == 0) {
                return true;
            }
        } catch (const Lum::Exception&) {
            ++failures;
        }
    }
    return false;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
