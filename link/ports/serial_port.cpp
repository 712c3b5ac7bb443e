/*
 * Holds the line settings and time-outs common to serial ports and leaves the device work to the
 * subclass through virtual calls. Settings are only stored here; they reach the line in open, so
 * init closes and reopens a port that is in use.
 */
#include "link/ports/serial_port.h"

#include "link/ports/serial_port_android.h"

SerialPort* SerialPort::make_instance(int platform)
{
    if (platform == 1)
        return new SerialPortAndroid();
    return nullptr;
}

int SerialPort::init(const Settings& settings)
{
    if (!enabled())
        return readSettings(settings);
    // Closed first, because the subclass's readSettings may name another device.
    close();
    const int result = readSettings(settings);
    if (result == 0)
        open();
    return result;
}

int SerialPort::clsid() const
{
    return PortClsid::Serial;
}

int SerialPort::setTimeouts(int total, int interByte, int third)
{
    // Unchanged values give 0 even on a closed port.
    if (total == m_totalTimeout && interByte == m_interByteTimeout && third == m_thirdTimeout)
        return 0;
    m_totalTimeout = total;
    m_interByteTimeout = interByte;
    m_thirdTimeout = third;
    // Kept while closed; open applies them.
    if (!enabled())
        return -1;
    return setWaitTimeout();
}

int SerialPort::readSettings(const Settings& settings)
{
    m_baudRate = settings.value(L"BaudRate").toInt(115200);
    m_dataBits = settings.value(L"Bits").toInt(8);
    m_parity = settings.value(L"Parity").toInt(0);
    m_stopBits = settings.value(L"StopBits").toInt(0);
    m_flowControl = settings.value(L"FlowControl").toInt(0);
    // Out-of-range values fall back to the default, not the nearest limit; 4 and 5 pass, but
    // applyAll sets 8 bits for them.
    if (m_dataBits < 4 || m_dataBits > 8)
        m_dataBits = 8;
    if (m_parity < 0 || m_parity > 4)
        m_parity = 0;
    if (m_stopBits < 0 || m_stopBits > 2)
        m_stopBits = 0;
    if (m_flowControl < 0 || m_flowControl > 2)
        m_flowControl = 0;
    return 0;
}
