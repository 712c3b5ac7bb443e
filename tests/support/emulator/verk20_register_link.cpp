/*
 * Plays the register's side of the link over a Channel, with a Script supplying answers, faults
 * and unsolicited data. At idle, serve() either delivers a push or waits for the host's ENQ, which
 * leads through hostDialogue() and receiveCommand() to execute() and the answer phase. Pushes go
 * out through that same answer phase, so both share its repeats. Disconnected cuts short whatever
 * is running and brings control back to run(). Frames, commands and pushes are recorded in the
 * WireLog on the way.
 */
#include "tests/support/emulator/verk20_register_link.h"

#include <algorithm>
#include <utility>

namespace SornTest::Emu {

using namespace Verk20;

namespace {

constexpr std::uint8_t kNoAnswerCommand = 0x47;

std::chrono::milliseconds scale(std::chrono::milliseconds value, int divisor)
{
    // Integer division can reach zero, as 500 / 1000 does, so the result is raised to 1 ms. A
    // divisor below 1 counts as 1.
    return std::max(std::chrono::milliseconds(1), value / std::max(divisor, 1));
}

} // namespace

Verk20Timings Verk20Timings::scaled(int divisor) const
{
    Verk20Timings t = *this;
    t.enqAck = scale(enqAck, divisor);
    t.stx = scale(stx, divisor);
    t.frameByte = scale(frameByte, divisor);
    t.eot = scale(eot, divisor);
    t.frameAck = scale(frameAck, divisor);
    t.yield = scale(yield, divisor);
    return t;
}

Verk20RegisterLink::Verk20RegisterLink(Channel& channel, Script& script, WireLog& log, Options options)
    : m_channel(channel), m_script(script), m_log(log), m_options(options)
{
}

// Adds to what is already queued, under the lock, so replies can be scripted while run() is
// serving on another thread.
void Verk20RegisterLink::replyToEnq(std::vector<StepReply> replies)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enqReplies.insert(m_enqReplies.end(), replies.begin(), replies.end());
}

void Verk20RegisterLink::replyToFrame(std::vector<StepReply> replies)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameReplies.insert(m_frameReplies.end(), replies.begin(), replies.end());
}

// The reply is moved out under the lock and applied by the caller after it is released, so a slow
// channel does not block scripting.
StepReply Verk20RegisterLink::next(std::deque<StepReply>& queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queue.empty())
        return StepReply::normal();
    StepReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
}

// Has no normal return: just an exception other than Disconnected ends it.
void Verk20RegisterLink::run()
{
    for (;;) {
        try {
            serve();
        } catch (const Disconnected&) {
            // The dialogue in progress is over; wait for the host at idle again.
        }
    }
}

void Verk20RegisterLink::serve()
{
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        bool held = now < m_holdPushesUntil;
        const bool offline = m_script.offline();
        // A host that has already sent something goes first, and while the register is offline or
        // has no peer, pushes stay in the script.
        if (!held && !offline && !m_channel.hasInput() && m_channel.hasPeer()) {
            if (auto push = m_script.takePush()) {
                deliver(std::move(*push));
                continue;
            }
        }
        std::optional<std::uint8_t> byte;
        if (held) {
            // During a hold the wait ends when the hold does, so the held push can then go out. A
            // byte other than ENQ does not shorten the hold.
            byte = m_channel.readByte(std::chrono::duration_cast<std::chrono::milliseconds>(m_holdPushesUntil - now));
        } else {
            if (!m_channel.waitIdle())
                continue;
            byte = m_channel.readByte(std::chrono::milliseconds(0));
        }
        // Anything but ENQ at idle is noise to the register, and so is everything while it is offline; the wire
        // log keeps it.
        if (byte && *byte == ENQ && !m_script.offline()) {
            hostDialogue();
            // The host has had its turn, so pushes may follow at once. A disconnect inside the
            // dialogue skips this line and leaves the hold running.
            m_holdPushesUntil = {};
        }
    }
}

bool Verk20RegisterLink::apply(const StepReply& reply)
{
    switch (reply.kind) {
    case StepReply::Kind::Normal:
        m_channel.write(ACK);
        return true;
    case StepReply::Kind::Nak:
        m_channel.write(NAK);
        break;
    case StepReply::Kind::Silence:
        break;
    case StepReply::Kind::Enq:
        m_channel.write(ENQ);
        break;
    case StepReply::Kind::Stray:
    case StepReply::Kind::AckLost: // a frame it cannot take: only what reached the host in place of the ACK
        m_channel.write(reply.stray);
        break;
    case StepReply::Kind::Drop:
        m_channel.drop();
        throw Disconnected();
    }
    return false;
}

