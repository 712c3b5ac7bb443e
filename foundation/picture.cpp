#include "foundation/picture.h"

#include <allheaders.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/picture_png.h"
#include "foundation/platform.h"

namespace Lum {
namespace Graphic {

namespace {

const int FormatDetect = 0;
const int FormatBmp = 1;
const int FormatPng = 4;

const int CannotRead = -6090;
const int CannotWrite = -6091;
const int InvalidPicture = -6092;

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

void leptonicaToLog(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    log()->write_log(2, L"Leptonica: %s", text.c_str());
}

// Leptonica writes its messages (a refused file, a failed allocation) on the host's standard error: while this
// library calls it they go to the log instead. Its handler is process-wide, so the last caller done puts Leptonica's
// own back, and nothing of this library is left in Leptonica once it is unloaded.
class LeptonicaMessagesToLog {
public:
    LeptonicaMessagesToLog()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ == 0)
            leptSetStderrHandler(leptonicaToLog);
    }
    ~LeptonicaMessagesToLog()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() == 0)
            leptSetStderrHandler(nullptr);
    }
    LeptonicaMessagesToLog(const LeptonicaMessagesToLog&) = delete;
    LeptonicaMessagesToLog& operator=(const LeptonicaMessagesToLog&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex shared;
        return shared;
    }
    static unsigned& users()
    {
        static unsigned count = 0;
        return count;
    }
};

// Dots are addressed by their row from the top here, as the raster is stored.
bool whiteAt(Pix* pix, unsigned x, unsigned row)
{
    const l_uint32* line = pixGetData(pix) + static_cast<size_t>(row) * pixGetWpl(pix);
    return GET_DATA_BIT(line, x) != 0;
}

void setWhiteAt(Pix* pix, unsigned x, unsigned row, bool white)
{
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(row) * pixGetWpl(pix);
    if (white)
        SET_DATA_BIT(line, x);
    else
        CLEAR_DATA_BIT(line, x);
}

// A 1-bit image with palette entry 0 black and 1 white, every dot the same; null when it cannot be made.
PixPtr blankImage(unsigned long long width, unsigned long long height, bool white)
{
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return nullptr;
    PixPtr pix(pixCreateNoInit(static_cast<l_int32>(width), static_cast<l_int32>(height), 1));
    if (!pix)
        return nullptr;
    PIXCMAP* palette = pixcmapCreate(1);
    pixcmapAddColor(palette, 0, 0, 0);
    pixcmapAddColor(palette, 255, 255, 255);
    pixSetColormap(pix.get(), palette);
    std::memset(pixGetData(pix.get()), white ? 0xFF : 0x00,
                static_cast<size_t>(pixGetWpl(pix.get())) * sizeof(l_uint32) * static_cast<size_t>(height));
    pixSetPadBits(pix.get(), 0);
    return pix;
}

// The grey level of a dot: the same weights as isWhite, truncated.
int greyOf(int red, int green, int blue)
{
    return (306 * red + 601 * green + 117 * blue) >> 10;
}

int greyOfDot(Pix* pix, l_int32 x, l_int32 y)
{
    l_uint32 value = 0;
    pixGetPixel(pix, x, y, &value);
    int red = 0;
    int green = 0;
    int blue = 0;
    if (PIXCMAP* palette = pixGetColormap(pix)) {
        pixcmapGetColor(palette, static_cast<l_int32>(value), &red, &green, &blue);
        return greyOf(red, green, blue);
    }
    const l_int32 depth = pixGetDepth(pix);
    if (depth == 32) {
        extractRGBValues(value, &red, &green, &blue);
        return greyOf(red, green, blue);
    }
    if (depth == 16)
        return static_cast<int>(value >> 8);
    return static_cast<int>(value * 255 / ((1u << depth) - 1));
}

