/*
 * Decides what an emulated device answers and queues what it sends unasked. For a command, answer
 * tries the scripted rules, then the responder, then the default handler, and falls back to plain
 * success; a matching adjustment then changes the reply before the responder observes it. Pushes
 * wait in a queue until taken, and queueing one at the back calls the notify callback. One mutex
 * guards the shared state, and callbacks run after it is released so that they may call back into
 * the script. The free functions at the end build and parse data frames.
 */
#include "tests/support/emulator/register_script.h"

#include <algorithm>
#include <utility>

namespace SornTest::Emu {

void Script::on(Bytes prefix, Reply reply, int times)
{
    // The captured reply is copied out on each call, so one rule can answer many times.
    on(std::move(prefix), Handler([reply = std::move(reply)](const Command&) { return reply; }), times);
}

void Script::on(Bytes prefix, Handler handler, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rules are tried in the order added, so a longer prefix must be added before a shorter one
    // that also matches. An empty prefix matches every command.
    m_rules.push_back({std::move(prefix), std::move(handler), times});
}

void Script::adjust(Bytes prefix, std::function<void(Reply&)> change, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changes.push_back({std::move(prefix), std::move(change), times});
}

void Script::setDefault(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = std::move(handler);
}

void Script::clearRules()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The default handler, the responder and queued pushes stay in place.
    m_rules.clear();
    m_changes.clear();
}

void Script::setResponder(Responder* responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the pointer is kept and nothing here deletes it, so the responder must outlive its use.
    // Null takes it out.
    m_responder = responder;
}

bool Script::offline() const
{
    Responder* responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        responder = m_responder;
    }
    return responder && responder->offline();
}

namespace {

bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    // The size is compared first, because std::equal would otherwise read past the end of a short
    // command.
    return prefix.size() <= bytes.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The first entry whose prefix the command starts with, using up one of its times; null when none matches.
template <typename Entries> auto takeMatch(Entries& entries, const Bytes& command)
{
    using Entry = typename Entries::value_type;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!startsWith(command, it->prefix))
            continue;
        auto found = std::make_optional<Entry>(*it);
        // With times at 2, the first match leaves 1 and the second removes the entry. Zero or less
        // is not counted down, so such an entry stays. The copy above is needed because erasing
        // ends the life of the original.
        if (it->times > 0 && --it->times == 0)
            entries.erase(it);
        return found;
    }
    return std::optional<Entry>();
}

} // namespace

Reply Script::answer(const Command& command)
{
    Handler handler;
    std::function<void(Reply&)> change;
    Responder* responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto rule = takeMatch(m_rules, command.bytes))
            handler = rule->handler;
        // Adjustments are counted apart from rules, so one command can use up one of each.
        if (auto found = takeMatch(m_changes, command.bytes))
            change = found->change;
        responder = m_responder;
    }
    // Handlers run without the lock, so they may script further replies.
    std::optional<Reply> reply;
    if (handler)
        reply = handler(command);
    if (!reply && responder)
        reply = responder->respond(command);
    if (!reply) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read only now, so a default set by the handler or responder above already applies to
            // this command.
            handler = m_default;
        }
        reply = handler ? handler(command) : Reply::success();
    }
    if (change)
        change(*reply);
    // Runs even when a rule gave the answer, and shows the responder the reply as finally changed.
    if (responder)
        responder->observe(command, *reply);
    return std::move(*reply);
}

void Script::push(Bytes answer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back({std::move(answer), Push::Kind::Answer, std::chrono::milliseconds(0)});
    }
    // Called after the inner block has released the mutex, since queued locks it again.
    queued();
}

void Script::pushRaw(Bytes bytes, std::chrono::milliseconds after)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The delay is only stored with the push; nothing waits here.
        m_pushes.push_back({std::move(bytes), Push::Kind::Raw, after});
    }
    queued();
}

void Script::pushDrop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back({{}, Push::Kind::Drop, std::chrono::milliseconds(0)});
    }
    queued();
}

void Script::pushFlood(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Push push;
        push.kind = Push::Kind::Flood;
        // Only the byte count is queued, not the bytes themselves.
        push.floodBytes = bytes;
        m_pushes.push_back(std::move(push));
    }
    queued();
}

void Script::pushFront(Push push)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Goes ahead of everything waiting, and unlike the other pushes it does not notify.
    m_pushes.push_front(std::move(push));
}

std::optional<Push> Script::takePush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pushes.empty())
        return std::nullopt;
    Push push = std::move(m_pushes.front());
    m_pushes.pop_front();
    return push;
}

bool Script::hasPush() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pushes.empty();
}

std::optional<Push::Kind> Script::nextPushKind() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pushes.empty())
        return std::nullopt;
    // Looks without taking, so with several threads the front may have changed by the time
    // takePush is called.
    return m_pushes.front().kind;
}

void Script::setNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notify = std::move(notify);
}

void Script::queued()
{
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock and called outside it, so the callback may use takePush without a
        // deadlock.
        notify = m_notify;
    }
    if (notify)
        notify();
}

Bytes scannerData(const Bytes& data)
{
    Bytes out(1 + data.size());
    out[0] = 0xFE;
    std::copy(data.begin(), data.end(), out.begin() + 1);
    return out;
}

// Puts a three-byte header before the data: port 5 with more to come and the byte 0xAA gives E3 05
// 01 AA.
Bytes tunnelledData(std::uint8_t port, bool more, const Bytes& data)
{
    Bytes out(3 + data.size());
    out[0] = 0xE3;
    out[1] = port;
    out[2] = static_cast<std::uint8_t>(more ? 1 : 0);
    std::copy(data.begin(), data.end(), out.begin() + 3);
    return out;
}

std::optional<TunnelWrite> parseTunnelWrite(const Bytes& command)
{
    // A command of exactly three bytes is accepted and yields empty data.
    if (command.size() < 3 || command[0] != 0xE1)
        return std::nullopt;
    TunnelWrite write;
    write.channel = command[1];
    write.blockType = command[2];
    write.data.assign(command.begin() + 3, command.end());
    return write;
}

} // namespace SornTest::Emu
