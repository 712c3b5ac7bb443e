/*
 * Records the calls made to a driver object and answers them from a script. The macros at the end
 * turn each entry of the member list into an override that passes its own name to the body for its
 * shape. That body writes the arguments as text, lets respond() run the action, log the call and
 * pick the answer, then fills the outputs, if it has some. Put bodies also keep the value for the
 * matching getter. One non-recursive mutex guards the shared state, so helpers that lock it must
 * be called without it held.
 */
#include "tests/support/recording_sorn.h"

#include <algorithm>
#include <cwchar>
#include <sstream>

namespace SornTest {

namespace {

std::wstring number(double value)
{
    std::wostringstream out;
    // Fifteen digits keep 0.1 as "0.1" (17 would give 0.10000000000000001), while the default six
    // would cut 1234.5678 to 1234.57.
    out.precision(15);
    out << value;
    return out.str();
}

std::wstring textOf(const wchar_t* value)
{
    // Building a wstring from a null pointer is undefined, so null is recorded as empty text and
    // can't be told from it.
    return value ? std::wstring(value) : std::wstring();
}

std::wstring pointerOf(const void* value)
{
    return value ? L"pointer" : L"null";
}

// The property a getter or setter reads or writes: its name without "get_" or "put_".
std::string propertyOf(const char* member)
{
    const std::string name(member);
    // get_ResultCode and put_ResultCode both give "ResultCode", which is how a put value reaches
    // its getter.
    if (name.rfind("get_", 0) == 0 || name.rfind("put_", 0) == 0)
        return name.substr(4);
    return name;
}

std::string settingOf(const wchar_t* name)
{
    // The prefix keeps a setting apart from a property of the same name, as both live in
    // m_properties; a null name gives just the prefix.
    std::string key = "setting:";
    // Characters from 128 up become '?', so names that differ only in those share one key.
    for (const wchar_t* c = name; c && *c; ++c)
        key += static_cast<char>(*c < 128 ? *c : '?');
    return key;
}

// The text-output rule: at most size-1 characters and a terminator, the full length plus one as result.
int copyText(const std::wstring& text, wchar_t* buf, int size)
{
    // With the text "abcdef" and size 4, "abc" and a terminator are written and 7 is returned. A
    // null buffer or size 0 writes nothing and still returns 7, the size needed for the whole
    // text.
    if (buf && size > 0) {
        const std::size_t count = std::min(static_cast<std::size_t>(size - 1), text.size());
        std::wmemcpy(buf, text.data(), count);
        buf[count] = L'\0';
    }
    return static_cast<int>(text.size()) + 1;
}

} // namespace

void RecordingSorn::answer(const std::string& member, const SornAnswer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing[member] = answer;
}

void RecordingSorn::answerOnce(const std::string& member, const SornAnswer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued[member].push_back(answer);
}

void RecordingSorn::during(const std::string& member, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // One action per member: a later one replaces it, and an empty function switches it off.
    m_actions[member] = std::move(action);
}

void RecordingSorn::setResult(int code, const std::wstring& description, int badParam,
                              const std::wstring& badParamDescription)
{
    // Each answer() locks on its own, so the mutex must not be held here. These are standing
    // answers and win over values put into the same properties.
    answer("get_ResultCode", SornAnswer::ofValue(code));
    answer("get_ResultDescription", SornAnswer::ofText(description));
    answer("get_BadParam", SornAnswer::ofValue(badParam));
    answer("get_BadParamDescription", SornAnswer::ofText(badParamDescription));
}

std::vector<SornCall> RecordingSorn::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::string> RecordingSorn::members() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const SornCall& call : m_calls)
        names.push_back(call.member);
    return names;
}

std::vector<SornCall> RecordingSorn::callsOf(const std::string& member) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SornCall> found;
    for (const SornCall& call : m_calls) {
        if (call.member == member)
            found.push_back(call);
    }
    return found;
}

void RecordingSorn::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

Lum::AbstractErrorHandler* RecordingSorn::errorHandler() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorHandler;
}

Lum::AbstractScannerEventHandler* RecordingSorn::scannerHandler() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scannerHandler;
}

// args is what gets logged. stored is the m_properties key to fall back on; it is empty for puts,
// ops and the release function, which read no value back.
SornAnswer RecordingSorn::respond(const std::string& member, std::vector<std::wstring> args, const std::string& stored)
{
    std::function<void()> action;
    {
        // The action is copied out so that it can run unlocked, and may even replace itself
        // through during().
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_actions.find(member);
        if (found != m_actions.end())
            action = found->second;
    }
    // Outside the lock: the action may call the object again.
    if (action)
        action();
    // The call is logged only after its action has run: if the action for A calls B, members()
    // lists B before A. An answer the action scripts for A already counts for this call.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(SornCall{member, std::move(args), std::this_thread::get_id()});
    auto queued = m_queued.find(member);
    if (queued != m_queued.end() && !queued->second.empty()) {
        const SornAnswer answer = queued->second.front();
        queued->second.pop_front();
        return answer;
    }
    const auto standing = m_standing.find(member);
    if (standing != m_standing.end())
        return standing->second;
    const auto property = stored.empty() ? m_properties.end() : m_properties.find(stored);
    if (property != m_properties.end()) {
        // A stored property supplies outputs only; the result falls back to the getter's default.
        SornAnswer answer = property->second;
        answer.result.reset();
        return answer;
    }
    return SornAnswer();
}

