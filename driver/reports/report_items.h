#pragma once

#include <string>
#include <vector>

#include "driver/reports/abstract_report.h"
#include "foundation/value.h"

namespace Lum {
namespace Sorn {
namespace Reports {

// How a line was printed on the receipt.
struct LineProperties {
    int font = 0;
    int height = 0;
    int linespacing = 0;
    int brightness = 0;
};

// A line of text: Caption.
class TextReportItem : public AbstractReportItem {
public:
    explicit TextReportItem(const std::wstring& text) : m_text(text) {}
    void toProperties(Properties& p) override;

private:
    std::wstring m_text;
};

// A printed line with its look: Caption, FontDblWidth and the receipt font properties.
class FormattedTextReportItem : public AbstractReportItem {
public:
    FormattedTextReportItem(const std::wstring& text, bool doubleWidth, const LineProperties& line)
        : m_text(text), m_doubleWidth(doubleWidth), m_line(line)
    {
    }
    void toProperties(Properties& p) override;

    std::wstring data() const { return m_text; }
    bool doubleWidth() const { return m_doubleWidth; }
    LineProperties receiptProps() const { return m_line; }

private:
    std::wstring m_text;
    bool m_doubleWidth;
    LineProperties m_line;
};

// A block of a program dump: Caption as hexadecimal pairs, one blank between them.
class DumpReportItem : public AbstractReportItem {
public:
    explicit DumpReportItem(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
    void toProperties(Properties& p) override;

private:
    std::vector<unsigned char> m_bytes;
};

} // namespace Reports
} // namespace Sorn
} // namespace Lum
