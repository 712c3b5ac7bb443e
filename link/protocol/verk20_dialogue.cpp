#include "link/protocol/verk20_dialogue.h"

#include <algorithm>

#include "foundation/error.h"
#include "foundation/give_way.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/verk20_protocol.h"
#include "link/protocol/yielding_caller.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int ReadInterByteMs = 50;
const int NoInterByte = -1;
const int ReceiveOnly = 2;
const int NoAnswerCommand = 0x47;

bool sameAnswer(const CmdBuf& a, const CmdBuf& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

unsigned long elapsedSince(unsigned long start)
{
    return (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
}

void logFailure(int place)
{
    log()->write_log(3, L"failed for some reason @ %d", place);
}

[[noreturn]] void failNoAnswer(int place)
{
    logFailure(place);
    raiseError(-20);
    throw Lum::Exception(-20); // raiseError has thrown already; this only tells the compiler
}

} // namespace

Verk20Dialogue::Verk20Dialogue(Verk20Protocol& link, Verk20Protocol::Budget& budget, Verk20Protocol::OwedSecret& owed,
                               const std::vector<unsigned char>& frame, const WireSpans& hidden, int commandCode,
                               int secretFrom, int timeout, int flags, int& delivery, std::atomic<bool>& answerLeft)
    : m_link(link), m_budget(budget), m_owed(owed), m_frame(frame), m_hidden(hidden), m_commandCode(commandCode),
      m_secretFrom(secretFrom), m_owedFrom(owed.from()), m_timeout(timeout), m_receiveOnly((flags & ReceiveOnly) != 0),
      m_delivery(delivery), m_t1(link.timeoutValue(1)), m_t2(link.timeoutValue(2)), m_t3(link.timeoutValue(3)),
      m_t4(link.timeoutValue(4)), m_t6(link.timeoutValue(6)), m_t7(link.timeoutValue(7)), m_answerLeft(answerLeft),
      m_earlierAnswerMayCome(answerLeft), m_answerWait(timeout)
{
}

int Verk20Dialogue::answerSecretFrom() const
{
    return m_owedFrom < 0 ? m_secretFrom : std::min(m_secretFrom, m_owedFrom);
}

bool Verk20Dialogue::run()
{
    // However the dialogue ends, the line keeps whether the register may still hold an answer of it.
    struct NoteAnswerLeft {
        Verk20Dialogue& dialogue;
        ~NoteAnswerLeft() { dialogue.noteAnswerLeft(); }
    } note{*this};
    State state = m_receiveOnly ? AwaitEnq : Enq;
    try {
        for (;;) {
            if (state == Answered) {
                if (!m_mayBeEarlier)
                    break;
                dropAnswerThatMayBeEarlier();
                // The register may have carried the command out: it does not go again, and the call has no answer.
                raiseError(-20);
                throw Lum::Exception(-20); // raiseError has thrown already; this only tells the compiler
            }
            switch (state) {
            case Enq:
                ++m_cycle;
                m_attempt = 1;
                state = sendEnq();
                break;
            case EnqAgain:
                state = ++m_attempt <= 5 ? sendEnq() : GiveUp;
                break;
            case Frame:
            case FrameAgain:
                // Copies cut off with their connection count too: a line that breaks after every ENQ gives up as one
                // that never acknowledges the frame does.
                state = m_copies < 10 ? sendFrame() : GiveUp;
                break;
            case Eot:
                sendControl(Verk20Protocol::EOT);
                if (m_commandCode == NoAnswerCommand)
                    return false;
                state = AwaitEnq;
                break;
            case AwaitEnq:
                registerHasCommand(static_cast<long long>(m_timeout) + m_t2 + m_t6);
                m_attempt = 1;
                m_answerStart = Lum::Utils::get_tick_count();
                m_answerWait = m_timeout;
                state = awaitEnq();
                break;
            case AwaitEnqAgain:
                if (++m_attempt > 100)
                    failNoAnswer(388);
                m_answerWait = m_timeout - static_cast<int>(elapsedSince(m_answerStart));
                state = awaitEnq();
                break;
            case Announced:
                m_cycle = 0;
                state = AckEnq;
                break;
            case AckEnq:
                sendControl(Verk20Protocol::ACK);
                state = AwaitStx;
                break;
            case AwaitStx:
                m_attempt = 1;
                state = awaitStx();
                break;
            case AwaitStxAgain:
                if (++m_attempt > 100)
                    failNoAnswer(423);
                state = awaitStx();
                break;
            case CopyStart:
                // The frame's bytes, its STX first, earn their line time while it lasts. A copy before it that was no
                // answer keeps what it earned up to now.
                m_budget.keepLineRun();
                m_budget.beginLineRun();
                m_budget.earnLineTime(1);
                m_check = 0;
                m_escape = false;
                m_answer.clear();
                state = copyByte();
                break;
            case CopyByte:
                if (m_answer.size() <= Verk20Protocol::MaxAnswerSize) {
                    state = copyByte();
                    break;
                }
                // A frame too long is no answer, but may be copies the line spoilt run together, or the answer it
                // lengthened: like a copy cut short, it keeps its line run.
                state = CopyLost;
                break;
            case CheckByte:
                state = checkByte();
                break;
            case EnqRepeated:
                if (++m_cycle > 10)
                    failNoAnswer(537);
                state = AckEnq;
                break;
            case CopyLost:
                // A copy with a bad check byte, cut short or too long is the answer the register may send again: its
                // line run goes on through the wait for the next copy, which its line time, up to the clock, may pay
                // for. The count of copies bounds what a register sending bad ones gains.
                if (++m_cycle > 10)
                    failNoAnswer(543);
                state = AwaitStx;
                break;
            case CopyRepeated:
                if (++m_cycle > 10)
                    failNoAnswer(549);
                state = CopyStart;
                break;
            case GiveUp:
                endWithEot();
                logFailure(554);
                raiseError(-1);
                return false;
            default: // NothingCame
                return false;
            }
        }
    } catch (const Lum::Exception&) {
        if (!m_taken)
            throw;
        // A repeat of the answer that went wrong, a spent budget or a broken line after the ACK: the answer stands.
    }
    // Whatever came after it, the answer acknowledged first is the call's.
    m_answer = *m_taken;
    return true;
}

// The ENQ of the command and the register's reply to it (states 0 and 1).
Verk20Dialogue::State Verk20Dialogue::sendEnq()
{
    if (!sendControl(Verk20Protocol::ENQ))
        return EnqAgain;
    if (const ConnectionBound* bound = connectionBound())
        m_enqConnection = bound->connection();
    if (!readWithinBudget(m_t1))
        return EnqAgain;
    switch (m_byte) {
    case Verk20Protocol::NAK:
        pause(m_t1);
        return EnqAgain;
    case Verk20Protocol::ACK:
        return Frame;
    case Verk20Protocol::ENQ:
        log()->write_log(3, L"Conflict");
        pause(m_t7);
        return m_cycle <= 100 ? Enq : GiveUp;
    default:
        // A stray byte ends this ENQ's wait but not the count of ENQs: a register that keeps sending them, even just
        // inside each wait, gives up no later than a silent one.
        return ++m_cycle <= 100 ? EnqAgain : GiveUp;
    }
}

// The command frame and its acknowledgement (states 2 and 3).
Verk20Dialogue::State Verk20Dialogue::sendFrame()
{
    // The register replies once the frame has crossed the line, which a serial port's write does not wait for: the
    // frame's line time counts up to the time its reply took.
    m_budget.beginLineRun();
    ++m_copies;
    int sent = 0;
    {
        // The ports dump what they write; the hidden bytes must not show there either.
        const HiddenWireSpans inPortDumps(m_frame.data(), m_hidden, Verk20Protocol::DLE);
        sent = writeFrame();
    }
    // A copy that did not go out whole cannot be taken, nor answered.
    if (sent != static_cast<int>(m_frame.size())) {
        m_budget.keepLineRun();
        return connectionBound() ? frameCutOff() : FrameAgain;
    }
    m_budget.earnLineTime(static_cast<long long>(m_frame.size()));
    // A copy that went out whole may be taken with its ACK lost: from now on the command is not sent again as a new
    // one, unless the register refuses this copy and every other that went out whole.
    m_delivery = 0;
    const bool replied = readWithinBudget(m_t3);
    m_budget.keepLineRun();
    if (replied && m_byte == Verk20Protocol::NAK) {
        if (!m_copyMayBeTaken)
            m_delivery = 1;
        return FrameAgain;
    }
    if (!replied) {
        m_copyMayBeTaken = true;
        // Its connection is gone: no copy reaches the register as this one did, and after a new ENQ one would be a
        // new command to a register that may have this one.
        return replyMayCome() ? FrameAgain : GiveUp;
    }
    if (m_byte == Verk20Protocol::ACK)
        return Eot;
    if (m_byte == Verk20Protocol::ENQ) {
        if (m_earlierAnswerMayCome) {
            // The line's last call left the register with an answer it never took: this one may be that answer, the
            // copy never taken, or the call's own, its ACK lost (on a serial line, or on the serial side of a bridge
            // from TCP). Nothing tells which: it is received, so that the register is done with it, never returned,
            // and the command, which the register may have carried out, does not go again.
            registerHasCommand(static_cast<long long>(m_t2) + m_t6);
            m_mayBeEarlier = true;
            return Announced;
        }
        if (m_copyMayBeTaken) {
            // The register took an earlier copy, its ACK lost, and announces its answer: it has the command as surely
            // as after an ACK.
            registerHasCommand(static_cast<long long>(m_t2) + m_t6);
            return Announced;
        }
    }
    // Another byte may be the ACK the line spoilt; an ENQ may follow it, the register announcing the answer of the
    // copy it took: the frame goes again, and the register's ENQ in its place is the call's answer.
    m_copyMayBeTaken = true;
    return FrameAgain;
}

// The register's ENQ that announces the answer (states 5 and 6). Stray bytes do not move the deadline: a register
// that keeps sending them would hold the call for ever.
Verk20Dialogue::State Verk20Dialogue::awaitEnq()
{
    for (;;) {
        if (m_answerWait > 0 && readWithinBudget(m_answerWait))
            return m_byte == Verk20Protocol::ENQ ? Announced : AwaitEnqAgain;
        // Its connection gone, the answer to what went on it cannot come.
        if (m_wrote && !replyMayCome())
            break;
        if (!Lum::Utils::stop_wait(m_answerStart, static_cast<unsigned long>(m_timeout)))
            break;
        m_answerWait = m_timeout - static_cast<int>(elapsedSince(m_answerStart));
    }
    if (m_receiveOnly)
        return NothingCame;
    failNoAnswer(400);
}

// STX of the answer frame (states 9 and 10).
Verk20Dialogue::State Verk20Dialogue::awaitStx()
{
    if (!readWithinBudget(m_t2))
        failNoAnswer(427);
    if (m_byte == Verk20Protocol::STX)
        return CopyStart;
    return m_byte == Verk20Protocol::ENQ ? EnqRepeated : AwaitStxAgain;
}

// One byte inside the answer frame (states 11 and 12). The ports dump what they read, the secret part of an answer
// included, so it is read with dumps hidden.
Verk20Dialogue::State Verk20Dialogue::copyByte()
{
    const ScopedSecretFields::HiddenDumps hidden(m_answer.size() >= m_secretFrom);
    std::optional<ScopedSecretFields::EscapeTail> tail;
    if (m_escape)
        tail.emplace();
    if (!readFrameByte(m_t6))
        return CopyLost;
    m_check ^= m_byte;
    if (!m_escape && m_byte == Verk20Protocol::DLE) {
        m_escape = true;
        return CopyByte;
    }
    if (!m_escape && m_byte == Verk20Protocol::ETX)
        return CheckByte;
    m_answer.push_back(m_byte);
    m_escape = false;
    return CopyByte;
}

// The check byte of a copy (state 13).
Verk20Dialogue::State Verk20Dialogue::checkByte()
{
    bool read = false;
    {
        // The check byte would tell the secret bytes' sum.
        const ScopedSecretFields::HiddenDumps hidden(m_answer.size() > m_secretFrom);
        read = readFrameByte(m_t6);
    }
    if (!read)
        return CopyLost;
    if (m_byte != m_check) {
        sendControl(Verk20Protocol::NAK);
        return CopyLost;
    }
    // The reads after the ACK get the time the frame took.
    m_budget.keepLineRun();
    std::optional<CmdBuf>& taken = m_mayBeEarlier ? m_earlierTaken : m_taken;
    const bool other = taken && !sameAnswer(m_answer, *taken);
    if (other) {
        // Only a register that missed the ACK sends after it, and then the same answer: another frame is not the
        // call's. It is acknowledged all the same, so that the register is done with it and the line is free.
        const int secretFrom = answerSecretFrom();
        write_dmp_masked(2, L"frame after the acknowledged answer, not taken", m_answer.const_data(), m_answer.size(),
                         m_answer.size(), secretFrom, m_answer.size() - secretFrom);
    }
    sendControl(Verk20Protocol::ACK);
    m_answerFrameTaken = true;
    m_eotAfterAck = false;
    if (!other)
        taken = m_answer;
    if (!readAfterAck(m_t4))
        return Answered;
    if (m_byte == Verk20Protocol::EOT) {
        m_eotAfterAck = true;
        return Answered;
    }
    if (m_byte == Verk20Protocol::STX)
        return CopyRepeated;
    return readAfterAck(m_t6) ? CopyLost : Answered;
}

bool Verk20Dialogue::readWithinBudget(int ms)
{
    const int left = m_budget.left();
    if (left <= 0)
        failBudget();
    // What was written on a connection that is gone is answered on none: the port's read would wait on a new one
    // after the reconnection's pause.
    if (m_wrote && connectionMarkedGone())
        return false;
    if (readHidingOwedSecret(std::min(ms, left)) > 0)
        return true;
    // A read that a broken connection ended spent none of what is left.
    if (ms >= left && replyMayCome())
        failBudget();
    return false;
}

bool Verk20Dialogue::readFrameByte(int ms)
{
    if (!readWithinBudget(ms))
        return false;
    m_budget.earnLineTime(1);
    return true;
}

bool Verk20Dialogue::readAfterAck(int ms)
{
    const int left = m_budget.left();
    return readHidingOwedSecret(left > 0 ? std::min(ms, left) : ms) > 0;
}

int Verk20Dialogue::readPort(int ms)
{
    if (!YieldingCaller::active())
        return m_link.readByte(m_byte, ms, ReadInterByteMs);
    giveWayIfAsked();
    const ReadGivesWay* port = dynamic_cast<const ReadGivesWay*>(m_link.port());
    if (port && port->readGivesWay()) {
        const int got = m_link.readByte(m_byte, ms, ReadInterByteMs);
        if (got <= 0)
            giveWayIfAsked();
        return got;
    }
    // A port whose read no give-way ends is read in slices, so that the caller sees its flag.
    const unsigned long start = Lum::Utils::get_tick_count();
    for (bool first = true;; first = false) {
        const long long left = ms - static_cast<long long>(elapsedSince(start));
        if (!first && left <= 0)
            return 0;
        if (left <= YieldingCaller::SliceMs)
            return m_link.readByte(m_byte, static_cast<int>(left), ReadInterByteMs);
        const int got = m_link.readByte(m_byte, YieldingCaller::SliceMs, ReadInterByteMs);
        if (got != 0)
            return got;
        giveWayIfAsked();
    }
}

int Verk20Dialogue::readHidingOwedSecret(int ms)
{
    if (m_owedFrom < 0)
        return readPort(ms);
    // The second byte of an escape pair shows as none, as inside an answer frame.
    const ScopedSecretFields::HiddenDumps hidden;
    std::optional<ScopedSecretFields::EscapeTail> tail;
    if (m_owedEscape)
        tail.emplace();
    const int got = readPort(ms);
    m_owedEscape = got > 0 && !m_owedEscape && m_byte == Verk20Protocol::DLE;
    return got;
}

void Verk20Dialogue::pause(int ms)
{
    Lum::Utils::sleepUnlessAsked(std::min(ms, m_budget.left()));
    giveWayIfAsked();
}

// Only the bytes of frames earn their line time (readFrameByte): control bytes either way and stray bytes, which a
// register may send without end, earn none.
bool Verk20Dialogue::sendControl(unsigned char control)
{
    const bool sent = m_link.sendByte(control, m_t6, NoInterByte) == 1;
    m_wrote = m_wrote || sent;
    return sent;
}

bool Verk20Dialogue::replyMayCome()
{
    ConnectionBound* connection = connectionBound();
    return !connection || !connection->connectionGone();
}

bool Verk20Dialogue::connectionMarkedGone()
{
    // The port's marks cost no system call, so every byte may look at them; the system is asked only once they tell
    // of an end, and an end they miss the read finds itself, without connecting anew.
    ConnectionBound* connection = connectionBound();
    return connection && connection->connectionMarkedGone() && connection->connectionGone();
}

::ConnectionBound* Verk20Dialogue::connectionBound() const
{
    return m_link.portConnections();
}

int Verk20Dialogue::writeFrame()
{
    const int size = static_cast<int>(m_frame.size());
    ConnectionBound* bound = connectionBound();
    if (!bound)
        return m_link.sendData(m_frame.data(), size, m_t6, NoInterByte);
    // A register takes a frame only after its ACK of an ENQ on the same connection: on another one no copy is taken,
    // and none may be counted as taken.
    m_link.port()->setTimeouts(m_t6, NoInterByte, 0);
    const int sent = bound->writeOn(m_enqConnection, m_frame.data(), size);
    m_wrote = m_wrote || sent > 0;
    return sent;
}

Verk20Dialogue::State Verk20Dialogue::frameCutOff()
{
    // A register that may have an earlier copy must not get the command again after a new ENQ.
    if (m_copyMayBeTaken || m_copies >= 10)
        return GiveUp;
    return Enq;
}

void Verk20Dialogue::dropAnswerThatMayBeEarlier()
{
    const CmdBuf& answer = *m_earlierTaken;
    const int secretFrom = answerSecretFrom();
    write_dmp_masked(2, L"answer announced in place of the frame's ACK may be an earlier command's, not the call's",
                     answer.const_data(), answer.size(), answer.size(), secretFrom, answer.size() - secretFrom);
    // The register is done with whichever answer it was.
    m_owed.settle();
    m_answer.clear();
}

void Verk20Dialogue::noteAnswerLeft()
{
    if (m_receiveOnly) {
        // A frame the register sent on its own whose EOT never came it announces again, in place of a frame's ACK.
        if (m_answerFrameTaken && !m_eotAfterAck)
            m_answerLeft = true;
        return;
    }
    // The register holds one answer: once one came off the line, its EOT telling that the ACK reached the register,
    // nothing is owed, whether it was the call's own or one an earlier call left. Without the EOT it may come again.
    if (m_answerFrameTaken)
        m_answerLeft = !m_eotAfterAck;
    else if (m_delivery == 0 && m_commandCode != NoAnswerCommand)
        m_answerLeft = true;
}

void Verk20Dialogue::registerHasCommand(long long stillToCome)
{
    m_delivery = 0;
    m_owed.owe(m_secretFrom);
    // Nothing went to the register in a call that only receives.
    if (m_receiveOnly)
        return;
    m_budget.commandTaken(m_timeout, stillToCome);
}

// Past the budget the dialogue is given up whatever state it is in.
void Verk20Dialogue::failBudget()
{
    m_budget.spend();
    endWithEot();
    raiseError(-20);
    throw Lum::Exception(-20); // raiseError has thrown already; this only tells the compiler
}

// A caller that gives way (the relay being stopped) ends the dialogue at its next wait, as a spent budget does.
void Verk20Dialogue::giveWayIfAsked()
{
    if (!YieldingCaller::asked())
        return;
    endWithEot();
    YieldingCaller::giveWayIfAsked();
}

void Verk20Dialogue::endWithEot()
{
    // A connection made for the EOT alone would end nothing.
    if (!replyMayCome())
        return;
    // What ends the dialogue is the reason the caller hears of, not a line that fails this last byte too.
    try {
        sendControl(Verk20Protocol::EOT);
    } catch (const Lum::Exception&) {
    }
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
