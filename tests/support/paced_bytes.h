#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include "tests/support/emulator/bytes.h"

namespace SornTest {

// A test's register sends its bytes on a schedule of instants counted from one start, never from when its thread last
// woke: a machine busier than its cores wakes the thread late, and after a chain of relative sleeps every later byte
// would come that much later, slower than the line the test means. Woken late, the register sends at once, in one
// write, everything the schedule says is due by then.
using PaceClock = std::chrono::steady_clock;

// Beat n of a schedule that starts at start and beats every every.
inline PaceClock::time_point beatAt(PaceClock::time_point start, PaceClock::duration every, std::size_t n)
{
    return start + every * static_cast<long long>(n);
}

// The beats of that schedule due at now: beat 0 at the start, so none before it.
inline std::size_t beatsDue(PaceClock::time_point start, PaceClock::duration every, PaceClock::time_point now)
{
    return now < start ? 0 : static_cast<std::size_t>((now - start) / every) + 1;
}

// Sleeps until at, or until stop is set, whichever comes first: a sender told to stop never sleeps out its beat.
inline void sleepUntilOrStopped(PaceClock::time_point at, const std::atomic<bool>* stop)
{
    if (!stop) {
        std::this_thread::sleep_until(at);
        return;
    }
    const auto look = std::chrono::milliseconds(5);
    for (auto now = PaceClock::now(); now < at && !*stop; now = PaceClock::now())
        std::this_thread::sleep_until(std::min(at, now + look));
}

// Sends bytes through send in slices of slice bytes, slice k at start + k * every; all slices due at a late wake go in
// one call. Ends early once stop is set. Returns where the slice after the last would fall: the schedule goes on
// from there.
inline PaceClock::time_point sendPaced(const Emu::Bytes& bytes, std::size_t slice, PaceClock::duration every,
                                       PaceClock::time_point start, const std::function<void(Emu::Bytes)>& send,
                                       const std::atomic<bool>* stop = nullptr)
{
    const std::size_t slices = (bytes.size() + slice - 1) / slice;
    std::size_t sent = 0;
    while (sent < slices && !(stop && *stop)) {
        sleepUntilOrStopped(beatAt(start, every, sent), stop);
        if (stop && *stop)
            break;
        const std::size_t due = std::min(slices, beatsDue(start, every, PaceClock::now()));
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(sent * slice);
        const auto to = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), due * slice));
        send(Emu::Bytes(from, to));
        sent = due;
    }
    return beatAt(start, every, slices);
}

// Calls beat for beat n = 1, 2, ... at start + n * every until stop is set, and sends what the beats due at one wake
// gave in one call of send (nothing for beats that gave nothing).
inline void beatPaced(PaceClock::time_point start, PaceClock::duration every, const std::function<Emu::Bytes()>& beat,
                      const std::function<void(Emu::Bytes)>& send, const std::atomic<bool>& stop)
{
    std::size_t done = 1;
    for (;;) {
        sleepUntilOrStopped(beatAt(start, every, done), &stop);
        if (stop)
            return;
        Emu::Bytes out;
        for (const std::size_t due = beatsDue(start, every, PaceClock::now()); done < due; ++done) {
            const Emu::Bytes bytes = beat();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        if (!out.empty())
            send(out);
    }
}

} // namespace SornTest
