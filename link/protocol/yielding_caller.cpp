#include "link/protocol/yielding_caller.h"

#include <algorithm>

#include "foundation/error.h"
#include "foundation/platform.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// "Работа драйвера прервана пользователем": no query retries it, so the caller is not held by a second attempt.
const int GivenUp = -5;

thread_local const std::atomic<bool>* giveWayFlag = nullptr;

} // namespace

YieldingCaller::YieldingCaller(const std::atomic<bool>& giveWay) : m_previous(giveWayFlag)
{
    giveWayFlag = &giveWay;
}

YieldingCaller::~YieldingCaller()
{
    giveWayFlag = m_previous;
}

bool YieldingCaller::active()
{
    return giveWayFlag != nullptr;
}

bool YieldingCaller::asked()
{
    return giveWayFlag && giveWayFlag->load();
}

void YieldingCaller::giveWayIfAsked()
{
    if (asked())
        raiseError(GivenUp);
}

void YieldingCaller::pause(int ms)
{
    if (!active()) {
        Lum::Utils::sleep_msec(ms);
        return;
    }
    const unsigned long start = Lum::Utils::get_tick_count();
    for (;;) {
        giveWayIfAsked();
        const long long left = ms - static_cast<long long>((Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL);
        if (left <= 0)
            return;
        Lum::Utils::sleep_msec(static_cast<int>(std::min<long long>(left, SliceMs)));
    }
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
