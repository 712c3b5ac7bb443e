#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "facade/isorn.h"

namespace SornTest {

// One call of a member of RecordingSorn.
struct SornCall {
    std::string member;
    // Each argument as text: numbers in decimal, texts as they came, a text buffer as "buffer" or "null" followed by
    // its size, a pointer or handler as "pointer" or "null".
    std::vector<std::wstring> args;
    std::thread::id thread;
};

// What a member answers: its result and its outputs.
struct SornAnswer {
    // The member's result; unset: a text output gives its length plus one, everything else 0.
    std::optional<int> result;
    int value = 0;      // int outputs
    double number = 0;  // double outputs
    std::wstring text;  // text outputs, copied by the text-output rule (at most size-1 characters and a terminator)
    int triple[3] = {}; // date (day, month, year) and time (hour, minute, second) outputs
    void* pointer = nullptr;

    static SornAnswer returning(int result)
    {
        SornAnswer answer;
        answer.result = result;
        return answer;
    }
    static SornAnswer ofValue(int value)
    {
        SornAnswer answer;
        answer.value = value;
        return answer;
    }
    static SornAnswer ofText(const std::wstring& text)
    {
        SornAnswer answer;
        answer.text = text;
        return answer;
    }
};

// A driver object that records every call of every member (name, arguments, thread) and answers from a script:
// the next queued answer of the member, else its standing answer, else what was last put into the same property
// (put_X for get_X, a single setting by its name), else zeros and empty texts with result 0. Overloads share
// their name. Safe to call from several threads.
class RecordingSorn : public Lum::Sorn::ISorn {
public:
    // The standing answer of every later call of the member.
    void answer(const std::string& member, const SornAnswer& answer);
    // An answer for the next call only; several queue up in order.
    void answerOnce(const std::string& member, const SornAnswer& answer);
    // Runs the action on the caller's thread every time the member is called, before the member answers.
    void during(const std::string& member, std::function<void()> action);
    // The result record the four result getters report from now on.
    void setResult(int code, const std::wstring& description, int badParam = 0,
                   const std::wstring& badParamDescription = std::wstring());

    std::vector<SornCall> calls() const;
    // The member names of the calls, in order.
    std::vector<std::string> members() const;
    // The calls of one member.
    std::vector<SornCall> callsOf(const std::string& member) const;
    void clearCalls();

    Lum::AbstractErrorHandler* errorHandler() const;
    Lum::AbstractScannerEventHandler* scannerHandler() const;

#define SORN_MEMBER SORN_OVERRIDE_MEMBER
#include "facade/isorn_members.def"

private:
    SornAnswer respond(const std::string& member, std::vector<std::wstring> args, const std::string& stored);
    void store(const std::string& key, const SornAnswer& value);

    int onOp(const char* member);
    int onGetInt(const char* member, int* value);
    int onPutInt(const char* member, int value);
    int onGetDouble(const char* member, double* value);
    int onPutDouble(const char* member, double value);
    int onGetText(const char* member, wchar_t* buf, int size);
    int onPutText(const char* member, const wchar_t* value);
    int onGetPtr(const char* member, void** value);
    int onPutPtr(const char* member, void* value);
    int onGetTriple(const char* member, int* first, int* second, int* third);
    int onPutTriple(const char* member, int first, int second, int third);
    int onGetSettingText(const char* member, const wchar_t* name, wchar_t* buf, int size);
    int onPutSettingText(const char* member, const wchar_t* name, const wchar_t* value);
    int onGetSettingInt(const char* member, const wchar_t* name, int* value);
    int onPutSettingInt(const char* member, const wchar_t* name, int value);
    int onGetSettingDouble(const char* member, const wchar_t* name, double* value);
    int onPutSettingDouble(const char* member, const wchar_t* name, double value);
    int onPutErrorHandler(const char* member, Lum::AbstractErrorHandler* handler);
    int onPutScannerHandler(const char* member, Lum::AbstractScannerEventHandler* handler);
    Lum::Sorn::ReleaseFunction onReleaseFunction(const char* member);

    mutable std::mutex m_mutex;
    std::vector<SornCall> m_calls;
    std::map<std::string, SornAnswer> m_standing;
    std::map<std::string, std::deque<SornAnswer>> m_queued;
    std::map<std::string, SornAnswer> m_properties;
    std::map<std::string, std::function<void()>> m_actions;
    Lum::AbstractErrorHandler* m_errorHandler = nullptr;
    Lum::AbstractScannerEventHandler* m_scannerHandler = nullptr;
};

} // namespace SornTest
