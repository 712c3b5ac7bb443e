#pragma once

#include <memory>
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

class Picture : public IPicture {
public:
    Picture() = default;
    ~Picture() override;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    void init(unsigned width, unsigned height, bool white) override;
    int loadFile(const wchar_t* path, int format) override;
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

// The size a BMP or PNG file declares in its header, read without decoding the picture: false when the file cannot
// be read or its header is neither. Lets a caller refuse a picture it could never use before paying for its data.
bool readPictureSize(const wchar_t* path, unsigned& width, unsigned& height);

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
