#include "foundation/picture.h"

#include <allheaders.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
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
#include "foundation/string_utils.h"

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

void dropLeptonicaMessage(const char*)
{
}

// Leptonica writes its messages on the host's standard error, and tells a file's fault in its own terms ("bmf size
// error" for a depth it does not take): while this library calls it they are dropped, and the caller logs the cause.
// Its handler is process-wide, so the last caller done puts Leptonica's own back, and nothing of this library is left
// in Leptonica once it is unloaded.
class LeptonicaMessagesDropped {
public:
    LeptonicaMessagesDropped()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ == 0)
            leptSetStderrHandler(dropLeptonicaMessage);
    }
    ~LeptonicaMessagesDropped()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() == 0)
            leptSetStderrHandler(nullptr);
    }
    LeptonicaMessagesDropped(const LeptonicaMessagesDropped&) = delete;
    LeptonicaMessagesDropped& operator=(const LeptonicaMessagesDropped&) = delete;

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

bool isBmp(const std::string& data)
{
    return startsWith(data, "BM", 2);
}

bool isPng(const std::string& data)
{
    return startsWith(data, "\x89PNG\r\n\x1a\n", 8);
}

// Why the first bytes of a file give no picture's size, in the words of the log.
void logHeaderFault(const std::string& data, const std::wstring& name)
{
    if (data.empty())
        logPictureRefusal(name, L"Файл картинки пуст");
    else if (isBmp(data))
        logPictureRefusal(name, L"Файл картинки BMP повреждён");
    else if (isPng(data))
        logPictureRefusal(name, L"Файл картинки PNG повреждён");
    else
        logPictureRefusal(name, L"Файл не является картинкой BMP или PNG");
}

// A BMP's header as far as the decoder needs it; what the decoder does not take it is refused on, its rows unread.
struct BmpHeader {
    std::uint32_t infoSize = 0;
    std::uint32_t depth = 0;
    std::uint32_t compression = 0;
    unsigned long long offset = 0;
    unsigned long long width = 0;
    unsigned long long rows = 0;
};

BmpHeader bmpHeaderOf(const std::string& data)
{
    BmpHeader h;
    h.infoSize = littleEndian(data, 14, 4);
    const bool core = h.infoSize == 12;
    h.width = core ? littleEndian(data, 18, 2) : littleEndian(data, 18, 4);
    const auto declaredHeight = static_cast<std::int32_t>(core ? littleEndian(data, 20, 2) : littleEndian(data, 22, 4));
    h.rows = declaredHeight < 0 ? 0ULL - static_cast<std::int64_t>(declaredHeight)
                                : static_cast<unsigned long long>(declaredHeight);
    h.depth = littleEndian(data, core ? 24 : 28, 2);
    h.compression = core || h.infoSize < 20 ? 0 : littleEndian(data, 30, 4);
    h.offset = littleEndian(data, 10, 4);
    return h;
}

// False, with the cause logged, for a BMP the decoder does not take: it reads the three common headers, rows without
// compression, and these depths; nor can rows start past the end of its bytes.
bool isDecodedBmp(const std::string& data, unsigned long long size, const std::wstring& name)
{
    if (data.size() < HeaderBytes) {
        logPictureRefusal(name, L"Файл картинки BMP повреждён");
        return false;
    }
    const BmpHeader h = bmpHeaderOf(data);
    if (h.infoSize != 40 && h.infoSize != 108 && h.infoSize != 124) {
        logPictureRefusal(name, L"Картинка BMP с заголовком %u байт не поддерживается", h.infoSize);
        return false;
    }
    if (h.compression != 0) {
        logPictureRefusal(name, L"Картинка BMP со сжатием %u не поддерживается", h.compression);
        return false;
    }
    if (h.depth != 1 && h.depth != 2 && h.depth != 4 && h.depth != 8 && h.depth != 16 && h.depth != 24 &&
        h.depth != 32) {
        logPictureRefusal(name, L"Картинка BMP с %u бит на точку не поддерживается", h.depth);
        return false;
    }
    if (h.offset >= size) {
        logPictureRefusal(name, L"Файл картинки BMP повреждён");
        return false;
    }
    return true;
}

