/*
 * Reads and writes the register's settings tables, where each field holds a run of raw bytes. Both
 * handlers check the length, turn the command into a key, and look it up in the shared tables map,
 * so a written value is what the next read returns.
 */
#include "tests/support/emulator/register_model.h"

namespace SornTest::Emu {

namespace {

// 0x46 and 0x50 address a field as [table] [row: BE 2] [field].
std::array<int, 3> fieldAddress(const Bytes& c)
{
    // Callers check for five bytes first. Row bytes 01 02 give 258.
    return {c[1], c[2] << 8 | c[3], c[4]};
}

Reply readField(RegisterState& s, const Command& c)
{
    if (c.bytes.size() != 5)
        return answerError(RegisterError::BadLength);
    const auto it = s.tables.find(fieldAddress(c.bytes));
    if (it == s.tables.end())
        return answerError(RegisterError::BadValue);
    Bytes answer = {0x55, 0x00};
    answer.insert(answer.end(), it->second.begin(), it->second.end());
    return Reply::with(answer);
}

Reply writeField(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 5)
        return answerError(RegisterError::BadLength);
    // Uses find, so an unknown address is refused and not created.
    const auto it = s.tables.find(fieldAddress(c.bytes));
    if (it == s.tables.end())
        return answerError(RegisterError::BadValue);
    // Everything after the address replaces the old value, whatever its length; a command of
    // exactly five bytes leaves the field empty.
    it->second.assign(c.bytes.begin() + 5, c.bytes.end());
    return Reply::success();
}

} // namespace

void addTableCommands(RegisterModel& model)
{
    model.handle(0x46, readField);
    model.handle(0x50, writeField);
}

} // namespace SornTest::Emu
