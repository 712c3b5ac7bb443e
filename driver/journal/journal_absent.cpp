// A build without Java has no journal to call: every call fails as one whose Java object is missing.
#include "driver/journal/journal.h"

#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Journal {

namespace {

const int ErrorJournal = -4033;

} // namespace

Journal::Journal() = default;

Journal::~Journal() = default;

bool Journal::init()
{
    return false;
}

void Journal::writeDocument(std::wstring const&, int, int, std::vector<DocumentLine> const&, tm const&)
{
    Lum::raiseError(ErrorJournal);
}

std::vector<std::vector<IJournal::DocumentLine>> Journal::getDocumentsByNumbers(std::wstring const&, unsigned, unsigned)
{
    Lum::raiseError(ErrorJournal);
    return {};
}

std::vector<std::vector<IJournal::DocumentLine>> Journal::getDocumentsBySessions(std::wstring const&, unsigned,
                                                                                 unsigned)
{
    Lum::raiseError(ErrorJournal);
    return {};
}

} // namespace Journal
} // namespace Sorn
} // namespace Lum
