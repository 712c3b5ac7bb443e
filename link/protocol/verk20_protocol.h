#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/platform.h"
#include "link/protocol/secret_frame_dump.h"
#include "link/protocol/verk_async_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The register link of the maker's 2.x protocol: the ENQ/ACK dialogue with DLE-escaped frames and an XOR check
// byte, the register's error byte, and a background thread that collects what the register sends by itself
// (scanner codes, tunnelled port data) while a consumer needs it.
class Verk20Protocol : public VerkAsyncProtocol, public AbstractRoutine {
public:
    enum : unsigned char { STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, DLE = 0x10, NAK = 0x15 };
    // Bytes of a command frame and of an unescaped answer.
    static const int MaxFrameSize = 1024;
    static const int MaxAnswerSize = 1024;
    // Where the secret part of an answer starts that has none: no answer gets this far.
    static const int BeyondAnyAnswer = MaxAnswerSize + 2;

    Verk20Protocol();
    ~Verk20Protocol() override;

    // n = 1 ... 8 sets Tn (ms); other n are ignored.
    void setTimeout(int n, int ms) override;
    void restoreTimeouts() override;
    CmdBuf query(const CmdBuf& command, int timeout, int flags) override;
    void init(const Settings& settings) override;

    int protocol() const override { return 1; }
    void startWaitAsync() override;
    void stopWaitAsync() override;
    void stopWaitAsyncIfInactive() override;
    void startWaitAsyncIfNeeded() override;
    void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) override;

    void thread_routine() override;

    // Tn in ms, n = 1 ... 8; 0 for other n.
    int timeoutValue(int n) const;
    // True while the background thread runs and has not been asked to stop.
    bool isWaitingAsync() override;

    // XOR of the bytes; 0 for size <= 0.
    static unsigned char crc(const unsigned char* data, int size);
    // Each 0x03 and 0x10 preceded by 0x10; out must hold 2 * size bytes. Returns the bytes written.
    static int makeDLESeq(unsigned char* out, const void* data, int size);

    // What the running query may take, and every change to it: the link sets it, a dialogue spends it.
    class Budget {
    public:
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;

        // The longest a query may take: the command's longest way to the register the dialogue allows (NAKs and
        // frames left unanswered, each at the end of its wait, up to the counts that end a try) or answerMs, and one
        // byte's wait. A command that never got through is repeated with a budget of its own, and the frames on a
        // serial line add their line time.
        int queryMs(int timeout) const;
        // What a register that falls silent at the worst point costs when its command goes its quickest way: five
        // unanswered ENQs; or the command taken, the register's ENQ at the end of the answer time-out and no frame
        // after it; and one byte's wait.
        int answerMs(int timeout) const;
        // Milliseconds left.
        int left() const;
        // The bytes of frames earn their line time, in runs (see VerkAsyncProtocol).
        void beginLineRun();
        void keepLineRun();
        void earnLineTime(long long bytes);
        // The register has the command: the rest of the call gets what an answer has left after the command's quickest
        // way to the register, and no less than stillToCome.
        void commandTaken(int timeout, long long stillToCome);
        // The command never got through: its repeat gets a budget of its own after the reconnection's pause.
        void restartForRepeat(int timeout);
        // It ran out: logged, and marked for the query, which gives the line a fresh connection.
        void spend();
        bool spent() const;

    private:
        friend class Verk20Protocol;
        explicit Budget(Verk20Protocol& link) : m_link(link) {}

        Verk20Protocol& m_link;
    };

    // Where the secret part of an answer starts that the register was still to send when its command ended: the
    // bytes may come in any later dialogue, so every byte read is hidden until a whole answer frame has come.
    class OwedSecret {
    public:
        // -1 when none is owed.
        int from() const { return m_from; }
        // The register has a command whose answer's secret part starts at secretFrom (BeyondAnyAnswer: it has none).
        void owe(int secretFrom);
        // A whole answer frame came.
        void settle() { m_from = -1; }

    private:
        int m_from = -1;
    };

protected:
    // Takes the process's mark of the line whether an answer is owed there (see m_answerLeft).
    void onLineKnown(const std::wstring& line) override;
    // One dialogue; delivery stays 1 while the register has not accepted the command frame.
    CmdBuf doQuery(const CmdBuf& command, int& delivery, int timeout, int flags);
    // Records the answer's error byte as the last device error and, with flags bit 0, raises its driver code.
    void processError(int commandCode, const CmdBuf& answer, int flags);
    void processScannerData(const CmdBuf& data);
    void processPinPadData(const CmdBuf& data);
    void processModemData(const CmdBuf& data);
    void processWiFiData(const CmdBuf& data);

private:
    // The command frame; raises -6 when it would not fit MaxFrameSize.
    std::vector<unsigned char> buildFrame(const CmdBuf& command) const;
    // The span [first, second) of the frame that holds the access password and a mode password.
    std::pair<int, int> secretSpan(const CmdBuf& command) const;
    // The span [first, second) of the frame that holds the field a ScopedSecretFields of this thread marks secret.
    std::pair<int, int> secretFieldSpan(const CmdBuf& command) const;
    // What no dump of the frame shows: the passwords, a secret field and, with any of them, the check byte.
    WireSpans hiddenSpans(const CmdBuf& command, const std::vector<unsigned char>& frame) const;
    // Answer bytes from secretFrom on never show in the log.
    CmdBuf routeAnswer(int commandCode, const CmdBuf& answer, int flags, int secretFrom);
    // Polls one tunnelled channel in mode 1 (0xE2 [channel]); adjusts the pause of the thread's run.
    // A negative shortAnswerPause leaves the pause as it is after an answer without data.
    void pollChannel(unsigned char channel, const wchar_t* errorFormat, int shortAnswerPause, int& pause);
    bool stopRequested();
    // True on the background thread and on a thread inside a query (holding the lock the thread may wait for).
    bool mustNotJoin() const;
    // A query past its budget leaves the register's line in a state nobody knows: a fresh connection, without the
    // reconnection's pause.
    void resetAfterBudget();

    int m_t[8];
    AbstractThread* m_thread;
    Budget m_budget{*this};
    OwedSecret m_owedSecret;
    // The register may still announce an answer no call took off the line: a call ended while the register had, or may
    // have had, its command and no answer frame was taken, or the register never sent its EOT after the last answer
    // frame the link acknowledged. Shared by the links of the process on the same line; a line the process has not
    // used yet may owe anything. Until the port tells its line, the mark of the line it told last, or the link's own
    // before any.
    std::shared_ptr<std::atomic<bool>> m_answerLeft = std::make_shared<std::atomic<bool>>(true);
    // A query has run: the mark in use tells something of the register.
    bool m_queried = false;

    std::atomic<std::thread::id> m_threadId{};
    // Wakes the pause between the thread's runs when it is asked to stop.
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
