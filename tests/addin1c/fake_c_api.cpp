#include "tests/addin1c/fake_c_api.h"

#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "bindings/sorn_api.h"

namespace {

// The handle a caller gets is the address of such an object. Settings belong to the object, so two
// open devices do not see each other's.
struct FakeObject {
    std::map<std::wstring, std::wstring> settings;
};

struct State {
    std::vector<FakeCApi::Call> calls;
    // Standing results by function name, used when the queue for that name is empty.
    std::map<std::string, int> results;
    // Results used up one per call, ahead of the standing one.
    std::map<std::string, std::deque<int>> queued;
    std::map<std::string, std::wstring> texts;
    std::map<std::string, int> ints;
    std::map<std::string, std::deque<int>> queuedInts;
    std::map<std::string, double> doubles;
    std::map<std::string, std::vector<int>> triples;
    std::map<std::wstring, std::wstring> mappings;
    std::map<std::wstring, std::wstring> defaultSettings;
    // Owns the objects through raw pointers: an object is deleted on release or by reset().
    std::set<FakeObject*> objects;
    // The tag last named through put_FiscalPropertyNumber. It is shared by all handles and empty
    // until a tag is named.
    std::optional<int> tagNumber;
    std::map<int, std::wstring> tagValues;
    // Keyed by function and tag number, so one function can fail for one tag and succeed for the
    // others.
    std::map<std::pair<std::string, int>, int> tagResults;
    bool refuseCreate = false;
    int foreignReleases = 0;
};

// The add-in calls from one thread at a time, but a test may read the record while a background thread of its own
// still runs; one lock keeps both sides whole.
std::mutex s_mutex;

// The reference is not guarded by itself, so callers hold s_mutex for as long as they use it.
State& state()
{
    static State s;
    return s;
}

// Widens char by char, which is right for the digits, signs and ASCII letters of numbers but not
// for UTF-8 text.
std::wstring ascii(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Callers cast an int to long long, because a plain int converts equally well to long long and
// double and the call would be ambiguous.
std::wstring number(long long value)
{
    return ascii(std::to_string(value));
}

std::wstring number(double value)
{
    // to_chars gives the shortest text that reads back as the same value and ignores the locale:
    // 0.1 becomes "0.1" and 1.0 becomes "1". 64 characters are ample for that form.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return ascii(std::string(buffer, end));
}

std::wstring text(const wchar_t* value)
{
    // A null pointer is recorded as "(null)", so a test can tell it from an empty string.
    return value ? std::wstring(value) : std::wstring(L"(null)");
}

void record(const char* function, void* handle, std::vector<std::wstring> args)
{
    // The handle is stored as it came, null or unknown ones included, so refused calls show up in
    // the record too.
    state().calls.push_back(FakeCApi::Call{function, handle, std::move(args)});
}

// The scripted result of the function, when there is one.
std::optional<int> scriptedResult(const char* function)
{
    State& s = state();
    auto queue = s.queued.find(function);
    // The queue goes first and loses its front. With 0 and -1 queued and no standing result, three
    // calls give 0, -1 and then nothing, which callers turn into their own default.
    if (queue != s.queued.end() && !queue->second.empty()) {
        const int result = queue->second.front();
        queue->second.pop_front();
        return result;
    }
    auto standing = s.results.find(function);
    if (standing == s.results.end())
        return std::nullopt;
    return standing->second;
}

int resultOf(const char* function)
{
    State& s = state();
    // A result scripted for the current tag wins over the others and leaves the queue untouched.
    if (s.tagNumber) {
        auto tag = s.tagResults.find({function, *s.tagNumber});
        if (tag != s.tagResults.end())
            return tag->second;
    }
    // A function nobody scripted succeeds with 0.
    return scriptedResult(function).value_or(0);
}

// The text a getter writes: a tag's own for get_FiscalPropertyValue, else the standing text.
std::wstring textOf(const char* function)
{
    State& s = state();
    if (s.tagNumber && std::string(function) == "get_FiscalPropertyValue") {
        auto tag = s.tagValues.find(*s.tagNumber);
        if (tag != s.tagValues.end())
            return tag->second;
    }
    auto value = s.texts.find(function);
    return value == s.texts.end() ? std::wstring() : value->second;
}

FakeObject* objectOf(void* handle)
{
    auto* object = static_cast<FakeObject*>(handle);
    // The set compares addresses and does not follow the pointer, so a handle already released or
    // made elsewhere can be looked up without reading its memory.
    return state().objects.count(object) ? object : nullptr;
}

// The C API's buffer rule: at most size-1 characters and a terminator; nothing for a null buffer or a size below 1.
int writeText(const std::wstring& value, wchar_t* buffer, int size)
{
    // The size is tested before size - 1 is converted, since a negative number would turn into a
    // huge size_t.
    if (buffer && size >= 1) {
        const size_t count = std::min(value.size(), static_cast<size_t>(size - 1));
        value.copy(buffer, count);
        buffer[count] = L'\0';
    }
    // The length needed, terminator included, whatever was written. "4567" with size 3 writes "45"
    // and returns 5, so a caller can learn the size with a null buffer.
    return static_cast<int>(value.size()) + 1;
}

int op(const char* function, void* handle)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {});
    // The compound formed replaces the value of the tag last named.
    if (handle && std::string(function) == "EndFormFiscalProperty")
        state().tagNumber.reset();
    // A null handle fails with -1 and takes nothing from the queue. The tag has been dropped by
    // now, so a tag result set for EndFormFiscalProperty is not used.
    return handle ? resultOf(function) : -1;
}

