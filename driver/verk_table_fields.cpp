/*
 * Reads and writes single fields of the register's tables and keeps passwords out of the log while
 * commands go out. commandPassword is the one place that knows where a password lies in a command;
 * hideRawCommandPassword shifts that range onto the bytes really sent. readTableField and
 * writeTableField build their own commands and so set the hidden range directly. In each case the
 * hiding lasts as long as the ScopedSecretFields object, which must therefore exist before the
 * query starts.
 */
#include "driver/verk_table_fields.h"

#include <algorithm>
#include <optional>

#include "driver/verk_drv.h"
#include "driver/verk_query_codes.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const unsigned char CommandReadField = 0x46;
const unsigned char CommandWriteField = 0x50;
// Command code, table, two row bytes and field; in a write the new value starts at this offset.
const int AddressSize = 5;
const int FieldData = 2;
// 0x56 [mode: 1] [password: BCD 4].
const unsigned char CommandEnterMode = 0x56;
const int ModePasswordOffset = 2;
const int ModePasswordWidth = 4;
// 0x62 [machine number: BCD 5] [taxpayer number: BCD 6] [tax inspector's password: BCD 4].
const unsigned char CommandFiscalization = 0x62;
// One code byte, 5 of machine number and 6 of taxpayer number come first: 1 + 5 + 6 = 12.
const int TaxPasswordOffset = 12;
const int TaxPasswordWidth = 4;

// The row goes high byte first: row 300 (0x012C) is sent as 0x01 0x2C. Table and field keep only
// their low byte.
CmdBuf fieldAddress(unsigned char command, int table, int row, int field)
{
    CmdBuf buf;
    buf.push_back(command);
    buf.push_back(static_cast<unsigned char>(table));
    buf.push_back(static_cast<unsigned char>(row >> 8));
    buf.push_back(static_cast<unsigned char>(row));
    buf.push_back(static_cast<unsigned char>(field));
    return buf;
}

} // namespace

CommandPassword commandPassword(const Tables* tables, const unsigned char* command, int size)
{
    CommandPassword password;
    if (!command || size < 1)
        return password;
    // Cuts the range to the bytes present. A mode entry of 4 bytes gives min(2 + 4, 4) - 2 = 2
    // password bytes; one of 1 byte gives -1, raised to 0.
    auto span = [&](int first, int count) {
        password.first = first;
        password.count = std::max(0, std::min(first + count, size) - first);
    };
    switch (command[0]) {
    case CommandEnterMode:
        span(ModePasswordOffset, ModePasswordWidth);
        break;
    case CommandFiscalization:
        span(TaxPasswordOffset, TaxPasswordWidth);
        break;
    case CommandReadField:
    case CommandWriteField:
        // The size test has to come first, since the address is read from command[1] to
        // command[4].
        if (size < AddressSize || !isSecretTableField(tables, command[1], (command[2] << 8) | command[3], command[4]))
            break;
        // A read has no password in its own bytes; it comes back in the answer.
        if (command[0] == CommandReadField)
            password.answerFrom = FieldData;
        else
            span(AddressSize, size - AddressSize);
        break;
    default:
        break;
    }
    return password;
}

// The read command is left out because only its answer can hold a password.
bool mayCarryPassword(unsigned char code)
{
    return code == CommandEnterMode || code == CommandFiscalization || code == CommandWriteField;
}

void hideRawCommandPassword(const Tables* tables, const unsigned char* raw, int size, int from, const CmdBuf& sent,
                            int at, std::optional<ScopedSecretFields>& hidden)
{
    const CommandPassword password = commandPassword(tables, raw, size);
    // A command that was wrapped or split gets an answer of another layout, so the offset holds
    // only for one sent whole.
    const int answerFrom = from == 0 && at == 0 ? password.answerFrom : -1;
    const int first = std::max(password.first, from);
    // The end is where the password or the raw bytes in sent stop, whichever is first. With a
    // password at raw [12, 16), from 8, at 2 and 10 bytes sent, the overlap is 12 to min(16, 16),
    // hidden as 4 bytes at 2 + 12 - 8 = 6.
    const int last = std::min(password.first + password.count, from + sent.size() - at);
    if (sent.is_empty() || (last <= first && answerFrom < 0))
        return;
    hidden.emplace(sent[0], at + first - from, std::max(0, last - first), answerFrom);
}

const Location* getTrfk(const Tables* tables, int kind, int id)
{
    if (!tables)
        return nullptr;
    const Location* row = kind == CaptionLocations ? tables->captions
                          : kind == ValueLocations ? tables->values
                                                   : nullptr;
    if (!row)
        return nullptr;
    // A row with a negative purpose ends the list, so every list needs one, and a negative id is
    // never found.
    for (; row->purpose >= 0; ++row) {
        if (row->purpose == id)
            return row;
    }
    return nullptr;
}

CmdBuf readTableField(VerkDrv& drv, int table, int row, int field, bool secret)
{
    // Declared outside the if so that the hiding lasts until the query has returned.
    std::optional<ScopedSecretFields> hidden;
    if (secret || isSecretTableField(drv.tables(), table, row, field))
        hidden.emplace(CommandReadField, 0, 0, FieldData);
    return drv.query(fieldAddress(CommandReadField, table, row, field), FlagsDefault, DefaultTimeout);
}

void writeTableField(VerkDrv& drv, int table, int row, int field, const CmdBuf& bytes, bool secret)
{
    CmdBuf command = fieldAddress(CommandWriteField, table, row, field);
    command.append(bytes);
    std::optional<ScopedSecretFields> hidden;
    // Either the caller's flag or the table's own knowledge is enough to hide the value; only the
    // bytes after the address are covered.
    if (secret || isSecretTableField(drv.tables(), table, row, field))
        hidden.emplace(CommandWriteField, AddressSize, bytes.size(), -1);
    drv.query(command, FlagsDefault, DefaultTimeout);
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
