/*
 * Plays the register's side on a single thread. The loop in serve fires due timers, hands out
 * pushes while no input is buffered, and otherwise waits for the host. A start byte leads into
 * readPacket, which records the packet, offers it to the rules and passes it on to the task
 * commands if its check byte holds. Delayed answers are timers run by the same loop, so tasks and
 * timers need no lock; the rules and the ignore count do. A lost connection unwinds to run as
 * Disconnected.
 */
#include "tests/support/emulator/verk30_register_link.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace SornTest::Emu {

using namespace Verk30;

namespace {

// head followed by tail, built at its full size at once (GCC 12 misreads an insert after a list-made vector).
Bytes joined(std::initializer_list<std::uint8_t> head, const Bytes& tail)
{
    Bytes out(head.size() + tail.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<long>(head.size()));
    return out;
}

} // namespace

// The channel, script and log are held by reference and must outlive the link.
Verk30RegisterLink::Verk30RegisterLink(Channel& channel, Script& script, WireLog& log, Verk30Options options)
    : m_channel(channel), m_script(script), m_log(log), m_options(options)
{
}

void Verk30RegisterLink::onPacket(Bytes packet, Bytes reply, ms delay, bool dropAfter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rules for the same packet queue up: applyRule uses the first match and erases it, so two of
    // them answer two sendings in the order they were added.
    m_rules.push_back({std::move(packet), std::move(reply), delay, dropAfter});
}

void Verk30RegisterLink::ignorePackets(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls add up: 2 and then 1 leave three packets unheard.
    m_ignore += count;
}

void Verk30RegisterLink::run()
{
    // Only Disconnected is caught, so Stopped leaves through here and is what ends the loop.
    for (;;) {
        try {
            serve();
        } catch (const Disconnected&) {
            // What was on its way to the host is lost with the connection; the tasks stay with the register.
            m_timers.clear();
        }
    }
}

void Verk30RegisterLink::serve()
{
    for (;;) {
        runDue();
        // Input goes before pushes. After a push the loop starts again, so timers that came due
        // meanwhile run before the next one.
        if (!m_channel.hasInput() && deliverPush())
            continue;
        if (!m_channel.hasInput()) {
            bool input;
            if (m_timers.empty()) {
                input = m_channel.waitIdle();
            } else {
                // The cast drops fractions: with 0.4 ms left the wait is 0 and the loop turns
                // until the timer is due.
                const auto left = std::chrono::duration_cast<ms>(m_timers.begin()->first - Clock::now());
                input = m_channel.waitInput(left.count() > 0 ? left : ms(0));
            }
            // A wake-up, a new connection or the time-out ends the wait without input; going round
            // again looks at timers and pushes.
            if (!input)
                continue;
        }
        auto byte = m_channel.readByte(ms(0));
        // Anything outside a packet is noise to the register; the wire log keeps it.
        if (byte && *byte == START)
            readPacket();
    }
}

void Verk30RegisterLink::record(const PacketReader& reader, bool complete, std::size_t rawSize)
{
    PacketRecord r;
    r.raw.assign(reader.raw().begin(), reader.raw().begin() + static_cast<long>(rawSize));
    // A packet cut off before its id is recorded with id 0.
    r.id = reader.id();
    r.complete = complete;
    if (complete) {
        r.payload = reader.payload();
        r.checkOk = reader.checkOk();
    }
    m_log.packet(std::move(r));
}

void Verk30RegisterLink::readPacket()
{
    PacketReader reader;
    for (;;) {
        // The limit starts afresh for each byte, so a slow packet may take longer in total. No
        // timer runs until the packet has ended.
        auto byte = m_channel.readByte(m_options.timings.packetByte);
        if (!byte) {
            record(reader, false, reader.raw().size());
            return;
        }
        switch (reader.feed(*byte)) {
        case PacketReader::Status::NeedMore:
            continue;
        case PacketReader::Status::Restart:
            // The last raw byte is the FE of the next packet, which the fresh reader already
            // holds. FE 03 00 10 FE is recorded as its first four bytes.
            record(reader, false, reader.raw().size() - 1);
            reader = PacketReader();
            continue;
        case PacketReader::Status::BadEscape:
            // The rest of it is noise until the next start byte.
            record(reader, false, reader.raw().size());
            return;
        case PacketReader::Status::Complete:
            record(reader, true, reader.raw().size());
            // Rules come before the check, so a rule can match a packet with a bad check byte, and
            // such a packet also uses up one of the ignore count.
            if (applyRule(reader.raw()) || !reader.checkOk())
                return;
            handle(reader.id(), reader.payload());
            return;
        }
    }
}

