#include <map>
#include <mutex>

#include "bindings/scaner_event_handler.h"
#include "bindings/sorn_api.h"
#include "facade/isorn.h"
#include "foundation/log.h"

namespace {

bool checkSornObject(void* handle)
{
    return handle != nullptr;
}

// A C caller cannot take an exception: one that a member lets through becomes a plain failure here.
template <typename Call> int forward(void* handle, Call call) noexcept
{
    if (!checkSornObject(handle))
        return -1;
    try {
        return call(static_cast<Lum::Sorn::ISorn*>(handle));
    } catch (...) {
        return -1;
    }
}

// One adapter per object address for the life of the process; a later object at the same address reuses it. The map
// is never destroyed, so an adapter stays valid for a driver thread that still runs at exit.
std::map<Lum::Sorn::ISorn*, ScanerEventHandler*>& scannerAdapters()
{
    static auto* adapters = new std::map<Lum::Sorn::ISorn*, ScanerEventHandler*>();
    return *adapters;
}

// Hosts set scanner functions from any thread; the map is shared by all their objects. Never destroyed, as the map.
std::mutex& scannerAdaptersLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

ScanerEventHandler* scannerAdapter(Lum::Sorn::ISorn* object)
{
    const std::lock_guard<std::mutex> held(scannerAdaptersLock());
    ScanerEventHandler*& adapter = scannerAdapters()[object];
    if (!adapter)
        adapter = new ScanerEventHandler();
    return adapter;
}

} // namespace

#define SORN_C_FUNCTION_capi(name, shape, cname)                                                                       \
    int cname(SORN_HANDLE_PARAMS_##shape)                                                                              \
    {                                                                                                                  \
        return forward(handle, [&](Lum::Sorn::ISorn* object) { return object->name(SORN_ARGS_##shape); });             \
    }
#define SORN_C_FUNCTION_no_capi(name, shape, cname)
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) SORN_C_FUNCTION_##capi(name, shape, cname)
#include "facade/isorn_members.def"

int put_ScannerEventHandlerFunc(void* handle, void (*fn)(const unsigned char* data, int size))
{
    return forward(handle, [&](Lum::Sorn::ISorn* object) {
        ScanerEventHandler* adapter = scannerAdapter(object);
        adapter->setEventHandlerFunc(fn);
        return object->put_ScannerEventHandler(adapter);
    });
}

void ReleaseBaseInterface(Lum::IKLVBase** object)
{
    log()->write_log(3, L">> %ls()", L"ReleaseBaseInterface");
    if (!object)
        return;
    delete *object;
    *object = nullptr;
}
