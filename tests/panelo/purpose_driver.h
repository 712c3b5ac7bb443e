/*
 * Stands in for the driver behind the settings table, so tests can preset register contents and
 * check what was read or written. A caller first selects a purpose through the int setter; later
 * calls act on that selection. A write stages a text or number through a setter and then runs
 * SetCaption or SetValue, which stores it in the maps. A read runs GetCaption or GetValue and then
 * fetches the result through a getter. Register errors are left in the base driver's result, while
 * the return value only tells whether the name is known.
 */
#pragma once

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "facade/purpose_names.h"
#include "foundation/abstract_unified_driver.h"
#include "tests/support/recording_sorn.h"

namespace PaneloTest {

// The driver side of the register-parameter table: every caption and value purpose is supported (unless the test
// says otherwise) under the display names the driver itself gives them, values and captions are kept in maps, and
// the reads and writes of values are journaled as "GetCaption(5)", "SetValue(0, 1)", "SetCaption(89, text)".
class PurposeDriver final : public Lum::UnifiedDriver::AbstractUnifiedDriver {
public:
    // The base starts without an error. It is not owned and must outlive this object.
    explicit PurposeDriver(SornTest::RecordingSorn* base) : m_base(base) { m_base->setResult(0, L""); }

    std::map<int, std::wstring> captions;
    // A purpose missing here reads as 0, and a caption missing from its map reads as an empty
    // text.
    std::map<int, double> values;
    // The choice list of a List value; the default offers the keys 0 to 2.
    std::map<int, std::wstring> mappings;
    std::set<int> unsupportedCaptions;
    std::set<int> unsupportedValues;
    // A write of one of these value purposes ends in this register error.
    std::set<int> refusedValues;
    // A read of one of these value purposes ends in a register error.
    std::set<int> unreadableValues;
    // Given to the base driver when a purpose in refusedValues is written; a test may change both
    // before the write.
    int refusalCode = -6;
    std::wstring refusalText = L"Неверный параметр";

    std::wstring defaultMapping = L"0:Нет;1:Да;2:Авто;";

