#include "driver/journal/ijournal.h"

#include "driver/journal/journal.h"

namespace Lum {
namespace Sorn {
namespace Journal {

IJournal* IJournal::get()
{
    // Made once, by whichever thread comes first; released at exit.
    static Journal journal;
    return &journal;
}

} // namespace Journal
} // namespace Sorn
} // namespace Lum
