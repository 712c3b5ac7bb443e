/*
 * Draws a barcode with the zint library and copies it into a picture of black and white dots.
 * createBarcode trims and checks the text for the chosen type, lets zint encode and render it,
 * copies the bitmap, then scales and rotates the copy. Refusals are raised as -6 with the number
 * of the parameter concerned. The picture is first touched after the encoding has succeeded, so a
 * refused text or type leaves it as it was.
 */
#include "foundation/barcode.h"

#include <zint.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/encodings.h"
#include "foundation/error.h"

namespace Lum {
namespace Barcode {

namespace {

const int BadValue = -6;
const int BarcodeTextParam = -41;
const int BarcodeTypeParam = -96;
const int ScaleParam = -100;

// The bitmap is freed together with the symbol, also when an error is raised, so the dots must be
// copied while the symbol lives.
struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

// Callers count on this not returning: the Code 39 branch, for one, calls back() on the text right
// after its check for emptiness.
void refuseText()
{
    raiseError(BadValue, BarcodeTextParam);
}

// A text that carries its check digit must have exactly full characters and loses the last one (the library
// computes it again); a text without it must be shorter.
void takeCheckDigit(std::wstring& text, bool withControlCode, size_t full)
{
    // For EAN-13 full is 13: with the check digit exactly 13 characters are taken and 12 go on;
    // without it up to 12 pass and 13 are refused.
    if (withControlCode) {
        if (text.size() != full)
            refuseText();
        text.erase(full - 1);
    } else if (text.size() >= full) {
        refuseText();
    }
}

// The colour fields hold at most nine characters and the terminator.
void setColour(char (&field)[10], const std::string& colour)
{
    // Longer names are cut to nine characters, and memcpy adds no terminator, so it is written by
    // hand.
    const size_t size = std::min(colour.size(), sizeof(field) - 1);
    std::memcpy(field, colour.data(), size);
    field[size] = '\0';
}

} // namespace

int createBarcode(Lum::Graphic::Picture& picture, const std::wstring& text, int type, bool withControlCode,
                  int rotation, double scale, int height, bool hideText, int correction, int columns, int version,
                  const std::string& background, const std::string& foreground)
{
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        throw std::bad_alloc();
    // Tells zint that the bytes are UTF-8, which matches the conversion before the encoding.
    symbol->input_mode = UNICODE_MODE;
    symbol->option_1 = 0;
    symbol->option_2 = 0;
    symbol->option_3 = 0;

    std::wstring data = text;
    switch (type) {
    case 0:
        // EAN-8 and EAN-13 share this symbology and zint tells them apart by the number of digits,
        // so the length check has to fit the type.
        symbol->symbology = BARCODE_EANX;
        takeCheckDigit(data, withControlCode, 8);
        break;
    case 1:
        symbol->symbology = BARCODE_EANX;
        takeCheckDigit(data, withControlCode, 13);
        break;
    case 2:
        symbol->symbology = BARCODE_UPCA;
        takeCheckDigit(data, withControlCode, 12);
        break;
    case 3:
        symbol->symbology = BARCODE_CODE39;
        if (data.empty())
            refuseText();
        // zint adds the start and stop asterisks itself, so one at each end is taken off: *AB1*
        // goes on as AB1. A lone asterisk leaves the text empty, hence the second check before
        // front().
        if (data.back() == L'*')
            data.pop_back();
        if (!data.empty() && data.front() == L'*')
            data.erase(0, 1);
        break;
    case 4:
        symbol->symbology = BARCODE_QRCODE;
        symbol->option_1 = correction;
        symbol->option_2 = version;
        // The text's UTF-8 bytes go into the symbol as they are, without an ECI or a conversion.
        symbol->input_mode = DATA_MODE;
        scale *= 0.5;
        break;
    case 5:
        symbol->symbology = BARCODE_PDF417;
        symbol->option_1 = correction;
        symbol->option_2 = columns;
        scale *= 0.5;
        break;
    case 6:
        symbol->symbology = BARCODE_ITF14;
        takeCheckDigit(data, withControlCode, 14);
        symbol->border_width = 0;
        break;
    case 7:
        symbol->symbology = BARCODE_C25INTER;
        break;
    case 8:
        symbol->symbology = BARCODE_UPCE;
        takeCheckDigit(data, withControlCode, 8);
        break;
    case 9:
        symbol->symbology = BARCODE_CODABAR;
        if (data.empty())
            refuseText();
        break;
    case 10:
        symbol->symbology = BARCODE_CODE93;
        if (data.empty())
            refuseText();
        break;
    case 11:
        symbol->symbology = BARCODE_CODE128;
        if (data.empty())
            refuseText();
        break;
    default:
        raiseError(BadValue, BarcodeTypeParam);
    }

    // PDF417 keeps its rows three modules high whatever the height; zint would squeeze them into it and warn.
    if (symbol->symbology != BARCODE_PDF417)
        symbol->height = static_cast<float>(height);
    symbol->show_hrt = hideText ? 0 : 1;
    setColour(symbol->fgcolour, foreground);
    setColour(symbol->bgcolour, background);
    symbol->output_options = 0;

    const std::string bytes = Utils::Encodings::to_char(data, Utils::Encodings::ENC_UTF8);
    // A nonzero result includes zint's warnings, so a symbol drawn with a warning is refused too.
    // The angle stays 0 because the picture is rotated later.
    if (ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), 0) != 0)
        refuseText();

    const int width = symbol->bitmap_width;
    const int rows = symbol->bitmap_height;
    picture.init(static_cast<unsigned>(width), static_cast<unsigned>(rows), true);
    const unsigned char* rgb = symbol->bitmap;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x, rgb += 3) {
            const bool black = !Graphic::isWhite(rgb[0], rgb[1], rgb[2]);
            // The rows are turned over: with 50 rows, bitmap row 0 becomes picture row 49.
            picture.setDot(static_cast<unsigned>(x), static_cast<unsigned>(rows - 1 - y), black);
        }
    }

    // A factor of exactly 1.0 skips the scaling; a QR Code asked for at 2.0 has been halved to
    // that.
    if (scale != 1.0 && !picture.scale(scale, scale))
        raiseError(BadValue, ScaleParam);
    picture.rotate(rotation);
    return 0;
}

} // namespace Barcode
} // namespace Lum