    const std::vector<std::string>& journal() const { return m_journal; }
    // Returns the entries that begin with the prefix, in call order. "SetValue(1" would also match
    // "SetValue(12, 0)", so a search for one purpose needs the comma too.
    std::vector<std::string> journalOf(const std::string& prefix) const
    {
        std::vector<std::string> entries;
        std::copy_if(m_journal.begin(), m_journal.end(), std::back_inserter(entries),
                     [&prefix](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
        return entries;
    }
    // The reads and writes of values and captions only.
    std::vector<std::string> valueTraffic() const
    {
        std::vector<std::string> entries;
        for (const std::string& e : m_journal) {
            if (e.rfind("Get", 0) == 0 || e.rfind("Set", 0) == 0)
                entries.push_back(e);
        }
        return entries;
    }
    // Drops the history only; stored values, the selected purposes and the staged data stay.
    void clearJournal() { m_journal.clear(); }

    Lum::Sorn::ISorn* get_BaseDriver() override { return m_base; }
    int get_StatusDescription(wchar_t*, int) override { return 0; }
    int get_InfoLine(wchar_t*, int) override { return 0; }
    int GetFormData(const wchar_t*, wchar_t*, int) override { return -12; }
    int DoTest() override { return 0; }

    int ExecuteMethod(const wchar_t* name) override
    {
        const std::wstring n = name;
        // Clears the error of the previous call, so a refused write does not make the next method
        // look failed.
        m_base->setResult(0, L"");
        if (n == L"GetCaption") {
            // Only journals the read. The text itself is looked up when the caller asks for
            // "Caption".
            note("GetCaption(" + std::to_string(m_caption) + ")");
            return 0;
        }
        if (n == L"GetValue") {
            note("GetValue(" + std::to_string(m_value) + ")");
            // The call still returns 0; the failure is visible only in the base driver's result,
            // -1 here.
            if (unreadableValues.count(m_value))
                m_base->setResult(-1, L"Нет связи");
            return 0;
        }
        if (n == L"SetCaption") {
            note("SetCaption(" + std::to_string(m_caption) + ", " + narrow(m_captionText) + ")");
            captions[m_caption] = m_captionText;
            return 0;
        }
        if (n == L"SetValue") {
            note("SetValue(" + std::to_string(m_value) + ", " + number(m_valueNumber) + ")");
            // Checked after the journal entry and before the store, so a refused write shows up in
            // the journal while the old value stays.
            if (refusedValues.count(m_value)) {
                m_base->setResult(refusalCode, refusalText);
                return 0;
            }
            values[m_value] = m_valueNumber;
            return 0;
        }
        return -12;
    }

    int ExecuteGetter(const wchar_t* name, int* value) override
    {
        const std::wstring n = name;
        // A purpose with no name in the driver's own table counts as unsupported, even if no test
        // listed it. The second argument of params_get_name is 0 for captions and 1 for values.
        if (n == L"CaptionIsSupported") {
            *value = unsupportedCaptions.count(m_caption) || !params_get_name(m_caption, 0) ? 0 : 1;
            return 0;
        }
        if (n == L"ValueIsSupported") {
            *value = unsupportedValues.count(m_value) || !params_get_name(m_value, 1) ? 0 : 1;
            return 0;
        }
        return -12;
    }

    int ExecuteGetter(const wchar_t* name, double* value) override
    {
        if (std::wstring(name) != L"Value")
            return -12;
        // Searches with find, not the index operator, so that a read adds no entry to the map.
        auto found = values.find(m_value);
        *value = found == values.end() ? 0 : found->second;
        return 0;
    }

    int ExecuteGetter(const wchar_t* name, wchar_t* buf, int size) override
    {
        const std::wstring n = name;
        if (n == L"CaptionName")
            return text(params_get_name(m_caption, 0), buf, size);
        if (n == L"ValueName")
            return text(params_get_name(m_value, 1), buf, size);
        if (n == L"ValueMapping") {
            auto found = mappings.find(m_value);
            return text(found == mappings.end() ? defaultMapping : found->second, buf, size);
        }
        if (n == L"Caption") {
            auto found = captions.find(m_caption);
            return text(found == captions.end() ? std::wstring() : found->second, buf, size);
        }
        return -12;
    }

    // Selects a purpose without touching the journal. Captions and values are selected separately,
    // so choosing one leaves the other as it was.
    int ExecuteSetter(const wchar_t* name, int value) override
    {
        const std::wstring n = name;
        if (n == L"CaptionPurpose")
            m_caption = value;
        else if (n == L"ValuePurpose")
            m_value = value;
        else
            return -12;
        return 0;
    }

    int ExecuteSetter(const wchar_t* name, double value) override
    {
        if (std::wstring(name) != L"Value")
            return -12;
        // Staged only: nothing reaches the map until SetValue runs.
        m_valueNumber = value;
        return 0;
    }

    int ExecuteSetter(const wchar_t* name, const wchar_t* value) override
    {
        if (std::wstring(name) != L"Caption")
            return -12;
        m_captionText = value;
        return 0;
    }

private:
    // Copies what fits and always ends it with a zero, but returns the full size needed. "abc"
    // into a buffer of 3 gives "ab" and returns 4, so a caller can see the cut and ask again. With
    // a null buffer it only reports the size.
    static int text(const std::wstring& value, wchar_t* buf, int size)
    {
        if (buf && size > 0) {
            const std::size_t n = std::min<std::size_t>(value.size(), static_cast<std::size_t>(size - 1));
            std::wmemcpy(buf, value.data(), n);
            buf[n] = L'\0';
        }
        return static_cast<int>(value.size()) + 1;
    }
    static int text(const wchar_t* value, wchar_t* buf, int size)
    {
        // A purpose without a name gives -1, distinct from an empty text, which gives 1.
        return value ? text(std::wstring(value), buf, size) : -1;
    }
    // Encodes as UTF-8 so that entries compare equal to narrow literals in the tests. "К", 0x41A,
    // becomes D0 9A: 0xC0 with the upper bits 0x10, then 0x80 with the lower six bits 0x1A.
    static std::string narrow(const std::wstring& text)
    {
        std::string out;
        for (wchar_t c : text) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    static std::string number(double value)
    {
        char text[64];
        // "%g" drops trailing zeros, so 1.0 is journaled as "1" and 2.5 as "2.5". It keeps six
        // significant digits: 1234567 would read "1.23457e+06".
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    void note(const std::string& entry) { m_journal.push_back(entry); }

    SornTest::RecordingSorn* m_base;
    // Both selections start at -1, meaning that no purpose has been chosen yet.
    int m_caption = -1;
    int m_value = -1;
    std::wstring m_captionText;
    double m_valueNumber = 0;
    std::vector<std::string> m_journal;
};

} // namespace PaneloTest