// Floyd-Steinberg: rows from the bottom up (y counts from the bottom), the error carried to the next dot and the three
// dots of the row above, each neighbour clamped to 0..255 as it is updated.
PixPtr dither(Pix* source)
{
    const unsigned width = pixGetWidth(source);
    const unsigned height = pixGetHeight(source);
    PixPtr result = blankImage(width, height, false);
    if (!result)
        return nullptr;
    // Every level is clamped to a byte as it is updated, so a byte a dot holds it.
    std::vector<unsigned char> grey(static_cast<size_t>(width) * height);
    auto level = [&](long x, long y) -> unsigned char* {
        if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height))
            return nullptr;
        return &grey[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
    };
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            *level(x, y) = static_cast<unsigned char>(
                greyOfDot(source, static_cast<l_int32>(x), static_cast<l_int32>(height - 1 - y)));
    auto spread = [&](long x, long y, long amount) {
        if (unsigned char* target = level(x, y)) {
            const long value = *target + amount;
            *target = static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
        }
    };
    for (long y = 0; y < static_cast<long>(height); ++y) {
        for (long x = 0; x < static_cast<long>(width); ++x) {
            const long value = *level(x, y);
            const bool white = value > 128;
            const long error = white ? value - 255 : value;
            setWhiteAt(result.get(), static_cast<unsigned>(x), height - 1 - static_cast<unsigned>(y), white);
            spread(x + 1, y, error * 7 / 16);
            spread(x - 1, y + 1, error * 3 / 16);
            spread(x, y + 1, error * 5 / 16);
            spread(x + 1, y + 1, error * 1 / 16);
        }
    }
    return result;
}

// A loaded 1-bit file keeps its dots but gets the black-and-white palette, so that index 0 always prints.
PixPtr normalizeOneBit(Pix* source)
{
    const unsigned width = pixGetWidth(source);
    const unsigned height = pixGetHeight(source);
    PixPtr result = blankImage(width, height, false);
    if (!result)
        return nullptr;
    bool indexWhite[2] = {false, true};
    if (PIXCMAP* palette = pixGetColormap(source)) {
        for (int index = 0; index < 2; ++index) {
            int red = 0;
            int green = 0;
            int blue = 0;
            if (index < pixcmapGetCount(palette))
                pixcmapGetColor(palette, index, &red, &green, &blue);
            indexWhite[index] = isWhite(static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                                        static_cast<unsigned char>(blue));
        }
    } else {
        // Leptonica's own convention for a 1-bit image without palette: 1 is black.
        indexWhite[0] = true;
        indexWhite[1] = false;
    }
    const l_int32 sourceWords = pixGetWpl(source);
    const l_int32 resultWords = pixGetWpl(result.get());
    for (unsigned row = 0; row < height; ++row) {
        const l_uint32* from = pixGetData(source) + static_cast<size_t>(row) * sourceWords;
        l_uint32* to = pixGetData(result.get()) + static_cast<size_t>(row) * resultWords;
        for (unsigned x = 0; x < width; ++x) {
            if (indexWhite[GET_DATA_BIT(from, x) != 0 ? 1 : 0])
                SET_DATA_BIT(to, x);
            else
                CLEAR_DATA_BIT(to, x);
        }
    }
    return result;
}

// The same dots in Leptonica's own form of a 1-bit image, without palette and 1 for black; its writers treat
// that form alike for every format (a paletted 1-bit BMP comes out inverted).
PixPtr withoutPalette(Pix* source)
{
    const unsigned width = pixGetWidth(source);
    const unsigned height = pixGetHeight(source);
    PixPtr result(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 1));
    if (!result)
        return nullptr;
    for (unsigned row = 0; row < height; ++row) {
        l_uint32* line = pixGetData(result.get()) + static_cast<size_t>(row) * pixGetWpl(result.get());
        for (unsigned x = 0; x < width; ++x)
            if (!whiteAt(source, x, row))
                SET_DATA_BIT(line, x);
    }
    return result;
}

bool startsWith(const std::string& data, const char* signature, size_t size)
{
    return data.size() >= size && std::memcmp(data.data(), signature, size) == 0;
}

