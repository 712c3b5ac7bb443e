#include "tests/support/emulator/register_script.h"

#include <algorithm>
#include <utility>

namespace SornTest::Emu {

void Script::on(Bytes prefix, Reply reply, int times)
{
    on(std::move(prefix), Handler([reply = std::move(reply)](const Command&) { return reply; }), times);
}

void Script::on(Bytes prefix, Handler handler, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({std::move(prefix), std::move(handler), times});
}

void Script::setDefault(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = std::move(handler);
}

void Script::clearRules()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
}

void Script::setResponder(Responder* responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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

Reply Script::answer(const Command& command)
{
    Handler handler;
    Responder* responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
            if (it->prefix.size() > command.bytes.size() ||
                !std::equal(it->prefix.begin(), it->prefix.end(), command.bytes.begin()))
                continue;
            handler = it->handler;
            if (it->times > 0 && --it->times == 0)
                m_rules.erase(it);
            break;
        }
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
            handler = m_default;
        }
        reply = handler ? handler(command) : Reply::success();
    }
    if (responder)
        responder->observe(command, *reply);
    return std::move(*reply);
}

void Script::push(Bytes answer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back({std::move(answer), Push::Kind::Answer});
    }
    queued();
}

void Script::pushRaw(Bytes bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back({std::move(bytes), Push::Kind::Raw});
    }
    queued();
}

void Script::pushDrop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back({{}, Push::Kind::Drop});
    }
    queued();
}

void Script::pushFront(Push push)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    if (command.size() < 3 || command[0] != 0xE1)
        return std::nullopt;
    TunnelWrite write;
    write.channel = command[1];
    write.blockType = command[2];
    write.data.assign(command.begin() + 3, command.end());
    return write;
}

} // namespace SornTest::Emu