void Verk20RegisterLink::hostDialogue()
{
    // An ENQ in place of a frame restarts the exchange, and each restart uses up another scripted
    // ENQ reply.
    do {
        if (!apply(next(m_enqReplies)))
            return;
    } while (receiveCommand());
}

bool Verk20RegisterLink::receiveCommand()
{
    for (;;) {
        auto byte = m_channel.readByte(m_options.timings.stx);
        if (!byte || *byte == EOT)
            return false;
        if (*byte == ENQ)
            return true;
        // Stray bytes are skipped, and each one starts the wait for STX afresh.
        if (*byte != STX)
            continue;
        auto frame = readFrame();
        if (!frame)
            continue;
        // Taken after a whole frame has been read, so a frame that breaks off uses up no scripted
        // reply.
        StepReply reply = next(m_frameReplies);
        if (reply.kind == StepReply::Kind::AckLost && isGood(*frame)) {
            m_channel.write(reply.stray);
            // The first copy is the one acted on; awaitCopy() reads the repeat without using its
            // content. The command runs even if no repeat comes.
            const CommandFrame accepted = splitPassword(frame->body(), m_options.passwordBytes);
            awaitCopy();
            execute(accepted);
            return false;
        }
        // The frame is forgotten whether good or bad, and the loop waits for the host to repeat
        // it. A Drop leaves through the exception in apply().
        if (reply.kind != StepReply::Kind::Normal) {
            apply(reply);
            continue;
        }
        if (!isGood(*frame)) {
            m_channel.write(NAK);
            continue;
        }
        m_channel.write(ACK);
        execute(awaitEot(splitPassword(frame->body(), m_options.passwordBytes)));
        return false;
    }
}

std::optional<FrameReader> Verk20RegisterLink::readFrame()
{
    FrameReader reader;
    for (;;) {
        auto byte = m_channel.readByte(m_options.timings.frameByte);
        if (!byte)
            return std::nullopt; // a broken frame: the host will send it again
        if (reader.feed(*byte) == FrameReader::Status::Complete)
            break;
    }
    // The caller has already consumed STX, so it is put back for the log. Frames with a wrong
    // check are logged too; ones that break off are not.
    Bytes raw{STX};
    raw.insert(raw.end(), reader.raw().begin(), reader.raw().end());
    m_log.frame({raw, reader.body(), reader.checkOk()});
    return reader;
}

CommandFrame Verk20RegisterLink::awaitEot(CommandFrame accepted)
{
    for (;;) {
        auto byte = m_channel.readByte(m_options.timings.eot);
        // No EOT in time still leaves the command accepted: the register acts on what it ACKed.
        if (!byte || *byte == EOT)
            return accepted;
        if (*byte != STX)
            continue;
        // The host missed the ACK and sent the frame again; the newest good copy counts, once.
        auto frame = readFrame();
        if (!frame)
            continue;
        // A bad repeat gets NAK but does not cancel the copy accepted earlier. Repeats here do not
        // draw on the scripted frame replies.
        if (isGood(*frame)) {
            m_channel.write(ACK);
            accepted = splitPassword(frame->body(), m_options.passwordBytes);
        } else {
            m_channel.write(NAK);
        }
    }
}

void Verk20RegisterLink::awaitCopy()
{
    for (;;) {
        auto byte = m_channel.readByte(m_options.timings.stx);
        if (!byte)
            return;
        if (*byte == STX) {
            // Takes the whole copy off the wire, good or not. Left there, its bytes would be read
            // as the host's responses to the register's ENQ and use up tries.
            readFrame();
            return;
        }
    }
}

