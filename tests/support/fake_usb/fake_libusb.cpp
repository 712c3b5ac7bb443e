// A scripted stand-in for libusb-1.0 under the file name the driver loads; see tests/support/fake_usb_api.h.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_usb_api.h"

// Gives each libusb function its plain C name and makes it visible to dlsym, which is how a
// run-time loader finds it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// libusb.h only declares this type and the two below, so the fake is free to define them. A
// context that was exited stays allocated with live false, which lets a later use be recognised.
struct libusb_context {
    bool live = true;
};

// What callers hold as a device: its index is the position in State::devices. The pointer itself
// is compared too, see deviceOf.
struct libusb_device {
    int index = 0;
};

// An open device. Closing clears open and keeps the object, so a second close finds a known but
// closed handle.
struct libusb_device_handle {
    int device = 0;
    bool open = true;
};

namespace {

// One scripted IN transfer. Result and data are delivered together, so an error can arrive with
// bytes.
struct InEntry {
    int result;
    std::string data;
};

// The scripted outcome of one OUT transfer. A negative transferred stands for the whole requested
// length.
struct OutEntry {
    int result;
    int transferred;
};

// An OUT transfer as the caller made it. data holds all the bytes handed in, even when info
// reports fewer as sent.
struct Captured {
    FakeUsbOutTransfer info;
    std::string data;
};

// A scripted result for a named call. Device -1 fits any device; a positive count is the number of
// calls it still serves, a negative one never runs out.
struct Failure {
    int device;
    int result;
    int count;
};

// A scripted device and its live state. spec is the fake's own copy and changes as the driver sets
// the configuration or moves kernel drivers. Bit n of claimed stands for interface n. object is
// held by pointer so that the address callers keep stays the same while the device list grows.
struct Device {
    FakeUsbDevice spec;
    bool present = true;
    unsigned int claimed = 0;
    std::unique_ptr<libusb_device> object;
    std::deque<InEntry> in;
    std::deque<OutEntry> out;
};

// Owns every array that config points into, directly or through its interfaces. The vectors must
// not be resized once those pointers are set. After the caller frees it, it stays allocated with
// live false.
struct ConfigDescriptor {
    libusb_config_descriptor config{};
    std::vector<libusb_interface> interfaces;
    std::vector<libusb_interface_descriptor> settings;
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints;
    bool live = true;
};

// Everything the fake knows, guarded by mutex. Contexts, handles and config descriptors are marked
// dead instead of being erased, so their addresses are not reused before a reset and a stale
// pointer can be told from a new one.
struct State {
    std::mutex mutex;
    // Signalled when an IN queue gains or loses an entry, a device is plugged or unplugged, the
    // wait limit changes, or everything is reset. Both blocked IN transfers and apiWaitInConsumed
    // wait on it.
    std::condition_variable inChanged;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<libusb_context>> contexts;
    std::unique_ptr<libusb_context> defaultContext;
    std::vector<std::unique_ptr<libusb_device_handle>> handles;
    std::vector<std::unique_ptr<ConfigDescriptor>> configs;
    // Holds the device lists handed out and not yet freed, keyed by their array.
    std::map<libusb_device**, bool> lists;
    std::multimap<std::string, Failure> failures;
    std::vector<Captured> outs;
    std::vector<FakeUsbControlTransfer> controls;
    // Calls by function name. IN bulk transfers have a name of their own,
    // "libusb_bulk_transfer_in".
    std::map<std::string, int> calls;
    std::string log;
    int inWaitLimit = -1;
    // Counts calls made with a pointer the fake does not know or has already seen closed, exited
    // or freed.
    int misuses = 0;
};

// Built on first use, which the language makes safe against two threads arriving at once.
State& state()
{
    static State s;
    return s;
}

using Lock = std::unique_lock<std::mutex>;

// Counts the call and adds a line such as "libusb_open #0" to the log. The caller must hold the
// lock. Callers record before they look for a scripted failure, so failed calls are logged too.
void record(State& s, const std::string& name, const std::string& args = std::string())
{
    ++s.calls[name];
    s.log += name;
    if (!args.empty())
        s.log += " " + args;
    s.log += "\n";
}

// Puts single spaces between the values: "#0", 129 and 64 become "#0 129 64". Byte-sized values
// must be cast to int first, since a stream would print them as characters.
template <typename... T> std::string join(T... values)
{
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " ") << values, first = false), ...);
    return out.str();
}

std::string dev(int index)
{
    return "#" + std::to_string(index);
}

// A scripted failure for this call, consumed when it has a count.
bool failing(State& s, const char* name, int device, int& result)
{
    // Entries with the same name keep the order they were added in, so the oldest fitting failure
    // is used first.
    auto range = s.failures.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        Failure& f = it->second;
        // Calls tied to no device, such as libusb_init, pass -1 and so meet only failures that
        // were scripted for any device.
        if (f.device != -1 && f.device != device)
            continue;
        result = f.result;
        // With a count of 2 the first call lowers it to 1 and the second to 0, which removes the
        // entry; the third call goes through. The result is copied out before the erase.
        if (f.count > 0 && --f.count == 0)
            s.failures.erase(it);
        return true;
    }
    return false;
}

// Maps a caller's pointer to the scripted device. The index must be in range and the device there
// must own this very object; otherwise the call counts as a misuse and gets null.
Device* deviceOf(State& s, libusb_device* device)
{
    if (!device || device->index < 0 || device->index >= static_cast<int>(s.devices.size()) ||
        s.devices[static_cast<std::size_t>(device->index)]->object.get() != device) {
        ++s.misuses;
        return nullptr;
    }
    return s.devices[static_cast<std::size_t>(device->index)].get();
}

