#pragma once

namespace Lum {
namespace Sorn {
namespace Verk {

// The flags of VerkDrv::query that most commands send: raise the register's errors (0x1) and want the answer (0x4).
const int FlagsDefault = 5;
// Raise the register's errors, want no answer.
const int FlagsNoAnswer = 1;
// The link's own time-out.
const int DefaultTimeout = -1;

// Error codes many commands raise.
const int ErrorBadValue = -6;
const int ErrorNotSupported = -12;
const int ErrorBadAnswer = -15;

} // namespace Verk
} // namespace Sorn
} // namespace Lum