// How much of a file of fileSize bytes a BMP the decoder takes fills: it ends with its last row.
unsigned long long bmpLength(const std::string& data, unsigned long long fileSize)
{
    const BmpHeader h = bmpHeaderOf(data);
    if (h.width * h.rows > MaxPictureDots)
        return fileSize;
    return std::min(fileSize, h.offset + (h.width * h.depth + 31) / 32 * 4 * h.rows);
}

// A file read forward chunk by chunk, each byte once: from the bytes at its start read already, then a block at a time,
// so that a file of many small chunks costs few reads and one of large chunks no more than them.
class ChunkReader {
public:
    ChunkReader(const PictureFile& file, const std::string& start) : m_file(file), m_window(start) {}

    // Appends the file's bytes [at, at + count) to out, fewer where the file ends; at never goes back.
    bool take(unsigned long long at, unsigned long long count, std::string& out)
    {
        const unsigned long long windowEnd = m_windowAt + m_window.size();
        if (at < windowEnd) {
            const auto inWindow = std::min(count, windowEnd - at);
            out.append(m_window, static_cast<size_t>(at - m_windowAt), static_cast<size_t>(inWindow));
            at += inWindow;
            count -= inWindow;
        }
        if (count == 0)
            return true;
        if (count >= Block) {
            m_window.clear();
            m_windowAt = at + count;
            return m_file.append(at, static_cast<size_t>(count), out);
        }
        m_windowAt = at;
        if (!m_file.read(at, Block, m_window))
            return false;
        out.append(m_window, 0, static_cast<size_t>(std::min<unsigned long long>(count, m_window.size())));
        return true;
    }

private:
    static const size_t Block = 64 << 10;

    const PictureFile& m_file;
    std::string m_window;
    unsigned long long m_windowAt = 0;
};

bool isChunkType(const std::string& type)
{
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Whether a chunk the decoder needs may hold length bytes: its image data as many as the file has, the others no more
// than the format lets them. A critical chunk the decoder does not know it refuses whatever its length.
bool isNeededChunkLength(const std::string& type, std::uint32_t length)
{
    if (type == "IDAT")
        return true;
    if (type == "IHDR")
        return length == 13;
    if (type == "PLTE")
        return length <= 3 * 256;
    if (type == "tRNS")
        return length <= 256;
    if (type == "IEND")
        return length == 0;
    return false;
}

enum class ChunkWalk {
    Read,
    Damaged,
    Failed, // the file could not be read
};

// A PNG's chunks read from the file, after its first bytes in data, up to and with its end chunk: what follows it is
// not read. Only the chunks that make the dots are kept, the critical ones and the transparency; the others are
// skipped unread, as the decoder would drop them. Past a chunk that is no chunk, or where the file ends, the walk stops
// and the decoder tells the file is damaged. A needed chunk longer than it can be is damaged from its header alone:
// its data, however many, are not read only to be refused.
ChunkWalk readPngChunks(const PictureFile& file, std::string& data)
{
    ChunkReader reader(file, data);
    std::string kept = data.substr(0, 8);
    unsigned long long at = 8;
    for (;;) {
        std::string head;
        if (!reader.take(at, 8, head))
            return ChunkWalk::Failed;
        kept += head;
        if (head.size() < 8)
            break;
        const std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(head[0])) << 24 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(head[1])) << 16 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(head[2])) << 8 |
                                     static_cast<unsigned char>(head[3]);
        const std::string type = head.substr(4);
        if (length > 0x7FFFFFFFu || !isChunkType(type))
            break;
        const bool needed = (type[0] >= 'A' && type[0] <= 'Z') || type == "tRNS";
        if (needed) {
            if (!isNeededChunkLength(type, length))
                return ChunkWalk::Damaged;
            const size_t before = kept.size();
            if (!reader.take(at + 8, length + 4ULL, kept))
                return ChunkWalk::Failed;
            if (kept.size() - before < length + 4ULL || type == "IEND")
                break;
        } else {
            kept.resize(kept.size() - head.size());
        }
        at += 12ULL + length;
    }
    data.swap(kept);
    return ChunkWalk::Read;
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

bool checkPictureDots(unsigned width, unsigned height, const std::wstring& name)
{
    if (isWithinPictureDots(width, height))
        return true;
    logPictureRefusal(name, L"Картинка слишком велика: %u x %u точек", width, height);
    return false;
}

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
    const LeptonicaMessagesDropped messages;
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
    if (!readPictureHeader(file, data, width, height))
        return CannotRead;
    if (!checkPictureDots(width, height, file.name()))
        return CannotRead;
    if (!readPictureData(file, data))
        return CannotRead;
    return loadData(std::move(data), format, file.name());
}