// Compares addresses without following the pointer, so an unknown handle can be asked about before
// anything is read from it.
bool knownHandle(State& s, libusb_device_handle* handle)
{
    for (const auto& h : s.handles)
        if (h.get() == handle)
            return true;
    return false;
}

// The handle's device when the handle is open; counts a misuse otherwise. error is set for an unplugged device.
Device* handleDevice(State& s, libusb_device_handle* handle, int& error)
{
    error = 0;
    if (!handle || !knownHandle(s, handle) || !handle->open) {
        ++s.misuses;
        error = LIBUSB_ERROR_INVALID_PARAM;
        return nullptr;
    }
    // The stored index stays valid because devices leave the list only in apiReset, which drops
    // the handles as well.
    Device* d = s.devices[static_cast<std::size_t>(handle->device)].get();
    // The device is still returned, so callers can log it and let a scripted failure win before
    // they report it as gone.
    if (!d->present)
        error = LIBUSB_ERROR_NO_DEVICE;
    return d;
}

// Null stands for the default context and is accepted even when none has been initialised. An
// exited context is found but answers false.
bool knownContext(State& s, libusb_context* ctx)
{
    if (!ctx)
        return true;
    if (ctx == s.defaultContext.get())
        return ctx->live;
    for (const auto& c : s.contexts)
        if (c.get() == ctx)
            return c->live;
    return false;
}

// The handle belongs to the state and lives until the next reset; the caller gets a bare pointer.
libusb_device_handle* newHandle(State& s, int device)
{
    s.handles.push_back(std::make_unique<libusb_device_handle>());
    s.handles.back()->device = device;
    return s.handles.back().get();
}

// Searches the interfaces in order, claimed or not. The address includes the direction bit, so
// 0x81 and 0x01 are different endpoints.
const FakeUsbEndpoint* findEndpoint(const FakeUsbDevice& spec, unsigned char address)
{
    for (int i = 0; i < spec.interfaceCount; ++i)
        for (int e = 0; e < spec.interfaces[i].endpointCount; ++e)
            if (spec.interfaces[i].endpoints[e].address == address)
                return &spec.interfaces[i].endpoints[e];
    return nullptr;
}

// The variant built without libusb_strerror has no caller for this, hence maybe_unused.
[[maybe_unused]] const char* errorText(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform";
    case LIBUSB_ERROR_OTHER:
        return "Other error";
    default:
        return "Unknown error";
    }
}

