#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "link/protocol/protocol_base.h"

namespace Lum {

class AbstractErrorHandler;
class AbstractScannerEventHandler;

namespace Sorn {

// 1: scanner data goes to the scanner handler; any other value: it does not.
using ScannerMode = int;
// Tunnelled channels: 0 off, 1 polled by the link, 2 sent by the register unasked.
using PinPadMode = int;
using ModemMode = int;
using WiFiMode = int;

namespace Verk {

class IVerkOfdProxy;
class VerkSornPort;

enum DriverType : int {
    DriverTypeVerk = 0,    // VerkDrv
    DriverTypeVerkNew = 1, // VerkDrvNew (54-FZ)
};

// The register link of both wire protocols: the device settings, the port made from setting "Port", opening,
// closing and reconnection, the asynchronous error handler and the mapping of register error codes.
class VerkProtocol : public ProtocolBase {
public:
    VerkProtocol();
    ~VerkProtocol() override;

    int open() override;
    int close() override;
    bool isEnabled() const override;
    // Copies the settings, reads the access password and makes a fresh port from setting "Port".
    void init(const Settings& settings) override;

    // 1 for the 2.x link, 2 for 3.0 (the values of setting "Protocol").
    virtual int protocol() const = 0;
    virtual void setScannerMode(ScannerMode mode) = 0;
    virtual void setPinPadMode(PinPadMode mode) = 0;
    virtual void setModemMode(ModemMode mode) = 0;
    virtual void setWiFiMode(WiFiMode mode) = 0;
    virtual ModemMode modemMode() const = 0;
    virtual PinPadMode pinPadMode() const = 0;
    virtual WiFiMode wifiMode() const = 0;
    virtual void startWaitAsync() = 0;
    virtual void stopWaitAsync() = 0;
    // Stops the background work when no consumer is left.
    virtual void stopWaitAsyncIfInactive() = 0;
    // Starts the background work when a consumer needs it.
    virtual void startWaitAsyncIfNeeded() = 0;
    virtual void setPinPadDevice(VerkSornPort* port) = 0;
    virtual void setModemDevice(VerkSornPort* port) = 0;
    virtual void setWiFiDevice(VerkSornPort* port) = 0;
    virtual void setOfdProxy(IVerkOfdProxy* proxy) = 0;
    virtual void setScannerEventHandler(Lum::AbstractScannerEventHandler* handler) = 0;
    // The driver error code of the last device error.
    virtual int lastError() const = 0;
    virtual int lastDeviceError() const = 0;
    // Cuts outgoing tunnelled data into blocks that each fit one register command after escaping.
    virtual void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) = 0;
    // Not owned; null for none.
    virtual void setErrorHandler(Lum::AbstractErrorHandler* handler);
    virtual void unsetErrorHandler();
    virtual void restoreErrorHandler();
    virtual bool isConnectionLost();
    // Reports -21 to the error handler when the port has lost its link.
    virtual void raiseConnectionLostIfNeeded() = 0;
    // The port's class id.
    virtual int portType() const;
    // The system's error code for a register error code; -199 (logged) for an unknown one.
    virtual int errorVerkToSorn(int deviceCode) const;
    // Closes the port, makes a fresh one from the stored settings, waits 5 s and opens it.
    virtual void reconnectToDevice();
    // The same without the pause: a call that ran out of time leaves a fresh connection, not a further wait.
    virtual void reopenPort();
    // How long a connect made now may take: the running call's time left; negative: no bound.
    virtual int connectTimeLeft() const { return -1; }

    void setDriverType(DriverType type);
    DriverType driverType() const { return m_driverType; }
    // True when the register's documents for the fiscal data operator travel through this link.
    bool isUseOfd() const;
    const Settings& settings() const { return m_settings; }

protected:
    // Opens the port, its connect bounded by connectTimeLeft(), and binds the line it reaches.
    void openPortInTime();
    // The line the port in use reaches; empty until known.
    const std::wstring& lineName() const { return m_lineName; }
    // The line the port reaches became known or changed: after an open, a reconnection or a reopen, or at a query's
    // start once the port can tell. Called with the protocol lock held, before anything is written on the newly opened
    // port.
    virtual void onLineKnown(const std::wstring& /*line*/) {}
    // At a query's start: binds the line once the port can tell it; nothing but a flag test once bound for the port in
    // use.
    void lookForLine();

    Settings m_settings;
    // Written through the const mapping of the derived protocols.
    mutable std::atomic<int> m_lastDeviceError{0};
    std::atomic<bool> m_enabled{false};
    DriverType m_driverType = DriverTypeVerk;
    Lum::AbstractErrorHandler* m_errorHandler = nullptr;

private:
    // Takes the line the port in use reaches, when known, and tells onLineKnown; the protocol lock is held.
    void bindLine();

    std::wstring m_lineName;
    // The port the line was last looked for on (ProtocolBase::portsSet) and its count of line changes then.
    unsigned long m_lineLookedOn = 0;
    unsigned long m_lineChangesSeen = 0;
};

// Made at the start of every query: the port has no error handler during the query, and a break it found is
// reported once afterwards, on the querying thread.
class ScoppedErrorHandlerHelper {
public:
    explicit ScoppedErrorHandlerHelper(VerkProtocol* protocol);
    virtual ~ScoppedErrorHandlerHelper();
    ScoppedErrorHandlerHelper(const ScoppedErrorHandlerHelper&) = delete;
    ScoppedErrorHandlerHelper& operator=(const ScoppedErrorHandlerHelper&) = delete;

private:
    VerkProtocol* m_protocol;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