void RecordingSorn::store(const std::string& key, const SornAnswer& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole record: a setting put as an int and then read as text gives empty text,
    // because only value was filled.
    m_properties[key] = value;
}

int RecordingSorn::onOp(const char* member)
{
    return respond(member, {}, std::string()).result.value_or(0);
}

int RecordingSorn::onGetInt(const char* member, int* value)
{
    const SornAnswer answer = respond(member, {}, propertyOf(member));
    // The output is written whatever the result is: SornAnswer::returning(5) makes the call return
    // 5 and sets *value to 0.
    if (value)
        *value = answer.value;
    return answer.result.value_or(0);
}

int RecordingSorn::onPutInt(const char* member, int value)
{
    const SornAnswer answer = respond(member, {std::to_wstring(value)}, std::string());
    // Stored even when a scripted result reports a failure, so the next getter without a scripted
    // answer gives the new value.
    store(propertyOf(member), SornAnswer::ofValue(value));
    return answer.result.value_or(0);
}

int RecordingSorn::onGetDouble(const char* member, double* value)
{
    const SornAnswer answer = respond(member, {}, propertyOf(member));
    if (value)
        *value = answer.number;
    return answer.result.value_or(0);
}

int RecordingSorn::onPutDouble(const char* member, double value)
{
    const SornAnswer answer = respond(member, {number(value)}, std::string());
    SornAnswer kept;
    kept.number = value;
    store(propertyOf(member), kept);
    return answer.result.value_or(0);
}

int RecordingSorn::onGetText(const char* member, wchar_t* buf, int size)
{
    // Asking for the size with a null buffer and then fetching the text are two calls and use up
    // two answerOnce() entries; a standing answer serves both.
    const SornAnswer answer = respond(member, {buf ? L"buffer" : L"null", std::to_wstring(size)}, propertyOf(member));
    const int length = copyText(answer.text, buf, size);
    return answer.result.value_or(length);
}

int RecordingSorn::onPutText(const char* member, const wchar_t* value)
{
    const SornAnswer answer = respond(member, {textOf(value)}, std::string());
    store(propertyOf(member), SornAnswer::ofText(textOf(value)));
    return answer.result.value_or(0);
}

int RecordingSorn::onGetPtr(const char* member, void** value)
{
    const SornAnswer answer = respond(member, {}, propertyOf(member));
    if (value)
        *value = answer.pointer;
    return answer.result.value_or(0);
}

int RecordingSorn::onPutPtr(const char* member, void* value)
{
    const SornAnswer answer = respond(member, {pointerOf(value)}, std::string());
    SornAnswer kept;
    // The log shows only "pointer" or "null"; the address itself is kept here for onGetPtr() and
    // isn't owned.
    kept.pointer = value;
    store(propertyOf(member), kept);
    return answer.result.value_or(0);
}

int RecordingSorn::onGetTriple(const char* member, int* first, int* second, int* third)
{
    // triple is positional: the macros below pass hour, minute, second for a time and day, month,
    // year for a date, so 31 December 2024 is {31, 12, 2024}.
    const SornAnswer answer = respond(member, {}, propertyOf(member));
    if (first)
        *first = answer.triple[0];
    if (second)
        *second = answer.triple[1];
    if (third)
        *third = answer.triple[2];
    return answer.result.value_or(0);
}

int RecordingSorn::onPutTriple(const char* member, int first, int second, int third)
{
    const SornAnswer answer =
        respond(member, {std::to_wstring(first), std::to_wstring(second), std::to_wstring(third)}, std::string());
    SornAnswer kept;
    kept.triple[0] = first;
    kept.triple[1] = second;
    kept.triple[2] = third;
    store(propertyOf(member), kept);
    return answer.result.value_or(0);
}

int RecordingSorn::onGetSettingText(const char* member, const wchar_t* name, wchar_t* buf, int size)
{
    // The key comes from the setting's name, not the member's, so the setting getters and putters
    // share one value per name.
    const SornAnswer answer =
        respond(member, {textOf(name), buf ? L"buffer" : L"null", std::to_wstring(size)}, settingOf(name));
    const int length = copyText(answer.text, buf, size);
    return answer.result.value_or(length);
}

int RecordingSorn::onPutSettingText(const char* member, const wchar_t* name, const wchar_t* value)
{
    const SornAnswer answer = respond(member, {textOf(name), textOf(value)}, std::string());
    store(settingOf(name), SornAnswer::ofText(textOf(value)));
    return answer.result.value_or(0);
}