std::uint32_t littleEndian(const std::string& data, size_t at, size_t size)
{
    std::uint32_t value = 0;
    for (size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

// What a picture's size and a BMP's extent are read from: the file header and the info header up to the size of the
// compressed rows; a PNG's signature and header chunk.
const size_t HeaderBytes = 38;

// How much of a file of fileSize bytes its picture takes, as far as the header in data tells: a BMP ends with its last
// row, or with its compressed rows; a PNG's chunks may run to the end of the file.
unsigned long long lengthOf(const std::string& data, unsigned long long fileSize)
{
    if (!startsWith(data, "BM", 2) || data.size() < 30)
        return fileSize;
    const std::uint32_t infoSize = littleEndian(data, 14, 4);
    const bool core = infoSize == 12;
    if (!core && (infoSize < 16 || data.size() < HeaderBytes))
        return fileSize;
    const unsigned long long width = core ? littleEndian(data, 18, 2) : littleEndian(data, 18, 4);
    const auto declaredHeight = static_cast<std::int32_t>(core ? littleEndian(data, 20, 2) : littleEndian(data, 22, 4));
    const unsigned long long rows = declaredHeight < 0 ? 0ULL - static_cast<std::int64_t>(declaredHeight)
                                                       : static_cast<unsigned long long>(declaredHeight);
    const std::uint32_t depth = littleEndian(data, core ? 24 : 28, 2);
    // Without compression (or with masks on the colours, rows alike) every row takes whole 32-bit words.
    const std::uint32_t compression = core || infoSize < 20 ? 0 : littleEndian(data, 30, 4);
    const unsigned long long offset = littleEndian(data, 10, 4);
    // The decoder takes these depths only, and no compressed rows; nor can rows start past the file's end: such a
    // picture is refused on the header alone, its rest unread.
    if ((depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
        (compression != 0 && compression != 3 && compression != 6) || offset >= fileSize)
        return data.size();
    unsigned long long pixels = 0;
    if (width * rows > MaxPictureDots)
        return fileSize;
    pixels = (width * depth + 31) / 32 * 4 * rows;
    return std::min(fileSize, offset + pixels);
}

// Copies every dot of source into target with its top-left corner at (left, top), clipped to the target.
void blit(Pix* source, Pix* target, unsigned left, unsigned top)
{
    const unsigned targetWidth = pixGetWidth(target);
    const unsigned targetHeight = pixGetHeight(target);
    const unsigned width = pixGetWidth(source);
    const unsigned height = pixGetHeight(source);
    for (unsigned row = 0; row < height && top + row < targetHeight; ++row)
        for (unsigned x = 0; x < width && left + x < targetWidth; ++x)
            setWhiteAt(target, left + x, top + row, whiteAt(source, x, row));
}

} // namespace

Picture::~Picture()
{
    replace(nullptr);
}

void Picture::replace(Pix* image)
{
    if (m_image)
        pixDestroy(&m_image);
    m_image = image;
}

void Picture::init(unsigned width, unsigned height, bool white)
{
    const LeptonicaMessagesToLog messages;
    replace(nullptr);
    replace(blankImage(width, height, white).release());
}

int Picture::loadFile(const wchar_t* path, int format)
{
    PictureFile file;
    if (!file.open(path))
        return CannotRead;
    return loadFile(file, format);
}

int Picture::loadFile(const PictureFile& file, int format)
{
    std::string data;
    unsigned width = 0;
    unsigned height = 0;
    if (!readPictureHeader(file, data, width, height) || !isWithinPictureDots(width, height) ||
        !readPictureData(file, data))
        return CannotRead;
    return loadData(std::move(data), format);
}

int Picture::loadData(std::string data, int format)
{
    const LeptonicaMessagesToLog messages;
    // Measured before anything is decoded: a picture past the ceiling would cost its whole decoding to be refused.
    unsigned width = 0;
    unsigned height = 0;
    if (!readPictureSize(data, width, height) || !isWithinPictureDots(width, height))
        return CannotRead;
    PixPtr loaded;
    const auto* bytes = reinterpret_cast<const l_uint8*>(data.data());
    const bool bmp = startsWith(data, "BM", 2);
    const bool png = startsWith(data, "\x89PNG\r\n\x1a\n", 8);
    if ((format == FormatDetect || format == FormatBmp) && bmp)
        loaded.reset(pixReadMemBmp(bytes, data.size()));
    else if ((format == FormatDetect || format == FormatPng) && png)
        loaded.reset(decodePng(data));
    // The file's bytes are no longer needed once decoded.
    std::string().swap(data);
    if (!loaded)
        return CannotRead;
    if (pixGetWidth(loaded.get()) <= 0 || pixGetHeight(loaded.get()) <= 0)
        return InvalidPicture;
    PixPtr picture = pixGetDepth(loaded.get()) > 1 ? dither(loaded.get()) : normalizeOneBit(loaded.get());
    if (!picture)
        return InvalidPicture;
    replace(picture.release());
    return 0;
}

bool readPictureSize(const wchar_t* path, unsigned& width, unsigned& height)
{
    PictureFile file;
    std::string data;
    return file.open(path) && readPictureHeader(file, data, width, height);
}

bool readPictureHeader(const PictureFile& file, std::string& data, unsigned& width, unsigned& height)
{
    return file.read(0, HeaderBytes, data) && readPictureSize(data, width, height);
}

bool readPictureData(const PictureFile& file, std::string& data)
{
    return file.readOn(lengthOf(data, file.size()), data);
}

bool readPictureSize(const std::string& data, unsigned& width, unsigned& height)
{
    const auto byte = [&](size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])); };
    const auto little = [&](size_t at, size_t size) {
        std::uint32_t value = 0;
        for (size_t i = size; i-- > 0;)
            value = value << 8 | byte(at + i);
        return value;
    };
    const auto big = [&](size_t at) { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); };
    if (startsWith(data, "BM", 2) && data.size() >= 18) {
        const std::uint32_t infoSize = little(14, 4);
        if (infoSize == 12 && data.size() >= 22) {
            width = little(18, 2);
            height = little(20, 2);
            return true;
        }
        if (infoSize >= 16 && data.size() >= 26) {
            // A negative height marks rows stored from the top; a negative width is no picture.
            const auto declaredWidth = static_cast<std::int32_t>(little(18, 4));
            const auto declaredHeight = static_cast<std::int32_t>(little(22, 4));
            if (declaredWidth < 0 || declaredHeight == INT32_MIN)
                return false;
            width = static_cast<unsigned>(declaredWidth);
            height = static_cast<unsigned>(declaredHeight < 0 ? -declaredHeight : declaredHeight);
            return true;
        }
        return false;
    }
    if (startsWith(data, "\x89PNG\r\n\x1a\n", 8) && data.size() >= 24 && data.compare(12, 4, "IHDR") == 0) {
        width = big(16);
        height = big(20);
        return true;
    }
    return false;
}

