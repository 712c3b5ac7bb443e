#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct Pix;

namespace Lum {
namespace Graphic {

// One dot's colour; alpha comes first, as in the raster layout the pictures were first written for.
struct Pixel {
    unsigned char alpha = 0;
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
};

// A 1-bit raster. x counts columns from the left, y counts rows from the bottom: y = height - 1 is the top row.
// Palette index 0 is black, 1 white.
class IPicture {
public:
    virtual ~IPicture() = default;

    virtual void init(unsigned width, unsigned height, bool white) = 0;
    // Format ids: 0 find out from the file (BMP, then PNG; loading only), 1 BMP, 4 PNG.
    // Results: 0, -6090 (cannot read), -6091 (cannot write), -6092 (no valid picture).
    virtual int loadFile(const wchar_t* path, int format) = 0;
    virtual int saveFile(const wchar_t* path, int format) = 0;
    virtual bool scale(double fx, double fy) = 0;
    // Positive angles turn the picture clockwise.
    virtual bool rotate(int angle) = 0;
    // Keeps the top-left width x height dots; true unless the picture is empty.
    virtual bool crop(unsigned width, unsigned height) = 0;
    // White margins; mind the order: left, right, top, bottom.
    virtual bool expand(unsigned left, unsigned right, unsigned top, unsigned bottom) = 0;
    virtual unsigned width() const = 0;
    virtual unsigned height() const = 0;
    virtual void setDot(unsigned x, unsigned y, bool black) = 0;
    virtual void setDot(unsigned x, unsigned y, Pixel colour) = 0;
    virtual Pixel at(unsigned x, unsigned y) = 0;
    // 24-dot bands of ESC/POS column bit images: three bytes a column, top dot in bit 7, a set bit is black.
    virtual unsigned calcBlockCountEpsonColumnFmt24() const = 0;
    virtual std::unique_ptr<std::vector<unsigned char>> getBlockEpsonColumnFmt24(unsigned n) = 0;
    virtual void copy(IPicture* other) = 0;
};

class PictureFile;

class Picture : public IPicture {
public:
    Picture() = default;
    ~Picture() override;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    void init(unsigned width, unsigned height, bool white) override;
    int loadFile(const wchar_t* path, int format) override;
    // The same from a file opened already, read once.
    int loadFile(const PictureFile& file, int format);
    // The same from a file's bytes read once: the size checked is that of the bytes decoded, so a file rewritten
    // meanwhile cannot slip a larger picture past the check. A picture of more than MaxPictureDots dots fails to load
    // (-6090) before anything is decoded.
    // The log calls the bytes by name when one is given.
    int loadData(std::string data, int format, const std::wstring& name = std::wstring());
    int saveFile(const wchar_t* path, int format) override;
    bool scale(double fx, double fy) override;
    bool rotate(int angle) override;
    bool crop(unsigned width, unsigned height) override;
    bool expand(unsigned left, unsigned right, unsigned top, unsigned bottom) override;
    unsigned width() const override;
    unsigned height() const override;
    void setDot(unsigned x, unsigned y, bool black) override;
    void setDot(unsigned x, unsigned y, Pixel colour) override;
    Pixel at(unsigned x, unsigned y) override;
    unsigned calcBlockCountEpsonColumnFmt24() const override;
    std::unique_ptr<std::vector<unsigned char>> getBlockEpsonColumnFmt24(unsigned n) override;
    void copy(IPicture* other) override;
    // Row y (from the bottom) as (width + 7) / 8 bytes, eight dots a byte, the leftmost in bit 7, 1 for a dot that
    // prints and 0 beyond the last dot: what at() and isWhite give dot by dot, for a whole row at once.
    void packedRow(unsigned y, unsigned char* out) const;

private:
    bool isValid() const { return m_image != nullptr; }
    // Takes ownership of a 1-bit image with the black-and-white palette.
    void replace(Pix* image);

