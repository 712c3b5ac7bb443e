/*
 * Stands in for the driver behind a settings dialog. Each call except get_BaseDriver first writes
 * a journal entry, then takes its answer from what the test queued under the member's name. Queues
 * repeat their last answer, apart from the GetFormData results, which are used up. Nothing here is
 * locked, so calls and scripting must not overlap between threads.
 */
#include "tests/support/scripted_unified_driver.h"

#include <algorithm>
#include <sstream>

#include "foundation/encodings.h"

namespace SornTest {

namespace {

std::string narrow(const wchar_t* text)
{
    if (!text)
        return "null";
    return Lum::Utils::Encodings::to_char(text, Lum::Utils::Encodings::ENC_UTF8);
}

std::string number(double value)
{
    std::ostringstream out;
    // Default stream format, six significant digits: 2.0 is written as 2, just like the int
    // setter's value, and 1234567.0 as 1.23457e+06.
    out << value;
    return out.str();
}

// The caller-buffer rule: at most size - 1 characters and a terminator, the whole length plus one returned.
int copyOut(const std::wstring& text, wchar_t* buf, int size)
{
    if (buf && size > 0) {
        // With "abcdef" and size 4, "abc" and the terminator are copied and 7 is returned, so the
        // caller can tell that the text was cut. A null buffer or a size of 0 only asks for the
        // length.
        const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        std::copy_n(text.begin(), count, buf);
        buf[count] = L'\0';
    }
    return static_cast<int>(text.size()) + 1;
}

} // namespace

std::vector<std::string> ScriptedUnifiedDriver::journalOf(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& entry : m_journal) {
        if (entry.compare(0, prefix.size(), prefix) == 0)
            found.push_back(entry);
    }
    return found;
}

Lum::Sorn::ISorn* ScriptedUnifiedDriver::get_BaseDriver()
{
    return m_base;
}

int ScriptedUnifiedDriver::get_StatusDescription(wchar_t* buf, int size)
{
    note("get_StatusDescription(" + std::to_string(size) + ")");
    // Without a status the buffer is left untouched; an empty status that was given returns 1
    // instead.
    return m_hasStatus ? copyOut(m_status, buf, size) : 0;
}

int ScriptedUnifiedDriver::get_InfoLine(wchar_t* buf, int size)
{
    note("get_InfoLine(" + std::to_string(size) + ")");
    return m_hasInfoLine ? copyOut(m_infoLine, buf, size) : 0;
}

int ScriptedUnifiedDriver::ExecuteMethod(const wchar_t* name)
{
    note("ExecuteMethod(" + narrow(name) + ")");
    // A null name shares the queue of the empty name, though the journal shows it as null.
    return next(m_methods[name ? name : L""], 0);
}

int ScriptedUnifiedDriver::ExecuteGetter(const wchar_t* name, int* value)
{
    note("ExecuteGetter(" + narrow(name) + ", int)");
    // The pair holds the result first and the output second, the reverse of answerInt's arguments.
    const auto answer = next(m_ints[name ? name : L""], std::pair<int, int>{0, 0});
    if (value)
        *value = answer.second;
    return answer.first;
}

int ScriptedUnifiedDriver::ExecuteGetter(const wchar_t* name, double* value)
{
    note("ExecuteGetter(" + narrow(name) + ", double)");
    const auto answer = next(m_doubles[name ? name : L""], std::pair<int, double>{0, 0.0});
    if (value)
        *value = answer.second;
    return answer.first;
}

int ScriptedUnifiedDriver::ExecuteGetter(const wchar_t* name, wchar_t* buf, int size)
{
    note("ExecuteGetter(" + narrow(name) + ", " + std::to_string(size) + ")");
    // A name without a text reads as empty and returns 1.
    return copyOut(m_texts[name ? name : L""], buf, size);
}

int ScriptedUnifiedDriver::ExecuteSetter(const wchar_t* name, int value)
{
    note("ExecuteSetter(" + narrow(name) + ", " + std::to_string(value) + ")");
    // The three setter overloads draw from one queue per name, whatever the value's type.
    return next(m_setters[name ? name : L""], 0);
}

int ScriptedUnifiedDriver::ExecuteSetter(const wchar_t* name, double value)
{
    note("ExecuteSetter(" + narrow(name) + ", " + number(value) + ")");
    return next(m_setters[name ? name : L""], 0);
}

int ScriptedUnifiedDriver::ExecuteSetter(const wchar_t* name, const wchar_t* value)
{
    note("ExecuteSetter(" + narrow(name) + ", " + narrow(value) + ")");
    return next(m_setters[name ? name : L""], 0);
}

int ScriptedUnifiedDriver::GetFormData(const wchar_t* name, wchar_t* buf, int size)
{
    note("GetFormData(" + narrow(name) + ", " + std::to_string(size) + ")");
    const auto form = m_forms.find(name ? name : L"");
    int result = -12;
    if (form != m_forms.end())
        result = copyOut(form->second, buf, size);
    // A queued result replaces the return value only, after the copy: "hello" with 3 queued still
    // fills a buffer of 10 but returns 3. For an unknown form it replaces -12 and the buffer stays
    // as it was.
    if (!m_formDataAnswers.empty()) {
        result = m_formDataAnswers.front();
        m_formDataAnswers.pop_front();
    }
    return result;
}

int ScriptedUnifiedDriver::DoTest()
{
    note("DoTest()");
    return next(m_doTests, 0);
}

} // namespace SornTest
