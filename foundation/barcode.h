#pragma once

#include <string>

#include "foundation/picture.h"

namespace Lum {
namespace Barcode {

// Types: 0 EAN-8, 1 EAN-13, 2 UPC-A, 3 Code 39, 4 QR Code, 5 PDF417, 6 ITF-14, 7 Interleaved 2 of 5, 8 UPC-E,
// 9 Codabar, 10 Code 93, 11 Code 128. With withControlCode the text carries the check digit, which is dropped
// and computed again. QR Code and PDF417 come out at half the scale (one dot a module at scale 1.0).
// Returns 0; raises -6 with -96 for an unknown type, -41 for a text that cannot be drawn, -100 when scaling fails.
int createBarcode(Lum::Graphic::Picture& picture, const std::wstring& text, int type, bool withControlCode,
                  int rotation, double scale, int height, bool hideText, int correction, int columns, int version,
                  const std::string& background, const std::string& foreground);

} // namespace Barcode
} // namespace Lum