    Pix* m_image = nullptr;
};

// The most dots (width x height) a picture file may have: 2048 x 2048, several times any receipt logo (a register's
// line is a few hundred dots wide). A picture this size decodes to 4 MiB of grey levels and dithers through as much
// again, well within a second; a larger one is refused before it is decoded.
const unsigned long long MaxPictureDots = 4ULL << 20;
// The longest picture file read: what the largest picture accepted can need, eight bytes a dot and a filter byte a row
// (a 16-bit RGBA PNG stored uncompressed, the widest encoding of either format), and 16 MiB for its headers, framing
// and metadata. A longer file is refused from its size without being read.
const unsigned long long MaxPictureFileSize = 9 * MaxPictureDots + (16ULL << 20);

inline bool isWithinPictureDots(unsigned width, unsigned height)
{
    return static_cast<unsigned long long>(width) * height <= MaxPictureDots;
}
// The same for a picture file about to be read: a larger one's refusal is logged (logPictureRefusal) with the name.
bool checkPictureDots(unsigned width, unsigned height, const std::wstring& name);

// A picture file opened once by name and then read only through that opening, whatever its name holds meanwhile. Only a
// regular file (a link to one too) no longer than MaxPictureFileSize is opened; a FIFO, a device or a folder is refused
// without being waited on or read.
class PictureFile {
public:
    PictureFile() = default;
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // False when the name is empty, holds nothing, or holds no file that is taken; the log then says which.
    bool open(const wchar_t* path);
    bool isOpen() const { return m_fd >= 0; }
    // The name it was opened by.
    const std::wstring& name() const { return m_name; }
    // The size at opening; nothing past it is read.
    unsigned long long size() const { return m_size; }
    // Up to count bytes from offset into data, fewer at the end of the file; false when the file cannot be read.
    bool read(unsigned long long offset, std::size_t count, std::string& data) const;
    // The same appended to what data hold.
    bool append(unsigned long long offset, std::size_t count, std::string& data) const;
    // The system's error of the last read that failed.
    int readError() const { return m_readError; }
    // Reads on after the bytes data holds, which are the file's first: appends what follows them until data holds
    // length bytes, fewer at the end of the file. No byte is read twice.
    bool readOn(unsigned long long length, std::string& data) const;

private:
    void close();
    // Fills data from index at to its end with the file's bytes from offset, and cuts it where the file ends.
    bool fill(unsigned long long offset, std::size_t at, std::string& data) const;

    int m_fd = -1;
    unsigned long long m_size = 0;
    std::wstring m_name;
    mutable int m_readError = 0;
};

// Writes why a picture file is refused, once for the call that refuses it: the cause (a printf format and its
// arguments) in the system's words, then the file's name in brackets when there is one. The image libraries' own
// messages never stand in for it.
void logPictureRefusal(const std::wstring& name, const wchar_t* cause, ...);

// The size a BMP or PNG file declares in its header, read without decoding the picture: false when the file cannot
// be read or its header is neither (a PNG's header chunk damaged too). Lets a caller refuse a picture it could never
// use before paying for its data.
bool readPictureSize(const wchar_t* path, unsigned& width, unsigned& height);
// A picture file read in two steps into one buffer, each byte once: first its header, which gives the size in dots
// (false when it cannot be read or is no picture's), so that a picture no caller could use is refused before its data
// are read; then, once the caller took it, the rest, only as far as the format needs: a BMP ends with its last row, a
// PNG with its end chunk, and of a PNG only the chunks that make its dots are read. Each logs why it refuses a file.
bool readPictureHeader(const PictureFile& file, std::string& data, unsigned& width, unsigned& height);
bool readPictureData(const PictureFile& file, std::string& data);
// The same from the first bytes of a file read already.
bool readPictureSize(const std::string& data, unsigned& width, unsigned& height);

// The longest side a picture is given, in dots: a margin or a scale factor past it is no resize any picture can take,
// and no picture file is printed taller (over 8 m of tape at 8 dots a millimetre, longer than any receipt).
const unsigned MaxPictureSide = 65535;
// True for a scale factor some picture can take: finite, above 0 and no larger than the longest side.
bool isPictureScale(double factor);

// A dot prints unless its weighted brightness 306 r + 601 g + 117 b (of 1024) reaches 129 of 255.
bool isWhite(unsigned char red, unsigned char green, unsigned char blue);
bool isWhite(const Pixel& pixel);

} // namespace Graphic
} // namespace Lum
