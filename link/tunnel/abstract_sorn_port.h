#pragma once

// A byte channel to a device that the register carries on its own link (pin pad, modem, Wi-Fi). Host programs get
// it as an untyped pointer, so the order of the virtual operations is part of the contract.
class AbstractSornPort {
public:
    virtual ~AbstractSornPort() = default;

    // "name:value;name:value" pairs; returns 0.
    virtual int setSettings(const wchar_t* text) = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    // Bytes written, or -1 when the register did not drain its buffer between two groups of blocks.
    virtual int write(const void* data, int size) = 0;
    // Bytes read; never waits.
    virtual int read(void* buffer, int size) = 0;
    virtual void purge() = 0;
    // True when the register's output buffer for the channel is empty.
    virtual bool waitForWrited() = 0;
    virtual bool isConnectionLost() = 0;
};
