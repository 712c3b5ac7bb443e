#pragma once

namespace Lum {
namespace Utils {

// The size above which the process log moves aside: KLV9_LOG_ROTATION_SIZE, its number from its start (leading blanks
// skipped, what follows ignored), or 10 MiB when it is not set, does not begin with a number, is negative or too large.
unsigned long readRotationSize();

// How often (milliseconds) a writer with its log open looks the log's name up again, since another process appending
// to the same log may have grown or moved it: a writer appends to a moved log only until its next look.
const unsigned long NameCheckIntervalMs = 100;

} // namespace Utils
} // namespace Lum