int putInt(const char* function, void* handle, int value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {number(static_cast<long long>(value))});
    // The tag is stored before the result is chosen, so a result set for this very number already
    // applies to this call. It stays stored even when that result is a failure.
    if (handle && std::string(function) == "put_FiscalPropertyNumber")
        state().tagNumber = value;
    return handle ? resultOf(function) : -1;
}

int putDouble(const char* function, void* handle, double value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {number(value)});
    return handle ? resultOf(function) : -1;
}

int putText(const char* function, void* handle, const wchar_t* value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {text(value)});
    return handle ? resultOf(function) : -1;
}

int getInt(const char* function, void* handle, int* value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {});
    const int result = handle ? resultOf(function) : -1;
    // On a negative result the caller's variable is left alone and a queued value waits for the
    // next successful call.
    if (result >= 0 && value) {
        auto queue = state().queuedInts.find(function);
        auto scripted = state().ints.find(function);
        if (queue != state().queuedInts.end() && !queue->second.empty()) {
            *value = queue->second.front();
            queue->second.pop_front();
        } else {
            *value = scripted == state().ints.end() ? 0 : scripted->second;
        }
    }
    return result;
}

int getDouble(const char* function, void* handle, double* value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {});
    const int result = handle ? resultOf(function) : -1;
    if (result >= 0 && value) {
        // Doubles have no queue: the scripted value stands, and without one the answer is 0.0.
        auto scripted = state().doubles.find(function);
        *value = scripted == state().doubles.end() ? 0.0 : scripted->second;
    }
    return result;
}

int getText(const char* function, void* handle, wchar_t* buffer, int size)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {number(static_cast<long long>(size))});
    if (!handle)
        return -1;
    // Asks scriptedResult and not resultOf, because having no script has to differ from a scripted
    // 0 here. Tag results therefore do not reach text getters.
    const std::optional<int> scripted = scriptedResult(function);
    // A scripted failure returns before the buffer is touched.
    if (scripted && *scripted < 0)
        return *scripted;
    const int length = writeText(textOf(function), buffer, size);
    // Without a script the needed length is returned, so the text "3" gives 2. A scripted result
    // of 0 or more replaces the length, though the text is still written.
    return scripted ? *scripted : length;
}

int getTriple(const char* function, void* handle, int* first, int* second, int* third)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record(function, handle, {});
    const int result = handle ? resultOf(function) : -1;
    if (result >= 0) {
        auto scripted = state().triples.find(function);
        const std::vector<int> parts = scripted == state().triples.end() ? std::vector<int>{0, 0, 0} : scripted->second;
        // A caller may pass null for parts it does not want. Indexing up to 2 holds because
        // setTriple stores three values and the default has three.
        if (first)
            *first = parts[0];
        if (second)
            *second = parts[1];
        if (third)
            *third = parts[2];
    }
    return result;
}

} // namespace

extern "C" {

FAKE_C_API_EXPORT SornInterface* CreateSornInterface(int version)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    FakeObject* object = nullptr;
    if (!state().refuseCreate) {
        // The defaults are copied in, so changing them later does not alter an object already
        // made.
        object = new FakeObject{state().defaultSettings};
        state().objects.insert(object);
    }
    // Recorded after creation so that the entry carries the new handle, or null when creation is
    // refused.
    record("CreateSornInterface", object, {number(static_cast<long long>(version))});
    return reinterpret_cast<SornInterface*>(object);
}

FAKE_C_API_EXPORT void ReleaseSornInterface(SornInterface** slot)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    void* held = slot ? static_cast<void*>(*slot) : nullptr;
    record("ReleaseSornInterface", held, {});
    // A null slot or an empty one is recorded and otherwise ignored; it does not count as a
    // foreign release.
    if (!slot || !held)
        return;
    // An unknown pointer, such as one released before, is counted and not deleted. The fixture's
    // TearDown expects that count to be 0.
    if (FakeObject* object = objectOf(held)) {
        state().objects.erase(object);
        delete object;
    } else {
        ++state().foreignReleases;
    }
    *slot = nullptr;
}