// Serves an IN transfer from the device's queue, waiting for an entry if there is none. The wait
// releases the lock, so other threads can queue data, send, unplug the device or reset the fake
// meanwhile; whatever was known before must be checked again after it.
int bulkIn(State& s, Lock& lock, Device* d, unsigned char* data, int length, int* transferred, unsigned int timeout)
{
    // Only the counter goes up; IN transfers leave no line in the call log.
    ++s.calls["libusb_bulk_transfer_in"];
    // libusb takes 0 as no time limit, but here it means one second, so a forgotten entry cannot
    // hang a test. A timeout of 5000 under a wait limit of 50 waits 50 ms; a limit of 0 does not
    // wait at all.
    int waitMs = timeout == 0 ? 1000 : static_cast<int>(std::min(timeout, 1000000u));
    if (s.inWaitLimit >= 0)
        waitMs = std::min(waitMs, s.inWaitLimit);
    // Fixed once, so being woken for another device does not start the time again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Copied before waiting, because a reset may destroy d. The loop compares the pointer in the
    // list with d first and reads d only when they match.
    const int index = d->object->index;
    while (s.devices.size() > static_cast<std::size_t>(index) &&
           s.devices[static_cast<std::size_t>(index)].get() == d && d->in.empty() && d->present) {
        // A timeout leaves the loop but not the function, so an entry that arrived at the last
        // moment is still taken below.
        if (s.inChanged.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    if (s.devices.size() <= static_cast<std::size_t>(index) || s.devices[static_cast<std::size_t>(index)].get() != d)
        return LIBUSB_ERROR_NO_DEVICE; // reset while waiting
    if (!d->present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (d->in.empty())
        return LIBUSB_ERROR_TIMEOUT;
    InEntry entry = std::move(d->in.front());
    d->in.pop_front();
    // Wakes apiWaitInConsumed, which may be waiting for this queue to run empty.
    s.inChanged.notify_all();
    // A shorter buffer gets the front of the entry. The rest is dropped with it and does not carry
    // over to the next transfer.
    const int count = std::min(length, static_cast<int>(entry.data.size()));
    if (count > 0)
        std::memcpy(data, entry.data.data(), static_cast<std::size_t>(count));
    if (transferred)
        *transferred = count;
    return entry.result;
}

// The scripting table.

void apiReset()
{
    // Drops devices, objects, script and records in one step under the lock. Pointers obtained
    // from the fake before this must not be used afterwards.
    State& s = state();
    Lock lock(s.mutex);
    s.devices.clear();
    s.contexts.clear();
    s.defaultContext.reset();
    s.handles.clear();
    s.configs.clear();
    // Lists the caller has not freed are raw arrays, so clearing the map alone would leak them.
    for (auto& list : s.lists)
        delete[] list.first;
    s.lists.clear();
    s.failures.clear();
    s.outs.clear();
    s.controls.clear();
    s.calls.clear();
    s.log.clear();
    s.inWaitLimit = -1;
    s.misuses = 0;
    // IN transfers still waiting wake up, find their device missing from the list and return
    // LIBUSB_ERROR_NO_DEVICE.
    s.inChanged.notify_all();
}

// Copies the description, so later changes to the caller's struct have no effect. Returns the
// device's number, which the rest of the table takes and the log shows as "#0", "#1" and so on.
int apiAddDevice(const FakeUsbDevice* spec)
{
    State& s = state();
    Lock lock(s.mutex);
    auto d = std::make_unique<Device>();
    d->spec = *spec;
    // libusb_get_device2 compares this path with strcmp, which needs a terminator inside the
    // array.
    d->spec.nodePath[sizeof d->spec.nodePath - 1] = '\0';
    // Counts are brought into the range of the fixed arrays, as later loops and copies run up to
    // them.
    d->spec.interfaceCount = std::max(0, std::min(d->spec.interfaceCount, int(FAKE_USB_MAX_INTERFACES)));
    d->spec.portCount = std::max(0, std::min(d->spec.portCount, int(FAKE_USB_MAX_PORTS)));
    d->object = std::make_unique<libusb_device>();
    // Taken before the push, so it equals the position the device is about to get.
    d->object->index = static_cast<int>(s.devices.size());
    s.devices.push_back(std::move(d));
    return static_cast<int>(s.devices.size()) - 1;
}

// Looks up a device by the number a test uses. Null for a number out of range, which the table's
// functions ignore or answer with 0, without counting a misuse.
Device* scripted(State& s, int device)
{
    return device >= 0 && device < static_cast<int>(s.devices.size())
               ? s.devices[static_cast<std::size_t>(device)].get()
               : nullptr;
}

// Unplugs or replugs a device. Its open handles, claims and queues are kept, so a handle works
// again once the device is back.
void apiSetPresent(int device, int present)
{
    State& s = state();
    Lock lock(s.mutex);
    if (Device* d = scripted(s, device))
        d->present = present != 0;
    // An IN transfer waiting on a device that was just unplugged has to wake up and report it.
    s.inChanged.notify_all();
}

void apiFail(const char* name, int device, int result, int count)
{
    State& s = state();
    Lock lock(s.mutex);
    // A count of 0 asks for no failures, so nothing is stored; failing would otherwise take it for
    // an endless one.
    if (count != 0)
        s.failures.emplace(name, Failure{device, result, count});
}

// Copies the bytes by length, so zero bytes inside them survive. Null data or a length of 0 or
// less queues an entry without data, which still ends one waiting transfer with its result.
void apiQueueIn(int device, int result, const unsigned char* data, int length)
{
    State& s = state();
    Lock lock(s.mutex);
    if (Device* d = scripted(s, device)) {
        d->in.push_back(InEntry{result, std::string(reinterpret_cast<const char*>(data),
                                                    data && length > 0 ? static_cast<std::size_t>(length) : 0u)});
        s.inChanged.notify_all();
    }
}

// Scripts the next OUT transfer that neither a scripted failure nor an unplugged device stops.
// With the queue empty, transfers succeed in full.
void apiQueueOut(int device, int result, int transferred)
{
    State& s = state();
    Lock lock(s.mutex);
    if (Device* d = scripted(s, device))
        d->out.push_back(OutEntry{result, transferred});
}

// Caps how long an IN transfer waits on an empty queue, whatever timeout the driver passes; a
// negative value lifts the cap.
void apiSetInWaitLimit(int ms)
{
    State& s = state();
    Lock lock(s.mutex);
    s.inWaitLimit = ms;
    s.inChanged.notify_all();
}

int apiInPending(int device)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = scripted(s, device);
    return d ? static_cast<int>(d->in.size()) : 0;
}

// Waits until the device's IN queue is empty and returns 1, or 0 when the time runs out first. A
// device that does not exist, also after a reset, counts as consumed. Empty means the last entry
// was taken, not that the driver has finished with it.
int apiWaitInConsumed(int device, int timeoutMs)
{
    State& s = state();
    Lock lock(s.mutex);
    return s.inChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] {
                                    Device* d = scripted(s, device);
                                    return !d || d->in.empty();
                                })
               ? 1
               : 0;
}

int apiOutCount()
{
    State& s = state();
    Lock lock(s.mutex);
    return static_cast<int>(s.outs.size());
}

// Returns the length the driver asked to send, however little of it is copied, so a caller can
// size its buffer with a null data pointer first. An unknown index gives -1.
int apiOutTransfer(int i, FakeUsbOutTransfer* info, unsigned char* data, int size)
{
    State& s = state();
    Lock lock(s.mutex);
    if (i < 0 || i >= static_cast<int>(s.outs.size()))
        return -1;
    const Captured& c = s.outs[static_cast<std::size_t>(i)];
    if (info)
        *info = c.info;
    // Copies no more than was captured or than fits. A transfer made with null data has a length
    // but no captured bytes.
    if (data && size > 0)
        std::memcpy(data, c.data.data(), std::min(c.data.size(), static_cast<std::size_t>(size)));
    return c.info.length;
}

int apiControlCount()
{
    State& s = state();
    Lock lock(s.mutex);
    return static_cast<int>(s.controls.size());
}