bool Verk30RegisterLink::applyRule(const Bytes& raw)
{
    PacketRule rule;
    {
        // Held only while the rule is looked up and taken out; the write below runs without the
        // lock, so a test thread can add rules meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ignore > 0) {
            --m_ignore;
            return true;
        }
        auto it = m_rules.begin();
        while (it != m_rules.end() && it->packet != raw)
            ++it;
        // With tasks off, an unmatched packet counts as dealt with, which keeps it from reaching
        // handle.
        if (it == m_rules.end())
            return !m_options.serveTasks;
        rule = std::move(*it);
        m_rules.erase(it);
    }
    // The action owns its reply, because a delayed one runs after the rule is gone.
    auto act = [this, reply = std::move(rule.reply), dropAfter = rule.dropAfter] {
        m_channel.write(reply);
        if (dropAfter)
            m_channel.drop();
    };
    if (rule.delay.count() > 0)
        schedule(rule.delay, std::move(act));
    else
        act();
    return true;
}

void Verk30RegisterLink::handle(std::uint8_t packetId, const Bytes& payload)
{
    // An offline register drops acks and aborts too, so its tasks stay as they were. The size test
    // guards the read of payload[0].
    if (m_script.offline() || payload.empty())
        return;
    switch (payload[0]) {
    case TaskCommand::Add:
        add(packetId, payload);
        return;
    case TaskCommand::Req:
        // A request without a task id leaves the switch and is answered Invalid, not passed over.
        if (payload.size() < 2)
            break;
        if (m_asyncTask && payload[1] == *m_asyncTask)
            sendPacket(packetId, {State::Pending});
        else
            answerTask(packetId, payload[1]);
        return;
    case TaskCommand::Ack:
        if (payload.size() < 2)
            break;
        if (m_asyncTask && payload[1] == *m_asyncTask) {
            m_asyncTask.reset();
            m_asyncWaiting = false;
        } else {
            m_tasks.erase(payload[1]);
        }
        return;
    case TaskCommand::Abort:
        // Timers of forgotten tasks still fire; complete looks the task up again and returns if it
        // is gone.
        m_tasks.clear();
        m_asyncTask.reset();
        m_asyncWaiting = false;
        return;
    default:
        break;
    }
    sendPacket(packetId, {State::Invalid});
}

void Verk30RegisterLink::add(std::uint8_t packetId, const Bytes& payload)
{
    // The exact size tells arming apart from an ordinary add, which has at least six bytes.
    if (payload.size() == 3 && payload[1] == TaskCommand::AddAsyncFlags &&
        (payload[2] == AsyncTaskA || payload[2] == AsyncTaskB)) {
        m_asyncTask = payload[2];
        m_asyncWaiting = true;
        sendPacket(packetId, {State::Pending});
        return;
    }
    // Flags, task id, two password bytes and at least the command code.
    if (payload.size() < 6) {
        sendPacket(packetId, {State::Invalid});
        return;
    }
    const std::uint8_t taskId = payload[2];
    // For C1 01 20 00 00 2D 31 the task is 20, the password 00 00 and the command 2D 31.
    const Command command{Bytes(payload.begin() + 3, payload.begin() + 5), Bytes(payload.begin() + 5, payload.end())};
    m_log.command({command.password, command.bytes});
    Reply reply = m_script.answer(command);
    // Queued only: serve sends them once this call has returned, so they follow an answer sent at
    // once.
    for (Bytes& p : reply.thenPush)
        m_script.push(std::move(p));

    // A drop or raw bytes come the reply's delay later, in place of any answer.
    if (reply.drop || reply.raw) {
        // Even a delay of 0 goes through the timers and runs on serve's next turn. No task is
        // stored for this add.
        schedule(reply.delay, [this, drop = reply.drop, raw = reply.raw.value_or(Bytes())] {
            if (drop)
                m_channel.drop();
            else
                m_channel.write(raw);
        });
        return;
    }
    Task task;
    task.answer = std::move(reply.answer);
    task.answerWanted = (payload[1] & AnswerWanted) != 0;
    task.never = reply.silent;
    task.delay = reply.delay;
    task.states.assign(reply.taskStates.begin(), reply.taskStates.end());
    task.faults.assign(reply.faults.packets.begin(), reply.faults.packets.end());
    // Replaces an older task under the same id. The add is then answered by the same code as a
    // request.
    m_tasks[taskId] = std::move(task);
    answerTask(packetId, taskId);
}

