#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/give_way.h"
#include "foundation/platform.h"
#include "link/ports/abstract_error_handler.h"
#include "link/protocol/verk30_owed_answers.h"
#include "link/protocol/verk30_transport.h"
#include "link/protocol/verk_async_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The register link of the 3.0 protocol: every command runs as a task on the register (add, wait, result,
// acknowledge), with the recovery of lost and broken packets, the routing of what the register slips into its
// answers (scanner codes, tunnelled port data, data for the fiscal data operator) and the standing asynchronous
// task that a protocol thread keeps receiving while a consumer needs it.
class Verk30Protocol : public VerkAsyncProtocol, public Verk30Transport, public AbstractRoutine {
public:
    // Bits of the query flags read by this layer.
    enum QueryFlag : int {
        RaiseDeviceError = 0x01,
        ReceiveOnly = 0x02,
        AnswerWanted = 0x04,
        AddFlag1 = 0x08,
        NoPacketNoAnswer = 0x20,
        DoNotWait = 0x40,
    };
    // Task commands and status bytes.
    enum : unsigned char {
        CmdAdd = 0xC1,
        CmdAck = 0xC2,
        CmdReq = 0xC3,
        CmdAbort = 0xC4,
        StatusAccepted = 0xA1,
        StatusRunning = 0xA2,
        StatusResult = 0xA3,
        StatusResultKept = 0xA4,
        StatusStopped = 0xA5,
        StatusAsyncResult = 0xA7,
        StatusWait = 0xA8,
        StatusBusy = 0xB1,
        StatusNoTask = 0xB3,
        StatusInvalid = 0xB4,
    };
    static const int DefaultTimeoutMs = 5000;

    Verk30Protocol();
    ~Verk30Protocol() override;

    // The protocol's own handler, not the transport's.
    using VerkProtocol::setErrorHandler;
    // Both bases name the port: the protocol owns it and the transport writes to the same object.
    void setPort(AbstractIODevice* port) override;

    int open() override;
    int close() override;
    void init(const Settings& settings) override;
    void setTimeout(int n, int ms) override;
    void restoreTimeouts() override;
    CmdBuf query(const CmdBuf& command, int timeout, int flags) override;

    int protocol() const override { return 2; }
    void startWaitAsync() override;
    void stopWaitAsync() override;
    void stopWaitAsyncIfInactive() override;
    void startWaitAsyncIfNeeded() override;
    void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) override;
    void unsetErrorHandler() override;
    void restoreErrorHandler() override;

    // One run of the protocol thread.
    void thread_routine() override;

    // Acknowledges what is pending and arms the asynchronous task under its other task id.
    void reinitWaitAsync(bool force);
    // True while the protocol thread runs and has not been asked to stop.
    bool isWaitingAsync() override;
    // The process-wide task ids: 0 ... 220.
    static int nextTID();

protected:
    // A read of the transport is bounded by the running query's budget, and on the protocol thread it is given up
    // once the thread is to stop or the link to close.
    int callTimeLeft() const override;
    int connectTimeLeft() const override { return callTimeLeft(); }
    // A write waits for room within the running query's budget and what its phase sets: while the command has not
    // gone out, no longer than its answer would be waited for without the link taking a byte (where the port cannot
    // tell, that long from the phase's start); once the query has its outcome, a short while in all, so that what
    // follows a result never holds it.
    int writeTimeLeft() const override;
    int writeStallMs() const override;
    // The bytes of a packet that may be the answer add their line time to the running query's budget while it is
    // read; once read, the packet keeps none of it. Only a result may be the answer: under the awaited id one of
    // its own status, of the register's own one that the running read takes.
    void onPacketBegins() override;
    void onPacketEnds() override;
    void onLineBytes(int bytes) override;
    bool mayBeAnswer(bool own, const unsigned char* first, int size) const override;
    // A result under the id of an earlier packet of the running task (its add, a request for it) whose answer is the
    // next to come under that id: the register answers its packets in turn, so one that read the command late, or whose
    // answer a damaged packet hid, answers the add while a request waits behind it.
    bool takesLateAnswer(int id, const unsigned char* first, int size) const override;
    // An add or a request the register answers takes no id under which an answer to an earlier task's packet is still
    // to be read: that answer would be taken for its own. A request of the running task may share an id with the
    // task's own packets, whose answers are all the task's.
    bool mayTakeId(int id, const CmdBuf& payload) const override;
    void onPacketWritten(int id, const CmdBuf& payload) override;
    void onPacketRead(int id) override;
    bool readMayBeAbandoned() const override;
    bool readAbandoned() const override;

    // How one receive step ended.
    // Lost: the register may have taken the task but can no longer give its result, so adding it again could run
    // the command twice.
    // NeverSent: the add never left the port (a line that tells its output queue took none of it for the stall).
    enum Outcome { WaitOn, NoAnswer, Result, ResultWithTaskId, Resend, Invalid, Stopped, Lost, NeverSent };

    int sendAdd(const CmdBuf& command, unsigned char tid, int flags);
    void sendAck(int tid);
    int sendReq(unsigned char tid);
    void sendAbort(bool reinit);
    int sendAddAsync();
    void sendAckAsync();

    Outcome decodeStatus(CmdBuf& answer, int tid, int flags);
    Outcome processStopped(CmdBuf& answer, int tid, int flags);
    Outcome processBadPacket(CmdBuf& answer, int tid, int flags, int timeout);
    Outcome receiveAnswer(CmdBuf& answer, int tid, int flags, int timeout, int awaitedId);
    // One task cycle; progress keeps 0x04 while the command has not gone out and gains 0x10 with asynchronous data.
    CmdBuf doQuery(const CmdBuf& command, int& progress, int timeout, int flags);
    void processError(int commandCode, const CmdBuf& result, int flags);
    void processScannerData(const CmdBuf& data);
    void processPinPadData(const CmdBuf& data);
    void processModemData(const CmdBuf& data);
    void processWiFiData(const CmdBuf& data);
    void processOfdData(const CmdBuf& data);