int apiControlTransfer(int i, FakeUsbControlTransfer* info)
{
    State& s = state();
    Lock lock(s.mutex);
    if (i < 0 || i >= static_cast<int>(s.controls.size()))
        return -1;
    if (info)
        *info = s.controls[static_cast<std::size_t>(i)];
    return 0;
}

// Takes the libusb function's name; one that was not called since the last reset gives 0.
int apiCalls(const char* name)
{
    State& s = state();
    Lock lock(s.mutex);
    auto it = s.calls.find(name);
    return it == s.calls.end() ? 0 : it->second;
}

// Returns the full length of the log without the terminator, even when the buffer is too small, so
// a null buffer serves to ask for the size.
int apiCallLog(char* buffer, int size)
{
    State& s = state();
    Lock lock(s.mutex);
    if (buffer && size > 0) {
        const std::size_t count = std::min(s.log.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, s.log.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<int>(s.log.size());
}

// Empties the text only; the counters behind apiCalls go on.
void apiClearLog()
{
    State& s = state();
    Lock lock(s.mutex);
    s.log.clear();
}

int apiKernelDriverActive(int device, int interface)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = scripted(s, device);
    // The mask has a bit for interfaces 0 to 31. Shifting by 32 or more is undefined for a 32-bit
    // value, so other numbers answer 0 before the shift.
    return d && interface >= 0 && interface < 32 ? int((d->spec.kernelDriverMask >> interface) & 1u) : 0;
}

unsigned int apiClaimedInterfaces(int device)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = scripted(s, device);
    return d ? d->claimed : 0u;
}

int apiConfiguration(int device)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = scripted(s, device);
    return d ? d->spec.configuration : 0;
}

// Closed handles stay in the list until reset, so the open ones are counted instead of taking its
// size. 0 at the end of a test means the driver closed all it opened.
int apiOpenHandles()
{
    State& s = state();
    Lock lock(s.mutex);
    return static_cast<int>(std::count_if(s.handles.begin(), s.handles.end(), [](const auto& h) { return h->open; }));
}

int apiLiveContexts()
{
    State& s = state();
    Lock lock(s.mutex);
    // The default context is kept apart from the created ones and counts as one more while it is
    // live.
    int count = s.defaultContext && s.defaultContext->live ? 1 : 0;
    for (const auto& c : s.contexts)
        count += c->live ? 1 : 0;
    return count;
}

int apiLiveConfigDescriptors()
{
    State& s = state();
    Lock lock(s.mutex);
    return static_cast<int>(std::count_if(s.configs.begin(), s.configs.end(), [](const auto& c) { return c->live; }));
}

int apiLiveDeviceLists()
{
    State& s = state();
    Lock lock(s.mutex);
    // The size is enough here, since freeing a device list erases its entry at once.
    return static_cast<int>(s.lists.size());
}

int apiMisuses()
{
    State& s = state();
    Lock lock(s.mutex);
    return s.misuses;
}

// The entries are matched by position, so their order must follow the fields of FakeUsbApi.
const FakeUsbApi s_api = {
    apiReset,
    apiAddDevice,
    apiSetPresent,
    apiFail,
    apiQueueIn,
    apiQueueOut,
    apiSetInWaitLimit,
    apiInPending,
    apiWaitInConsumed,
    apiOutCount,
    apiOutTransfer,
    apiControlCount,
    apiControlTransfer,
    apiCalls,
    apiCallLog,
    apiClearLog,
    apiKernelDriverActive,
    apiClaimedInterfaces,
    apiConfiguration,
    apiOpenHandles,
    apiLiveContexts,
    apiLiveConfigDescriptors,
    apiLiveDeviceLists,
    apiMisuses,
};

} // namespace

FAKE_EXPORT const FakeUsbApi* fake_usb_api(void)
{
    return &s_api;
}

FAKE_EXPORT int libusb_init(libusb_context** ctx)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, "libusb_init");
    int result = 0;
    if (failing(s, "libusb_init", -1, result))
        return result;
    if (!ctx) {
        // Initialising with null again shares the live default context; after an exit a new one
        // takes its place.
        if (!s.defaultContext || !s.defaultContext->live)
            s.defaultContext = std::make_unique<libusb_context>();
        return 0;
    }
    s.contexts.push_back(std::make_unique<libusb_context>());
    *ctx = s.contexts.back().get();
    return 0;
}

FAKE_EXPORT void libusb_exit(libusb_context* ctx)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, "libusb_exit");
    libusb_context* target = ctx ? ctx : s.defaultContext.get();
    // Covers a null context when none was ever initialised, an unknown pointer, and a second exit
    // of the same context.
    if (!target || !knownContext(s, target)) {
        ++s.misuses;
        return;
    }
    target->live = false;
}

#ifndef FAKE_USB_WITHOUT_STRERROR
FAKE_EXPORT const char* libusb_strerror(int code)
{
    return errorText(code);
}
#endif

