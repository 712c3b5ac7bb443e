/*
 * Prints barcodes and manages those the register stores, with the property bag carrying both the
 * input and the results. PrintBarcode has the register make the barcode or draws it here as a
 * picture; the other methods hand one request to the driver and store what comes back. GetBarcode
 * overwrites the same Barcode property that PrintBarcode and AddBarcode read, so a downloaded
 * barcode can be printed or uploaded again, with its type still taken from BarcodeType.
 */
#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/barcode.h"
#include "foundation/picture.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Id {
enum : unsigned long {
    PrintBarcodeText = 13,
    BarcodeType = 28,
    Barcode = 35,
    BarcodeColumns = 66,
    Memory = 88,
    LeftMargin = 86,
    BarcodeCorrection = 110,
    BarcodeNumber = 134,
};
} // namespace Id

// Printing needs the barcode flag even when the barcode ends up drawn; the picture flag matters
// just for some drawn ones.
const int CapabilityPictures = 0x80;
const int CapabilityBarcodes = 0x100;
// 0 draws at once and 1 insists on the register; another value, such as 2, tries the register
// first and draws on failure.
const int PrintTypePicture = 0;
const int PrintTypeRegister = 1;
const int TypeQrCode = 4;
const int TypePdf417 = 5;
const int ParamLeftMargin = -83;

int intOf(Properties& p, unsigned long id)
{
    return p(id).toInt(0);
}

} // namespace

int Sorn::PrintBarcode()
{
    return operation(__func__, [&] {
        if (!driver)
            Lum::raiseError(-11);
        if (!driver->isFlag(CapabilityBarcodes))
            Lum::raiseError(-12);
        // This also makes the enabled check, because updateChequeLineWidth calls requireEnabled
        // when there is a driver.
        updateChequeLineWidth();
        const int printType = intOf(properties, PropertyId::BarcodePrintType);
        if (printType != PrintTypePicture) {
            try {
                driver->printBarcode(properties(Id::Barcode).toWString(L""), intOf(properties, Id::BarcodeType),
                                     properties);
                // Leaving here keeps a barcode the register has printed from being drawn a second
                // time.
                return 0;
            } catch (...) {
                // By default a barcode the register cannot make is drawn instead.
                if (printType == PrintTypeRegister)
                    throw;
            }
        }

        const int type = intOf(properties, Id::BarcodeType);
        const bool withText = intOf(properties, Id::PrintBarcodeText) != 0;
        int correction = intOf(properties, Id::BarcodeCorrection);
        if (correction == 0)
            correction = 1;
        Lum::Graphic::Picture picture;
        // The text flag goes in negated: PrintBarcodeText 1 passes false.
        Lum::Barcode::createBarcode(picture, properties(Id::Barcode).toWString(L""), type,
                                    intOf(properties, PropertyId::BarcodeControlCode) != 0, 0, 1.0,
                                    intOf(properties, PropertyId::Height), !withText, correction,
                                    intOf(properties, Id::BarcodeColumns),
                                    intOf(properties, PropertyId::BarcodeVersion), "ffffff", "000000");
        // The range is checked before the cast to unsigned, where -1 would become a huge width.
        const int margin = intOf(properties, Id::LeftMargin);
        // A margin that cannot be added prints nothing rather than the barcode without it.
        if (margin < 0 || margin > static_cast<int>(Lum::Graphic::MaxPictureSide))
            Lum::raiseError(-6, ParamLeftMargin);
        if (margin > 0 && !picture.expand(static_cast<unsigned>(margin), 0, 0, 0))
            Lum::raiseError(-6, ParamLeftMargin);
        // A one-dimensional barcode without text passes without the picture flag; type 4 or 5, or
        // any type with text, is refused with -12.
        const bool twoDimensional = type == TypeQrCode || type == TypePdf417;
        if ((twoDimensional || withText) && !driver->isFlag(CapabilityPictures))
            Lum::raiseError(-12);
        driver->printSoftBarcode(picture, properties);
        return 0;
    });
}

int Sorn::GetBarcode()
{
    return operation(__func__, [&] {
        requireEnabled();
        std::wstring data;
        driver->downloadBarcode(data, intOf(properties, Id::BarcodeNumber), properties);
        // Reached after a successful download, so an exception from the driver skips the
        // assignment.
        properties(Id::Barcode) = data;
        return 0;
    });
}

int Sorn::AddBarcode()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->uploadBarcode(properties(Id::Barcode).toWString(L""), intOf(properties, Id::BarcodeType), properties);
        return 0;
    });
}

int Sorn::GetBarcodeArrayStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        int count = 0;
        int memory = 0;
        driver->barcodeArrayStatus(count, memory, properties);
        properties(Id::Memory) = memory;
        // The count lands in the property that PrintBarcodeByNumber reads as a number: with 3
        // stored, a print right after this call asks for barcode 3.
        properties(Id::BarcodeNumber) = count;
        return 0;
    });
}

int Sorn::PrintBarcodeByNumber()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->printBarcodeFromMemory(intOf(properties, Id::BarcodeNumber), properties);
        return 0;
    });
}

int Sorn::DeleteLastBarcode()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->deleteLastBarcode(properties);
        return 0;
    });
}

int Sorn::ClearBarcodeArray()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Nothing here refreshes Memory or BarcodeNumber; GetBarcodeArrayStatus does that.
        driver->clearBarcodeArray(properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
