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
// For a host's raw read or write of a password's place, makes in hidden the scope that hides the field in the log
// while the command is sent; leaves it empty for any other command.
void hideSecretFieldOfRawCommand(const Tables* tables, const CmdBuf& command,
                                 std::optional<ScopedSecretFields>& hidden);

} // namespace Verk
} // namespace Sorn
} // namespace Lum