#ifndef FAKE_USB_WITHOUT_OPEN
FAKE_EXPORT int libusb_open(libusb_device* device, libusb_device_handle** handle)
{
    State& s = state();
    Lock lock(s.mutex);
    // Looked up before logging, so that an unknown pointer is written as "?" instead of being read
    // for its number.
    Device* d = deviceOf(s, device);
    record(s, "libusb_open", d ? dev(device->index) : "?");
    if (!d || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    int result = 0;
    // A scripted result comes before the check for presence, so a test can choose what the driver
    // sees even for an unplugged device.
    if (failing(s, "libusb_open", device->index, result))
        return result;
    if (!d->present)
        return LIBUSB_ERROR_NO_DEVICE;
    *handle = newHandle(s, device->index);
    return 0;
}
#endif

FAKE_EXPORT void libusb_close(libusb_device_handle* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    // A handle of an unplugged device still closes normally; only null, unknown or already closed
    // handles are misuses.
    if (!handle || !knownHandle(s, handle) || !handle->open) {
        record(s, "libusb_close", "?");
        ++s.misuses;
        return;
    }
    record(s, "libusb_close", dev(handle->device));
    handle->open = false;
}

FAKE_EXPORT libusb_device* libusb_get_device(libusb_device_handle* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    record(s, "libusb_get_device", d ? dev(handle->device) : "?");
    return d ? d->object.get() : nullptr;
}

namespace {

// The shared frame of the calls that take a handle and one number. It logs, then answers in a
// fixed order: bad handle, scripted failure, unplugged device, and last the action. The action
// runs with the lock held, so it must not call anything that locks the state again, as the mutex
// is not recursive.
int interfaceCall(const char* name, libusb_device_handle* handle, int interface,
                  int (*action)(Device& d, int interface))
{
    State& s = state();
    Lock lock(s.mutex);
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    record(s, name, join(d ? dev(handle->device) : "?", interface));
    if (!d)
        return error;
    int result = 0;
    // The name doubles as the key for counters and failures, so it must be the exported function's
    // own.
    if (failing(s, name, handle->device, result))
        return result;
    if (error)
        return error;
    return action(*d, interface);
}

// Looks for the interface's number, which need not equal its position in the array.
bool validInterface(const Device& d, int interface)
{
    for (int i = 0; i < d.spec.interfaceCount; ++i)
        if (d.spec.interfaces[i].number == interface)
            return true;
    return false;
}

} // namespace

FAKE_EXPORT int libusb_claim_interface(libusb_device_handle* handle, int interface)
{
    // The lambda captures nothing, which lets it turn into a plain function pointer. The casts to
    // int are needed because a lambda's returns must all have the same type, and the libusb error
    // is an enumerator.
    return interfaceCall("libusb_claim_interface", handle, interface, [](Device& d, int n) {
        if (!validInterface(d, n))
            return int(LIBUSB_ERROR_NOT_FOUND);
        // Claiming an interface again succeeds and leaves the mask as it is.
        d.claimed |= 1u << n;
        return 0;
    });
}

FAKE_EXPORT int libusb_release_interface(libusb_device_handle* handle, int interface)
{
    return interfaceCall("libusb_release_interface", handle, interface, [](Device& d, int n) {
        // The range is tested first, so the shift is defined. An interface that was not claimed is
        // reported as not found.
        if (n < 0 || n >= 32 || !(d.claimed & (1u << n)))
            return int(LIBUSB_ERROR_NOT_FOUND);
        d.claimed &= ~(1u << n);
        return 0;
    });
}

FAKE_EXPORT int libusb_attach_kernel_driver(libusb_device_handle* handle, int interface)
{
    return interfaceCall("libusb_attach_kernel_driver", handle, interface, [](Device& d, int n) {
        if (n < 0 || n >= 32 || !validInterface(d, n))
            return int(LIBUSB_ERROR_NOT_FOUND);
        // A bit already set means a kernel driver is bound, so attaching answers busy; after a
        // detach it succeeds.
        if (d.spec.kernelDriverMask & (1u << n))
            return int(LIBUSB_ERROR_BUSY);
        d.spec.kernelDriverMask |= 1u << n;
        return 0;
    });
}

FAKE_EXPORT int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface)
{
    return interfaceCall("libusb_detach_kernel_driver", handle, interface, [](Device& d, int n) {
        // With no driver bound this answers not found, so a second detach in a row fails where the
        // first returned 0.
        if (n < 0 || n >= 32 || !(d.spec.kernelDriverMask & (1u << n)))
            return int(LIBUSB_ERROR_NOT_FOUND);
        d.spec.kernelDriverMask &= ~(1u << n);
        return 0;
    });
}

FAKE_EXPORT int libusb_kernel_driver_active(libusb_device_handle* handle, int interface)
{
    // Answers 1 or 0 from the mask that attach and detach change. The interface itself is not
    // looked up in the description.
    return interfaceCall("libusb_kernel_driver_active", handle, interface, [](Device& d, int n) {
        return n >= 0 && n < 32 ? int((d.spec.kernelDriverMask >> n) & 1u) : int(LIBUSB_ERROR_NOT_FOUND);
    });
}

FAKE_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable)
{
    // The flag travels in the interface's place so that it shows in the log, as in
    // "libusb_set_auto_detach_kernel_driver #0 1". It is not stored.
    return interfaceCall("libusb_set_auto_detach_kernel_driver", handle, enable, [](Device&, int) { return 0; });
}

FAKE_EXPORT int libusb_set_configuration(libusb_device_handle* handle, int configuration)
{
    return interfaceCall("libusb_set_configuration", handle, configuration, [](Device& d, int value) {
        // Takes any value. libusb_get_configuration and later config descriptors read it back from
        // here.
        d.spec.configuration = value;
        return 0;
    });
}

FAKE_EXPORT int libusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint)
{
    return interfaceCall("libusb_clear_halt", handle, endpoint, [](Device& d, int address) {
        // Keeps no halt state: an endpoint the description contains succeeds, any other is not
        // found.
        return findEndpoint(d.spec, static_cast<unsigned char>(address)) ? 0 : int(LIBUSB_ERROR_NOT_FOUND);
    });
}

