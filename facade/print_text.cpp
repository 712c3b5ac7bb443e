#include "facade/print_text.h"

#include <vector>

#include "facade/sorn_property_ids.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Str = Lum::Utils::String;

const int NoWrap = 0;
const int WrapAtSeparators = 1;

class Separators {
public:
    explicit Separators(int wrap) : m_set(wrap == WrapAtSeparators ? L" ;-?!)}]\n" : L"\n") {}
    bool has(wchar_t c) const { return m_set.contains(c); }
    bool anyIn(const std::wstring& text) const
    {
        for (wchar_t c : text) {
            if (has(c))
                return true;
        }
        return false;
    }

private:
    Str::SymbolSet<wchar_t> m_set;
};

Str::StringTextAlign alignmentOf(int value)
{
    switch (value) {
    case Str::AlignCenter:
        return Str::AlignCenter;
    case Str::AlignRight:
        return Str::AlignRight;
    default:
        return Str::AlignLeft;
    }
}

// One source line into output lines of at most width characters. firstTaken spans the whole text: only its very
// first character is kept when it is a separator, later lines lose their leading separators.
std::vector<std::wstring> cutLine(const std::wstring& line, int width, const Separators& separators, bool& firstTaken)
{
    std::vector<std::wstring> out;
    std::wstring chunk;
    int count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (count >= width) {
            const bool insideWord =
                separators.anyIn(chunk) && !separators.has(line[i]) && !(i > 0 && separators.has(line[i - 1]));
            if (insideWord) {
                // The word that did not fit starts the next line; the separator before it stays on this one.
                while (!separators.has(chunk.back())) {
                    chunk.pop_back();
                    --i;
                }
            }
            out.push_back(chunk);
            chunk.clear();
            count = 0;
            continue;
        }
        if (!firstTaken) {
            firstTaken = true;
        } else if (separators.has(line[i]) && chunk.empty()) {
            ++i;
            continue;
        }
        chunk.push_back(line[i]);
        ++count;
        ++i;
    }
    out.push_back(chunk);
    return out;
}

} // namespace

int PrintText(AbstractSornDriver* driver, const std::wstring& text, int badParameter, PrintLineOperation print,
              bool doubleWidth, Properties& properties)
{
    if (!driver)
        return 0;

    int width = properties(PropertyId::CharLineLength).toInt(0);
    if (width == 0) {
        driver->updateChequeLineWidth(properties);
        width = properties(PropertyId::CharLineLength).toInt(0);
        if (width == 0)
            return 0;
    }
    if (doubleWidth && driver->canPrintTextDblWidth() && properties(PropertyId::FontDblWidth).toBool(false)) {
        // A one-character line halved to nothing would admit no line at all: print one character a line instead.
        width = width / 2 > 0 ? width / 2 : 1;
    }

    // The usual case, a position's name: one line that fits, left-aligned, is printed as it is without its trailing
    // spaces, which is what cutting, aligning and trimming it would come to.
    if (!text.empty() && text.size() <= static_cast<std::size_t>(width) && text.find(L'\n') == std::wstring::npos &&
        alignmentOf(properties(PropertyId::Alignment).toInt(0)) == Str::AlignLeft) {
        std::size_t end = text.size();
        while (end > 0 && text[end - 1] == L' ')
            --end;
        (driver->*print)(text.substr(0, end), properties);
        return 0;
    }

    const int wrap = properties(PropertyId::TextWrap).toInt(0);
    std::vector<std::wstring> sourceLines;
    Str::split(text, sourceLines, L"\n", true);

    if (wrap == NoWrap) {
        for (const std::wstring& line : sourceLines) {
            if (line.size() > static_cast<std::size_t>(width))
                Lum::raiseError(-6, badParameter);
        }
    }

    const Separators separators(wrap);
    bool firstTaken = false;
    for (const std::wstring& line : sourceLines) {
        for (const std::wstring& piece : cutLine(line, width, separators, firstTaken)) {
            const Str::StringTextAlign alignment = alignmentOf(properties(PropertyId::Alignment).toInt(0));
            const std::wstring printed = Str::trim(Str::align(piece, width, alignment, L' '), false, true, L" ");
            (driver->*print)(printed, properties);
        }
    }
    return 0;
}

} // namespace Sorn
} // namespace Lum
