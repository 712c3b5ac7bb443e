#pragma once

#include "link/ports/abstract_io_device.h"

// What every serial port shares: the line parameters and time-outs taken from the device settings.
class SerialPort : public AbstractIODevice {
public:
    // 1: a new terminal-device port owned by the caller; any other platform: null.
    static SerialPort* make_instance(int platform);

    ~SerialPort() override = default;

    int read(void* buffer, int size) override = 0;
    int init(const Settings& settings) override;
    int open() override = 0;
    int close() override = 0;
    bool enabled() const override = 0;
    int clsid() const override;
    int setTimeouts(int total, int interByte, int third) override;
    virtual int setWaitTimeout() = 0;
    virtual int readSettings(const Settings& settings);
    int write(const void* data, int size) override = 0;

protected:
    int m_baudRate = 115200;
    int m_dataBits = 8;
    // 0 one stop bit, 1 or 2 two.
    int m_stopBits = 0;
    // 0 none, 1 odd, 2 even; 3 and 4 are taken and run as none.
    int m_parity = 0;
    // 1 RTS/CTS, 0 and 2 none.
    int m_flowControl = 0;
    int m_totalTimeout = 20;
    int m_interByteTimeout = 0;
    int m_thirdTimeout = 0;
};
