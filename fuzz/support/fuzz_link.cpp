/*
 * Stands in for the wire: a query takes its outcome and its answer from the fuzzer's input, and
 * ends in an error or a reply. Opening and closing only switch the flag that queries check.
 */
#include "fuzz/support/fuzz_link.h"

#include <algorithm>

#include "foundation/error.h"
#include "foundation/platform.h"

namespace SornFuzz {

CmdBuf FuzzLink::query(const CmdBuf& command, int, int flags)
{
    ++m_queries;
    if (!m_open && !(flags & 2))
        Lum::raiseError(-1);
    if (m_input.empty())
        Lum::raiseError(-20);
    const int kind = m_input.byte() & 0x03;
    // Read before the kind is judged, so that a failing query uses up its piece too and the next
    // one starts at a kind byte.
    const std::vector<std::uint8_t> answer = m_input.piece();
    static const int failures[] = {0, -20, -1, -3};
    if (kind != 0)
        Lum::raiseError(failures[kind]);
    const CmdBuf reply(answer.data(), static_cast<int>(answer.size()));
    int code = 0;
    if (answerErrorCode(command.size() > 0 ? command[0] : 0, reply, code)) {
        const int mapped = errorVerkToSorn(code);
        // Without flag 1 the caller gets the reply with its error code unraised.
        if (flags & 1)
            Lum::raiseError(mapped);
    }
    return reply;
}

int FuzzLink::open()
{
    m_open = true;
    return 0;
}

int FuzzLink::close()
{
    m_open = false;
    return 0;
}

void FuzzLink::init(const Settings& settings)
{
    // Only the settings: the wire stays the fuzzer's.
    m_settings = settings;
}

void FuzzLink::splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks)
{
    blocks.clear();
    // 450 bytes give blocks of 200, 200 and 50; empty data gives none.
    for (int at = 0; at < data.size(); at += 200)
        blocks.push_back(data.mid(at, std::min(200, data.size() - at)));
}

void FuzzLink::reconnectToDevice()
{
    Lum::Utils::sleep_msec(5000);
}

void FuzzLink::reopenPort()
{
}

} // namespace SornFuzz