int Picture::loadData(std::string data, int format, const std::wstring& name)
{
    const LeptonicaMessagesDropped messages;
    // Measured before anything is decoded: a picture past the ceiling would cost its whole decoding to be refused.
    unsigned width = 0;
    unsigned height = 0;
    if (!readPictureSize(data, width, height)) {
        logHeaderFault(data, name);
        return CannotRead;
    }
    if (!checkPictureDots(width, height, name))
        return CannotRead;
    const bool bmp = isBmp(data);
    if (!(format == FormatDetect || format == (bmp ? FormatBmp : FormatPng))) {
        logPictureRefusal(name, L"Файл картинки не в формате %d", format);
        return CannotRead;
    }
    if (bmp && !isDecodedBmp(data, data.size(), name))
        return CannotRead;
    PixPtr loaded;
    PngFault fault = PngFault::None;
    if (bmp)
        loaded.reset(pixReadMemBmp(reinterpret_cast<const l_uint8*>(data.data()), data.size()));
    else
        loaded.reset(decodePng(data, fault));
    // The file's bytes are no longer needed once decoded.
    std::string().swap(data);
    if (!loaded) {
        if (fault == PngFault::Cut)
            logPictureRefusal(name, L"Файл картинки PNG обрывается до конца картинки");
        else if (fault == PngFault::Refused)
            logPictureRefusal(name, L"Недостаточно памяти для картинки %u x %u точек", width, height);
        else
            logPictureRefusal(name, bmp ? L"Файл картинки BMP повреждён" : L"Файл картинки PNG повреждён");
        return CannotRead;
    }
    if (pixGetWidth(loaded.get()) <= 0 || pixGetHeight(loaded.get()) <= 0) {
        logPictureRefusal(name, L"Картинка не содержит точек");
        return InvalidPicture;
    }
    PixPtr picture = pixGetDepth(loaded.get()) > 1 ? dither(loaded.get()) : normalizeOneBit(loaded.get());
    if (!picture) {
        logPictureRefusal(name, L"Недостаточно памяти для картинки %u x %u точек", width, height);
        return InvalidPicture;
    }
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
    if (!file.read(0, HeaderBytes, data)) {
        logPictureRefusal(file.name(), L"Ошибка чтения файла картинки [%d]", file.readError());
        return false;
    }
    if (!readPictureSize(data, width, height)) {
        logHeaderFault(data, file.name());
        return false;
    }
    return true;
}

bool readPictureData(const PictureFile& file, std::string& data)
{
    bool read = true;
    if (isPng(data)) {
        const ChunkWalk walk = readPngChunks(file, data);
        if (walk == ChunkWalk::Damaged) {
            logPictureRefusal(file.name(), L"Файл картинки PNG повреждён");
            return false;
        }
        read = walk == ChunkWalk::Read;
    } else {
        if (!isDecodedBmp(data, file.size(), file.name()))
            return false;
        read = file.readOn(bmpLength(data, file.size()), data);
    }
    if (!read)
        logPictureRefusal(file.name(), L"Ошибка чтения файла картинки [%d]", file.readError());
    return read;
}

void logPictureRefusal(const std::wstring& name, const wchar_t* cause, ...)
{
    va_list args;
    va_start(args, cause);
    const std::wstring text = Utils::String::_format(cause, args);
    va_end(args);
    if (name.empty())
        log()->write_log(2, L"%ls", text.c_str());
    else
        log()->write_log(2, L"%ls (%ls)", text.c_str(), name.c_str());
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
    // A PNG's size is taken only from a whole header chunk that passes its checksum: read from a damaged one it could
    // be anything, and the file would be refused as too large instead of damaged.
    if (startsWith(data, "\x89PNG\r\n\x1a\n", 8) && data.size() >= 33 && big(8) == 13 &&
        data.compare(12, 4, "IHDR") == 0 && big(29) == crc32(0, reinterpret_cast<const Bytef*>(data.data() + 12), 17)) {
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
    const LeptonicaMessagesDropped messages;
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
    const LeptonicaMessagesDropped messages;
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
    const LeptonicaMessagesDropped messages;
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
    const LeptonicaMessagesDropped messages;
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
    const LeptonicaMessagesDropped messages;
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
    const LeptonicaMessagesDropped messages;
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
