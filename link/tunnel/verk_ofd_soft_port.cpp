#include "link/tunnel/verk_ofd_soft_port.h"

#include <cstring>

#include "foundation/error.h"
#include "link/protocol/verk_protocol.h"
#include "link/protocol/yielding_caller.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const unsigned char OfdCommand = 0xDA;
// The query's own default time-out.
const int DefaultTimeout = -1;
// No answer wanted and no error raised for a register error code.
const int NoAnswerFlags = 0;

} // namespace

VerkOfdSoftPort::VerkOfdSoftPort(VerkProtocol* protocol)
    : m_protocol(protocol), m_lock(AbstractCriticalSection::create())
{
}

VerkOfdSoftPort::~VerkOfdSoftPort() = default;

AbstractIODevice* VerkOfdSoftPort::proxyDevice()
{
    return this;
}

int VerkOfdSoftPort::sendDataToOfd(const CmdBuf& data)
{
    CriticalSectionLocker locker(m_lock.get());
    m_buffer.append(data);
    return data.size();
}

int VerkOfdSoftPort::onDataFromOfdReceived(const CmdBuf& data)
{
    // A caller being stopped sends nothing more.
    if (!m_protocol || YieldingCaller::asked())
        return -1;
    CmdBuf command;
    command.push_back(OfdCommand);
    command.append(data);
    try {
        m_protocol->query(command, DefaultTimeout, NoAnswerFlags);
    } catch (const Lum::Exception&) {
        return -1;
    }
    // A query that gave way to a stop ends as one the register never answered: whether the bytes reached it is
    // unknown, so they do not count as sent.
    return YieldingCaller::asked() ? -1 : data.size();
}

int VerkOfdSoftPort::read(void* buffer, int size)
{
    if (!buffer || size < 1)
        return 0;
    CriticalSectionLocker locker(m_lock.get());
    if (m_buffer.size() < size)
        return 0;
    std::memcpy(buffer, m_buffer.const_data(), static_cast<size_t>(size));
    m_buffer.remove(0, size);
    return size;
}

int VerkOfdSoftPort::write(const void* data, int size)
{
    return onDataFromOfdReceived(CmdBuf(data, size > 0 ? size : 0));
}

int VerkOfdSoftPort::init(const Settings&)
{
    return 0;
}

int VerkOfdSoftPort::open()
{
    m_open = true;
    return 0;
}

int VerkOfdSoftPort::close()
{
    m_open = false;
    return 0;
}

bool VerkOfdSoftPort::enabled() const
{
    return m_open;
}

int VerkOfdSoftPort::clsid() const
{
    return PortClsid::OfdSoftPort;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
