#pragma once

#include "driver/sorn_tables.h"
#include "foundation/cmd_buf.h"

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

// 0x46 [table] [row: BE 2] [field]: the whole answer, the field's bytes from [2]. A secret field's bytes never show
// in the log.
CmdBuf readTableField(VerkDrv& drv, int table, int row, int field, bool secret = false);
// 0x50 [table] [row: BE 2] [field] and the field's new bytes.
void writeTableField(VerkDrv& drv, int table, int row, int field, const CmdBuf& bytes, bool secret = false);

} // namespace Verk
} // namespace Sorn
} // namespace Lum
