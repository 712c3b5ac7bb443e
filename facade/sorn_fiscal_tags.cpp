/*
 * Passes fiscal tags between the property bag and the register driver, and builds composite tags
 * on this side. BeginFormFiscalProperty switches AddFiscalProperty from sending tags to collecting
 * them, and EndFormFiscalProperty joins the collected tags into FiscalPropertyValue and switches
 * back. The composite is not sent at that point: the host still has to pass it on with a further
 * call. RunFNCommand stands apart and exchanges raw bytes written as hex text.
 */
#include <string>
#include <vector>

#include "driver/abstract_sorn_driver.h"
#include "facade/fiscal_property.h"
#include "facade/property_reading.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/cmd_buf.h"
#include "foundation/error.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Str = Lum::Utils::String;

} // namespace

int Sorn::AddFiscalProperty()
{
    return operation(__func__, [&] {
        requireEnabled();
        if (composingFiscalProperty) {
            // Checked only when the composite tag is made, so the host learns of a bad tag at its end.
            fiscalProperties.push_back(FiscalProperty::fromProperties(properties));
        } else {
            driver->addFiscalProperty(properties);
        }
        return 0;
    });
}

int Sorn::BeginFormFiscalProperty()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Drops tags left from a composition that was never ended, so they cannot slip into the
        // new one.
        fiscalProperties.clear();
        composingFiscalProperty = true;
        return 0;
    });
}

int Sorn::EndFormFiscalProperty()
{
    return operation(__func__, [&] {
        requireEnabled();
        CmdBuf bytes;
        // The bytes follow the order in which the tags were added.
        for (const FiscalProperty& tag : fiscalProperties)
            bytes += tag.toArray();
        std::wstring text;
        Str::buffToHexString(std::vector<unsigned char>(bytes.begin(), bytes.end()), text, std::wstring(L" "));
        properties(PropertyId::FiscalPropertyValue) = text;
        // If a tag throws above, this is not reached: the list and the composing flag stay until
        // BeginFormFiscalProperty starts afresh.
        fiscalProperties.clear();
        composingFiscalProperty = false;
        return 0;
    });
}

int Sorn::WriteFiscalProperty()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->writeFiscalProperty(properties);
        return 0;
    });
}

int Sorn::ReadFiscalProperty()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->readFiscalProperty(properties);
        return 0;
    });
}

int Sorn::ResetFiscalProperties()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->resetFiscalProperties(properties);
        return 0;
    });
}

int Sorn::RunFNCommand()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Emptied first, so a refused command does not leave an earlier answer to be taken for its
        // own.
        properties(PropertyId::AnswerBuffer) = std::wstring();
        std::wstring command;
        if (Str::hexStringToBuff(static_cast<const std::wstring&>(properties(PropertyId::CommandBuffer)), command,
                                 std::wstring(L" ")) < 0) {
            Lum::raiseError(ErrorBadValue, ParameterCommandBuffer);
        }
        std::wstring answer;
        driver->runFNCommand(command, answer, properties);
        std::wstring text;
        Str::buffToHexString(answer, text, std::wstring(L" "));
        // The answer is stored before the driver's last error is raised, so the host can read it
        // even when the command ends in an error.
        properties(PropertyId::AnswerBuffer) = text;
        Lum::raiseError(driver->lastError(properties));
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