FAKE_C_API_EXPORT int get_DeviceSingleSettingAsBuff(void* handle, const wchar_t* name, wchar_t* buffer, int size)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record("get_DeviceSingleSettingAsBuff", handle, {text(name), number(static_cast<long long>(size))});
    FakeObject* object = objectOf(handle);
    // Settings live inside the object, so the handle has to be a live one here, where the shared
    // helpers just ask for a non-null handle.
    if (!object)
        return -1;
    const std::optional<int> scripted = scriptedResult("get_DeviceSingleSettingAsBuff");
    if (scripted && *scripted < 0)
        return *scripted;
    // A null name or a setting not stored reads as empty text, which gives length 1 and no error.
    auto value = name ? object->settings.find(name) : object->settings.end();
    const int length = writeText(value == object->settings.end() ? std::wstring() : value->second, buffer, size);
    return scripted ? *scripted : length;
}

FAKE_C_API_EXPORT int get_DeviceSingleSettingMapping(void* handle, const wchar_t* name, wchar_t* buffer, int size)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record("get_DeviceSingleSettingMapping", handle, {text(name), number(static_cast<long long>(size))});
    if (!handle)
        return -1;
    const std::optional<int> scripted = scriptedResult("get_DeviceSingleSettingMapping");
    auto list = name ? state().mappings.find(name) : state().mappings.end();
    // A setting without a list fails with -1, even when a result of 0 or more is scripted. The
    // queue has already given up its front by then.
    if ((scripted && *scripted < 0) || list == state().mappings.end())
        return scripted && *scripted < 0 ? *scripted : -1;
    const int length = writeText(list->second, buffer, size);
    return scripted ? *scripted : length;
}

FAKE_C_API_EXPORT int put_DeviceSingleSettingAsInt(void* handle, const wchar_t* name, int value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record("put_DeviceSingleSettingAsInt", handle, {text(name), number(static_cast<long long>(value))});
    FakeObject* object = objectOf(handle);
    if (!object)
        return -1;
    // The value is stored whatever result is scripted, so a failing put still changes the setting.
    // It is kept as decimal text: 5 reads back as "5".
    if (name)
        object->settings[name] = number(static_cast<long long>(value));
    return resultOf("put_DeviceSingleSettingAsInt");
}

FAKE_C_API_EXPORT int put_DeviceSingleSettingAsBuff(void* handle, const wchar_t* name, const wchar_t* value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    record("put_DeviceSingleSettingAsBuff", handle, {text(name), text(value)});
    FakeObject* object = objectOf(handle);
    if (!object)
        return -1;
    // A null value leaves the setting as it was, while an empty string overwrites it.
    if (name && value)
        object->settings[name] = value;
    return resultOf("put_DeviceSingleSettingAsBuff");
}

