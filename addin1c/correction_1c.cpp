// ProcessCorrectionCheck: one correction receipt from 1C's CheckCorrectionPackage, with its type, its basis as a
// compound tag, the sums per tax rate, one position for the whole sum, the payments and the numbers of the document.
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include <tinyxml2.h>

#include "addin1c/fiscal_helpers_1c.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/number.h"
#include "foundation/text_conversions.h"

namespace {

using Lum::RegularErrorException;
using Lum::Utils::safeAttribute;

// The first register build that takes a sum for each tax rate in a correction receipt.
const int severalTaxesBuild = 4114;

// 1C has sent the correction attributes with a Cyrillic first letter (U+0421) as well; that spelling counts only
// when the Latin one gives nothing.
std::string correctionAttribute(const tinyxml2::XMLElement* parameters, const char* latin, const char* cyrillic)
{
    const std::string value = safeAttribute(parameters, latin, "");
    return value.empty() ? safeAttribute(parameters, cyrillic, "") : value;
}

// The base date "YYYY-MM-DDThh:mm:ss" (trailing fields may be missing) as local time, in seconds since 1970 as
// decimal text. A date that does not convert, or whose seconds the four-byte tag cannot hold, is refused rather
// than written as some other moment.
std::string baseDateSeconds(const std::string& text)
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::sscanf(text.c_str(), "%04d-%02d-%02dT%02d:%02d:%02d", &year, &month, &day, &hour, &minute, &second);
    std::tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // The clock reading of that day: whether summer time applies is the zone's to tell.
    local.tm_isdst = -1;
    const std::time_t seconds = year == 0 ? static_cast<std::time_t>(-1) : std::mktime(&local);
    if (seconds < 0 || static_cast<unsigned long long>(seconds) > 4294967295ULL)
        throw RegularErrorException(-6, L"Недопустимое значение [" +
                                            Lum::Utils::Encodings::to_wchar(text, Lum::Utils::Encodings::ENC_UTF8) +
                                            L"]");
    return std::to_string(static_cast<long long>(seconds));
}

// The tax tags of a correction receipt by the rate whose sum each carries, in the order they are written.
struct TaxTag {
    int number;
    const char* rate;
    const char* attribute;
};

const TaxTag taxTags[] = {
    {1102, "18", "SumTAX18"},     {1103, "10", "SumTAX10"},      {1104, "0", "SumTAX0"},
    {1105, "none", "SumTAXNone"}, {1106, "18/118", "SumTAX118"}, {1107, "10/110", "SumTAX110"},
};

// A tax sum in kopecks, rounded half up in decimal: 1.005 must give 101, which a double does not.
Number kopecks(const Number& sum)
{
    Number value = sum * Number(100);
    value.round(0);
    return value;
}

} // namespace

namespace Lum {
namespace Sorn {

void Sorn1C::ProcessCorrectionCheck(tVariant* result, tVariant* params)
{
    receiptMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        const std::wstring data = Utils::getString(params[1]);
        log()->write_log(2, L"ДанныеЧекаКоррекции - [%ls]", data.c_str());

        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        parseDocument(document, data);
        const tinyxml2::XMLElement* package = requireChild(&document, "CheckCorrectionPackage");
        const tinyxml2::XMLElement* parameters = requireChild(package, "Parameters");
        const tinyxml2::XMLElement* payments = requireChild(package, "Payments");

        std::wstring address;
        cancelOnFailure(handle, [&] { processCorrection(handle, parameters, payments, address); });
        receiptOutputs(handle, params + 2, address);
    });
}