bool isPictureScale(double factor)
{
    return std::isfinite(factor) && factor > 0 && factor <= MaxPictureSide;
}

int Picture::saveFile(const wchar_t* path, int format)
{
    const LeptonicaMessagesToLog messages;
    if (!isValid())
        return InvalidPicture;
    const std::string file = path ? Utils::Encodings::to_char(path, Utils::Encodings::ENC_UTF8) : std::string();
    if (file.empty())
        return CannotWrite;
    if (format != FormatBmp && format != FormatPng)
        return CannotWrite;
    PixPtr plain = withoutPalette(m_image);
    if (!plain)
        return CannotWrite;
    l_uint8* encoded = nullptr;
    size_t size = 0;
    const l_ok failed = format == FormatBmp ? pixWriteMemBmp(&encoded, &size, plain.get())
                                            : pixWriteMemPng(&encoded, &size, plain.get(), 0.0f);
    if (failed || !encoded) {
        lept_free(encoded);
        return CannotWrite;
    }
    std::FILE* out = Utils::openFile(path, "wb");
    bool written = out && std::fwrite(encoded, 1, size, out) == size;
    if (out && std::fclose(out) != 0)
        written = false;
    lept_free(encoded);
    return written ? 0 : CannotWrite;
}

// Bilinear resampling with the edge dots repeated beyond the border, sampled at the centres of the new dots
// (source position (d + 0.5) * old / new - 0.5), in single precision; the interpolated grey, truncated to a byte, takes
// the nearer palette entry.
bool Picture::scale(double fx, double fy)
{
    const LeptonicaMessagesToLog messages;
    if (!isValid())
        return false;
    const unsigned width = this->width();
    const unsigned height = this->height();
    const double newWidthValue = std::trunc(width * fx);
    const double newHeightValue = std::trunc(height * fy);
    if (!(newWidthValue >= 1 && newWidthValue <= INT_MAX && newHeightValue >= 1 && newHeightValue <= INT_MAX))
        return false;
    const auto newWidth = static_cast<unsigned>(newWidthValue);
    const auto newHeight = static_cast<unsigned>(newHeightValue);
    if (newWidth == width && newHeight == height)
        return true;
    PixPtr result = blankImage(newWidth, newHeight, false);
    if (!result)
        return false;
    const float xScale = static_cast<float>(width) / static_cast<float>(newWidth);
    const float yScale = static_cast<float>(height) / static_cast<float>(newHeight);
    auto grey = [&](long x, long y) -> float {
        x = x < 0 ? 0 : (x >= static_cast<long>(width) ? static_cast<long>(width) - 1 : x);
        y = y < 0 ? 0 : (y >= static_cast<long>(height) ? static_cast<long>(height) - 1 : y);
        return whiteAt(m_image, static_cast<unsigned>(x), height - 1 - static_cast<unsigned>(y)) ? 255.0f : 0.0f;
    };
    for (unsigned dy = 0; dy < newHeight; ++dy) {
        const float sy = (static_cast<float>(dy) + 0.5f) * yScale - 0.5f;
        const float yi = std::floor(sy);
        const float t2 = sy - yi;
        for (unsigned dx = 0; dx < newWidth; ++dx) {
            const float sx = (static_cast<float>(dx) + 0.5f) * xScale - 0.5f;
            const float xi = std::floor(sx);
            const float t1 = sx - xi;
            const float d = t1 * t2;
            const float b = t1 - d;
            const float c = t2 - d;
            const float a = 1 - t1 - c;
            const auto x0 = static_cast<long>(xi);
            const auto y0 = static_cast<long>(yi);
            const float value =
                a * grey(x0, y0) + b * grey(x0 + 1, y0) + c * grey(x0, y0 + 1) + d * grey(x0 + 1, y0 + 1);
            const int level = static_cast<unsigned char>(value);
            setWhiteAt(result.get(), dx, newHeight - 1 - dy, level >= 128);
        }
    }
    replace(result.release());
    return true;
}