// This shape and the next five expand to nothing, since their functions are written by hand above
// and a second definition would not compile.
#define FAKE_C_API_create(name)
#define FAKE_C_API_release(name)
#define FAKE_C_API_get_setting_text(name)
#define FAKE_C_API_get_setting_list(name)
#define FAKE_C_API_put_setting_int(name)
#define FAKE_C_API_put_setting_text(name)
// #name turns the exported name into the key for record and scripts, so setResult("GetStatus", -1)
// reaches the function GetStatus.
#define FAKE_C_API_op(name)                                                                                            \
    FAKE_C_API_EXPORT int name(void* handle)                                                                           \
    {                                                                                                                  \
        return op(#name, handle);                                                                                      \
    }
#define FAKE_C_API_put_int(name)                                                                                       \
    FAKE_C_API_EXPORT int name(void* handle, int value)                                                                \
    {                                                                                                                  \
        return putInt(#name, handle, value);                                                                           \
    }
#define FAKE_C_API_put_double(name)                                                                                    \
    FAKE_C_API_EXPORT int name(void* handle, double value)                                                             \
    {                                                                                                                  \
        return putDouble(#name, handle, value);                                                                        \
    }
#define FAKE_C_API_put_text(name)                                                                                      \
    FAKE_C_API_EXPORT int name(void* handle, const wchar_t* value)                                                     \
    {                                                                                                                  \
        return putText(#name, handle, value);                                                                          \
    }
#define FAKE_C_API_get_int(name)                                                                                       \
    FAKE_C_API_EXPORT int name(void* handle, int* value)                                                               \
    {                                                                                                                  \
        return getInt(#name, handle, value);                                                                           \
    }
#define FAKE_C_API_get_double(name)                                                                                    \
    FAKE_C_API_EXPORT int name(void* handle, double* value)                                                            \
    {                                                                                                                  \
        return getDouble(#name, handle, value);                                                                        \
    }
#define FAKE_C_API_get_text(name)                                                                                      \
    FAKE_C_API_EXPORT int name(void* handle, wchar_t* buf, int size)                                                   \
    {                                                                                                                  \
        return getText(#name, handle, buf, size);                                                                      \
    }
// setTriple's three values come out in this order: day, month, year for a date, and hour, minute,
// second for a time.
#define FAKE_C_API_get_date(name)                                                                                      \
    FAKE_C_API_EXPORT int name(void* handle, int* day, int* month, int* year)                                          \
    {                                                                                                                  \
        return getTriple(#name, handle, day, month, year);                                                             \
    }
#define FAKE_C_API_get_time(name)                                                                                      \
    FAKE_C_API_EXPORT int name(void* handle, int* hour, int* minute, int* second)                                      \
    {                                                                                                                  \
        return getTriple(#name, handle, hour, minute, second);                                                         \
    }
// Pastes the shape onto the prefix to pick one of the macros above, so they have to be defined
// before the include. An entry with a new shape needs its own macro here; the position is not
// used.
#define SORN_LIBRARY_ENTRY(pos, name, shape) FAKE_C_API_##shape(name)
#include "addin1c/sorn_library_entries.def"

} // extern "C"

namespace FakeCApi {

void reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // The set holds raw pointers, so the objects are deleted before the new State replaces it.
    // Handles still held by a caller are unknown from here on.
    for (FakeObject* object : state().objects)
        delete object;
    state() = State();
}

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Returns a copy, which the test can walk through without the lock while further calls come
    // in.
    return state().calls;
}

std::vector<Call> callsOf(const std::string& function)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::vector<Call> found;
    // Keeps the order of the calls, so back() is the latest one.
    for (const Call& call : state().calls) {
        if (call.function == function)
            found.push_back(call);
    }
    return found;
}

int count(const std::string& function)
{
    // Takes no lock itself, because callsOf does and std::mutex cannot be locked twice by one
    // thread.
    return static_cast<int>(callsOf(function).size());
}

std::vector<std::string> functions()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::vector<std::string> names;
    // Repeated calls stay in the list, so a test can compare the whole sequence.
    for (const Call& call : state().calls)
        names.push_back(call.function);
    return names;
}

void setResult(const std::string& function, int result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Stays in force until it is replaced or reset() is called; queueResults suits a failure that
    // happens once.
    state().results[function] = result;
}

void queueResults(const std::string& function, const std::vector<int>& results)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Appends to what is still waiting: queueing 0 and then -1 in two calls is the same as
    // queueing both at once.
    state().queued[function].insert(state().queued[function].end(), results.begin(), results.end());
}

void setText(const std::string& function, const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    state().texts[function] = text;
}

void setInt(const std::string& function, int value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    state().ints[function] = value;
}

void queueInts(const std::string& function, const std::vector<int>& values)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // These are values written through the getter's pointer, not its return code, which
    // queueResults scripts.
    state().queuedInts[function].insert(state().queuedInts[function].end(), values.begin(), values.end());
}

void setDouble(const std::string& function, double value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    state().doubles[function] = value;
}

void setTriple(const std::string& function, int first, int second, int third)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    state().triples[function] = {first, second, third};
}

void setTagValue(int number, const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // get_FiscalPropertyValue gives this text while the tag is the current one; otherwise it falls
    // back to the text set with setText.
    state().tagValues[number] = text;
}

void setTagResult(const std::string& function, int number, int result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Takes effect while the tag is current, ahead of queued and standing results.
    state().tagResults[{function, number}] = result;
}

void setError(int code, const std::wstring& description, const std::wstring& badParam)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // This scripts what the driver tells about an error and makes no call fail. A test also has to
    // script a negative result, for instance with queueResults.
    state().ints["get_ResultCode"] = code;
    state().texts["get_ResultDescription"] = description;
    state().texts["get_BadParamDescription"] = badParam;
}

void setMapping(const std::wstring& setting, const std::wstring& list)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    state().mappings[setting] = list;
}

void setDefaultSetting(const std::wstring& setting, const std::wstring& value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Reaches objects created from now on, so it has to be set before the device is opened.
    state().defaultSettings[setting] = value;
}

void refuseCreate(bool refuse)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Holds for all further creations until it is switched off or reset() runs.
    state().refuseCreate = refuse;
}

int liveObjects()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Counts objects created and not yet released, which is how tests notice a device that was not
    // given back.
    return static_cast<int>(state().objects.size());
}

int foreignReleases()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return state().foreignReleases;
}

std::map<std::wstring, std::wstring> settingsOf(void* handle)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    FakeObject* object = objectOf(handle);
    // An unknown handle gives an empty map, the same as an object without settings, so this cannot
    // tell whether an object is alive.
    return object ? object->settings : std::map<std::wstring, std::wstring>();
}

} // namespace FakeCApi
