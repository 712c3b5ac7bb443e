#pragma once

namespace SornTest {

// The bytes zlib has inflated on the calling thread since the test program started: the decoders call zlib's inflate
// through the dynamic linker, which finds the test program's counting one first. A cost counted, not timed.
unsigned long long bytesInflatedByThisThread();

} // namespace SornTest
