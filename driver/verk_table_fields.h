#pragma once

#include <optional>

#include "driver/sorn_tables.h"
#include "foundation/cmd_buf.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

class VerkDrv;

// Which location list getTrfk searches.
enum LocationKind {
    CaptionLocations = 1,
    ValueLocations = 3,
};

// The first row of the kind's list with the purpose; null when the model has none (or no tables at all).
const Location* getTrfk(const Tables* tables, int kind, int id);

// 0x46 [table] [row: BE 2] [field]: the whole answer, the field's bytes from [2]. A secret field's bytes (secret, or a
// password's place, isSecretTableField) never show in the log.
CmdBuf readTableField(VerkDrv& drv, int table, int row, int field, bool secret = false);
// 0x50 [table] [row: BE 2] [field] and the field's new bytes.
void writeTableField(VerkDrv& drv, int table, int row, int field, const CmdBuf& bytes, bool secret = false);

// Where a register command carries a password that the driver's own members hide: its bytes [first, first + count),
// and its answer's bytes from answerFrom on (-1: none). The mode password of a mode entry, the tax inspector's
// password of a fiscalization, and a password's place written or read (isSecretTableField; tables may be null).
struct CommandPassword {
    int first = 0;
    int count = 0;
    int answerFrom = -1;
};
CommandPassword commandPassword(const Tables* tables, const unsigned char* command, int size);
// Whether a command of this code can carry a password in its own bytes (commandPassword).
bool mayCarryPassword(unsigned char code);
// For a host's raw command (raw, size bytes), makes in hidden the scope that hides its password (commandPassword) in
// the log while sent goes out, which holds the raw bytes from from on at its byte at: the raw command as it is, after
// the code of a fiscal storage command, or a block of raw data after the code and the slot. The answer is the raw
// command's only when it went as it is. Leaves hidden empty when sent carries none of the password.
void hideRawCommandPassword(const Tables* tables, const unsigned char* raw, int size, int from, const CmdBuf& sent,
                            int at, std::optional<ScopedSecretFields>& hidden);

} // namespace Verk
} // namespace Sorn
} // namespace Lum
