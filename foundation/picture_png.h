#pragma once

#include <string>

struct Pix;

namespace Lum {
namespace Graphic {

// The dots of a PNG file held in memory, null when it is no PNG that decodes or has more than MaxPictureDots dots
// (taken from the header of these very bytes). A picture of 1 bit a dot comes as a 1-bit image whose palette gives its
// two colours; any other as an 8-bit image of the grey levels that isWhite weighs. Only the chunks that make the dots
// are decoded: text, profiles and the like are skipped unread but for their checksum. libpng's errors are not the
// caller's words: they give only the fault; its warnings go to the log as details.
enum class PngFault {
    None,
    Damaged, // libpng gave up on the bytes
    Cut,     // the bytes end before the end chunk
    Refused, // no room for the dots, or more of them than any picture is decoded with
};
Pix* decodePng(const std::string& data, PngFault& fault);

} // namespace Graphic
} // namespace Lum