void Verk20RegisterLink::execute(const CommandFrame& frame)
{
    m_log.command({frame.password, frame.command});
    Reply reply = m_script.answer({frame.password, frame.command});
    // Queues the follow-up pushes on every way out, drops and exceptions included, and so after
    // the answer. It refers to reply and must be declared after it, so that it is destroyed first.
    struct QueueAfter {
        Script& script;
        std::vector<Bytes>& pushes;
        ~QueueAfter()
        {
            for (Bytes& p : pushes)
                script.push(std::move(p));
        }
    } queueAfter{m_script, reply.thenPush};

    m_channel.pause(reply.delay);
    if (reply.drop) {
        m_channel.drop();
        return;
    }
    // Sent exactly as given, with no ENQ, frame or EOT around it. This comes before the test for
    // 0x47, so raw bytes go out even for that command.
    if (reply.raw) {
        m_channel.write(*reply.raw);
        return;
    }
    bool answered = frame.command.empty() || frame.command[0] != kNoAnswerCommand;
    if (answered && !reply.silent)
        answerPhase(reply.answer, reply.faults, false);
}

// Silence and unexpected bytes each cost one try; with 5 tries of 500 ms, a silent host is given
// up after 2.5 s. A host ENQ read here as a conflict is consumed, so the host has to send another
// to be served.
Verk20RegisterLink::Outcome Verk20RegisterLink::sendEnq(bool unsolicited)
{
    for (int i = 0; i < m_options.timings.enqTries; ++i) {
        m_channel.write(ENQ);
        auto byte = m_channel.readByte(m_options.timings.enqAck);
        if (!byte)
            continue;
        if (*byte == ACK)
            return Outcome::Delivered;
        // Both sides started at once: the register's own data gives way to the host's command.
        if (*byte == ENQ && unsolicited)
            return Outcome::Conflict;
    }
    return Outcome::Refused;
}

Verk20RegisterLink::Outcome Verk20RegisterLink::answerPhase(const Bytes& payload, const AnswerFaults& faults,
                                                            bool unsolicited)
{
    m_channel.write(faults.beforeEnq);
    // Every extra ENQ is a full exchange that needs its own ACK, so extraEnq 1 means two ACKs
    // before the frame.
    for (int i = 0; i <= faults.extraEnq; ++i) {
        Outcome enq = sendEnq(unsolicited);
        if (enq != Outcome::Delivered)
            return enq;
    }
    if (faults.noFrame)
        return Outcome::Refused;
    m_channel.write(faults.beforeStx);

    const Bytes frame = encodeFrame(payload);
    int badLeft = faults.badCheck;
    int repeatsLeft = faults.repeatFrame;
    int tries = 0;
    for (;;) {
        Bytes copy = frame;
        if (badLeft > 0) {
            --badLeft;
            // Inverts the check byte in the copy only, for example 3C to C3, so later copies can
            // go out right. With badCheck 2, the third copy is the first good one.
            copy.back() ^= 0xFF;
        }
        m_channel.write(copy);
        ++tries;
        auto byte = m_channel.readByte(m_options.timings.frameAck);
        if (byte && *byte == ACK) {
            if (repeatsLeft > 0) {
                --repeatsLeft;
                // A deliberate repeat after an ACK gets the full number of tries again.
                tries = 0;
                continue;
            }
            if (!faults.noEot)
                m_channel.write(EOT);
            return Outcome::Delivered;
        }
        // Checked after the ACK test, so an ACK for the last permitted copy still counts. EOT
        // closes the exchange even on giving up.
        if (tries >= m_options.timings.frameTries) {
            m_channel.write(EOT);
            return Outcome::Refused;
        }
    }
}

void Verk20RegisterLink::deliver(Push push)
{
    if (push.kind == Push::Kind::Drop) {
        m_channel.drop();
        return;
    }
    if (push.kind == Push::Kind::Raw) {
        m_channel.write(push.bytes);
        m_log.push({push.bytes, true});
        return;
    }
    if (push.kind == Push::Kind::Flood) {
        const bool delivered = m_channel.flood(push.floodBytes);
        // Logged before the throw, so a flood cut off by the host is still on record.
        m_log.push({{}, delivered});
        if (!delivered)
            throw Disconnected();
        return;
    }
    Outcome outcome;
    try {
        outcome = answerPhase(push.bytes, {}, true);
    } catch (const Disconnected&) {
        // Kept for the next host that connects.
        m_script.pushFront(std::move(push));
        throw;
    }
    if (outcome == Outcome::Conflict) {
        m_script.pushFront(std::move(push));
        m_holdPushesUntil = std::chrono::steady_clock::now() + m_options.timings.yield;
        return;
    }
    // A refused push is logged as undelivered and not queued again; just a conflict or a
    // disconnect brings it back.
    m_log.push({push.bytes, outcome == Outcome::Delivered});
}

} // namespace SornTest::Emu
