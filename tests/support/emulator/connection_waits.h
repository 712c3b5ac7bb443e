#pragma once

#include "tests/support/emulator/register_emulator.h"

namespace SornTest {

// The connections the emulator has seen closed so far.
int disconnections(const Emu::RegisterEmulator& emulator);

// Each waits up to 5 s of real time for the emulator to have seen that many connections made or closed; a driver
// opens and closes its link on threads of its own.
bool waitForConnections(const Emu::RegisterEmulator& emulator, int count);
bool waitForDisconnections(const Emu::RegisterEmulator& emulator, int count);

} // namespace SornTest
