#include "tests/support/recording_sorn/recording_sorn_library.h"

#include <algorithm>
#include <mutex>
#include <vector>

// A libsorn.so whose every driver object is a RecordingSorn: each member records its name and arguments and
// answers from what the test scripted on the object.

namespace {

std::mutex objectsMutex;
std::vector<SornTest::RecordingSorn*> objects;
int refusals = 0;

} // namespace

#define SORN_RECORDING_EXPORT extern "C" __attribute__((visibility("default")))

SORN_RECORDING_EXPORT Lum::Sorn::ISorn* CreateSornInterface(int)
{
    std::lock_guard<std::mutex> lock(objectsMutex);
    if (refusals != 0) {
        if (refusals > 0)
            --refusals;
        return nullptr;
    }
    auto* object = new SornTest::RecordingSorn();
    objects.push_back(object);
    return object;
}

SORN_RECORDING_EXPORT void RecordingSornRefuse(int count)
{
    std::lock_guard<std::mutex> lock(objectsMutex);
    refusals = count;
}

SORN_RECORDING_EXPORT void ReleaseSornInterface(Lum::Sorn::ISorn** object)
{
    if (!object || !*object)
        return;
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        objects.erase(std::remove(objects.begin(), objects.end(), *object), objects.end());
    }
    delete *object;
    *object = nullptr;
}

SORN_RECORDING_EXPORT SornTest::RecordingSorn* RecordingSornLatest()
{
    std::lock_guard<std::mutex> lock(objectsMutex);
    return objects.empty() ? nullptr : objects.back();
}
