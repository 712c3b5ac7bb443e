#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/cmd_buf.h"
#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"

// A TCP client. A reader thread fills the receive queue while the connection is up, so a broken link is seen and
// reported even between two reads.
class PortTcpIp : public AbstractIODevice, public AbstractRoutine {
public:
    PortTcpIp();
    ~PortTcpIp() override;
    PortTcpIp(const PortTcpIp&) = delete;
    PortTcpIp& operator=(const PortTcpIp&) = delete;

    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int setTimeouts(int timeout, int interByte, int reserved) override;
    void setErrorHandler(Lum::AbstractErrorHandler* handler) override;
    bool isConnectionLost() override;
    int write(const void* data, int size) override;
    // Drop and make the connection without touching the open flag.
    virtual int disconnect();
    virtual int connect();
    virtual bool hasData();
    void thread_routine() override;

private:
    int internalOpen();
    int internalClose();
    bool internalEnabled() const;
    bool reconnect();
    void raiseError(int code);
    CmdBuf getData(int max);
    void addData(const CmdBuf& data);
    void clearData();
    // Waits until the reader queued something or ms passed.
    void waitForData(int ms);

    std::wstring m_host = L"127.0.0.1";
    int m_port = 9100;
    int m_socket = -1;
    bool m_open = false;
    int m_readTimeout = 0;
    int m_retryCount = 1;
    int m_reconnectTo = -1;
    unsigned long m_lastActivity = 0;
    CmdBuf m_queue;
    std::unique_ptr<AbstractThread> m_thread;
    std::unique_ptr<AbstractCriticalSection> m_queueLock;
    std::atomic<Lum::AbstractErrorHandler*> m_handler{nullptr};
    std::atomic<bool> m_connectionLost{false};
    // Set while the port itself takes the connection down, so the reader does not report that as a break.
    std::atomic<bool> m_closing{false};
    std::mutex m_dataMutex;
    std::condition_variable m_dataArrived;
};

int tcpip_write(int socket, const void* data, int size);
int tcpip_read(int socket, void* buffer, int size);
int tcpip_close(int socket);
int tcpip_error();
