#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/picture.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Id {
enum : unsigned long {
    FileName = 69,
    PixelLineLength = 39,
    Width = 84,
    PictureNumber = 85,
    LeftMargin = 86,
    PictureState = 87,
    Memory = 88,
};
} // namespace Id

const int CapabilityPictures = 0x80;
const int ErrorFile = -25;
const int ErrorPictureTooLarge = -3931;
const int ParamCaption = -3;
const int ParamHeight = -78;
const int ParamLeftMargin = -83;
const int ParamWidth = -92;
const int ParamAlignment = -99;
const int ParamScale = -100;
// Eight hex digits a dot: blue, green, red, alpha.
const std::size_t GroupLength = 8;
const int MaxSide = static_cast<int>(Lum::Graphic::MaxPictureSide);
// The register counts the rows of a stored picture in two bytes.
const unsigned StoredPictureRows = 0xFFFF;

int intOf(Properties& p, unsigned long id)
{
    return p(id).toInt(0);
}

// The width of a picture of width dots once scaled by factor and widened by margin, as Picture::scale counts it.
double resizedWidth(unsigned width, double factor, int margin)
{
    return std::trunc(width * factor) + margin;
}

// A picture of width x height dots fits once scaled by factor and widened by margin when it is no wider than the
// line and has no more than maxRows rows, as the file gives it too: it is decoded whole before it shrinks. The log
// tells which size it is refused on.
void requireFit(unsigned width, unsigned height, double factor, int margin, unsigned maxRows, Properties& p,
                const std::wstring& name)
{
    const double resized = resizedWidth(width, factor, margin);
    const int line = intOf(p, Id::PixelLineLength);
    if (resized > line) {
        Lum::Graphic::logPictureRefusal(name, L"Картинка шире строки: %.0f точек при ширине строки %d точек", resized,
                                        line);
        Lum::raiseError(ErrorPictureTooLarge);
    }
    const double rows = std::max<double>(height, std::trunc(height * factor));
    if (rows > maxRows) {
        Lum::Graphic::logPictureRefusal(name, L"Картинка слишком длинная: %.0f строк при наибольшем числе %u", rows,
                                        maxRows);
        Lum::raiseError(ErrorPictureTooLarge);
    }
}

// A picture that could not fit even after the resize, or that has more dots than any picture is decoded with, is
// refused from its header, before the rest of the file is read: a large file would otherwise cost its full reading
// and decoding only to be refused. The file is read once: the header checked is the header of the bytes decoded. What
// was decoded is checked again, so no resize is ever made past the line or the rows. Every refusal is told in one log
// line, here or by the picture file's calls.
void loadPicture(Lum::Graphic::Picture& picture, Properties& p, unsigned maxRows, double factor = 1.0, int margin = 0)
{
    Lum::Graphic::PictureFile file;
    std::string data;
    unsigned width = 0;
    unsigned height = 0;
    const std::wstring name = p(Id::FileName).toWString(L"");
    if (!file.open(name.c_str()) || !Lum::Graphic::readPictureHeader(file, data, width, height))
        Lum::raiseError(ErrorFile);
    requireFit(width, height, factor, margin, maxRows, p, name);
    if (!Lum::Graphic::checkPictureDots(width, height, name))
        Lum::raiseError(ErrorPictureTooLarge);
    if (!Lum::Graphic::readPictureData(file, data) || picture.loadData(std::move(data), 0, name) != 0)
        Lum::raiseError(ErrorFile);
    requireFit(picture.width(), picture.height(), factor, margin, maxRows, p, name);
}

void requireWithinLine(const Lum::Graphic::Picture& picture, Properties& p)
{
    const int line = intOf(p, Id::PixelLineLength);
    if (static_cast<long long>(picture.width()) > line) {
        Lum::Graphic::logPictureRefusal(p(Id::FileName).toWString(L""),
                                        L"Картинка шире строки: %u точек при ширине строки %d точек", picture.width(),
                                        line);
        Lum::raiseError(ErrorPictureTooLarge);
    }
}

// Scale in percent as a factor no picture side can outgrow; anything else is no scale (0, negative, NaN, infinite).
double scaleFactor(Properties& p)
{
    const double factor = p(PropertyId::Scale).toDouble(0) * 0.01;
    if (!Lum::Graphic::isPictureScale(factor))
        Lum::raiseError(-6, ParamScale);
    return factor;
}

int leftMargin(Properties& p)
{
    const int margin = intOf(p, Id::LeftMargin);
    if (margin < 0 || margin > MaxSide)
        Lum::raiseError(-6, ParamLeftMargin);
    return margin;
}

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Two characters; a character that is no hex digit ends the byte with the digits read before it.
unsigned char hexByte(const wchar_t* text)
{
    const int first = hexDigit(text[0]);
    if (first < 0)
        return 0;
    const int second = hexDigit(text[1]);
    return static_cast<unsigned char>(second < 0 ? first : first * 16 + second);
}

void appendHex(std::wstring& text, unsigned char value)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0x0F]);
}

} // namespace

