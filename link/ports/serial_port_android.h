#pragma once

#include <string>

#include "link/ports/serial_port.h"

// The serial port over a terminal device of the platform ("/dev/" and the device name).
// Its line is the device opened, whatever path led to it.
class SerialPortAndroid : public SerialPort, public ReadGivesWay, public WriteProgress, public LineIdentity {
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
    void setWriteStall(int ms) override;
    void setWriteBounded(bool on) override;
    // Flushes the output queue. On a pseudo-terminal the far end keeps what its line discipline took in already (up to
    // about 4 KiB); the rest is dropped.
    void discardUnsent() override;
    // The terminal's output queue.
    int unsent() override;

    // Empty when the settings name no usable device.
    const std::string& devicePath() const { return m_path; }

private:
    void generatePortName(const std::wstring& port, const std::wstring& suffix);
    std::wstring widePath() const;
    void applyAll();
    int applyOptions();
    int applyParity();
    // How long a write of that many bytes may wait for room, in milliseconds: the time-out, and unless the write is
    // bounded by it the line time of the bytes besides.
    unsigned long writeTime(int size) const;
    // The bytes the terminal holds that have not left it; 0 where it cannot tell (a pseudo-terminal holds what its far
    // end has not read, and tells none of it).
    int outputQueued() const;

    int m_fd = -1;
    std::string m_path;
    // setWriteStall: how long a write goes on without a byte taken; negative: until its time.
    int m_writeStall = -1;
    // setWriteBounded: a write's time is its time-out alone, without the line time of its bytes.
    bool m_writeBounded = false;
    // A write ended before its bytes had gone, and the output has not been seen gone since: the line holds output it
    // cannot send.
    bool m_outputStalled = false;
};

#ifdef SORN_TEST_SEAMS
#include <functional>

// The link tests' build only: runs in open between the check of the device and its opening (empty: nothing runs).
void setSerialLineAfterCheckHook(std::function<void()> hook);
// The link tests' build only: what the ports take for their terminal's output queue, given the count the system
// reports and the bytes the port opened last has written since (empty: the system's count), so that a pseudo-terminal
// can stand for a line that holds what its far end has not taken.
void setSerialOutputQueueHook(std::function<int(int reported, long long written)> hook);
#endif