int RecordingSorn::onGetSettingInt(const char* member, const wchar_t* name, int* value)
{
    const SornAnswer answer = respond(member, {textOf(name)}, settingOf(name));
    if (value)
        *value = answer.value;
    return answer.result.value_or(0);
}

int RecordingSorn::onPutSettingInt(const char* member, const wchar_t* name, int value)
{
    const SornAnswer answer = respond(member, {textOf(name), std::to_wstring(value)}, std::string());
    store(settingOf(name), SornAnswer::ofValue(value));
    return answer.result.value_or(0);
}

int RecordingSorn::onGetSettingDouble(const char* member, const wchar_t* name, double* value)
{
    const SornAnswer answer = respond(member, {textOf(name)}, settingOf(name));
    if (value)
        *value = answer.number;
    return answer.result.value_or(0);
}

int RecordingSorn::onPutSettingDouble(const char* member, const wchar_t* name, double value)
{
    const SornAnswer answer = respond(member, {textOf(name), number(value)}, std::string());
    SornAnswer kept;
    kept.number = value;
    store(settingOf(name), kept);
    return answer.result.value_or(0);
}

int RecordingSorn::onPutErrorHandler(const char* member, Lum::AbstractErrorHandler* handler)
{
    // respond() has released the mutex before it is taken again below, and an action set for this
    // member still sees the previous handler in errorHandler(). The handler isn't owned, and null
    // clears it.
    const SornAnswer answer = respond(member, {pointerOf(handler)}, std::string());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorHandler = handler;
    return answer.result.value_or(0);
}

int RecordingSorn::onPutScannerHandler(const char* member, Lum::AbstractScannerEventHandler* handler)
{
    const SornAnswer answer = respond(member, {pointerOf(handler)}, std::string());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scannerHandler = handler;
    return answer.result.value_or(0);
}

Lum::Sorn::ReleaseFunction RecordingSorn::onReleaseFunction(const char* member)
{
    // The picked answer is dropped, so scripting one can't change the null returned, though it
    // still takes an entry off the queue.
    respond(member, {}, std::string());
    return nullptr;
}

// Every member forwards to the body of its shape.
#define SORN_RECORDING_CALL_op(member) onOp(#member)
// The argument names (value, buf, size, name, handler and so on) have to match the parameters
// SORN_PARAMS_ declares for the shape. #member yields the string that answer(), during() and
// callsOf() expect.
#define SORN_RECORDING_CALL_get_int(member) onGetInt(#member, value)
#define SORN_RECORDING_CALL_put_int(member) onPutInt(#member, value)
#define SORN_RECORDING_CALL_get_double(member) onGetDouble(#member, value)
#define SORN_RECORDING_CALL_put_double(member) onPutDouble(#member, value)
#define SORN_RECORDING_CALL_get_text(member) onGetText(#member, buf, size)
#define SORN_RECORDING_CALL_put_text(member) onPutText(#member, value)
#define SORN_RECORDING_CALL_get_ptr(member) onGetPtr(#member, value)
#define SORN_RECORDING_CALL_put_ptr(member) onPutPtr(#member, value)
#define SORN_RECORDING_CALL_get_time(member) onGetTriple(#member, hour, minute, second)
#define SORN_RECORDING_CALL_put_time(member) onPutTriple(#member, hour, minute, second)
#define SORN_RECORDING_CALL_get_date(member) onGetTriple(#member, day, month, year)
#define SORN_RECORDING_CALL_put_date(member) onPutTriple(#member, day, month, year)
#define SORN_RECORDING_CALL_get_setting_text(member) onGetSettingText(#member, name, buf, size)
#define SORN_RECORDING_CALL_put_setting_text(member) onPutSettingText(#member, name, value)
#define SORN_RECORDING_CALL_get_setting_int(member) onGetSettingInt(#member, name, value)
#define SORN_RECORDING_CALL_put_setting_int(member) onPutSettingInt(#member, name, value)
#define SORN_RECORDING_CALL_get_setting_double(member) onGetSettingDouble(#member, name, value)
#define SORN_RECORDING_CALL_put_setting_double(member) onPutSettingDouble(#member, name, value)
#define SORN_RECORDING_CALL_put_error_handler(member) onPutErrorHandler(#member, handler)
#define SORN_RECORDING_CALL_put_scanner_handler(member) onPutScannerHandler(#member, handler)
#define SORN_RECORDING_CALL_release_fn(member) onReleaseFunction(#member)

// pos, cname, capi and jni are not used here. A shape without its SORN_RECORDING_CALL_ macro
// doesn't compile. Overloads turn into the same string and so share scripted answers and stored
// values.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)                                                                \
    SORN_RESULT_##shape RecordingSorn::name(SORN_PARAMS_##shape)                                                       \
    {                                                                                                                  \
        return SORN_RECORDING_CALL_##shape(name);                                                                      \
    }
#include "facade/isorn_members.def"

} // namespace SornTest