// Nearest-dot rotation about the centre into the bounding box of the turned picture; the corners the picture
// does not cover stay white. Quarter turns move the dots exactly.
bool Picture::rotate(int angle)
{
    const LeptonicaMessagesToLog messages;
    if (!isValid())
        return false;
    const int turn = ((angle % 360) + 360) % 360;
    if (turn == 0)
        return true;
    const unsigned width = this->width();
    const unsigned height = this->height();
    PixPtr result;
    if (turn % 90 == 0) {
        const bool swap = turn != 180;
        result = blankImage(swap ? height : width, swap ? width : height, true);
        if (!result)
            return false;
        for (unsigned row = 0; row < height; ++row) {
            for (unsigned x = 0; x < width; ++x) {
                const bool white = whiteAt(m_image, x, row);
                if (turn == 90)
                    setWhiteAt(result.get(), height - 1 - row, x, white);
                else if (turn == 180)
                    setWhiteAt(result.get(), width - 1 - x, height - 1 - row, white);
                else
                    setWhiteAt(result.get(), row, width - 1 - x, white);
            }
        }
    } else {
        const double radians = turn * std::acos(-1.0) / 180.0;
        const double cosine = std::cos(radians);
        const double sine = std::sin(radians);
        const double boxWidth = std::fabs(width * cosine) + std::fabs(height * sine);
        const double boxHeight = std::fabs(width * sine) + std::fabs(height * cosine);
        const auto newWidth = static_cast<unsigned long long>(std::floor(0.5 + boxWidth));
        const auto newHeight = static_cast<unsigned long long>(std::floor(0.5 + boxHeight));
        result = blankImage(newWidth, newHeight, true);
        if (!result)
            return false;
        for (unsigned long long row = 0; row < newHeight; ++row) {
            const double dy = static_cast<double>(row) + 0.5 - static_cast<double>(newHeight) / 2;
            for (unsigned long long x = 0; x < newWidth; ++x) {
                const double dx = static_cast<double>(x) + 0.5 - static_cast<double>(newWidth) / 2;
                const double sx = std::floor(cosine * dx + sine * dy + width / 2.0);
                const double sy = std::floor(-sine * dx + cosine * dy + height / 2.0);
                if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                    continue;
                setWhiteAt(result.get(), static_cast<unsigned>(x), static_cast<unsigned>(row),
                           whiteAt(m_image, static_cast<unsigned>(sx), static_cast<unsigned>(sy)));
            }
        }
    }
    replace(result.release());
    return true;
}

