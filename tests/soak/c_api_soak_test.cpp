// A host that runs for long through the C API: many objects made and released, many connections to the register
// emulator made and broken, while the process's threads, descriptors, heap and resident memory are watched. Any
// of them growing with the count of objects or cycles is a leak a short test never shows.

#include <dirent.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <gtest/gtest.h>

#include "bindings/sorn_api.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

// The sanitizers' allocator: its live bytes, and a purge of what it holds back from reuse (ASan's quarantine),
// which would otherwise read as resident memory. Weak: absent from a build without a sanitizer.
extern "C" {
__attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();
__attribute__((weak)) void __sanitizer_purge_allocator();
}

using namespace SornTest;

namespace {

constexpr int ObjectCount = 10000;
constexpr int EnableCycles = 1000;
// What may be added once in a while without being a leak: the emulator closes a dropped connection when it next
// looks, the log may be between files, an allocator keeps spare pages. The heap's bound still catches 7 bytes kept
// per object or 64 per cycle.
constexpr long DescriptorSlack = 2;
constexpr long HeapSlackBytes = 64 * 1024;
constexpr long ResidentSlackKb = 16 * 1024;

std::size_t entriesOf(const char* folder)
{
    std::size_t count = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(dir);
    }
    return count;
}

long readResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

struct Figures {
    long threads;
    long descriptors;
    long heapBytes;
    long residentKb;

    static Figures now()
    {
        if (__sanitizer_purge_allocator)
            __sanitizer_purge_allocator();
        else
            malloc_trim(0);
        Figures f;
        f.threads = static_cast<long>(entriesOf("/proc/self/task"));
        // The listing holds one descriptor of its own while it counts.
        f.descriptors = static_cast<long>(entriesOf("/proc/self/fd")) - 1;
        f.heapBytes = __sanitizer_get_current_allocated_bytes
                          ? static_cast<long>(__sanitizer_get_current_allocated_bytes())
                          : static_cast<long>(mallinfo2().uordblks);
        f.residentKb = readResidentKb();
        return f;
    }
};

// The figures go to the test's output, where a run's log keeps them.
void print(const char* what, const Figures& before, const Figures& after, double seconds)
{
    std::printf("[ soak     ] %s in %.1f s: threads %ld -> %ld, descriptors %ld -> %ld, heap %ld -> %ld bytes, "
                "resident %ld -> %ld kB\n",
                what, seconds, before.threads, after.threads, before.descriptors, after.descriptors, before.heapBytes,
                after.heapBytes, before.residentKb, after.residentKb);
    std::fflush(stdout);
}

void expectNoGrowth(const Figures& before, const Figures& after)
{
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.descriptors, before.descriptors + DescriptorSlack);
    EXPECT_LE(after.heapBytes, before.heapBytes + HeapSlackBytes);
    EXPECT_LE(after.residentKb, before.residentKb + ResidentSlackKb);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An object set up for the emulator over TCP with the model of the transport, its settings applied (so that its
// driver and port objects exist), not enabled.
SornInterface* configuredObject(int model, int port)
{
    SornInterface* object = CreateSornInterface(15);
    if (!object)
        return nullptr;
    const bool configured = put_DeviceSingleSettingAsInt(object, L"Model", model) == 0 &&
                            put_DeviceSingleSettingAsInt(object, L"Protocol", 0) == 0 &&
                            put_DeviceSingleSettingAsBuff(object, L"Port", L"TCPIP") == 0 &&
                            put_DeviceSingleSettingAsBuff(object, L"IPAddress", L"127.0.0.1") == 0 &&
                            put_DeviceSingleSettingAsInt(object, L"IPPort", port) == 0 &&
                            ApplySingleSettings(object) == 0;
    if (!configured)
        ReleaseSornInterface(&object);
    return object;
}

TEST(CApiObjectSoak, ObjectsMadeAndReleasedLeaveNothingBehind)
{
    // Both driver classes, the plain register's and the 54-ФЗ register's; nothing is connected.
    const int models[] = {RegisterTransport::plainDriverModel, registerTransports[1].model};
    // The first objects make what lives for the whole process (the log, the factory's tables).
    for (const int model : models) {
        SornInterface* first = configuredObject(model, 5555);
        ASSERT_NE(first, nullptr);
        ReleaseSornInterface(&first);
    }

    const Figures before = Figures::now();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ObjectCount; ++i) {
        SornInterface* object = configuredObject(models[i % 2], 5555);
        ASSERT_NE(object, nullptr) << "object " << i;
        ReleaseSornInterface(&object);
        ASSERT_EQ(object, nullptr);
    }
    const Figures after = Figures::now();
    print("10000 objects made and released", before, after, secondsSince(start));
    expectNoGrowth(before, after);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

class CApiSoak : public ::testing::TestWithParam<RegisterTransport> {
protected:
    CApiSoak() : emulator(GetParam().emulatorOptions()) {}

    Emu::RegisterEmulator emulator;
};

INSTANTIATE_TEST_SUITE_P(Transport, CApiSoak, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(CApiSoak, EnableAndDisableCyclesLeaveNothingBehind)
{
    SornInterface* object = configuredObject(GetParam().model, emulator.port());
    ASSERT_NE(object, nullptr);
    struct Released {
        SornInterface*& object;
        ~Released() { ReleaseSornInterface(&object); }
    } released{object};

    // One cycle first, so that what a connection makes once for the process is there before counting.
    ASSERT_EQ(put_DeviceEnabled(object, 1), 0);
    ASSERT_EQ(put_DeviceEnabled(object, 0), 0);
    emulator.clearLog();

    const Figures before = Figures::now();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < EnableCycles; ++i) {
        ASSERT_EQ(put_DeviceEnabled(object, 1), 0) << "cycle " << i;
        int enabled = 0;
        ASSERT_EQ(get_DeviceEnabled(object, &enabled), 0);
        ASSERT_EQ(enabled, 1) << "cycle " << i;
        ASSERT_EQ(put_DeviceEnabled(object, 0), 0) << "cycle " << i;
        // The emulator lives in this process: its records of the dialogue would count as the host's memory.
        emulator.clearLog();
    }
    const Figures after = Figures::now();
    print("1000 enable and disable cycles", before, after, secondsSince(start));
    expectNoGrowth(before, after);
    // Every cycle reached the register on a connection of its own.
    EXPECT_EQ(emulator.connections(), EnableCycles + 1);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

} // namespace
