/*
 * Fills three reports from the register by repeated queries: a program dump, the journal as text,
 * and the last document with its line attributes. A dump is read until the announced size is
 * reached, the other two until the register answers -17. Each begin() empties the list, reads
 * everything into items and leaves the cursor at the first, so later handing out needs no query.
 * The free function at the end turns a byte of a record into a transaction type.
 */
#include "driver/reports/verk20_reports.h"

#include <memory>
#include <string>

#include "driver/reports/report_items.h"
#include "driver/verk_answer.h"
#include "driver/verk_drv.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {
namespace Verk {
namespace Reports {

namespace {

using Lum::Sorn::Reports::DumpReportItem;
using Lum::Sorn::Reports::FormattedTextReportItem;
using Lum::Sorn::Reports::LineProperties;
using Lum::Sorn::Reports::TextReportItem;

// The register has no more records.
const int ErrorNoMoreData = -17;

// The UnitType value that asks for the size with a command carrying no unit number.
const int OwnProgram = -1;

const unsigned char CommandProgramSize = 0x83;
const unsigned char CommandUnitProgramSize = 0x9C;
const unsigned char CommandProgramBlock = 0x84;
const unsigned char CommandReadRecord = 0xC3;
const unsigned char JournalFirst = 1;
const unsigned char JournalNext = 0;
const unsigned char LastDocumentFirst = 3;
const unsigned char LastDocumentNext = 2;

const int EncodingWindows1251 = 100;
const int EncodingRegister866 = 201;

// Offsets in a last-document record.
const std::size_t AttributesEnd = 6;
const std::size_t TextStart = 11;

CmdBuf bytes(std::initializer_list<unsigned char> list)
{
    CmdBuf command;
    for (unsigned char b : list)
        command.push_back(b);
    return command;
}

// The kind byte selects both the source and the position: one value starts the reading and another
// continues it, so the first request must come before the next ones.
std::vector<unsigned char> readRecord(VerkDrv* driver, unsigned char kind)
{
    const CmdBuf answer = driver->query(bytes({CommandReadRecord, kind, 0x00, 0x00}), FlagsDefault, DefaultTimeout);
    const CmdBuf data = VerkAnswer(answer).tail(2);
    return std::vector<unsigned char>(data.begin(), data.end());
}

// Reads records until the register has no more; -17 ends the reading, any other error passes on.
template <typename Read, typename Add> void readUntilNoMoreData(Read read, Add add)
{
    // One buffer serves all reads, so add must copy what it wants to keep.
    std::vector<unsigned char> record;
    for (bool first = true;; first = false) {
        try {
            read(first, record);
        } catch (const Lum::Exception& e) {
            if (e.code() == ErrorNoMoreData)
                return;
            throw;
        }
        // Stands outside the try, so a -17 raised while storing a record is not mistaken for the
        // end of the data.
        add(record);
    }
}

} // namespace

void RomReport::begin(Properties& p)
{
    // Without this a second begin() would append to the items of the first.
    end();
    const int unit = p(VerkProperty::UnitType).toInt(0);
    long long total = 0;
    if (unit == OwnProgram) {
        const VerkAnswer answer(driver()->query(bytes({CommandProgramSize}), FlagsDefault, DefaultTimeout));
        total = answer.bigEndian(2, 2);
    } else {
        const CmdBuf command = bytes({CommandUnitProgramSize, static_cast<unsigned char>(unit & 0xFF)});
        const VerkAnswer answer(driver()->query(command, FlagsDefault, DefaultTimeout));
        total = answer.bigEndian(2, 3);
    }
    long long count = 0;
    // A total of 0 requests no block. The last block is kept whole even when it passes the total:
    // with 100 announced and blocks of 64, two are read and count ends at 128.
    while (count < total) {
        const CmdBuf data =
            VerkAnswer(driver()->query(bytes({CommandProgramBlock}), FlagsDefault, DefaultTimeout)).tail(2);
        // A block without data would never reach the announced size.
        if (data.size() == 0)
            Lum::raiseError(ErrorBadAnswer);
        add(std::make_unique<DumpReportItem>(std::vector<unsigned char>(data.begin(), data.end())));
        count += data.size();
    }
    rewind();
}

void JournalDataReport::readData(bool first, std::vector<unsigned char>& record)
{
    record = readRecord(driver(), first ? JournalFirst : JournalNext);
}

void JournalDataReport::begin(Properties&)
{
    end();
    readUntilNoMoreData(
        [this](bool first, std::vector<unsigned char>& record) { readData(first, record); },
        [this](const std::vector<unsigned char>& record) {
            // The record is text from its first byte, unlike a last-document record, which has
            // attributes in front and another encoding.
            const std::string text(record.begin(), record.end());
            add(std::make_unique<TextReportItem>(Lum::Utils::Encodings::to_wchar(text, EncodingWindows1251)));
        });
    rewind();
}

void LastDocumentReport::readData(bool first, std::vector<unsigned char>& record)
{
    record = readRecord(driver(), first ? LastDocumentFirst : LastDocumentNext);
}

int LastDocumentReport::byteToFont(unsigned char b)
{
    return b;
}

// The caller passes the low two bits of the attribute byte: 0 stays 0, 1 stays 1, and 2 or 3 give
// 2.
int LastDocumentReport::byteToFontHeight(unsigned char b)
{
    switch (b) {
    case 0:
        return 0;
    case 1:
    case 5:
        return 1;
    default:
        return 2;
    }
}

// One printed line of the last document from its record.
std::unique_ptr<FormattedTextReportItem> LastDocumentReport::lineOf(const std::vector<unsigned char>& r)
{
    // The defaults stand for a short record: under 6 bytes gives neither attributes nor text, 6 to
    // 11 bytes give attributes with an empty text, and from 12 bytes on there is text too.
    LineProperties line;
    bool doubleWidth = false;
    // A record too short for its attribute bytes carries none; nothing is read past its end.
    if (r.size() >= AttributesEnd) {
        line.font = byteToFont(r[2] & 0x0F);
        // One byte holds both width and height: 5 means double width with height 1, since 5 & 3 is
        // 1, and 4 means double width with height 0.
        doubleWidth = r[3] == 4 || r[3] == 5;
        line.height = byteToFontHeight(r[3] & 3);
        line.linespacing = r[4];
        line.brightness = r[5];
    }
    std::wstring text;
    if (r.size() > TextStart) {
        text = Lum::Utils::Encodings::to_wchar(std::string(r.begin() + TextStart, r.end()), EncodingRegister866);
        // The register's own glyphs sit on these two code points.
        Lum::Utils::String::replace(text, L"\u040E", L"\u2261");
        Lum::Utils::String::replace(text, L"\u0457", L"\u2660");
    }
    return std::make_unique<FormattedTextReportItem>(text, doubleWidth, line);
}

void LastDocumentReport::begin(Properties&)
{
    end();
    readUntilNoMoreData([this](bool first, std::vector<unsigned char>& record) { readData(first, record); },
                        [this](const std::vector<unsigned char>& record) { add(lineOf(record)); });
    rewind();
}

// Returns -1 for a record of 12 bytes or fewer and for types 6 and 7. Types 4 and 5 give 50 and 51
// whatever bit 3 says; for types 0 to 3 that bit shifts the result by ten, so 0x02 gives 3 and
// 0x0A gives 13.
int sellTransactionType(const std::vector<unsigned char>& record)
{
    const std::size_t at = 12;
    if (record.size() <= at)
        return -1;
    const int t = record[at] & 0x07;
    const bool s = (record[at] & 0x08) != 0;
    switch (t) {
    case 4:
        return 50;
    case 5:
        return 51;
    case 6:
    case 7:
        return -1;
    default:
        return (s ? 11 : 1) + t;
    }
}

} // namespace Reports
} // namespace Verk
} // namespace Sorn
} // namespace Lum