private:
    // Hands asynchronous data in a result to its receiver; false for an ordinary result.
    bool routeAsyncData(CmdBuf& result, int& progress);
    void rearmQuietly(int progress);
    // After the outcome is taken (a register error in the result, a task the register stopped, with its result or
    // for good): the abort, whose failure is left to the next query's abort.
    void abortAfterResult();
    void rearmAfterResult(int progress, bool receiveOnly);
    bool asyncWaitNeeded() const;
    // Polls one channel in mode 1; false when the thread has stopped itself.
    bool pollChannel(unsigned char channel, const wchar_t* errorFormat, bool emptyAnswerSlowsDown, int& pause);
    bool stopRequested();
    // Asks the thread to stop and wakes its pause and its waits.
    void requestStop();
    // True where joining the thread could wait for ever.
    bool mustNotJoin() const;
    // The longest a query may take: what a silent register costs at the link's waits (the answer time-out, the
    // recovery's three requests, the reconnection pause and requests for the time-out once more, the last of them
    // waiting its own time). It bounds the whole call, the repeat of a command that never went out included; the
    // packet read on a serial line adds its line time while it comes.
    static int queryBudgetMs(int timeout);
    // The running query's writes end once the link has taken no byte for ms (besides its budget); -1: the budget
    // alone.
    void stallWrites(int ms);
    // What a look at the add's output the port still holds found: nothing more to watch, bytes seen leaving (or seen
    // gone after being held), bytes held within the stall, or held past it.
    enum class OutputLook { Out, Leaving, Held, Stalled };
    // Looked at only where the wait for the add's answer would end or a slice of it met no packet: an answer that
    // comes is taken whatever the output's state.
    OutputLook lookAtOutput();
    // The query has its outcome (a result, no answer, or the error it ends with): the writes after it share a short
    // window of their own, set once.
    void outcomeTaken();
    // The errors of a link that failed (its command may not have gone out): the query repeats them once while its
    // command was not sent.
    static bool isRetried(int code);
    // The query fails with code without an outcome: the output of its command the port still holds is dropped, so that
    // the register never carries out a command the call gave up on.
    void giveUp(int code, bool receiveOnly);
    void discardUnsent();
    // Raises -20 once the running query's budget is spent.
    void checkBudget();
    [[noreturn]] void failBudget();
    // Sleeps what is left of the pause since `since`, so that the register is not asked again and again at once.
    void paceFrom(unsigned long since, int pauseMs);
    // A query past its budget leaves the register holding a task nobody waits for: a fresh connection (without the
    // reconnection's pause, which would hold the call past its budget), and the next query aborts whatever task is
    // left.
    void resetAfterBudget();
    // Every packet id is still owed an answer (a call that ended with its requests unanswered): before its add, the
    // query leaves those answers behind on a connection of its own, or, on a line without connections, takes them off
    // the line until an id is free, within its budget, waiting for each answer the call's time-out. Asynchronous data
    // met on the way goes to its receiver.
    void leaveOwedAnswers(int timeout, int& progress);
    void takeOwedAnswers(int timeout, int& progress);
    // The ids a query takes before its add goes out, with or without an abort first.
    int idsBeforeAdd(bool aborts) const;
    // The port in use makes connections: what was owed on another port or connection can come no more.
    void owedOnANewConnection();
    // The line the port reaches: a line without connections has its record for the process.
    void onLineKnown(const std::wstring& line) override;
    // A reconnection in the middle of a query: the new port reports its breaks to the query as well.
    void reconnectInQuery();
    // Notes a break of the link the port shows, so that a register that forgot the task is not given it again.
    void noteLinkLoss();
    // The recovery of a task whose answer did not come, or came broken, runs in three phases.
    // Three requests at once, each given its answer's time: true with the outcome once one brings it.
    bool requestAtOnce(CmdBuf& answer, int tid, int flags, Outcome& outcome);
    // Reconnects where the pause fits the budget and the link does not still carry what the register has not taken;
    // true when it did. Staying, the recovery takes the add's late answer while the link carries the command.
    bool reconnectToRecover();
    // Requests at the pace of their answers' time for timeout; past it -1, or -20 where they had the rest of the budget
    // (no reconnection).
    Outcome requestPaced(CmdBuf& answer, int tid, int flags, int timeout, bool reconnected);
    // Of the packets the register sends on its own, the recovery takes what the wait for the answer takes (the wait
    // stays set around it, so that these alone earn their line time): another task's result is none of this call's.
    bool takeOwnInRecovery(CmdBuf& packet, CmdBuf& answer, int tid);
    // Resend (busy, no such task) of a task the register may have taken already.
    bool mayHaveTakenTask(int tid) const;
    // Whether the wait for task tid's answer takes this packet of the register's own (status, task id; size 1: the
    // status alone): one naming the task or the asynchronous task, or an asynchronous result whatever its task.
    bool takesOwnPacket(const unsigned char* payload, int size, int tid) const;

    std::atomic<int> m_currentTid{-1};
    std::atomic<int> m_lastAckTid{-1};
    AbstractThread* m_thread;
    std::atomic<int> m_asyncTid{-1};
    std::atomic<int> m_asyncReqId{-1};
    std::atomic<bool> m_abortOnNextQuery{true};
    std::atomic<bool> m_asyncArmed{false};
    std::atomic<int> m_idleTime{0};

    std::atomic<std::thread::id> m_threadId{};
    // The last stop was asked on the protocol thread itself: it takes the lock no more before it ends.
    std::atomic<bool> m_selfStopped{false};
    // Asked to stop; also read by a run made outside the thread.
    std::atomic<bool> m_stopping{false};
    // A close waits for the lock: the protocol thread's reads give way.
    std::atomic<bool> m_closing{false};
    // Set by a stop or a close: the waits of the thread's queries end (the lock, the register, a reconnection's pauses
    // and connects), so that neither waits for a register out of reach.
    Lum::Utils::GiveWayFlag m_giveWay;

    // Takes the port's break reports while a query runs, when the host's handler is not to be called.
    class LinkLossRecorder : public Lum::AbstractErrorHandler {
    public:
        explicit LinkLossRecorder(std::atomic<bool>& lost) : m_lost(lost) {}
        int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
        int onErrorOccurred(int code) override;

    private:
        std::atomic<bool>& m_lost;
    };
    // The task whose answer the running read waits for, where it takes packets of the register's own; -1: it takes
    // none.
    int m_ownPacketsOf = -1;
    // What bounds the running query's writes besides its budget; guarded by the protocol lock, and a query made inside
    // another keeps its own.
    struct Writes {
        // When the phase began: the command's writes (where the port cannot tell a stall), or the query's outcome.
        unsigned long from = 0;
        // How long the writes may go on without the link taking a byte; -1: no such bound.
        int stallMs = -1;
        // The outcome is taken: the writes share a short window from then on.
        bool outcomeTaken = false;
    };
    Writes m_writes;
    // The add's output while its answer is awaited, where the port tells how much of it has not left; guarded and kept
    // per query as the writes are.
    struct OutputWatch {
        bool on = false;
        // The writes' stall while the command goes out; -1: none.
        int stallMs = -1;
        // The bytes not left at the last look; -1: not looked at yet.
        int held = -1;
        // When the output was last seen leaving: the add's write at first.
        unsigned long movedAt = 0;
        // When a look first saw the count the last look saw.
        unsigned long heldSince = 0;
    };
    OutputWatch m_output;
    // The task id of the query's add; -1 before it.
    int m_addedTid = -1;
    // The running task, as the record of what the register owes tells the tasks apart; NoTask before its add.
    Verk30OwedAnswers::Task m_task = Verk30OwedAnswers::NoTask;
    // What the register owes this link's adds and requests: the line's record, or, where the port makes connections,
    // the connection's own, and the connection it is owed on.
    std::shared_ptr<Verk30OwedAnswers> m_owed;
    unsigned long m_owedOn = 0;
    // The id the next packet must go under, while the answers owed are taken off the line; -1: any free one.
    int m_takingOwedUnder = -1;
    // The register spoke of the running task (taken, running, result): it has it.
    bool m_taskSeen = false;
    // The link broke after the running task's add was written: whether the register took it is unknown.
    std::atomic<bool> m_linkLostSinceAdd{false};
    LinkLossRecorder m_lossRecorder{m_linkLostSinceAdd};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
