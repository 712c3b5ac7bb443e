#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

const int PurposePaperWidth = 200;
const int PurposeCharacterSpacing = 212;
const int PurposePort1Speed = 34;

} // namespace

int Sorn::GetValue()
{
    return operation(__func__, [&] {
        requireEnabled();
        double result = 0.0;
        driver->value(result, properties(PropertyId::ValuePurpose).toInt(0), properties);
        properties(PropertyId::Value) = result;
        return 0;
    });
}

int Sorn::SetValue()
{
    return operation(__func__, [&] {
        // Without a register driver nothing would be written: that is no success.
        requireEnabled();
        const int purpose = properties(PropertyId::ValuePurpose).toInt(0);
        driver->setValue(properties(PropertyId::Value).toDouble(0), purpose, properties);

        if (purpose == PurposePaperWidth || purpose == PurposeCharacterSpacing) {
            updateChequeLineWidth();
        } else if (purpose == PurposePort1Speed) {
            const std::wstring speed = driver->newSpeed();
            if (!speed.empty()) {
                // Through the object's own members, each in its frame. A failed apply may have cost the object its
                // driver, which the host must learn.
                ISorn& self = *this;
                self.put_DeviceSingleSetting(L"BaudRate", speed.c_str());
                if (self.ApplySingleSettings() != 0)
                    return -1;
            }
        }
        return 0;
    });
}

int Sorn::GetCaption()
{
    return operation(__func__, [&] {
        requireEnabled();
        std::wstring result;
        driver->caption(result, properties(PropertyId::CaptionPurpose).toInt(0), properties);
        properties(PropertyId::Caption) = result;
        return 0;
    });
}

int Sorn::SetCaption()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int purpose = properties(PropertyId::CaptionPurpose).toInt(0);
        const std::wstring text = properties(PropertyId::Caption).toWString(L"");
        driver->setCaption(text, purpose, properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
