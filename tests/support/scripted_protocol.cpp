/*
 * Plays a register link from a list of rules. A query is first logged, then checked against the
 * open state, then matched to a rule, and the rule's reply either raises an error or becomes the
 * returned bytes. One mutex guards the rules, the sent list and the journal; the open flag, the
 * counters and the last register error are outside it.
 */
#include "tests/support/scripted_protocol.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/platform.h"

namespace SornTest {

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Room for a space, two digits and the terminator.
        char digits[4];
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

} // namespace

ScriptedProtocol::Reply ScriptedProtocol::Reply::with(Bytes answer)
{
    Reply r;
    r.answer = std::move(answer);
    return r;
}

ScriptedProtocol::Reply ScriptedProtocol::Reply::error(int deviceError)
{
    Reply r;
    // The error is also kept apart from the bytes, because query() looks at deviceError alone: a
    // reply built by with() counts as free of error whatever its second byte says.
    r.answer = {0x55, static_cast<std::uint8_t>(deviceError), 0x00};
    r.deviceError = deviceError;
    return r;
}

ScriptedProtocol::Reply ScriptedProtocol::Reply::failure(int code)
{
    Reply r;
    r.linkFailure = code;
    return r;
}

ScriptedProtocol::Reply ScriptedProtocol::Reply::state(int packed)
{
    // The low byte goes first: 0x0204 gives 55 04 02.
    return with({0x55, static_cast<std::uint8_t>(packed & 0xFF), static_cast<std::uint8_t>((packed >> 8) & 0xFF)});
}

ScriptedProtocol::ScriptedProtocol() = default;

ScriptedProtocol::~ScriptedProtocol() = default;

void ScriptedProtocol::on(Bytes prefix, Reply reply, int times)
{
    on(
        std::move(prefix), [reply](const Sent&) { return reply; }, times);
}

void ScriptedProtocol::on(Bytes prefix, Handler handler, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back(Rule{std::move(prefix), std::move(handler), times});
}

void ScriptedProtocol::states(std::vector<int> packed)
{
    // Shared, because answer() copies the handler before running it, and all copies must advance
    // the same queue. The list must hold at least one state. A second call of states() adds a rule
    // behind this unlimited one, which keeps answering.
    auto queue = std::make_shared<std::deque<int>>(packed.begin(), packed.end());
    on({0x45}, [queue](const Sent&) {
        const int state = queue->front();
        // The last state is never removed: 1, 2 answers 1, 2, 2 and so on.
        if (queue->size() > 1)
            queue->pop_front();
        return Reply::state(state);
    });
}

std::vector<ScriptedProtocol::Sent> ScriptedProtocol::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::vector<std::string> ScriptedProtocol::commands() const
{
    std::vector<std::string> texts;
    // sent() takes the mutex itself and returns a copy, so it must not be held here.
    for (const Sent& s : sent())
        texts.push_back(hex(s.command));
    return texts;
}

std::vector<std::string> ScriptedProtocol::journal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

void ScriptedProtocol::clear()
{
    // Only the records go; rules, their remaining times and the counters stay.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
    m_journal.clear();
}

ScriptedProtocol::Reply ScriptedProtocol::answer(const Sent& sent)
{
    // The handler is copied out and run after the lock is released, so it may itself add rules or
    // read the records.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Rule& rule : m_rules) {
            // A used-up rule stays in the list at 0 and is passed over, which lets a later rule
            // with the same prefix take its turn. An empty prefix matches every command.
            if (rule.times == 0 || rule.prefix.size() > sent.command.size() ||
                !std::equal(rule.prefix.begin(), rule.prefix.end(), sent.command.begin()))
                continue;
            // A negative count is left alone and so never runs out.
            if (rule.times > 0)
                --rule.times;
            handler = rule.handler;
            break;
        }
    }
    return handler ? handler(sent) : Reply::with({0x55, 0x00, 0x00});
}

CmdBuf ScriptedProtocol::query(const CmdBuf& command, int timeout, int flags)
{
    const Sent sent{Bytes(command.begin(), command.end()), timeout, flags, Lum::Utils::get_tick_count()};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before any check, so a query that ends in an error still shows up in the
        // records.
        m_sent.push_back(sent);
        m_journal.push_back("query " + hex(sent.command) + " t=" + std::to_string(timeout) +
                            " f=" + std::to_string(flags));
    }
    // Flag 2 lets a query through while the link is closed.
    if (!m_open && !(flags & 2))
        Lum::raiseError(-1);
    const Reply reply = answer(sent);
    if (reply.linkFailure != 0)
        Lum::raiseError(reply.linkFailure);
    // Stored before the raise below, so a caller that catches the error can still read it; a reply
    // without an error resets it to 0.
    m_lastDeviceError = reply.deviceError;
    if (reply.deviceError != 0 && (flags & 1))
        Lum::raiseError(VerkProtocol::errorVerkToSorn(reply.deviceError));
    return CmdBuf(reply.answer);
}

void ScriptedProtocol::setTimeout(int n, int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.push_back("setTimeout " + std::to_string(n) + " " + std::to_string(ms));
}

void ScriptedProtocol::restoreTimeouts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.push_back("restoreTimeouts");
}

int ScriptedProtocol::open()
{
    ++m_opens;
    m_open = true;
    return 1;
}

int ScriptedProtocol::close()
{
    ++m_closes;
    m_open = false;
    return 0;
}

bool ScriptedProtocol::isEnabled() const
{
    return m_open;
}

void ScriptedProtocol::init(const Settings& settings)
{
    ++m_inits;
    m_settings = settings;
}

int ScriptedProtocol::lastError() const
{
    return VerkProtocol::errorVerkToSorn(m_lastDeviceError);
}

int ScriptedProtocol::lastDeviceError() const
{
    return m_lastDeviceError;
}

void ScriptedProtocol::splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks)
{
    blocks.clear();
    if (!data.is_empty())
        blocks.push_back(data);
}

} // namespace SornTest