int Sorn::PrintPicture()
{
    return operation(__func__, [&] {
        updateChequeLineWidth();
        if (!driver)
            Lum::raiseError(-11);
        if (!driver->isFlag(CapabilityPictures))
            Lum::raiseError(-12);
        const double factor = scaleFactor(properties);
        const int margin = leftMargin(properties);
        Lum::Graphic::Picture picture;
        loadPicture(picture, properties, Lum::Graphic::MaxPictureSide, factor, margin);
        // A resize that cannot be made prints nothing rather than the picture as it was.
        if (!picture.scale(factor, factor))
            Lum::raiseError(-6, ParamScale);
        if (margin > 0 && !picture.expand(static_cast<unsigned>(margin), 0, 0, 0))
            Lum::raiseError(-6, ParamLeftMargin);
        requireWithinLine(picture, properties);
        const long long free = intOf(properties, Id::PixelLineLength) - static_cast<long long>(picture.width());
        long long offset = 0;
        switch (intOf(properties, PropertyId::Alignment)) {
        case 0:
            break;
        case 1:
            offset = free / 2;
            break;
        case 2:
            offset = free;
            break;
        default:
            Lum::raiseError(-6, ParamAlignment);
        }
        driver->printPicture(picture, static_cast<int>(offset), properties);
        return 0;
    });
}

int Sorn::AddPictureFromFile()
{
    return operation(__func__, [&] {
        updateChequeLineWidth();
        // Without a register driver nothing would be stored: that is no success.
        if (!driver)
            Lum::raiseError(-11);
        Lum::Graphic::Picture picture;
        loadPicture(picture, properties, StoredPictureRows);
        int number = 0;
        driver->uploadPicture(picture, number, properties);
        properties(Id::PictureNumber) = number;
        return 0;
    });
}

int Sorn::AddPicture()
{
    return operation(__func__, [&] {
        updateChequeLineWidth();
        const std::wstring text = properties(PropertyId::Caption).toWString(L"");
        if (text.size() % GroupLength != 0)
            Lum::raiseError(-6, ParamCaption);
        if (!driver)
            Lum::raiseError(-11);
        const int width = intOf(properties, Id::Width);
        const int height = intOf(properties, PropertyId::Height);
        if (width <= 0 || width > MaxSide)
            Lum::raiseError(-6, ParamWidth);
        if (height <= 0 || height > MaxSide)
            Lum::raiseError(-6, ParamHeight);
        const std::uint64_t dots = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        if (text.size() / GroupLength < dots)
            Lum::raiseError(-6, ParamCaption);

        Lum::Graphic::Picture picture;
        picture.init(static_cast<unsigned>(width), static_cast<unsigned>(height), true);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t group = static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) +
                                          static_cast<std::size_t>(x);
                const wchar_t* digits = text.data() + group * GroupLength;
                Lum::Graphic::Pixel colour;
                colour.blue = hexByte(digits);
                colour.green = hexByte(digits + 2);
                colour.red = hexByte(digits + 4);
                colour.alpha = hexByte(digits + 6);
                picture.setDot(static_cast<unsigned>(x), static_cast<unsigned>(y), colour);
            }
        }
        int number = 0;
        driver->uploadPicture(picture, number, properties);
        properties(Id::PictureNumber) = number;
        return 0;
    });
}

int Sorn::GetPicture()
{
    return operation(__func__, [&] {
        requireEnabled();
        Lum::Graphic::Picture picture;
        driver->downloadPicture(picture, intOf(properties, Id::PictureNumber), properties);
        const unsigned width = picture.width();
        const unsigned height = picture.height();
        std::wstring text;
        text.reserve(static_cast<std::size_t>(width) * height * GroupLength);
        for (unsigned y = height; y-- > 0;) {
            for (unsigned x = 0; x < width; ++x) {
                const Lum::Graphic::Pixel dot = picture.at(x, y);
                appendHex(text, dot.blue);
                appendHex(text, dot.green);
                appendHex(text, dot.red);
                appendHex(text, dot.alpha);
            }
        }
        properties(Id::Width) = static_cast<long long>(width);
        properties(PropertyId::Height) = static_cast<long long>(height);
        properties(PropertyId::Caption) = text;
        return 0;
    });
}

int Sorn::PrintPictureByNumber()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int margin = intOf(properties, Id::LeftMargin);
        driver->printPictureFromMemory(intOf(properties, Id::PictureNumber), margin, properties);
        return 0;
    });
}

int Sorn::GetPictureArrayStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        int count = 0;
        PictureState state = PictureStateClear;
        int memory = 0;
        driver->pictureArrayStatus(count, state, memory, properties);
        properties(Id::Memory) = memory;
        properties(Id::PictureState) = static_cast<int>(state);
        properties(Id::PictureNumber) = count;
        return 0;
    });
}

int Sorn::GetPictureStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        int width = 0;
        int height = 0;
        PictureState state = PictureStateClear;
        driver->pictureStatus(intOf(properties, Id::PictureNumber), state, width, height, properties);
        properties(Id::PictureState) = static_cast<int>(state);
        properties(PropertyId::Height) = height;
        properties(Id::Width) = width;
        return 0;
    });
}

int Sorn::DeleteLastPicture()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->deleteLastPicture(properties);
        return 0;
    });
}

int Sorn::ClearPictureArray()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->clearPictureArray(properties);
        return 0;
    });
}

// The register keeps no records to be added one by one.
int Sorn::BeginAdd()
{
    return operation(__func__, [&] {
        requireEnabled();
        Lum::raiseError(-12);
        return -1;
    });
}

int Sorn::SetRecord()
{
    return operation(__func__, [&] {
        requireEnabled();
        Lum::raiseError(-12);
        return -1;
    });
}

int Sorn::EndAdd()
{
    return operation(__func__, [&] {
        requireEnabled();
        Lum::raiseError(-12);
        return -1;
    });
}

} // namespace Sorn
} // namespace Lum