Bytes Verk30RegisterLink::withAnswer(std::uint8_t state, const Task& task) const
{
    return task.answerWanted ? joined({state}, task.answer) : Bytes{state};
}

PacketFault Verk30RegisterLink::nextFault(Task& task)
{
    // One entry is used per packet about the task, and None holds a place: None, Lost sends the
    // first answer and loses the second.
    if (task.faults.empty())
        return PacketFault::None;
    PacketFault fault = task.faults.front();
    task.faults.pop_front();
    return fault;
}

void Verk30RegisterLink::answerTask(std::uint8_t packetId, std::uint8_t taskId)
{
    auto it = m_tasks.find(taskId);
    if (it == m_tasks.end()) {
        sendPacket(packetId, {State::UnknownTask});
        return;
    }
    Task& task = it->second;
    Bytes answer;
    // Each answer uses up one forced state. With A1, A8 the add gets A1 and the first request A8,
    // and only then does the reply's delay begin.
    if (!task.states.empty()) {
        const std::uint8_t state = task.states.front();
        task.states.pop_front();
        if (State::isResult(state)) {
            task.phase = Task::Phase::Done;
            answer = withAnswer(state, task);
        } else if (state == State::Stopped) {
            task.phase = Task::Phase::Stopped;
            answer = {state, taskId};
        } else {
            answer = {state};
        }
        // Taken before the erase below, which would leave task referring to a removed entry.
        const PacketFault fault = nextFault(task);
        // A state such as Busy ends the task, so the next request for it gets UnknownTask.
        if (!State::keepsTask(state) && !State::isResult(state)) {
            m_tasks.erase(it);
        } else if (task.phase == Task::Phase::Pending && task.states.empty() && !task.never && !task.completionDue) {
            task.completionDue = true;
            schedule(task.delay, [this, taskId] { complete(taskId); });
        }
        sendPacket(packetId, answer, fault);
        return;
    }
    switch (task.phase) {
    case Task::Phase::Stopped:
        answer = {State::Stopped, taskId};
        break;
    case Task::Phase::Done:
        answer = withAnswer(State::Done, task);
        break;
    case Task::Phase::Pending:
        if (!task.never && !task.completionDue && task.delay.count() <= 0) {
            task.phase = Task::Phase::Done;
            answer = withAnswer(State::Done, task);
        } else {
            answer = {State::Pending};
            // The flag keeps repeated requests from starting more timers. With a delay of 200 ms,
            // a request after 100 ms gets Pending and the one timer still fires at 200.
            if (!task.never && !task.completionDue) {
                task.completionDue = true;
                schedule(task.delay, [this, taskId] { complete(taskId); });
            }
        }
        break;
    }
    sendPacket(packetId, answer, nextFault(task));
}

void Verk30RegisterLink::complete(std::uint8_t taskId)
{
    auto it = m_tasks.find(taskId);
    // The task may have been acknowledged, aborted or finished since the timer was set.
    if (it == m_tasks.end() || it->second.phase != Task::Phase::Pending || !it->second.states.empty())
        return;
    Task& task = it->second;
    // Set before the send, so if that packet is lost a later request still gets the result.
    task.phase = Task::Phase::Done;
    // A host that asked for no answer asks no more of the task.
    if (!task.answerWanted)
        return;
    sendPacket(UnsolicitedId, joined({State::Done, taskId}, task.answer), nextFault(task));
}