FAKE_EXPORT int libusb_reset_device(libusb_device_handle* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    record(s, "libusb_reset_device", d ? dev(handle->device) : "?");
    if (!d)
        return error;
    int result = 0;
    if (failing(s, "libusb_reset_device", handle->device, result))
        return result;
    // Returns 0 for a present device and LIBUSB_ERROR_NO_DEVICE for an unplugged one. Claims,
    // configuration and queues stay as they are.
    return error;
}

FAKE_EXPORT int libusb_get_configuration(libusb_device_handle* handle, int* configuration)
{
    State& s = state();
    Lock lock(s.mutex);
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    record(s, "libusb_get_configuration", d ? dev(handle->device) : "?");
    if (!d)
        return error;
    int result = 0;
    if (failing(s, "libusb_get_configuration", handle->device, result))
        return result;
    if (error)
        return error;
    if (configuration)
        *configuration = d->spec.configuration;
    return 0;
}

FAKE_EXPORT libusb_device_handle* libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor,
                                                                  uint16_t product)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, "libusb_open_device_with_vid_pid", join(vendor, product));
    if (!knownContext(s, ctx)) {
        ++s.misuses;
        return nullptr;
    }
    for (const auto& d : s.devices) {
        // Devices are tried in the order they were added, so of two with the same ids the first
        // present one is opened.
        if (!d->present || d->spec.vendor != vendor || d->spec.product != product)
            continue;
        int result = 0;
        // This function has no way to return a code, so the scripted result is dropped. The search
        // ends here and does not go on to another match.
        if (failing(s, "libusb_open_device_with_vid_pid", d->object->index, result))
            return nullptr;
        return newHandle(s, d->object->index);
    }
    return nullptr;
}

FAKE_EXPORT int libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                        unsigned int timeout)
{
    State& s = state();
    Lock lock(s.mutex);
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    record(s, "libusb_control_transfer",
           join(d ? dev(handle->device) : "?", int(requestType), int(request), value, index, length, timeout));
    // A call without a usable handle is logged and counted as a misuse but not captured. From here
    // on every transfer is captured, failed ones included.
    if (!d)
        return error;
    FakeUsbControlTransfer c{};
    c.device = handle->device;
    c.requestType = requestType;
    c.request = request;
    c.value = value;
    c.index = index;
    c.length = length;
    c.timeout = timeout;
    // Only outgoing data is the caller's to capture. More than the array holds is cut, while
    // length keeps the requested size.
    if (!(requestType & LIBUSB_ENDPOINT_IN) && data)
        std::memcpy(c.data, data, std::min<std::size_t>(length, sizeof c.data));
    // Success returns the number of bytes moved, so the full length is the default. A scripted
    // result replaces it; without one, an unplugged device's error does.
    int result = length;
    if (!failing(s, "libusb_control_transfer", handle->device, result) && error)
        result = error;
    // An IN request is answered with zeros over the whole requested length, so the caller does not
    // read its own leftover bytes.
    if (result >= 0 && (requestType & LIBUSB_ENDPOINT_IN) && data)
        std::memset(data, 0, length);
    c.result = result;
    s.controls.push_back(c);
    return result;
}

FAKE_EXPORT int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout)
{
    State& s = state();
    Lock lock(s.mutex);
    // Set first, so that the early returns leave 0 behind and not a stale count.
    if (transferred)
        *transferred = 0;
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    // The direction bit of the endpoint decides. IN transfers skip the scripted failures, so one
    // set for "libusb_bulk_transfer" hits OUT only; IN errors come from the queue. One queue
    // serves all IN endpoints of a device.
    if (endpoint & LIBUSB_ENDPOINT_IN) {
        if (!d) {
            // bulkIn does the counting otherwise, so the two early returns have to do it
            // themselves.
            ++s.calls["libusb_bulk_transfer_in"];
            return error;
        }
        if (error) {
            ++s.calls["libusb_bulk_transfer_in"];
            return error;
        }
        return bulkIn(s, lock, d, data, length, transferred, timeout);
    }

    record(s, "libusb_bulk_transfer", join(d ? dev(handle->device) : "?", int(endpoint), length, timeout));
    if (!d)
        return error;
    Captured c{};
    c.info.device = handle->device;
    c.info.endpoint = endpoint;
    c.info.length = length;
    c.info.timeout = timeout;
    if (data && length > 0)
        c.data.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    int result = 0;
    int sent = length;
    // A failure or an unplugged device leaves the queued outcome in place for a later transfer.
    if (failing(s, "libusb_bulk_transfer", handle->device, result)) {
        sent = 0;
    } else if (error) {
        result = error;
        sent = 0;
    } else if (!d->out.empty()) {
        const OutEntry entry = d->out.front();
        d->out.pop_front();
        result = entry.result;
        // For a length of 64, a scripted 10 reports 10 sent, 100 is held to 64, and -1 keeps the
        // full 64.
        if (entry.transferred >= 0)
            sent = std::min(length, entry.transferred);
    }
    c.info.result = result;
    c.info.transferred = sent;
    // Captured whatever the outcome, with the result and count the driver was told.
    s.outs.push_back(std::move(c));
    if (transferred)
        *transferred = sent;
    return result;
}

