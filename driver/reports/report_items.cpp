/*
 * Writes report items into the property bag: plain text, a printed line with its look, or a dump
 * block as hexadecimal text. All three put their text in Caption; the font properties are set by
 * formatted lines alone and otherwise keep what they held.
 */
#include "driver/reports/report_items.h"

#include "driver/verk_property_ids.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Sorn {
namespace Reports {

namespace {

namespace P = Verk::VerkProperty;

// The host's heights: 1 a single line, 2 the register's narrow height 0.
const int HostHeightSingle = 1;
const int HostHeightNarrow = 2;

} // namespace

void TextReportItem::toProperties(Properties& p)
{
    p(P::Caption) = m_text;
}

void FormattedTextReportItem::toProperties(Properties& p)
{
    p(P::Caption) = m_text;
    p(P::FontDblWidth) = m_doubleWidth;
    p(P::ReceiptFont) = m_line.font;
    // Register heights 1 and 2 both become 1; height 0 becomes 2.
    p(P::ReceiptFontHeight) = m_line.height == 0 ? HostHeightNarrow : HostHeightSingle;
    p(P::ReceiptLinespacing) = m_line.linespacing;
    p(P::ReceiptBrightness) = m_line.brightness;
}

void DumpReportItem::toProperties(Properties& p)
{
    std::wstring text;
    Lum::Utils::String::buffToHexString(m_bytes, text, L" ");
    p(P::Caption) = text;
}

} // namespace Reports
} // namespace Sorn
} // namespace Lum