bool Picture::crop(unsigned width, unsigned height)
{
    const LeptonicaMessagesToLog messages;
    if (!isValid())
        return false;
    if (width >= this->width() && height >= this->height())
        return true;
    PixPtr result = blankImage(std::min(width, this->width()), std::min(height, this->height()), true);
    if (!result)
        return false;
    blit(m_image, result.get(), 0, 0);
    replace(result.release());
    return true;
}

bool Picture::expand(unsigned left, unsigned right, unsigned top, unsigned bottom)
{
    const LeptonicaMessagesToLog messages;
    if (!isValid())
        return false;
    const unsigned long long newWidth = 0ULL + width() + left + right;
    const unsigned long long newHeight = 0ULL + height() + top + bottom;
    PixPtr result = blankImage(newWidth, newHeight, true);
    if (!result)
        return false;
    blit(m_image, result.get(), left, top);
    replace(result.release());
    return true;
}

unsigned Picture::width() const
{
    return isValid() ? static_cast<unsigned>(pixGetWidth(m_image)) : 0;
}

unsigned Picture::height() const
{
    return isValid() ? static_cast<unsigned>(pixGetHeight(m_image)) : 0;
}

void Picture::setDot(unsigned x, unsigned y, bool black)
{
    if (!isValid() || x >= width() || y >= height())
        return;
    setWhiteAt(m_image, x, height() - 1 - y, !black);
}

void Picture::setDot(unsigned x, unsigned y, Pixel colour)
{
    auto squared = [](int value) { return value * value; };
    const int toBlack = squared(colour.red) + squared(colour.green) + squared(colour.blue);
    const int toWhite = squared(255 - colour.red) + squared(255 - colour.green) + squared(255 - colour.blue);
    setDot(x, y, toBlack <= toWhite);
}

void Picture::packedRow(unsigned y, unsigned char* out) const
{
    const unsigned width = this->width();
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    if (!isValid() || y >= height()) {
        std::memset(out, 0, bytes);
        return;
    }
    const l_uint32* line = pixGetData(m_image) + static_cast<size_t>(height() - 1 - y) * pixGetWpl(m_image);
    // A set bit of the raster is a white dot; the words hold their dots from the most significant bit.
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(~(line[i / 4] >> (24 - 8 * (i % 4))));
    if (width % 8 != 0)
        out[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - width % 8));
}

Pixel Picture::at(unsigned x, unsigned y)
{
    Pixel pixel;
    if (!isValid())
        return pixel;
    // Outside the picture nothing prints.
    const bool white = x >= width() || y >= height() || whiteAt(m_image, x, height() - 1 - y);
    const unsigned char level = white ? 255 : 0;
    pixel.red = level;
    pixel.green = level;
    pixel.blue = level;
    return pixel;
}

unsigned Picture::calcBlockCountEpsonColumnFmt24() const
{
    return (height() + 23) / 24;
}

std::unique_ptr<std::vector<unsigned char>> Picture::getBlockEpsonColumnFmt24(unsigned n)
{
    if (n >= calcBlockCountEpsonColumnFmt24())
        return nullptr;
    const unsigned width = this->width();
    const unsigned height = this->height();
    if (width == 0)
        return nullptr;
    auto block = std::make_unique<std::vector<unsigned char>>(3 * static_cast<size_t>(width), 0);
    const unsigned rows = std::min(24u, height - 24 * n);
    for (unsigned x = 0; x < width; ++x) {
        for (unsigned i = 0; i < rows; ++i) {
            if (!isWhite(at(x, height - 1 - 24 * n - i)))
                (*block)[3 * static_cast<size_t>(x) + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
    }
    return block;
}

void Picture::copy(IPicture* other)
{
    const LeptonicaMessagesToLog messages;
    auto* source = dynamic_cast<Picture*>(other);
    if (!source || source == this)
        return;
    replace(source->m_image ? pixCopy(nullptr, source->m_image) : nullptr);
}

bool isWhite(unsigned char red, unsigned char green, unsigned char blue)
{
    return 306 * red + 601 * green + 117 * blue > 132095;
}

bool isWhite(const Pixel& pixel)
{
    return isWhite(pixel.red, pixel.green, pixel.blue);
}

} // namespace Graphic
} // namespace Lum