void Verk30RegisterLink::sendPacket(std::uint8_t id, const Bytes& payload, PacketFault fault)
{
    switch (fault) {
    case PacketFault::None:
        m_channel.write(encodePacket(id, payload));
        return;
    case PacketFault::Lost:
        return;
    case PacketFault::WrongId:
        // The check byte is computed over the changed id, so the id alone is wrong. FF wraps to
        // 00.
        m_channel.write(encodePacket(static_cast<std::uint8_t>(id + 1), payload));
        return;
    case PacketFault::Split:
    case PacketFault::Cut: {
        const Bytes packet = encodePacket(id, payload);
        // Rounds down: a packet of 7 bytes is split into 3 and 4.
        const auto half = packet.begin() + static_cast<std::ptrdiff_t>(packet.size() / 2);
        m_channel.write(Bytes(packet.begin(), half));
        if (fault == PacketFault::Cut)
            return;
        m_channel.pause(ms(100));
        m_channel.write(Bytes(half, packet.end()));
        return;
    }
    case PacketFault::Empty:
        m_channel.write(encodePacket(id, {}));
        return;
    case PacketFault::BadEscape: {
        Bytes packet = encodePacket(id, payload);
        // After start, two length bytes and the id, which never needs escaping.
        packet.insert(packet.begin() + 4, {ESC, 0x00});
        m_channel.write(packet);
        return;
    }
    case PacketFault::BadCheck: {
        Bytes body = joined({id}, payload);
        // Flipping every bit guarantees a mismatch, and escaping afterwards keeps the framing
        // whole, so only the check fails.
        body.push_back(static_cast<std::uint8_t>(crc8(body) ^ 0xFF));
        const Bytes packet = joined(
            {START, static_cast<std::uint8_t>(payload.size() & 0x7F), static_cast<std::uint8_t>(payload.size() >> 7)},
            escape(body));
        m_channel.write(packet);
        return;
    }
    }
}

bool Verk30RegisterLink::deliverPush()
{
    if (m_script.offline() || !m_channel.hasPeer())
        return false;
    // Only the kind is looked at first, so an answer that cannot go out yet stays in the queue.
    const std::optional<Push::Kind> kind = m_script.nextPushKind();
    // Data of the register's own waits for the host to arm the asynchronous task.
    if (!kind || (*kind == Push::Kind::Answer && !m_asyncWaiting))
        return false;
    std::optional<Push> push = m_script.takePush();
    if (!push)
        return false;
    if (push->after.count() > 0) {
        const ms after = push->after;
        // The delay is spent by the timer; if deliver puts the push back, it must not be waited
        // for again.
        push->after = ms(0);
        schedule(after, [this, p = std::move(*push)] { deliver(p); });
        return true;
    }
    deliver(*push);
    return true;
}

void Verk30RegisterLink::deliver(const Push& push)
{
    switch (push.kind) {
    case Push::Kind::Drop:
        m_channel.drop();
        return;
    case Push::Kind::Raw:
        m_channel.write(push.bytes);
        m_log.push({push.bytes, true});
        return;
    case Push::Kind::Flood: {
        const bool delivered = m_channel.flood(push.floodBytes);
        m_log.push({{}, delivered});
        // flood reports a lost connection by its result, so the exception that write would throw
        // is raised here, after logging.
        if (!delivered)
            throw Disconnected();
        return;
    }
    case Push::Kind::Answer:
        break;
    }
    // A delayed push can find the task acknowledged, aborted or already used by another push, so
    // it returns to the head of the queue.
    if (!m_asyncTask || !m_asyncWaiting) {
        m_script.pushFront(push);
        return;
    }
    const Bytes packet = joined({State::Done, *m_asyncTask}, push.bytes);
    // Stays cleared if the send fails: the push goes back, and the host has to arm the task again
    // to get it.
    m_asyncWaiting = false;
    try {
        sendPacket(UnsolicitedId, packet);
    } catch (const Disconnected&) {
        m_script.pushFront(push);
        throw;
    }
    m_log.push({push.bytes, true});
}

void Verk30RegisterLink::schedule(ms delay, std::function<void()> action)
{
    // Actions due at the same moment keep the order they were added in. A negative delay counts as
    // 0.
    m_timers.emplace(Clock::now() + (delay.count() > 0 ? delay : ms(0)), std::move(action));
}

void Verk30RegisterLink::runDue()
{
    while (!m_timers.empty() && m_timers.begin()->first <= Clock::now()) {
        // Moved out and erased before it runs, because an action may add timers or throw.
        std::function<void()> action = std::move(m_timers.begin()->second);
        m_timers.erase(m_timers.begin());
        action();
    }
}

} // namespace SornTest::Emu