FAKE_EXPORT int libusb_get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    record(s, "libusb_get_active_config_descriptor", d ? dev(device->index) : "?");
    if (!d || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    int result = 0;
    if (failing(s, "libusb_get_active_config_descriptor", device->index, result))
        return result;
    if (!d->present)
        return LIBUSB_ERROR_NO_DEVICE;

    // Builds a new tree for every call from the current description. It must live on the heap,
    // because the caller keeps a pointer to its config and the pointers inside lead to its own
    // vectors.
    auto c = std::make_unique<ConfigDescriptor>();
    const FakeUsbDevice& spec = d->spec;
    // All three are sized before any address is taken; growing them inside the loop would move
    // elements that are already pointed to.
    c->interfaces.resize(static_cast<std::size_t>(spec.interfaceCount));
    c->settings.resize(static_cast<std::size_t>(spec.interfaceCount));
    c->endpoints.resize(static_cast<std::size_t>(spec.interfaceCount));
    for (int i = 0; i < spec.interfaceCount; ++i) {
        const FakeUsbInterface& in = spec.interfaces[i];
        auto& endpoints = c->endpoints[static_cast<std::size_t>(i)];
        // Endpoint counts are not limited when a device is added, so the loop limits them to the
        // array's size here.
        const int endpointCount = std::max(0, std::min(in.endpointCount, int(FAKE_USB_MAX_ENDPOINTS)));
        for (int e = 0; e < endpointCount; ++e) {
            libusb_endpoint_descriptor ep{};
            ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
            ep.bEndpointAddress = in.endpoints[e].address;
            ep.bmAttributes = in.endpoints[e].attributes;
            ep.wMaxPacketSize = in.endpoints[e].maxPacketSize;
            endpoints.push_back(ep);
        }
        libusb_interface_descriptor& setting = c->settings[static_cast<std::size_t>(i)];
        setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
        setting.bDescriptorType = LIBUSB_DT_INTERFACE;
        setting.bInterfaceNumber = in.number;
        setting.bNumEndpoints = static_cast<uint8_t>(endpoints.size());
        setting.bInterfaceClass = in.interfaceClass;
        // Taken only after the last push_back, which may move the endpoints.
        setting.endpoint = endpoints.empty() ? nullptr : endpoints.data();
        c->interfaces[static_cast<std::size_t>(i)].altsetting = &setting;
        // Each scripted interface has exactly one setting, so there are no alternates to choose
        // from.
        c->interfaces[static_cast<std::size_t>(i)].num_altsetting = 1;
    }
    c->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    c->config.bDescriptorType = LIBUSB_DT_CONFIG;
    c->config.bNumInterfaces = static_cast<uint8_t>(spec.interfaceCount);
    c->config.bConfigurationValue = static_cast<uint8_t>(spec.configuration);
    c->config.interface = c->interfaces.empty() ? nullptr : c->interfaces.data();
    *config = &c->config;
    // Moves the owning pointer, not the object, so the address just given to the caller stays
    // good.
    s.configs.push_back(std::move(c));
    return 0;
}

FAKE_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, "libusb_free_config_descriptor");
    // Freeing null is allowed and not a misuse, though the call is logged.
    if (!config)
        return;
    for (const auto& c : s.configs) {
        // config is matched by address among the descriptors handed out. A second free finds a
        // dead entry, falls through the loop and counts as a misuse.
        if (&c->config == config && c->live) {
            c->live = false;
            return;
        }
    }
    ++s.misuses;
}

FAKE_EXPORT int libusb_get_max_packet_size(libusb_device* device, unsigned char endpoint)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    record(s, "libusb_get_max_packet_size", join(d ? dev(device->index) : "?", int(endpoint)));
    if (!d)
        return LIBUSB_ERROR_INVALID_PARAM;
    int result = 0;
    if (failing(s, "libusb_get_max_packet_size", device->index, result))
        return result;
    const FakeUsbEndpoint* ep = findEndpoint(d->spec, endpoint);
    // The size comes unchanged from the description; an endpoint that is not there gives the error
    // in place of a size.
    return ep ? ep->maxPacketSize : int(LIBUSB_ERROR_NOT_FOUND);
}

FAKE_EXPORT int libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    record(s, "libusb_get_port_numbers", join(d ? dev(device->index) : "?", length));
    if (!d || (!ports && length > 0))
        return LIBUSB_ERROR_INVALID_PARAM;
    int result = 0;
    if (failing(s, "libusb_get_port_numbers", device->index, result))
        return result;
    // Nothing is written when the ports do not fit: 3 ports into room for 2 is an overflow, not a
    // cut list.
    if (d->spec.portCount > length)
        return LIBUSB_ERROR_OVERFLOW;
    std::memcpy(ports, d->spec.ports, static_cast<std::size_t>(d->spec.portCount));
    return d->spec.portCount;
}

FAKE_EXPORT uint8_t libusb_get_bus_number(libusb_device* device)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    record(s, "libusb_get_bus_number", d ? dev(device->index) : "?");
    // There is no error value in a plain byte, so an unknown device answers 0 and shows only as a
    // misuse.
    return d ? d->spec.bus : 0;
}

FAKE_EXPORT uint8_t libusb_get_device_address(libusb_device* device)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    record(s, "libusb_get_device_address", d ? dev(device->index) : "?");
    return d ? d->spec.address : 0;
}

