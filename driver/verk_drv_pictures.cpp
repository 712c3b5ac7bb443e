/*
 * Prints pictures row by row, and stores, queries, prints and deletes them in the register's own
 * memory. pictureToBuff packs a picture into rows of equal stride, beginning with the highest y;
 * downloadPicture fills a picture in the same order. printPicture and printSoftBarcode both end in
 * doPrintPicture, which loads a line buffer on model 76 and elsewhere sends print lines with a
 * repeat count. An upload is a sequence: check the state, check the memory, send the rows, then
 * close it and receive the picture's number.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "driver/verk_answer.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/error.h"
#include "foundation/picture.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const unsigned long PropertyAlignment = 10;
const unsigned long PropertyScale = 30;

const unsigned char CommandPrintLine = 0x8E;
const unsigned char CommandLoadLine = 0x7E;
const unsigned char CommandPrintBuffer = 0x7F;
const unsigned char CommandMemoryStatus = 0x8C;
const unsigned char CommandExtendedStatus = 0x7D;
const unsigned char ExtendedPictureStatus = 0x02;
const unsigned char CommandEndUpload = 0x9E;
const unsigned char CommandStoreLine = 0x8B;
const unsigned char CommandPictureStatus = 0x90;
const unsigned char CommandSelectPicture = 0x9F;
const unsigned char CommandReadRow = 0x86;
const unsigned char CommandPrintStored = 0x8D;
const unsigned char CommandDeletePictures = 0x8A;

const int StoreLineTimeoutMs = 250;
const int ModelLineBuffer = 76;
// Bytes of line data the line buffer of model 76 holds.
const std::size_t LineBufferBytes = 8192;
// The line indexes of the buffer are bytes and 0xFF stands for "none yet", so a batch stops short of 256 lines.
const int LineBufferLines = 255;
const unsigned char NoLine = 0xFF;
// The repeat count of a print line is two bytes.
const int MaxRepeat = 0xFFFF;

const int ErrorPictureTooWide = -3931;
const int ParamScale = -100;
const int ErrorNoMemory = -3904;
const int ErrorBadNumber = -3898;

CmdBuf command(std::initializer_list<unsigned char> bytes)
{
    CmdBuf buf;
    for (unsigned char b : bytes)
        buf.push_back(b);
    return buf;
}

// Two-byte values go high byte first: 300 is 0x012C and is sent as 1, 44.
unsigned char high(int value)
{
    return static_cast<unsigned char>((value >> 8) & 0xFF);
}

unsigned char low(int value)
{
    return static_cast<unsigned char>(value & 0xFF);
}

// Alignment 0, 1, 2 (left, centre, right) as the print buffer command takes it.
int bufferAlignment(int alignment)
{
    // 0, 1 and 2 become 1, 2 and 3; any other value becomes 0.
    return alignment >= 0 && alignment <= 2 ? alignment + 1 : 0;
}

} // namespace

// Fills out with packed rows and returns the stride, the distance in bytes between two rows. Both
// callers here pass -1 to get the whole picture.
int VerkDrv::pictureToBuff(std::vector<unsigned char>& out, Lum::Graphic::Picture& picture, int row)
{
    const unsigned width = picture.width();
    const unsigned height = picture.height();
    // 380 dots give 48 bytes and fill them; 384 dots give 49, the last of which stays zero.
    // Callers cut this spare byte off when it lies beyond the print line.
    const std::size_t stride = width / 8 + 1;
    const std::size_t rows = row == -1 ? height : std::min(height, 1u);
    // The extra byte keeps the buffer from being empty when the picture has no rows. The zeros are
    // the white dots.
    out.assign(stride * rows + 1, 0);
    // (width + 7) / 8 bytes of dots fit a row of width / 8 + 1; the rest stays white.
    for (std::size_t r = 0; r < rows; ++r)
        picture.packedRow(static_cast<unsigned>(height - 1 - r), out.data() + r * stride);
    return static_cast<int>(stride);
}

// count tells how often the line is repeated, offset is the left indent in dots. Only the last
// line of a picture waits for the answer.
void VerkDrv::doPrintLine(const CmdBuf& dots, int count, int offset, bool last)
{
    CmdBuf cmd = command({CommandPrintLine, 0x01, high(count), low(count), high(offset), low(offset)});
    cmd.append(dots);
    query(cmd, last ? FlagsDefault : FlagsNoAnswer, DefaultTimeout);
}

// after is the index of the buffer line this one follows, or NoLine for the first line of a batch.
void VerkDrv::doLoadLineZolvan(const CmdBuf& dots, int after)
{
    CmdBuf cmd = command({CommandLoadLine, static_cast<unsigned char>(after)});
    cmd.append(dots);
    query(cmd, FlagsNoAnswer, DefaultTimeout);
}

// first and last are both printed. This command waits for its answer, unlike the line loads before
// it.
void VerkDrv::doPrintBufferZolvan(int first, int last, int alignment)
{
    query(command({CommandPrintBuffer, static_cast<unsigned char>(first), static_cast<unsigned char>(last),
                   static_cast<unsigned char>(bufferAlignment(alignment)), 0x01}),
          FlagsDefault, DefaultTimeout);
}

int VerkDrv::doPrintPicture(Lum::Graphic::Picture& picture, int offset, Properties& p)
{
    // Whole bytes of the print line: 576 dots give 72.
    const int limit = p(P::PixelLineLength).toInt(0) >> 3;
    std::vector<unsigned char> buffer;
    const int stride = pictureToBuff(buffer, picture, -1);
    // Cuts the right side of a picture wider than the line: 600 dots have a stride of 76, of which
    // 72 are sent to a 576-dot line. The max keeps a negative line length from giving a negative
    // size.
    const int n = std::max(0, std::min(stride, limit));
    const std::size_t rows = picture.height();
    auto rowAt = [&](std::size_t r) { return CmdBuf(buffer.data() + r * static_cast<std::size_t>(stride), n); };

    if (isModel(ModelLineBuffer)) {
        // On this model the register aligns the picture itself, and the offset argument has no
        // effect.
        const int alignment = p(PropertyAlignment).toInt(0);
        int loaded = 0;
        std::size_t bytes = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            // Prints the batch before a row that would not fit. With 72 bytes a row, 113 rows take
            // 8136 bytes and a 114th would make 8208, over 8192. With 32 bytes or fewer the limit
            // of 255 lines comes first. The test for loaded > 0 keeps an empty batch from being
            // printed.
            if (loaded > 0 && (bytes + static_cast<std::size_t>(n) > LineBufferBytes || loaded == LineBufferLines)) {
                doPrintBufferZolvan(0, loaded - 1, alignment);
                loaded = 0;
                bytes = 0;
            }
            doLoadLineZolvan(rowAt(r), loaded == 0 ? NoLine : loaded - 1);
            ++loaded;
            bytes += static_cast<std::size_t>(n);
        }
        // Prints the rest, which holds at least one line if the picture has rows, because a row is
        // loaded after each flush.
        doPrintBufferZolvan(0, loaded == 0 ? NoLine : loaded - 1, alignment);
        return 0;
    }

    // The code below takes row 0 as given, so a picture without rows is sent as one empty line.
    if (rows == 0) {
        doPrintLine(CmdBuf(), 1, offset, true);
        return 0;
    }
    // Runs of equal rows go as one line with a repeat count.
    std::size_t held = 0;
    int count = 1;
    for (std::size_t r = 1; r < rows; ++r) {
        // Compares only the n bytes that are sent, so rows that differ only in the part cut off
        // count as equal.
        const bool same = std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(r * stride),
                                     buffer.begin() + static_cast<std::ptrdiff_t>(r * stride + n),
                                     buffer.begin() + static_cast<std::ptrdiff_t>(held * stride));
        // A run that reaches 65535 is sent, and an equal row after it starts a new run.
        if (same && count < MaxRepeat) {
            ++count;
            continue;
        }
        doPrintLine(rowAt(held), count, offset, false);
        held = r;
        count = 1;
    }
    // The last run is still unsent here. Rows A, A, B give A with count 2 from the loop and B with
    // count 1 from this call, the one that waits for the answer.
    doPrintLine(rowAt(held), count, offset, true);
    return 0;
}

// Does not check the width: a picture too wide for the line is cut by doPrintPicture, where
// printSoftBarcode raises an error.
int VerkDrv::printPicture(Lum::Graphic::Picture& picture, int leftOffset, Properties& p)
{
    return doPrintPicture(picture, leftOffset, p);
}

int VerkDrv::printSoftBarcode(Lum::Graphic::Picture& picture, Properties& p)
{
    // The scale is a percentage: 150 gives 1.5.
    const double factor = p(PropertyScale).toDouble(0) * 0.01;
    if (!Lum::Graphic::isPictureScale(factor))
        Lum::raiseError(ErrorBadValue, ParamScale);
    const unsigned line = p(P::PixelLineLength).toUInt(0);
    if (factor != 1.0) {
        // Too wide is told before the resize is made, so no oversized picture is ever drawn.
        if (std::trunc(picture.width() * factor) > line)
            Lum::raiseError(ErrorPictureTooWide);
        if (!picture.scale(factor, factor))
            Lum::raiseError(ErrorBadValue, ParamScale);
    }
    const unsigned width = picture.width();
    // Needed besides the earlier check, which is skipped at a factor of 1. It also keeps the
    // unsigned line - width below from wrapping round.
    if (width > line)
        Lum::raiseError(ErrorPictureTooWide);
    int offset = 0;
    // On a 384-dot line a picture of 200 dots gets the offset 92 when centred and 184 when set
    // right.
    switch (p(PropertyAlignment).toInt(0)) {
    case 1:
        offset = static_cast<int>((line - width) / 2);
        break;
    case 2:
        offset = static_cast<int>(line - width);
        break;
    default:
        break;
    }
    return doPrintPicture(picture, offset, p);
}

// number is only an output: the register gives it in the answer that closes the upload.
int VerkDrv::uploadPicture(Lum::Graphic::Picture& picture, int& number, Properties& p)
{
    const VerkAnswer status(query(command({CommandMemoryStatus}), FlagsDefault, DefaultTimeout));
    status.require(6);
    // An upload a failure left open is closed before a new one begins.
    if (status.byte(5) != 0)
        query(command({CommandEndUpload}), FlagsDefault, DefaultTimeout);

    std::vector<unsigned char> buffer;
    const int stride = pictureToBuff(buffer, picture, -1);
    int count = 0;
    PictureState state = PictureStateClear;
    int memory = 0;
    pictureArrayStatus(count, state, memory, p);
    // Compares the whole packed buffer, a little more than is sent: 384 by 100 dots need 49 * 100
    // + 1 = 4901 bytes here, while a 384-dot line gets 4800.
    if (static_cast<long long>(memory) < static_cast<long long>(buffer.size()))
        Lum::raiseError(ErrorNoMemory);

    const int n = std::max(0, std::min(stride, p(P::PixelLineLength).toInt(0) >> 3));
    const std::size_t rows = picture.height();
    for (std::size_t r = 0; r < rows; ++r) {
        CmdBuf cmd = command({CommandStoreLine});
        cmd.append(buffer.data() + r * static_cast<std::size_t>(stride), static_cast<unsigned>(n));
        // The rows go without an answer; the closing command below is the first after them to wait
        // for one.
        query(cmd, FlagsNoAnswer, StoreLineTimeoutMs);
    }
    const VerkAnswer stored(query(command({CommandEndUpload}), FlagsDefault, DefaultTimeout));
    number = stored.byte(2);
    return 0;
}

// The select command must come first: the row command carries no number or index, so the rows
// arrive in the register's own sequence.
int VerkDrv::downloadPicture(Lum::Graphic::Picture& picture, int number, Properties&)
{
    const VerkAnswer selected(
        query(command({CommandSelectPicture, static_cast<unsigned char>(number)}), FlagsDefault, DefaultTimeout));
    selected.require(5);
    // The width is known in whole bytes only, so the picture's width is a multiple of 8.
    const int bytesPerRow = selected.byte(2);
    const int height = static_cast<int>(selected.bigEndian(3, 2));
    picture.init(static_cast<unsigned>(bytesPerRow * 8), static_cast<unsigned>(height), true);
    for (int r = 0; r < height; ++r) {
        const VerkAnswer row(query(command({CommandReadRow}), FlagsDefault, DefaultTimeout));
        // Two leading bytes come before the dots, hence the 2 + i below.
        row.require(2 + bytesPerRow);
        const unsigned y = static_cast<unsigned>(height - 1 - r);
        for (int i = 0; i < bytesPerRow; ++i) {
            const int dots = row.byte(2 + i);
            for (int j = 0; j < 8; ++j) {
                // The highest bit is the leftmost dot: 0x41 in byte 2 sets the dots 17 and 23 of
                // the row.
                if (dots & (0x80 >> j))
                    picture.setDot(static_cast<unsigned>(8 * i + j), y, true);
            }
        }
    }
    return 0;
}

// Only the low byte of number is sent; the margin takes two bytes, high byte first.
int VerkDrv::printPictureFromMemory(int number, int leftMargin, Properties&)
{
    query(command({CommandPrintStored, 0x01, static_cast<unsigned char>(number), high(leftMargin), low(leftMargin)}),
          FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::pictureArrayStatus(int& count, PictureState& state, int& memory, Properties&)
{
    const VerkAnswer status(query(command({CommandMemoryStatus}), FlagsDefault, DefaultTimeout));
    status.require(6);
    // A first figure, kept if the register doesn't know the extended status; otherwise the
    // four-byte figure replaces it. The count and state come from this answer in either case.
    memory = static_cast<int>(status.bigEndian(2, 2));
    count = status.byte(4);
    state = status.byte(5) != 0 ? PictureStateSet : PictureStateClear;
    try {
        const VerkAnswer extended(
            query(command({CommandExtendedStatus, ExtendedPictureStatus}), FlagsDefault, DefaultTimeout));
        extended.require(6);
        memory = static_cast<int>(extended.bigEndian(2, 4));
    } catch (const Lum::Exception& e) {
        // Older registers know only the two-byte figure.
        if (e.code() != ErrorNotSupported)
            throw;
    }
    return 0;
}

int VerkDrv::pictureStatus(int number, PictureState& state, int& width, int& height, Properties&)
{
    const VerkAnswer status(
        query(command({CommandPictureStatus, static_cast<unsigned char>(number)}), FlagsDefault, DefaultTimeout));
    status.require(6);
    // The register gives the width in bytes: 48 means 384 dots.
    width = status.byte(2) * 8;
    height = static_cast<int>(status.bigEndian(3, 2));
    state = status.byte(5) != 0 ? PictureStateSet : PictureStateClear;
    return 0;
}

// Takes the count as the number of the last picture.
int VerkDrv::deleteLastPicture(Properties&)
{
    const VerkAnswer status(query(command({CommandMemoryStatus}), FlagsDefault, DefaultTimeout));
    status.require(6);
    const int count = status.byte(4);
    // Without this check an empty memory would send number 0, the very command clearPictureArray
    // uses to delete the whole array.
    if (count == 0)
        Lum::raiseError(ErrorBadNumber);
    query(command({CommandDeletePictures, static_cast<unsigned char>(count)}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::clearPictureArray(Properties&)
{
    query(command({CommandDeletePictures, 0x00}), FlagsDefault, DefaultTimeout);
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
