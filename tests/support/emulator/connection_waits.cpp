/*
 * Lets a test block until the emulator has seen enough connections made or closed. The counts are
 * totals, not increases since the call, so waiting for one more means passing the old total plus
 * one.
 */
#include "tests/support/emulator/connection_waits.h"

#include <chrono>
#include <functional>
#include <thread>

namespace SornTest {

namespace {

bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the clock, so one that already holds returns true at once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int disconnections(const Emu::RegisterEmulator& emulator)
{
    int count = 0;
    for (const auto& event : emulator.events()) {
        if (event.kind == Emu::WireEvent::Kind::Disconnected)
            ++count;
    }
    return count;
}

bool waitForConnections(const Emu::RegisterEmulator& emulator, int count)
{
    return waitUntil([&] { return emulator.connections() >= count; });
}

bool waitForDisconnections(const Emu::RegisterEmulator& emulator, int count)
{
    return waitUntil([&] { return disconnections(emulator) >= count; });
}

} // namespace SornTest