FAKE_EXPORT ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, "libusb_get_device_list");
    if (!knownContext(s, ctx) || !list) {
        ++s.misuses;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // No device is involved yet, so only failures scripted for device -1 apply.
    int result = 0;
    if (failing(s, "libusb_get_device_list", -1, result))
        return result;
    std::vector<libusb_device*> present;
    for (const auto& d : s.devices)
        if (d->present)
            present.push_back(d->object.get());
    // One extra slot holds the closing null, which the returned count leaves out. With devices 0,
    // 1 and 2 and 1 unplugged, the array is 0, 2, null and the result is 2.
    auto* array = new libusb_device*[present.size() + 1];
    std::copy(present.begin(), present.end(), array);
    array[present.size()] = nullptr;
    // Registers the array, so that freeing it can be checked and a reset can release it.
    s.lists[array] = true;
    *list = array;
    return static_cast<ssize_t>(present.size());
}

FAKE_EXPORT void libusb_free_device_list(libusb_device** list, int unref)
{
    State& s = state();
    Lock lock(s.mutex);
    // unref is only logged. Devices are not reference counted here and stay valid until reset.
    record(s, "libusb_free_device_list", std::to_string(unref));
    if (!list)
        return;
    auto it = s.lists.find(list);
    // A list freed twice or made elsewhere is not in the map; it is counted and left alone instead
    // of being deleted.
    if (it == s.lists.end()) {
        ++s.misuses;
        return;
    }
    delete[] it->first;
    s.lists.erase(it);
}

FAKE_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                                   int length)
{
    State& s = state();
    Lock lock(s.mutex);
    int error = 0;
    Device* d = handleDevice(s, handle, error);
    record(s, "libusb_get_string_descriptor_ascii", join(d ? dev(handle->device) : "?", int(index), length));
    if (!d)
        return error;
    int result = 0;
    if (failing(s, "libusb_get_string_descriptor_ascii", handle->device, result))
        return result;
    if (error)
        return error;
    // The numbers match the ones libusb_get_device_descriptor hands out for these strings.
    const char* text = index == 1   ? d->spec.manufacturer
                       : index == 2 ? d->spec.productName
                       : index == 3 ? d->spec.serial
                                    : "";
    // Bounded by the array's size, since the description's texts are not given a terminator when
    // the device is added.
    const std::size_t size = strnlen(text, FAKE_USB_TEXT);
    // An empty string is treated like one the device does not have.
    if (size == 0 || !data || length <= 0)
        return LIBUSB_ERROR_PIPE;
    // Leaves room for the terminator, which the result does not count: "Printer" into 5 bytes
    // gives "Prin" and returns 4.
    const std::size_t count = std::min(size, static_cast<std::size_t>(length - 1));
    std::memcpy(data, text, count);
    data[count] = 0;
    return static_cast<int>(count);
}

FAKE_EXPORT int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    record(s, "libusb_get_device_descriptor", d ? dev(device->index) : "?");
    if (!d || !descriptor)
        return LIBUSB_ERROR_INVALID_PARAM;
    int result = 0;
    if (failing(s, "libusb_get_device_descriptor", device->index, result))
        return result;
    libusb_device_descriptor out{};
    out.bLength = LIBUSB_DT_DEVICE_SIZE;
    out.bDescriptorType = LIBUSB_DT_DEVICE;
    out.bcdUSB = 0x0200;
    out.bMaxPacketSize0 = 64;
    out.idVendor = d->spec.vendor;
    out.idProduct = d->spec.product;
    out.bcdDevice = d->spec.bcdDevice;
    // 0 tells the driver there is no such string, so an empty text gets no index and the others
    // keep 1, 2 and 3.
    out.iManufacturer = d->spec.manufacturer[0] ? 1 : 0;
    out.iProduct = d->spec.productName[0] ? 2 : 0;
    out.iSerialNumber = d->spec.serial[0] ? 3 : 0;
    out.bNumConfigurations = 1;
    *descriptor = out;
    return 0;
}

#ifndef FAKE_USB_WITHOUT_GET_DEVICE2
FAKE_EXPORT libusb_device* libusb_get_device2(libusb_context* ctx, const char* path)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, "libusb_get_device2", path ? path : "(null)");
    if (!knownContext(s, ctx)) {
        ++s.misuses;
        return nullptr;
    }
    // Most descriptions may leave nodePath empty, so an empty path must be refused before it
    // matches such a device.
    if (!path || !*path)
        return nullptr;
    for (const auto& d : s.devices) {
        if (!d->present || std::strcmp(d->spec.nodePath, path) != 0)
            continue;
        int result = 0;
        // Only a null can be returned, so the scripted result itself is lost to the caller.
        if (failing(s, "libusb_get_device2", d->object->index, result))
            return nullptr;
        return d->object.get();
    }
    return nullptr;
}
#endif

#ifndef FAKE_USB_WITHOUT_OPEN2
FAKE_EXPORT int libusb_open2(libusb_device* device, libusb_device_handle** handle, int fd)
{
    State& s = state();
    Lock lock(s.mutex);
    Device* d = deviceOf(s, device);
    // The file descriptor appears in the log and is otherwise unused; it is neither read nor
    // closed, and the handle is the same kind that libusb_open makes.
    record(s, "libusb_open2", join(d ? dev(device->index) : "?", fd));
    if (!d || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    int result = 0;
    if (failing(s, "libusb_open2", device->index, result))
        return result;
    if (!d->present)
        return LIBUSB_ERROR_NO_DEVICE;
    *handle = newHandle(s, device->index);
    return 0;
}
#endif