void Sorn1C::processCorrection(void* handle, const tinyxml2::XMLElement* parameters,
                               const tinyxml2::XMLElement* payments, std::wstring& address)
{
    // A register that cannot tell its firmware is taken as old: a single tax sum still goes through.
    bool old = true;
    guarded([&] { old = firmwareVersion(handle) < severalTaxesBuild; });

    // Visited in the text order of the rates; the last non-zero sum names the position's tax.
    std::map<std::string, Number> sums;
    for (const TaxTag& tag : taxTags) {
        const std::string text = safeAttribute(parameters, tag.attribute, "0.0");
        sums[tag.rate] = money(text);
        // Its tag holds kopecks as an unsigned four-byte integer: any other value would be written as another sum.
        const Number value = kopecks(sums[tag.rate]);
        if (!old && (value < Number(0) || value > Number(4294967295LL)))
            throw RegularErrorException(-6, L"Недопустимое значение [" +
                                                Lum::Utils::Encodings::to_wchar(text, Lum::Utils::Encodings::ENC_UTF8) +
                                                L"]");
    }
    std::string tax = "none";
    Number taxSum(0);
    int nonZero = 0;
    for (const auto& entry : sums) {
        if (entry.second.isZero())
            continue;
        if (++nonZero > 1 && old) {
            wchar_t message[128];
            std::swprintf(message, sizeof(message) / sizeof(message[0]),
                          L"Регистрация нескольких налогов в чеке коррекции возможна только начиная с прошивки "
                          L"версии %d",
                          severalTaxesBuild);
            throw RegularErrorException(-12, message);
        }
        tax = entry.first;
        taxSum = entry.second;
    }
    // Every input is checked before the receipt opens, so a bad one leaves nothing to cancel.
    const Number sum = money(safeAttribute(parameters, "Sum", "0.0"));
    checkPaymentAmounts(payments);
    const std::string baseDate = correctionAttribute(parameters, "CorrectionBaseDate", "\u0421orrectionBaseDate");
    const std::string baseSeconds = baseDate.empty() ? std::string() : baseDateSeconds(baseDate);

    address = getAddressSiteInspections(handle);
    cashierStep(handle, parameters);
    checkResult(handle, lib().put_Mode(handle, 1));
    checkResult(handle, lib().SetMode(handle));
    const int type = receiptType(safeAttribute(parameters, "PaymentType", ""), true);
    // PrintCheck is left as it stands: an electronic receipt before keeps the correction unprinted too.
    checkResult(handle, lib().put_CheckType(handle, type));
    checkResult(handle, lib().OpenCheck(handle));

    try {
        writeFiscalProperty(handle, 1173, FiscalPropertyByte,
                            correctionAttribute(parameters, "CorrectionType", "\u0421orrectionType"));
    } catch (const RegularErrorException& e) {
        // Registers of the first format take no correction type.
        if (e.code() != -4025 && e.code() != -3841)
            throw;
    }

    checkResult(handle, lib().BeginFormFiscalProperty(handle));
    addFiscalProperty(handle, 1178, FiscalPropertyNumber, baseSeconds);
    addFiscalProperty(handle, 1179, FiscalPropertyText,
                      correctionAttribute(parameters, "CorrectionBaseNumber", "\u0421orrectionBaseNumber"));
    addFiscalProperty(handle, 1177, FiscalPropertyText,
                      correctionAttribute(parameters, "CorrectionBaseName", "\u0421orrectionBaseName"));
    checkResult(handle, lib().EndFormFiscalProperty(handle));
    writeFiscalProperty(handle, 1174, FiscalPropertyBytes, lib().get_FiscalPropertyValue(handle));

    const std::string taxVariant = safeAttribute(parameters, "TaxVariant", "");
    if (!taxVariant.empty())
        writeFiscalProperty(handle, 1055, FiscalPropertyByte, powerOfTwoTag(taxVariant));

    printFiscalString(handle, std::string(), "1.0", sum.toString(), sum.toString(), "0.0", tax, taxSum.toString(), 0,
                      nullptr);

    if (!old) {
        for (const TaxTag& tag : taxTags)
            writeFiscalProperty(handle, tag.number, FiscalPropertyDWord, kopecks(sums[tag.rate]).toString());
    }

    payReceipt(handle, payments);
    closeReceipt(handle);
}

int Sorn1C::firmwareVersion(void* handle)
{
    try {
        checkResult(handle, lib().put_UnitType(handle, 145));
        checkResult(handle, lib().GetUnitVersion(handle));
    } catch (const RegularErrorException& e) {
        // A register without the firmware unit tells its build in its metrics.
        if (e.code() != -3902)
            throw;
        checkResult(handle, lib().GetDeviceMetrics(handle));
    }
    return Utils::String::fromWString<int>(lib().get_Build(handle));
}

} // namespace Sorn
} // namespace Lum
