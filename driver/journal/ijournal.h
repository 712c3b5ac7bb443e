#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace Lum {
namespace Sorn {
namespace Journal {

// The electronic journal the host application keeps: a copy of every fiscal document the register printed, stored
// under the fiscal storage number, the shift and the document number.
class IJournal {
public:
    struct DocumentLine {
        int font;
        // 0, 1 or 2, as read back from the register.
        int height;
        int linespacing;
        int brightness;
        bool doubleWidth;
        std::wstring text;
    };

    virtual ~IJournal() = default;

    // Each of these raises -4033 when the journal cannot do it, with the host's own text when it gave one.
    virtual void writeDocument(std::wstring const& fn, int shift, int number, std::vector<DocumentLine> const& lines,
                               tm const& dateTime) = 0;
    // The documents numbered from to to, or those of the shifts from to to, in the journal's order.
    virtual std::vector<std::vector<DocumentLine>> getDocumentsByNumbers(std::wstring const& fn, unsigned from,
                                                                         unsigned to) = 0;
    virtual std::vector<std::vector<DocumentLine>> getDocumentsBySessions(std::wstring const& fn, unsigned from,
                                                                          unsigned to) = 0;

    // The process's journal, made on first use from whichever thread asks first; never null.
    static IJournal* get();
};

} // namespace Journal
} // namespace Sorn
} // namespace Lum
