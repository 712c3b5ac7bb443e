#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/print_text.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

// A line of Caption too long for the receipt with wrapping off.
const int BadCaption = -3;

} // namespace

int Sorn::PrintString()
{
    return operation(__func__, [&] {
        requireEnabled();
        PrintText(driver.get(), properties(PropertyId::Caption).toWString(L""), BadCaption,
                  &AbstractSornDriver::printText, false, properties);
        return 0;
    });
}

int Sorn::PrintFormattedText()
{
    return operation(__func__, [&] {
        requireEnabled();
        PrintText(driver.get(), properties(PropertyId::Caption).toWString(L""), BadCaption,
                  &AbstractSornDriver::printFormattedText, true, properties);
        return 0;
    });
}

int Sorn::AddTextField()
{
    return operation(__func__, [&] {
        // Without a register driver the field would be dropped unseen: that is no success.
        if (!driver)
            Lum::raiseError(-11);
        updateChequeLineWidth();
        const std::wstring caption = properties(PropertyId::Caption).toWString(L"");
        if (caption.empty())
            return 0;
        driver->addTextField(caption, properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
