/*
 * Switches scanner input through the driver object: open sets scanner mode and then makes sure the
 * device is enabled.
 */
#include "facade/input_port.h"

#include "facade/isorn.h"

namespace Lum {
namespace Sorn {

InputPort::InputPort(ISorn* sorn) : m_sorn(sorn)
{
}

InputPort::~InputPort() = default;

int InputPort::open()
{
    if (!m_sorn)
        return -1;
    m_sorn->put_ScannerMode(1);
    // A device that is already enabled is not enabled a second time.
    if (enabled())
        return 0;
    if (m_sorn->put_DeviceEnabled(1) == 0)
        return 0;
    int code = 0;
    m_sorn->get_ResultCode(&code);
    return code;
}

int InputPort::close()
{
    // Ends scanner mode only; the device itself stays enabled.
    return m_sorn ? m_sorn->put_ScannerMode(0) : 0;
}

int InputPort::enabled() const
{
    int value = 0;
    if (m_sorn)
        m_sorn->get_DeviceEnabled(&value);
    return value;
}

} // namespace Sorn
} // namespace Lum
