#pragma once

#include <atomic>
#include <thread>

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
    // The protocol lock of a query, remembering which thread holds it so that no one joins the link's background
    // thread while that thread may be waiting for this very lock.
    class QueryLock {
    public:
        explicit QueryLock(VerkAsyncProtocol& protocol);
        ~QueryLock();
        QueryLock(const QueryLock&) = delete;
        QueryLock& operator=(const QueryLock&) = delete;

    private:
        VerkAsyncProtocol& m_protocol;
    };
    // The thread inside a query; none while no query runs.
    std::thread::id lockOwner() const { return m_lockOwner.load(); }

    // The register error code an answer carries, into code; false when it carries none (an answer too short to
    // carry one also clears the last device error).
    bool answerErrorCode(int commandCode, const CmdBuf& answer, int& code) const;
    // For a command that wants its answer with register errors raised (flags 0x1 and 0x4, not receive only): raises
    // -15, the last device error cleared, unless the answer is one of the command's own, two bytes or more under its
    // answer code. Nothing else tells that the register carried the command out.
    void requireOwnAnswer(int commandCode, const CmdBuf& answer, int flags) const;
    // Hands bytes the register sent for a tunnelled channel to its port; with a title they are dumped at level 2 first.
    static void feedChannel(VerkSornPort* port, const CmdBuf& data, const wchar_t* dumpTitle);
    bool isOpenChannel(VerkSornPort* port) const;
    bool isAsyncChannel(VerkSornPort* port, int mode) const;
    bool isPolledChannel(VerkSornPort* port, int mode) const;

    // The running query's wall-clock budget; guarded by the protocol lock. A query made inside another (by a
    // receiver) has its own budget, and the outer one goes on afterwards.
    class BudgetScope {
    public:
        BudgetScope(VerkAsyncProtocol& protocol, int budgetMs);
        ~BudgetScope();
        BudgetScope(const BudgetScope&) = delete;
        BudgetScope& operator=(const BudgetScope&) = delete;

    private:
        VerkAsyncProtocol& m_protocol;
        unsigned long m_start;
        int m_ms;
        bool m_spent;
        bool m_lineRun;
        unsigned long m_lineRunStart;
        long long m_lineRunBytes;
        int m_lineRunMs;
    };
    // Milliseconds left of the running query's budget.
    int budgetLeft() const;
    // The longest time these bytes take on the serial line.
    long long lineMsOf(long long bytes) const;
    // The running query starts its budget anew with this length (a command that never went out is repeated).
    void restartBudget(long long budgetMs);
    // The running query's budget ran out: logged, and marked, so that the query gives the line a fresh connection.
    void spendBudget();
    // Bytes that crossed a serial line during the running query: the line time of the bytes of the running line run
    // is added to its budget, so that a long answer at a slow line's pace gets the time the line needs, but never
    // more than the time since the run's first byte: a line whose bytes come faster than its set speed (a USB or
    // virtual serial port) earns no more than the clock spends, and a register sending a byte now and then earns
    // next to nothing. Without a run begun, the run starts with these bytes and lasts the query.
    void budgetLineBytes(long long bytes);
    // A run of bytes that may be the answer begins now; ending it takes its line time back, so that what the
    // register sends besides its answer never holds the query past its budget.
    void beginLineRun();
    void endLineRun();
    // Ends the running line run and keeps what it earned, its line time up to the time since the run began: bytes
    // whose crossing the line the query must wait for in any case (a frame the register answers only once it has it
    // whole, an answer the register repeats).
    void keepLineRun();
    // The serial line's bits a second and the bits of a byte on it with the idle time allowed after it, from the
    // settings; other ports take no line time.
    void setLine(const Settings& settings, bool serial);

    unsigned long m_budgetStart = 0;
    int m_budgetMs = 0;
    bool m_budgetSpent = false;
    bool m_lineRun = false;
    unsigned long m_lineRunStart = 0;
    long long m_lineRunBytes = 0;
    // What the running line run added to m_budgetMs.
    int m_lineRunMs = 0;
    int m_lineBaud = 0;
    int m_lineBitsPerByte = 10;

    std::atomic<ScannerMode> m_scannerMode{0};
    std::atomic<PinPadMode> m_pinPadMode{0};
    std::atomic<ModemMode> m_modemMode{0};
    std::atomic<WiFiMode> m_wifiMode{0};
    std::atomic<Lum::AbstractScannerEventHandler*> m_scannerHandler{nullptr};
    std::atomic<VerkSornPort*> m_pinPadPort{nullptr};
    std::atomic<VerkSornPort*> m_modemPort{nullptr};
    std::atomic<VerkSornPort*> m_wifiPort{nullptr};
    std::atomic<IVerkOfdProxy*> m_ofdProxy{nullptr};

private:
    // Adds to the budget the line time of the running run's bytes, up to the time since the run began.
    void creditLineRun(unsigned long now);
    // The budget with runMs of line time for the running run in place of what it has added so far, within the
    // largest budget there is.
    long long budgetWithRun(long long runMs) const;

    std::atomic<std::thread::id> m_lockOwner{};
    int m_lockDepth = 0;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
