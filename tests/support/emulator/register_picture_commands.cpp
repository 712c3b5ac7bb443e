/*
 * Answers the commands that upload, list, print and delete dot pictures and barcodes, all on the
 * two memories held in RegisterState. Uploads arrive in pieces: rows gather in an open upload
 * until 0x9E turns them into a picture, and blocks gather in an incoming barcode until one without
 * the continuation bit completes it. Reading back takes two commands, one that stores an index and
 * one that uses it. Printing appends to logs that tests compare. The line buffer stands apart from
 * the stored pictures and is emptied when it is printed.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>

namespace SornTest::Emu {

namespace {

constexpr std::size_t kRecordSize = 14;
constexpr std::size_t kBlockSize = 100;
constexpr std::size_t kLineBufferBytes = 8192;
// Doubles as the "no previous line" mark and as the cap on buffered lines: with at most 255 lines
// the highest index is 254, so 0xFF can't be mistaken for one.
constexpr std::uint8_t kNoLine = 0xFF;
// Counts and numbers travel in one byte, so neither memory may grow past what that byte can hold.
constexpr std::size_t kMaxStored = 255;

// Success with exactly these data bytes after 0x55 0x00, none spare.
Reply answerData(const Bytes& data)
{
    Bytes answer{0x55, 0x00};
    answer.insert(answer.end(), data.begin(), data.end());
    return Reply::with(std::move(answer));
}

// High byte first: 0x01 0x2C gives 300. The caller must have checked that at + 1 is inside the
// command.
int twoBytes(const Bytes& c, std::size_t at)
{
    return c[at] << 8 | c[at + 1];
}

// Fills from the last byte backwards, so 300 in two bytes becomes 0x01 0x2C. Bits above the width
// are dropped silently, which is why a caller with a narrow field has to limit the value first.
Bytes bigEndian(std::size_t value, std::size_t width)
{
    Bytes out(width);
    for (std::size_t i = 0; i < width; ++i)
        out[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// Logs one entry per row, so a test sees the same shape of output whether the dots came from a
// repeated line, the buffer or a stored picture.
void printRows(RegisterState& s, const std::vector<Bytes>& rows, std::uint8_t command, int offset,
               std::uint8_t alignment = 0)
{
    for (const Bytes& row : rows)
        s.pictures.printed.push_back({command, offset, alignment, row});
}

// A picture or barcode number from 1 to count; the index, or none.
std::optional<std::size_t> indexOf(std::size_t count, std::uint8_t number)
{
    // Zero has to be refused before the subtraction, or it would wrap to a huge index. With three
    // entries, numbers 1 to 3 give 0 to 2 and 4 gives none.
    if (number < 1 || number > count)
        return std::nullopt;
    return static_cast<std::size_t>(number - 1);
}

Reply printLine(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 6)
        return answerError(RegisterError::BadLength);
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    // Bytes 2 and 3 hold the repeat count, 4 and 5 the offset, and the dots start at 6. A count of
    // 0 is accepted and logs nothing.
    const Bytes dots(c.bytes.begin() + 6, c.bytes.end());
    printRows(s, std::vector<Bytes>(static_cast<std::size_t>(twoBytes(c.bytes, 2)), dots), 0x8E, twoBytes(c.bytes, 4));
    return Reply::success();
}

Reply loadLine(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    std::vector<Bytes>& buffer = s.pictures.lineBuffer;
    const std::uint8_t previous = buffer.empty() ? kNoLine : static_cast<std::uint8_t>(buffer.size() - 1);
    std::size_t bytes = c.bytes.size() - 2;
    for (const Bytes& line : buffer)
        bytes += line.size();
    // Naming the previous line catches lost and repeated commands. After a line is loaded behind
    // index 1 the buffer expects 2, so the same command sent again is refused instead of doubling
    // the line. The byte limit covers the buffered lines and the new one together.
    if (c.bytes[1] != previous || buffer.size() >= kNoLine || bytes > kLineBufferBytes)
        return answerError(RegisterError::BadValue);
    buffer.emplace_back(c.bytes.begin() + 2, c.bytes.end());
    return Reply::success();
}

Reply printBuffer(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 5)
        return answerError(RegisterError::BadLength);
    std::vector<Bytes>& buffer = s.pictures.lineBuffer;
    const std::size_t first = c.bytes[1];
    const std::size_t last = c.bytes[2];
    // This case must come before the range check, which would refuse any range on an empty buffer.
    // It succeeds even without paper.
    if (buffer.empty() && last == kNoLine)
        return Reply::success();
    if (first > last || last >= buffer.size())
        return answerError(RegisterError::BadValue);
    // Tested before anything is cleared, so the loaded lines survive a paper-out refusal and the
    // command can be repeated.
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    // Both ends of the range are included: first 1 and last 3 print three rows, hence last + 1 for
    // the end iterator.
    printRows(s,
              std::vector<Bytes>(buffer.begin() + static_cast<std::ptrdiff_t>(first),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(last + 1)),
              0x7F, 0, c.bytes[3]);
    // The whole buffer goes, even when only part of it was printed, so the next load has to start
    // again with 0xFF.
    buffer.clear();
    return Reply::success();
}

Reply memoryStatus(RegisterState& s, const Command&)
{
    const PictureMemory& m = s.pictures;
    // Capped because the field has two bytes; a test that sets a capacity of 70000 would otherwise
    // see only the low 16 bits of the free space.
    Bytes data = bigEndian(std::min<std::size_t>(m.freeBytes(), 0xFFFF), 2);
    data.push_back(static_cast<std::uint8_t>(m.pictures.size()));
    data.push_back(m.uploading.empty() ? 0 : 1);
    return answerData(data);
}

Reply storeLine(RegisterState& s, const Command& c)
{
    PictureMemory& m = s.pictures;
    const Bytes row(c.bytes.begin() + 1, c.bytes.end());
    // The free space already counts the rows of the open upload, so a picture is charged row by
    // row as it arrives. A refused row leaves the earlier ones in place.
    if (row.size() > m.freeBytes() || m.pictures.size() >= kMaxStored)
        return answerError(PictureError::NoMemory);
    // The first row sets the width for the whole picture; bytesPerRow relies on this because it
    // looks at that row alone.
    if (!m.uploading.empty() && row.size() != m.uploading.front().size())
        return answerError(RegisterError::BadLength);
    m.uploading.push_back(row);
    return Reply::success();
}

Reply endUpload(RegisterState& s, const Command&)
{
    PictureMemory& m = s.pictures;
    if (m.uploading.empty())
        return answerError(RegisterError::BadValue);
    StoredPicture picture;
    picture.rows = std::move(m.uploading);
    // A moved-from vector has no guaranteed content, and an empty one is what marks the upload as
    // closed.
    m.uploading.clear();
    m.pictures.push_back(std::move(picture));
    // New pictures go to the end, so the count after adding is also the new picture's number.
    return answerData({static_cast<std::uint8_t>(m.pictures.size())});
}

// Serves 0x90 and 0x9F, which share the width and height fields. With select the picture becomes
// the one readRow walks through, starting from the top; without it the state byte is added and the
// read position stays as it was.
Reply pictureStatus(RegisterState& s, const Command& c, bool select)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    PictureMemory& m = s.pictures;
    const std::optional<std::size_t> index = indexOf(m.pictures.size(), c.bytes[1]);
    if (!index)
        return answerError(PictureError::BadNumber);
    const StoredPicture& picture = m.pictures[*index];
    Bytes data{static_cast<std::uint8_t>(picture.bytesPerRow())};
    const Bytes height = bigEndian(picture.rows.size(), 2);
    data.insert(data.end(), height.begin(), height.end());
    if (select) {
        m.reading = index;
        m.nextRow = 0;
    } else {
        data.push_back(picture.state);
    }
    return answerData(data);
}

Reply readRow(RegisterState& s, const Command&)
{
    PictureMemory& m = s.pictures;
    // The index is checked again on each read because deleting pictures doesn't reset it. The same
    // error marks the end of the rows.
    if (!m.reading || *m.reading >= m.pictures.size() || m.nextRow >= m.pictures[*m.reading].rows.size())
        return answerError(RegisterError::BadValue);
    // The position moves on with each answer, so a row can be read again only after selecting the
    // picture anew.
    return answerData(m.pictures[*m.reading].rows[m.nextRow++]);
}

Reply printStored(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 5)
        return answerError(RegisterError::BadLength);
    const std::optional<std::size_t> index = indexOf(s.pictures.pictures.size(), c.bytes[2]);
    if (!index)
        return answerError(PictureError::BadNumber);
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    printRows(s, s.pictures.pictures[*index].rows, 0x8D, twoBytes(c.bytes, 3));
    return Reply::success();
}

// n = 0 empties the memory; n = count drops the last entry; any other number is refused.
template <typename Entries> Reply deleteEntries(Entries& entries, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    const std::uint8_t n = c.bytes[1];
    if (n == 0) {
        entries.clear();
        return Reply::success();
    }
    if (n != entries.size())
        return answerError(PictureError::BadNumber);
    // The number equals the count and isn't 0 here, so there is an entry to remove.
    entries.pop_back();
    return Reply::success();
}

// Ends the barcode whose last block has come, by printing or storing it. The caller must make sure
// one is incoming. It is taken out of the memory before any check, so a refusal for paper or space
// drops it and the host has to begin again with 0xC1.
Reply finishBarcode(RegisterState& s)
{
    BarcodeMemory& m = s.barcodes;
    StoredBarcode barcode = std::move(*m.incoming);
    m.incoming.reset();
    // Blocks have a fixed size, so the tail is zero padding: 130 bytes of data come as two blocks,
    // and the last 70 of the 200 bytes go here. This runs before the space check, so padding costs
    // no memory.
    while (!barcode.data.empty() && barcode.data.back() == 0)
        barcode.data.pop_back();
    if (!m.incomingStored) {
        if (s.paperOut())
            return answerError(RegisterError::NoPaper);
        m.printed.push_back(std::move(barcode));
        return Reply::success();
    }
    if (m.used() + barcode.record.size() + barcode.data.size() > m.capacity || m.barcodes.size() >= kMaxStored)
        return answerError(PictureError::NoMemory);
    m.barcodes.push_back(std::move(barcode));
    return Reply::success();
}

Reply firstBlock(RegisterState& s, const Command& c)
{
    if (c.bytes.size() != 1 + kRecordSize + kBlockSize)
        return answerError(RegisterError::BadLength);
    BarcodeMemory& m = s.barcodes;
    StoredBarcode barcode;
    barcode.record.assign(c.bytes.begin() + 1, c.bytes.begin() + 1 + kRecordSize);
    // Only the stored copy loses the two command bits; the tests below still read them from the
    // command itself. A first byte of 0xC5 means store, more blocks follow, and leaves 0x05 in the
    // record.
    barcode.record[0] &= 0x3F;
    barcode.data.assign(c.bytes.begin() + 1 + kRecordSize, c.bytes.end());
    // Replaces a barcode left unfinished, so an abandoned upload doesn't block the next one.
    m.incoming = std::move(barcode);
    m.incomingStored = (c.bytes[1] & 0x40) != 0;
    if (c.bytes[1] & 0x80)
        return Reply::success();
    return finishBarcode(s);
}

Reply nextBlock(RegisterState& s, const Command& c)
{
    if (c.bytes.size() != 2 + kBlockSize)
        return answerError(RegisterError::BadLength);
    BarcodeMemory& m = s.barcodes;
    if (!m.incoming)
        return answerError(RegisterError::BadValue);
    m.incoming->data.insert(m.incoming->data.end(), c.bytes.begin() + 2, c.bytes.end());
    if (c.bytes[1] & 0x80)
        return Reply::success();
    return finishBarcode(s);
}

Reply extendedStatus(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    if (c.bytes[1] == 0x01) {
        const BarcodeMemory& m = s.barcodes;
        // The comparison keeps the unsigned subtraction from wrapping when a test sets the
        // capacity below what is already stored.
        Bytes data = bigEndian(m.capacity > m.used() ? m.capacity - m.used() : 0, 4);
        data.push_back(static_cast<std::uint8_t>(m.barcodes.size()));
        return answerData(data);
    }
    if (c.bytes[1] == 0x02 && s.pictures.extendedStatus)
        return answerData(bigEndian(s.pictures.freeBytes(), 4));
    return answerError(RegisterError::Unsupported);
}

Reply selectBarcode(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    BarcodeMemory& m = s.barcodes;
    const std::optional<std::size_t> index = indexOf(m.barcodes.size(), c.bytes[1]);
    if (!index)
        return answerError(PictureError::BadNumber);
    m.selected = index;
    return answerData(m.barcodes[*index].record);
}

Reply readBarcodeData(RegisterState& s, const Command&)
{
    const BarcodeMemory& m = s.barcodes;
    // As with pictures, deletion leaves the selected index alone, so it has to be tested against
    // the current count.
    if (!m.selected || *m.selected >= m.barcodes.size())
        return answerError(RegisterError::BadValue);
    return answerData(m.barcodes[*m.selected].data);
}

Reply printStoredBarcode(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 3)
        return answerError(RegisterError::BadLength);
    if (c.bytes[1] < 1 || c.bytes[1] > 3)
        return answerError(RegisterError::BadValue);
    BarcodeMemory& m = s.barcodes;
    const std::optional<std::size_t> index = indexOf(m.barcodes.size(), c.bytes[2]);
    if (!index)
        return answerError(PictureError::BadNumber);
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    // Works on a copy, so the purpose goes into the log while the stored barcode keeps its own.
    StoredBarcode printed = m.barcodes[*index];
    printed.purpose = c.bytes[1];
    m.printed.push_back(std::move(printed));
    return Reply::success();
}

} // namespace

void addPictureCommands(RegisterModel& model)
{
    model.handle(0x8E, printLine);
    model.handle(0x7E, loadLine);
    model.handle(0x7F, printBuffer);
    model.handle(0x8C, memoryStatus);
    model.handle(0x8B, storeLine);
    model.handle(0x9E, endUpload);
    // One function answers both codes; the flag, not the command byte, tells it whether to select.
    model.handle(0x90, [](RegisterState& s, const Command& c) { return pictureStatus(s, c, false); });
    model.handle(0x9F, [](RegisterState& s, const Command& c) { return pictureStatus(s, c, true); });
    model.handle(0x86, readRow);
    model.handle(0x8D, printStored);
    model.handle(0x8A, [](RegisterState& s, const Command& c) { return deleteEntries(s.pictures.pictures, c); });
    model.handle(0xC1, firstBlock);
    model.handle(0xC2, nextBlock);
    model.handle(0x7D, extendedStatus);
    model.handle(0x79, selectBarcode);
    model.handle(0x7A, readBarcodeData);
    model.handle(0x7C, printStoredBarcode);
    model.handle(0x7B, [](RegisterState& s, const Command& c) { return deleteEntries(s.barcodes.barcodes, c); });
}

} // namespace SornTest::Emu
