/*
 * Sends bytes to a port of the register through the driver object's public members. init picks the
 * port, open enables the device, and write passes the data as hexadecimal text. Failures are
 * reported with the code read back from the driver object.
 */
#include "facade/display_port.h"

#include <string>

#include "facade/isorn.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Sorn {

namespace {

int resultCode(ISorn* sorn)
{
    int code = 0;
    sorn->get_ResultCode(&code);
    return code;
}

} // namespace

DisplayPort::DisplayPort(ISorn* sorn) : m_sorn(sorn)
{
}

DisplayPort::~DisplayPort() = default;

int DisplayPort::write(const void* data, int size)
{
    if (!m_sorn)
        return -1;
    std::wstring text;
    if (data && size > 0) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        Lum::Utils::String::buffToHexString(std::vector<unsigned char>(bytes, bytes + size), text, L" ");
    }
    // Port and buffer are properties of the driver object, so both must be set before WriteData.
    m_sorn->put_SlotNumber(m_port);
    m_sorn->put_CommandBuffer(text.c_str());
    if (m_sorn->WriteData() != 0)
        return resultCode(m_sorn);
    return size > 0 ? size : 0;
}

int DisplayPort::init(const Settings& settings)
{
    // Without a usable setting the port is 0.
    m_port = settings.value(L"SornPort").toInt(0);
    return 0;
}

int DisplayPort::open()
{
    if (!m_sorn)
        return -1;
    return m_sorn->put_DeviceEnabled(1) == 0 ? 0 : resultCode(m_sorn);
}

int DisplayPort::close()
{
    // With no driver object there is nothing to switch off, so this succeeds where open returns
    // -1.
    return m_sorn ? m_sorn->put_DeviceEnabled(0) : 0;
}

bool DisplayPort::enabled() const
{
    int value = 0;
    if (m_sorn)
        m_sorn->get_DeviceEnabled(&value);
    return value != 0;
}

} // namespace Sorn
} // namespace Lum
