#pragma once

#include <netinet/in.h>

#include <string>

#include "foundation/cmd_buf.h"
#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Ports {

// A connectionless port: each write is one datagram, and a datagram is handed out over as many reads as it takes.
// Datagrams are taken from the register's address and port only, which are its line.
class UDPPort : public AbstractIODevice, public ReadGivesWay, public LineIdentity {
public:
    UDPPort();
    ~UDPPort() override;
    UDPPort(const UDPPort&) = delete;
    UDPPort& operator=(const UDPPort&) = delete;

    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int setTimeouts(int timeout, int interByte, int reserved) override;
    int purgeIn(bool flag) override;
    int purgeOut(bool flag) override;
    int write(const void* data, int size) override;

private:
    // One datagram from the register, or -1 with errno set as by recv; others are dropped meanwhile.
    int receiveFromRegister(unsigned char* datagram, int size);
    // Drops the datagrams queued in the socket before the host's next transmission: an answer that came too late, or
    // one that is not the register's. The rest of a datagram being read stays.
    void drainStale();

    std::wstring m_host = L"127.0.0.1";
    int m_port = 9100;
    // Stored only: the socket is never bound, the system picks the local end.
    std::wstring m_bindAddress = L"127.0.0.1";
    int m_bindPort = 0;
    sockaddr_in m_destination{};
    int m_socket = -1;
    bool m_open = false;
    int m_timeout = 0;
    CmdBuf m_received;
};

} // namespace Ports
} // namespace Lum
