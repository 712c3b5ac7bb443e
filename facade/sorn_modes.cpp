#include <new>
#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

// The caption of a shift opening that does not fit on one line of the receipt.
const int BadCaption = -3;

} // namespace

int Sorn::SetMode()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->setMode(properties(PropertyId::Mode).toInt(0), properties);
        checkMode(0);
        return 0;
    });
}

int Sorn::ResetMode()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->resetMode(properties);
        checkMode(1);
        return 0;
    });
}

int Sorn::checkMode(int force)
{
    // The mode only refreshes the host's view: a failed read must not turn a done switch into a failure.
    const Lum::SornError kept = error;
    try {
        if (driver && (kept.code() == 0 || force != 0)) {
            // The state's high byte holds the printer flags; Mode is the mode and submode byte alone.
            properties(PropertyId::Mode) = driver->state(properties) & 0xFF;
        }
        return 0;
    } catch (const Lum::Exception&) {
        error = kept;
        return -1;
    } catch (const std::bad_alloc&) {
        failOutOfMemory();
        error = kept;
        return -1;
    } catch (const std::exception& e) {
        logUnhandled(e);
        throw;
    } catch (...) {
        logUnknown();
        throw;
    }
}

int Sorn::OpenSession()
{
    return operation(__func__, [&] {
        // Without a register driver nothing would be opened: that is no success.
        if (!driver)
            Lum::raiseError(-11);
        updateChequeLineWidth();
        const std::wstring caption = properties(PropertyId::Caption).toWString(L"");
        if (static_cast<long long>(caption.size()) > properties(PropertyId::CharLineLength).toInt(0))
            Lum::raiseError(-6, BadCaption);
        driver->openSession(properties(PropertyId::ModeWord).toInt(0) & 1, caption, properties);
        return 0;
    });
}

void Sorn::updateChequeLineWidth()
{
    if (!driver)
        return;
    requireEnabled();
    driver->updateChequeLineWidth(properties);
}

} // namespace Sorn
} // namespace Lum
