#pragma once

#include "tests/support/recording_sorn.h"

// The entry points of the call-recording stand-in for libsorn.so (built from recording_sorn_library.cpp). A test
// that loads a program beside it finds the driver objects the program made through RecordingSornLatest, resolved
// from the same library, and scripts and reads them as RecordingSorn.
extern "C" {
using RecordingSornLatestFunction = SornTest::RecordingSorn* (*)();
// The next count calls of CreateSornInterface give null, as a library that cannot make an object; -1: every call.
using RecordingSornRefuseFunction = void (*)(int count);
}

namespace SornTest {
// The name of the entry point giving the newest driver object still alive (null when none is).
inline const char* recordingSornLatestName()
{
    return "RecordingSornLatest";
}
inline const char* recordingSornRefuseName()
{
    return "RecordingSornRefuse";
}
} // namespace SornTest
