#pragma once

namespace SornTest {

// The bytes zlib has inflated on the calling thread since the test program started: the decoders call zlib's inflate
// through the dynamic linker, which finds the test program's counting one first (a program that links the library
// alone exports it by name). A cost counted, not timed.
unsigned long long bytesInflatedByThisThread();

} // namespace SornTest
