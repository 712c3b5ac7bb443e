/*
 * Forwards each port operation to a concrete USB port that open() builds: the host application's
 * if there is one, otherwise an FTDI or CDC port over the USB library. The settings and the error
 * handler are kept here, because the port they are meant for does not exist until open(). Until
 * then reads and writes answer -1, while close() and setTimeouts() do nothing and answer 0.
 */
#include "link/usb/verk_usb_port.h"

#include "foundation/error.h"
#include "link/usb/usb_cdc_port.h"
#include "link/usb/usb_device_lookup.h"
#include "link/usb/usb_ftdi_port.h"
#include "link/usb/usb_host.h"
#include "link/usb/usb_vendor_ids.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const unsigned char ToEndpoint = 0x02;
const unsigned char ClearFeature = 0x01;
const unsigned short EndpointHalt = 0;
const unsigned int ControlTimeoutMs = 1000;

} // namespace

VerkUsbPort::VerkUsbPort() = default;

VerkUsbPort::~VerkUsbPort() = default;

int VerkUsbPort::init(const Settings& settings)
{
    // settings() hands out a reference to this same member, so a caller may pass it straight back.
    if (&settings != &m_settings)
        m_settings = settings;
    return 0;
}

int VerkUsbPort::open()
{
    bool useLibrary = true;
    try {
        // Emptied first because reset(new port) would build the new port while the old one still
        // held the device.
        m_port.reset();
        m_port.reset(Lum::Ports::createHostUsbPort());
        if (m_port) {
            useLibrary = false;
            // The default goes into the kept settings, so it also shows in settings() and in later
            // opens.
            if (!m_settings.exists(L"Interface"))
                m_settings.set(L"Interface", 1);
            m_port->setErrorHandler(m_errorHandler);
            m_port->init(m_settings);
            // This raise lands in the handler below, which rethrows -3, so a host port that fails
            // to open ends the call without trying the library.
            if (m_port->open() < 0)
                Lum::raiseError(-3);
        }
    } catch (const Lum::Exception& e) {
        // The host's port says -3 for every failure of its own; only another failure lets the library try.
        if (e.code() == -3)
            throw;
        useLibrary = true;
    }
    if (useLibrary)
        openLibraryPort();

    // Clears a stall left on either bulk endpoint; the index field carries the endpoint address.
    // The results are ignored, so a device that refuses the request still counts as open.
    m_port->controlTransfer(ToEndpoint, ClearFeature, EndpointHalt, m_port->epIn(), nullptr, 0, ControlTimeoutMs);
    m_port->controlTransfer(ToEndpoint, ClearFeature, EndpointHalt, m_port->epOut(), nullptr, 0, ControlTimeoutMs);
    return 0;
}

void VerkUsbPort::openLibraryPort()
{
    int vid = 0;
    int pid = 0;
    Lum::Utils::getPidAndVid(m_settings, vid, pid);
    // The device is released before another port claims it.
    m_port.reset();
    // Vendor 0x0403 gets the FTDI port; every other id, 0x2912 included, is treated as CDC.
    if (vid == Lum::Utils::UsbVendorFtdi) {
        m_port.reset(new Lum::Ports::UsbFtdiPort());
    } else {
        m_port.reset(new Lum::Ports::UsbCdcPort());
        if (!m_settings.exists(L"Interface"))
            m_settings.set(L"Interface", 1);
    }
    m_port->setErrorHandler(m_errorHandler);
    m_port->init(m_settings);
    if (m_port->open() < 0)
        Lum::raiseError(-3);
}

int VerkUsbPort::read(void* buffer, int size)
{
    return m_port ? m_port->read(buffer, size) : -1;
}

int VerkUsbPort::write(const void* data, int size)
{
    return m_port ? m_port->write(data, size) : -1;
}

bool VerkUsbPort::readGivesWay() const
{
    // UsbPort does not itself derive from ReadGivesWay, so the made port is asked at run time. A
    // missing port or one without that interface answers false.
    const ReadGivesWay* port = dynamic_cast<const ReadGivesWay*>(m_port.get());
    return port && port->readGivesWay();
}

int VerkUsbPort::close()
{
    return m_port ? m_port->close() : 0;
}

bool VerkUsbPort::enabled() const
{
    return m_port && m_port->enabled();
}

int VerkUsbPort::clsid() const
{
    return PortClsid::Usb;
}

int VerkUsbPort::setTimeouts(int total, int interByte, int reserved)
{
    return m_port ? m_port->setTimeouts(total, interByte, reserved) : 0;
}

// The protocol hands its handler over before open makes the port, so the handler is kept for every port made.
void VerkUsbPort::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    m_errorHandler = handler;
    if (m_port)
        m_port->setErrorHandler(handler);
}

bool VerkUsbPort::isConnectionLost()
{
    return m_port && m_port->isConnectionLost();
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
