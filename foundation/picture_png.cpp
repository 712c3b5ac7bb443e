#include "foundation/picture_png.h"

#include <allheaders.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/log.h"
#include "foundation/picture.h"

namespace Lum {
namespace Graphic {

namespace {

// libpng's words are no cause for the host: the caller tells the file is damaged.
void giveUp(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// A file may carry millions of damaged chunks, each worth a warning: a few are told, the rest only counted.
const int WarningsTold = 8;

// Everything the decoding changes lives here, not in locals of the frame that a libpng error jumps back to.
struct Decoding {
    int warnings = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool oneBit = false;
    bool interlaced = false;
    std::size_t rowBytes = 0;
    // An interlaced picture fills its rows over several passes, so it keeps them all until the end.
    std::vector<unsigned char> rows;
    Pix* pix = nullptr;
    bool refused = false;
    bool ended = false;
};

Decoding& decodingOf(png_structp png)
{
    return *static_cast<Decoding*>(png_get_progressive_ptr(png));
}

void logWarning(png_structp png, png_const_charp message)
{
    Decoding* d = static_cast<Decoding*>(png_get_progressive_ptr(png));
    if (!d || d->warnings < WarningsTold)
        log()->write_log(3, L"PNG: %s", message);
    if (d)
        ++d->warnings;
}

// The grey level isWhite weighs, truncated to a byte.
l_uint32 greyOf(const unsigned char* rgb)
{
    return (306u * rgb[0] + 601u * rgb[1] + 117u * rgb[2]) >> 10;
}

void store(Decoding& d, png_uint_32 y, const unsigned char* row)
{
    l_uint32* line = pixGetData(d.pix) + static_cast<std::size_t>(y) * pixGetWpl(d.pix);
    for (png_uint_32 x = 0; x < d.width; ++x) {
        if (d.oneBit) {
            if (row[x / 8] & (0x80 >> (x % 8)))
                SET_DATA_BIT(line, x);
        } else {
            SET_DATA_BYTE(line, x, greyOf(row + 3 * static_cast<std::size_t>(x)));
        }
    }
}

void refuse(png_structp png, Decoding& d)
{
    d.refused = true;
    png_longjmp(png, 1);
}

// The header is in: the size is that of these bytes, and nothing is made for a picture past the ceiling.
void onHeader(png_structp png, png_infop info)
{
    Decoding& d = decodingOf(png);
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &d.width, &d.height, &depth, &colour, &interlace, nullptr, nullptr);
    if (d.width == 0 || d.height == 0 || !isWithinPictureDots(d.width, d.height))
        refuse(png, d);
    d.oneBit = depth == 1 && (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE);
    if (!d.oneBit) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
    }
    d.interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    d.rowBytes = png_get_rowbytes(png, info);
    if (d.rowBytes != (d.oneBit ? (d.width + 7) / 8 : 3ULL * d.width))
        refuse(png, d);
    bool made = true;
    try {
        if (d.interlaced)
            d.rows.assign(d.rowBytes * d.height, 0);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made)
        refuse(png, d);
    d.pix = pixCreate(static_cast<l_int32>(d.width), static_cast<l_int32>(d.height), d.oneBit ? 1 : 8);
    if (!d.pix)
        refuse(png, d);
    if (d.oneBit) {
        PIXCMAP* palette = pixcmapCreate(1);
        png_colorp entries = nullptr;
        int count = 0;
        if (colour == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &entries, &count) == PNG_INFO_PLTE) {
            for (int i = 0; i < count && i < 2; ++i)
                pixcmapAddColor(palette, entries[i].red, entries[i].green, entries[i].blue);
        } else {
            pixcmapAddColor(palette, 0, 0, 0);
            pixcmapAddColor(palette, 255, 255, 255);
        }
        pixSetColormap(d.pix, palette);
    }
}

void onRow(png_structp png, png_bytep row, png_uint_32 y, int)
{
    Decoding& d = decodingOf(png);
    if (!row || y >= d.height)
        return;
    if (d.interlaced) {
        png_progressive_combine_row(png, d.rows.data() + d.rowBytes * y, row);
        return;
    }
    store(d, y, row);
}

void onEnd(png_structp png, png_infop)
{
    decodingOf(png).ended = true;
}

// True with d.pix made; otherwise false with the fault: libpng gave up on the file, the picture was refused or the file
// ended before its end chunk. The data are handed over as they come from a file, and the pull reader is not used: after
// its last row it inflates whatever compressed data follow, which a tiny picture can make cost minutes. Here the data
// past the last row are checked but not inflated.
bool decodeInto(Decoding& d, const std::string& data, PngFault& fault)
{
    if (setjmp(png_jmpbuf(d.png))) {
        fault = d.refused ? PngFault::Refused : PngFault::Damaged;
        return false;
    }
    png_set_progressive_read_fn(d.png, &d, onHeader, onRow, onEnd);
    // Every ancillary chunk but the transparency is dropped as it is read, undecoded: a picture prints from its
    // header, palette and data alone, and compressed text or profiles could cost seconds to inflate.
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_process_data(d.png, d.info, const_cast<png_bytep>(reinterpret_cast<const unsigned char*>(data.data())),
                     data.size());
    if (!d.ended || !d.pix) {
        fault = PngFault::Cut;
        return false;
    }
    if (d.warnings > WarningsTold)
        log()->write_log(3, L"PNG: %d warnings in all", d.warnings);
    if (d.interlaced)
        for (png_uint_32 y = 0; y < d.height; ++y)
            store(d, y, d.rows.data() + d.rowBytes * y);
    return true;
}

} // namespace

Pix* decodePng(const std::string& data, PngFault& fault)
{
    fault = PngFault::Refused;
    Decoding d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, giveUp, logWarning);
    if (!d.png)
        return nullptr;
    d.info = png_create_info_struct(d.png);
    const bool decoded = d.info && decodeInto(d, data, fault);
    if (decoded)
        fault = PngFault::None;
    png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
    if (!decoded && d.pix)
        pixDestroy(&d.pix);
    return d.pix;
}

} // namespace Graphic
} // namespace Lum
