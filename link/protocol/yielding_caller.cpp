#include "link/protocol/yielding_caller.h"

#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// "Работа драйвера прервана пользователем": no query retries it, so the caller is not held by a second attempt.
const int GivenUp = -5;

} // namespace

YieldingCaller::YieldingCaller(Lum::Utils::GiveWayFlag& giveWay) : m_scope(giveWay)
{
}

bool YieldingCaller::active()
{
    return Lum::Utils::GiveWayScope::current() != nullptr;
}

bool YieldingCaller::asked()
{
    return Lum::Utils::giveWayAsked();
}

void YieldingCaller::giveWayIfAsked()
{
    if (asked())
        giveWay();
}

void YieldingCaller::giveWay()
{
    raiseError(GivenUp);
    throw Lum::Exception(GivenUp); // raiseError has thrown already; this only tells the compiler
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
