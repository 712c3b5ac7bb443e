#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/abstract_unified_driver.h"
#include "tests/support/recording_sorn.h"

namespace PaneloTest {

// A driver object whose choice lists are scripted by name and which refuses chosen setting values; every call is
// recorded by RecordingSorn.
class MappingSorn : public SornTest::RecordingSorn {
public:
    void setMapping(const std::wstring& name, const std::wstring& text) { m_mappings[name] = text; }
    // The mapping's result in place of its length plus one; nothing is copied.
    void answerMappingWith(const std::wstring& name, int result) { m_mappingResults[name] = result; }
    // put_DeviceSingleSetting(name, value) as an int answers -6.
    void refuse(const std::wstring& name, int value) { m_refused.push_back({name, value}); }

    int get_DeviceSingleSettingMapping(const wchar_t* name, wchar_t* buf, int size) override
    {
        RecordingSorn::get_DeviceSingleSettingMapping(name, buf, size);
        const std::wstring key = name ? name : L"";
        const auto forced = m_mappingResults.find(key);
        if (forced != m_mappingResults.end())
            return forced->second;
        const auto found = m_mappings.find(key);
        if (found == m_mappings.end())
            return -1;
        const std::wstring& text = found->second;
        if (buf && size > 0) {
            const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
            std::copy_n(text.begin(), count, buf);
            buf[count] = L'\0';
        }
        return static_cast<int>(text.size()) + 1;
    }

    using RecordingSorn::put_DeviceSingleSetting;
    int put_DeviceSingleSetting(const wchar_t* name, int value) override
    {
        const int result = RecordingSorn::put_DeviceSingleSetting(name, value);
        for (const auto& refused : m_refused) {
            if (name && refused.first == name && refused.second == value)
                return -6;
        }
        return result;
    }

private:
    std::map<std::wstring, std::wstring> m_mappings;
    std::map<std::wstring, int> m_mappingResults;
    std::vector<std::pair<std::wstring, int>> m_refused;
};

// The unified driver the search page drives in these tests: DoTest answers by the combination the settings hold
// ("COM1/57/9600/0", "TTY$ttyUSB0/61/115200/0", "UDPIP$127.0.0.1$5001/61/9600/0"; port, model, baud rate,
// parity), -1 for any combination without an answer; every call of its own is journalled with its thread.
class SearchDriver final : public Lum::UnifiedDriver::AbstractUnifiedDriver {
public:
    struct Call {
        std::string what;
        std::thread::id thread;
    };

    explicit SearchDriver(MappingSorn& sorn) : m_sorn(sorn) {}

    void answerTest(const std::string& combination, int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[combination] = result;
    }
    // The model getter's result and value; without one it answers -12, as a driver without that getter.
    void answerModel(int result, int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modelResult = result;
        m_modelValue = value;
    }
    // The info line grows to at least this many characters, filled with dots.
    void padInfoLine(std::size_t length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_infoLength = length;
    }
    // Runs on the testing thread inside each DoTest, before it answers.
    void duringTest(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    // The combinations tested, in order.
    std::vector<std::string> tests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tests;
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_tests.clear();
    }

    // The combination the settings written so far make.
    std::string combination() const
    {
        std::map<std::wstring, std::wstring> last;
        for (const SornTest::SornCall& call : m_sorn.callsOf("put_DeviceSingleSetting")) {
            if (call.args.size() == 2)
                last[call.args[0]] = call.args[1];
        }
        std::wstring port = last[L"Port"];
        if (port == L"TTY")
            port += L"$" + last[L"TTYSuffix"];
        else if (port == L"UDPIP")
            port += L"$" + last[L"IPAddress"] + L"$" + last[L"IPPort"];
        const std::wstring text = port + L"/" + last[L"Model"] + L"/" + last[L"BaudRate"] + L"/" + last[L"Parity"];
        return std::string(text.begin(), text.end());
    }

    Lum::Sorn::ISorn* get_BaseDriver() override { return &m_sorn; }
    int get_StatusDescription(wchar_t*, int) override { return note("get_StatusDescription", 0); }
    int get_InfoLine(wchar_t* buf, int size) override
    {
        note("get_InfoLine", 0);
        std::string text = "Info " + combination();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (text.size() < m_infoLength)
                text.resize(m_infoLength, '.');
        }
        const std::wstring info(text.begin(), text.end());
        if (buf && size > 0) {
            const std::size_t count = std::min<std::size_t>(info.size(), static_cast<std::size_t>(size - 1));
            std::copy_n(info.begin(), count, buf);
            buf[count] = L'\0';
        }
        return static_cast<int>(info.size()) + 1;
    }
    int ExecuteMethod(const wchar_t*) override { return note("ExecuteMethod", -12); }
    int ExecuteGetter(const wchar_t* name, int* value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({"ExecuteGetter(" + narrow(name) + ")", std::this_thread::get_id()});
        if (name && std::wstring(name) == L"Model" && m_modelResult == 0 && value)
            *value = m_modelValue;
        return name && std::wstring(name) == L"Model" ? m_modelResult : -12;
    }
    int ExecuteGetter(const wchar_t*, double*) override { return note("ExecuteGetter", -12); }
    int ExecuteGetter(const wchar_t*, wchar_t*, int) override { return note("ExecuteGetter", -12); }
    int ExecuteSetter(const wchar_t*, int) override { return note("ExecuteSetter", -12); }
    int ExecuteSetter(const wchar_t*, double) override { return note("ExecuteSetter", -12); }
    int ExecuteSetter(const wchar_t*, const wchar_t*) override { return note("ExecuteSetter", -12); }
    int GetFormData(const wchar_t*, wchar_t*, int) override { return note("GetFormData", -12); }
    int DoTest() override
    {
        const std::string tested = combination();
        std::function<void(const std::string&)> hook;
        int result = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({"DoTest", std::this_thread::get_id()});
            m_tests.push_back(tested);
            hook = m_hook;
            const auto found = m_results.find(tested);
            if (found != m_results.end())
                result = found->second;
        }
        if (hook)
            hook(tested);
        return result;
    }

private:
    static std::string narrow(const wchar_t* text)
    {
        const std::wstring wide = text ? text : L"";
        return std::string(wide.begin(), wide.end());
    }
    int note(const std::string& what, int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({what, std::this_thread::get_id()});
        return result;
    }

    MappingSorn& m_sorn;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_results;
    int m_modelResult = -12;
    int m_modelValue = 0;
    std::size_t m_infoLength = 0;
    std::function<void(const std::string&)> m_hook;
    std::vector<std::string> m_tests;
    std::vector<Call> m_calls;
};

// Lets the GUI thread run until the condition holds; false when it did not within the time.
inline bool runUntil(const std::function<bool()>& condition, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// A squeezed label's whole text: its tool tip while the text is elided.
inline QString fullText(const QLabel* label)
{
    return label->toolTip().isEmpty() ? label->text() : label->toolTip();
}

} // namespace PaneloTest
