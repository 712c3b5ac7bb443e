#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>

#include "tests/support/emulator/verk30_packet.h"

namespace SornTest {

// A register that reads what it is sent on a schedule of its own, one look every tick until done: by each look it has
// read at most due(elapsed) bytes in all, elapsed counted from its start, so that it keeps its schedule however late
// its thread wakes. take(buffer, most) reads without blocking what has come, at most most bytes; taken counts the bytes
// read. Each whole, sound 3.0 packet with a payload of at least longPayload bytes goes to onLong.
template <class Take, class Due, class OnLong>
void readPacketsOnSchedule(Take take, Due due, const std::atomic<bool>& done, std::atomic<long long>& taken,
                           std::size_t longPayload, OnLong onLong, std::chrono::milliseconds tick)
{
    namespace Packet30 = Emu::Verk30;
    std::optional<Packet30::PacketReader> reader;
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
        std::this_thread::sleep_for(tick);
        const long long owed = due(std::chrono::steady_clock::now() - start);
        std::uint8_t block[4096];
        const long long want = std::min<long long>(sizeof block, owed - taken.load());
        const ssize_t got = want > 0 ? take(block, static_cast<std::size_t>(want)) : 0;
        for (ssize_t i = 0; i < got; ++i) {
            if (!reader) {
                if (block[i] == Packet30::START)
                    reader.emplace();
                continue;
            }
            const auto status = reader->feed(block[i]);
            if (status == Packet30::PacketReader::Status::NeedMore)
                continue;
            const Packet30::PacketReader whole = *reader;
            reader.reset();
            if (status == Packet30::PacketReader::Status::Restart)
                reader.emplace();
            if (status == Packet30::PacketReader::Status::Complete && whole.checkOk() &&
                whole.payload().size() >= longPayload)
                onLong(whole);
        }
        taken += got > 0 ? got : 0;
    }
}

// The bytes a register reading steadily at bytesPerSecond has read by elapsed.
inline long long steadilyDue(std::chrono::steady_clock::duration elapsed, long long bytesPerSecond)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * bytesPerSecond / 1000;
}

// A register that reads what it is sent steadily at bytesPerSecond, looking every 20 ms; a rate raised meanwhile counts
// from the start too, so that the register then takes at once what it would have taken at that rate.
template <class Take, class OnLong>
void readPacketsSteadily(Take take, const std::atomic<long long>& bytesPerSecond, const std::atomic<bool>& done,
                         std::atomic<long long>& taken, std::size_t longPayload, OnLong onLong)
{
    readPacketsOnSchedule(
        take,
        [&bytesPerSecond](std::chrono::steady_clock::duration elapsed) {
            return steadilyDue(elapsed, bytesPerSecond.load());
        },
        done, taken, longPayload, onLong, std::chrono::milliseconds(20));
}

template <class Take, class OnLong>
void readPacketsSteadily(Take take, long long bytesPerSecond, const std::atomic<bool>& done,
                         std::atomic<long long>& taken, std::size_t longPayload, OnLong onLong)
{
    const std::atomic<long long> rate{bytesPerSecond};
    readPacketsSteadily(take, rate, done, taken, longPayload, onLong);
}

} // namespace SornTest
