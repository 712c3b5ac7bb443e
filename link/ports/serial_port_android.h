#pragma once

#include <string>

#include "link/ports/serial_port.h"

// The serial port over a terminal device of the platform ("/dev/" and the device name).
class SerialPortAndroid : public SerialPort, public ReadGivesWay {
public:
    SerialPortAndroid() = default;
    ~SerialPortAndroid() override;
    SerialPortAndroid(const SerialPortAndroid&) = delete;
    SerialPortAndroid& operator=(const SerialPortAndroid&) = delete;

    int read(void* buffer, int size) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    int purgeIn(bool flag) override;
    int purgeOut(bool flag) override;
    int setParity(int parity) override;
    int setWaitTimeout() override;
    int readSettings(const Settings& settings) override;
    int write(const void* data, int size) override;

    // Empty when the settings name no usable device.
    const std::string& devicePath() const { return m_path; }

private:
    void generatePortName(const std::wstring& port, const std::wstring& suffix);
    std::wstring widePath() const;
    void applyAll();
    int applyOptions();
    int applyParity();
    // How long a write of that many bytes may wait for room, in milliseconds.
    unsigned long writeTime(int size) const;

    int m_fd = -1;
    std::string m_path;
    // The last write ended before all its bytes were taken: the line holds output it cannot send.
    bool m_outputStalled = false;
};

#ifdef SORN_TEST_SEAMS
#include <functional>

// The link tests' build only: runs in open between the check of the device and its opening (empty: nothing runs).
void setSerialLineAfterCheckHook(std::function<void()> hook);
#endif
