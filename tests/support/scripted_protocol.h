#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "link/protocol/verk_protocol.h"

namespace SornTest {

// A register link without a wire: every query is recorded with its time-out, flags and the clock's time, and answered
// from a script. Answers follow the link's rules for register errors: the error byte becomes lastDeviceError(), and
// with flag 0x1 its driver code is raised.
class ScriptedProtocol : public Lum::Sorn::Verk::VerkProtocol {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Sent {
        Bytes command;
        int timeout;
        int flags;
        unsigned long at; // Lum::Utils::get_tick_count() when it was sent
    };

    struct Reply {
        Bytes answer;
        int deviceError = 0; // register error byte of the answer
        int linkFailure = 0; // a code raised by the link itself; lastDeviceError() stays as it was

        // The answer as it is, without an error.
        static Reply with(Bytes answer);
        // 0x55, the error byte, 0x00.
        static Reply error(int deviceError);
        static Reply failure(int code);
        // The state answer of 0x45: 0x55, mode and submode, printer flags.
        static Reply state(int packed);
    };

    using Handler = std::function<Reply(const Sent&)>;

    ScriptedProtocol();
    ~ScriptedProtocol() override;

    // Rules are tried in the order they were added; the first whose prefix the command starts with answers and uses up
    // one of its times (-1: no limit). Unmatched commands get 0x55 0x00 0x00.
    void on(Bytes prefix, Reply reply, int times = -1);
    void on(Bytes prefix, Handler handler, int times = -1);
    void once(Bytes prefix, Reply reply) { on(std::move(prefix), std::move(reply), 1); }
    // The state answers of 0x45 in turn; the last one repeats.
    void states(std::vector<int> packed);

    std::vector<Sent> sent() const;
    // The commands as "45", "56 03 00 00 00 30", in order.
    std::vector<std::string> commands() const;
    // Queries and time-out changes in order: "query 45 t=-1 f=5", "setTimeout 1 500", "restoreTimeouts".
    std::vector<std::string> journal() const;
    void clear();

    int opens() const { return m_opens; }
    int closes() const { return m_closes; }
    int stopWaits() const { return m_stopWaits; }
    int inits() const { return m_inits; }
    int scannerMode() const { return m_scannerMode; }
    Lum::AbstractErrorHandler* errorHandler() const { return m_errorHandler; }
    Lum::AbstractScannerEventHandler* scannerHandler() const { return m_scannerHandler; }
    Lum::Sorn::Verk::VerkSornPort* pinPadPort() const { return m_pinPad; }
    Lum::Sorn::Verk::VerkSornPort* modemPort() const { return m_modem; }
    Lum::Sorn::Verk::VerkSornPort* wiFiPort() const { return m_wiFi; }

    CmdBuf query(const CmdBuf& command, int timeout, int flags) override;
    void setTimeout(int n, int ms) override;
    void restoreTimeouts() override;
    int open() override;
    int close() override;
    bool isEnabled() const override;
    void init(const Settings& settings) override;

    int protocol() const override { return 1; }
    void setScannerMode(Lum::Sorn::ScannerMode mode) override { m_scannerMode = mode; }
    void setPinPadMode(Lum::Sorn::PinPadMode mode) override { m_pinPadMode = mode; }
    void setModemMode(Lum::Sorn::ModemMode mode) override { m_modemMode = mode; }
    void setWiFiMode(Lum::Sorn::WiFiMode mode) override { m_wiFiMode = mode; }
    Lum::Sorn::ModemMode modemMode() const override { return m_modemMode; }
    Lum::Sorn::PinPadMode pinPadMode() const override { return m_pinPadMode; }
    Lum::Sorn::WiFiMode wifiMode() const override { return m_wiFiMode; }
    void startWaitAsync() override {}
    void stopWaitAsync() override { ++m_stopWaits; }
    void stopWaitAsyncIfInactive() override {}
    void startWaitAsyncIfNeeded() override {}
    void setPinPadDevice(Lum::Sorn::Verk::VerkSornPort* port) override { m_pinPad = port; }
    void setModemDevice(Lum::Sorn::Verk::VerkSornPort* port) override { m_modem = port; }
    void setWiFiDevice(Lum::Sorn::Verk::VerkSornPort* port) override { m_wiFi = port; }
    void setOfdProxy(Lum::Sorn::Verk::IVerkOfdProxy*) override {}
    void setScannerEventHandler(Lum::AbstractScannerEventHandler* handler) override { m_scannerHandler = handler; }
    int lastError() const override;
    int lastDeviceError() const override;
    void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) override;
    void raiseConnectionLostIfNeeded() override {}

private:
    struct Rule {
        Bytes prefix;
        Handler handler;
        int times;
    };

    Reply answer(const Sent& sent);

    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<Sent> m_sent;
    std::vector<std::string> m_journal;
    bool m_open = false;
    int m_opens = 0;
    int m_closes = 0;
    int m_stopWaits = 0;
    int m_inits = 0;
    int m_scannerMode = 0;
    int m_pinPadMode = 0;
    int m_modemMode = 0;
    int m_wiFiMode = 0;
    Lum::AbstractScannerEventHandler* m_scannerHandler = nullptr;
    Lum::Sorn::Verk::VerkSornPort* m_pinPad = nullptr;
    Lum::Sorn::Verk::VerkSornPort* m_modem = nullptr;
    Lum::Sorn::Verk::VerkSornPort* m_wiFi = nullptr;
};

} // namespace SornTest
