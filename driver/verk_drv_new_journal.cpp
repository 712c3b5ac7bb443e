#include "driver/verk_drv_new.h"

#include "driver/verk_property_ids.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

using Lum::Sorn::Journal::IJournal;
namespace P = VerkProperty;

const int ErrorBadRange = -3869;
const int ErrorNoDocument = -3855;

const int PurposeReceipt = 0;
// The journal tape's look of a reprinted line; only the receipt tape prints it.
const int JournalFont = 0;
const int JournalHeight = 2;
const int JournalLinespacing = 0;
const int JournalBrightness = 0;

// The range as the journal takes it; a negative bound reads as 0, which no document or shift has.
unsigned bound(long long value)
{
    return value < 0 ? 0u : static_cast<unsigned>(value);
}

} // namespace

int VerkDrvNew::reportFromJournal(ReportType type, Properties& p)
{
    const bool byNumbers = type == ReportJournalByNumbers;
    const long long from = p(byNumbers ? P::DocNumber : P::Session).toLongLong(0);
    const long long to = p(byNumbers ? P::DocNumberEnd : P::SessionEnd).toLongLong(0);
    if (to < from)
        Lum::raiseError(ErrorBadRange);
    const std::wstring fn = fiscalStorageNumber();
    IJournal* journal = IJournal::get();
    const std::vector<std::vector<IJournal::DocumentLine>> documents =
        byNumbers ? journal->getDocumentsByNumbers(fn, bound(from), bound(to))
                  : journal->getDocumentsBySessions(fn, bound(from), bound(to));
    if (documents.empty())
        Lum::raiseError(ErrorNoDocument);
    printDocumentsFromJournal(documents);
    return 0;
}

void VerkDrvNew::printDocumentsFromJournal(std::vector<std::vector<IJournal::DocumentLine>> const& documents)
{
    for (const std::vector<IJournal::DocumentLine>& document : documents) {
        for (const IJournal::DocumentLine& line : document) {
            doPrintFormattedText(line.text, 0, line.doubleWidth, PurposeReceipt, line.font, JournalFont, line.height,
                                 JournalHeight, line.linespacing, JournalLinespacing, line.brightness,
                                 JournalBrightness, false, false, false);
        }
    }
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
