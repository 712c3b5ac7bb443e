#pragma once

#include <atomic>

#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// What the 2.x and 3.0 links share: the modes of the scanner and the tunnelled channels, the receivers of what the
// register sends by itself, and the last register error.
class VerkAsyncProtocol : public VerkProtocol {
public:
    void setScannerMode(ScannerMode mode) override;
    void setPinPadMode(PinPadMode mode) override;
    void setModemMode(ModemMode mode) override;
    void setWiFiMode(WiFiMode mode) override;
    ModemMode modemMode() const override;
    PinPadMode pinPadMode() const override;
    WiFiMode wifiMode() const override;
    void setPinPadDevice(VerkSornPort* port) override;
    void setModemDevice(VerkSornPort* port) override;
    void setWiFiDevice(VerkSornPort* port) override;
    void setOfdProxy(IVerkOfdProxy* proxy) override;
    void setScannerEventHandler(Lum::AbstractScannerEventHandler* handler) override;
    int lastError() const override;
    int lastDeviceError() const override;
    void raiseConnectionLostIfNeeded() override;
    // Also records the code as the last device error.
    int errorVerkToSorn(int deviceCode) const override;

    // True while the link's background thread runs and has not been asked to stop.
    virtual bool isWaitingAsync() = 0;

protected:
    bool isOpenChannel(VerkSornPort* port) const;
    bool isAsyncChannel(VerkSornPort* port, int mode) const;
    bool isPolledChannel(VerkSornPort* port, int mode) const;

    std::atomic<ScannerMode> m_scannerMode{0};
    std::atomic<PinPadMode> m_pinPadMode{0};
    std::atomic<ModemMode> m_modemMode{0};
    std::atomic<WiFiMode> m_wifiMode{0};
    std::atomic<Lum::AbstractScannerEventHandler*> m_scannerHandler{nullptr};
    std::atomic<VerkSornPort*> m_pinPadPort{nullptr};
    std::atomic<VerkSornPort*> m_modemPort{nullptr};
    std::atomic<VerkSornPort*> m_wifiPort{nullptr};
    std::atomic<IVerkOfdProxy*> m_ofdProxy{nullptr};
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
