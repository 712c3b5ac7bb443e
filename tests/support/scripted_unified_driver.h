#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "foundation/abstract_unified_driver.h"

namespace SornTest {

// The driver side of the settings-dialog engine for its tests: forms served by name, scripted answers of the named
// members, and a journal of every call in order. The base driver (a RecordingSorn or a real driver object) is the
// test's.
class ScriptedUnifiedDriver final : public Lum::UnifiedDriver::AbstractUnifiedDriver {
public:
    explicit ScriptedUnifiedDriver(Lum::Sorn::ISorn* base) : m_base(base) {}
    ~ScriptedUnifiedDriver() = default;

    // A form GetFormData serves by the caller-buffer rule; other names give -12.
    void serveForm(const std::wstring& name, const std::wstring& text) { m_forms[name] = text; }
    // The result of the next GetFormData calls in place of the text's length plus one; the text is still copied by
    // the size the caller gives.
    void answerFormData(int result) { m_formDataAnswers.push_back(result); }
    // The result (and the output) of a named method, getter or setter. Answers queue up: each is used once, the last
    // one stays for every later call. A name without an answer gives 0 and zero outputs.
    void answerMethod(const std::wstring& name, int result) { m_methods[name].push_back(result); }
    void answerInt(const std::wstring& name, int value, int result = 0) { m_ints[name].push_back({result, value}); }
    void answerDouble(const std::wstring& name, double value, int result = 0)
    {
        m_doubles[name].push_back({result, value});
    }
    void answerText(const std::wstring& name, const std::wstring& text) { m_texts[name] = text; }
    void answerSetter(const std::wstring& name, int result) { m_setters[name].push_back(result); }
    void answerDoTest(int result) { m_doTests.push_back(result); }
    // No status text (result 0) until one is given.
    void answerStatusDescription(const std::wstring& text)
    {
        m_status = text;
        m_hasStatus = true;
    }
    // An info line; none (result 0) until one is given.
    void answerInfoLine(const std::wstring& text)
    {
        m_infoLine = text;
        m_hasInfoLine = true;
    }

    // "Member(arguments)" per call, in order: names and texts as given, numbers in decimal, buffers by their size.
    const std::vector<std::string>& journal() const { return m_journal; }
    // The journal's entries that begin with the text.
    std::vector<std::string> journalOf(const std::string& prefix) const;
    void clearJournal() { m_journal.clear(); }

    Lum::Sorn::ISorn* get_BaseDriver() override;
    int get_StatusDescription(wchar_t* buf, int size) override;
    int get_InfoLine(wchar_t* buf, int size) override;
    int ExecuteMethod(const wchar_t* name) override;
    int ExecuteGetter(const wchar_t* name, int* value) override;
    int ExecuteGetter(const wchar_t* name, double* value) override;
    int ExecuteGetter(const wchar_t* name, wchar_t* buf, int size) override;
    int ExecuteSetter(const wchar_t* name, int value) override;
    int ExecuteSetter(const wchar_t* name, double value) override;
    int ExecuteSetter(const wchar_t* name, const wchar_t* value) override;
    int GetFormData(const wchar_t* name, wchar_t* buf, int size) override;
    int DoTest() override;

private:
    template <typename T> static T next(std::deque<T>& queue, const T& otherwise)
    {
        if (queue.empty())
            return otherwise;
        const T value = queue.front();
        if (queue.size() > 1)
            queue.pop_front();
        return value;
    }
    void note(const std::string& entry) { m_journal.push_back(entry); }

    Lum::Sorn::ISorn* m_base;
    std::map<std::wstring, std::wstring> m_forms;
    std::deque<int> m_formDataAnswers;
    std::map<std::wstring, std::deque<int>> m_methods;
    std::map<std::wstring, std::deque<std::pair<int, int>>> m_ints;
    std::map<std::wstring, std::deque<std::pair<int, double>>> m_doubles;
    std::map<std::wstring, std::wstring> m_texts;
    std::map<std::wstring, std::deque<int>> m_setters;
    std::deque<int> m_doTests;
    std::wstring m_status;
    bool m_hasStatus = false;
    std::wstring m_infoLine;
    bool m_hasInfoLine = false;
    std::vector<std::string> m_journal;
};

} // namespace SornTest
