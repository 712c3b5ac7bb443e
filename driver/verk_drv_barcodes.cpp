/*
 * Prints barcodes that the register itself generates, and stores, counts, deletes and reads back
 * the ones in its memory. Printing and uploading share doPrintBarcode: barcodeRecord packs the
 * properties into a 14-byte record, which goes out with the first 100-byte block of data, and
 * further blocks follow until the text is sent. downloadBarcode runs the other way and unpacks
 * such a record into the same properties, so a change to a field's place or bits has to be made on
 * both sides.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "driver/verk_answer.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "link/protocol/verk_code_page.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

// The barcode properties, by id.
namespace Id {
enum : unsigned long {
    BarcodeProportions = 5,
    Alignment = 10,
    PrintBarcodeText = 13,
    BarcodeType = 28,
    Scale = 30,
    BarcodeRows = 65,
    BarcodeColumns = 66,
    BarcodeControlCode = 109,
    BarcodeCorrection = 110,
    BarcodeEncoding = 111,
    BarcodeEncodingMode = 112,
    BarcodePixelProportions = 125,
    BarcodePackingMode = 126,
    BarcodeUseProportions = 127,
    BarcodeUseRows = 128,
    BarcodeUseColumns = 129,
    BarcodeUseCorrection = 130,
    BarcodeInvert = 132,
    BarcodeDeferredPrint = 147,
    BarcodeVersion = 169,
    BarcodeOverlay = 209,
};
} // namespace Id

const unsigned char CommandFirstBlock = 0xC1;
const unsigned char CommandNextBlock = 0xC2;
const unsigned char CommandPrintStored = 0x7C;
const unsigned char CommandDeleteBarcodes = 0x7B;
const unsigned char CommandMemoryStatus = 0x7D;
const unsigned char MemoryStatusBarcodes = 0x01;
const unsigned char CommandSelectBarcode = 0x79;
const unsigned char CommandReadData = 0x7A;

// Values of the BarcodeType property. They are not the numbers sent: a QR code is 4 in the
// property and kind 0 in the record.
const int TypeEan13 = 1;
const int TypeQrCode = 4;
const int TypePdf417 = 5;
// The kinds of the register's barcode record.
const int KindQrCode = 0;
const int KindPdf417 = 1;
const int KindEan13 = 2;

// These four bits share byte 0 of the record with the kind, which therefore has to stay below
// 0x10. A QR code to be stored, with more blocks to come, starts with 0x80 | 0x40 | 0 = 0xC0.
const unsigned char MoreFollows = 0x80;
const unsigned char StoreInMemory = 0x40;
const unsigned char DeferredPrint = 0x20;
const unsigned char Overlay = 0x10;

const int RecordSize = 14;
const int BlockSize = 100;
const int MaxModuleScale = 255;

const int ParamBarcodeType = -96;
const int ParamPrintPurpose = -65;
const int ErrorBadNumber = -3898;

// Models whose register has no barcode generator.
const Model modelsWithoutGenerator[] = {14, 15, 24, 27, 30, 31, 32, 35};

CmdBuf command(std::initializer_list<unsigned char> bytes)
{
    CmdBuf buf;
    for (unsigned char b : bytes)
        buf.push_back(b);
    return buf;
}

int intOf(Properties& p, unsigned long id)
{
    return p(id).toInt(0);
}

bool isSet(Properties& p, unsigned long id)
{
    return intOf(p, id) != 0;
}

// Modes 1 to 3 go to bits 8-9 of the flags word; any other value as 0.
int modeBits(int mode)
{
    // Mode 2 gives 0x0200; downloadBarcode gets it back with (flags >> 8) & 0x03.
    return mode >= 1 && mode <= 3 ? mode << 8 : 0;
}

// The low byte goes first and bits above the sixteenth are dropped: 300 is 0x012C and is stored as
// 2C 01. The caller keeps at + 1 inside the record.
void putLittleEndian(CmdBuf& record, int at, int value)
{
    record[at] = static_cast<unsigned char>(value & 0xFF);
    record[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

int moduleScale(Properties& p)
{
    // Scale is a percentage: 250 gives 2.5, cut to 2, and 30000 gives 300, held at 255. Anything
    // under 100 gives 1, and so does NaN, because the test below is written to fail for it.
    const double scale = p(Id::Scale).toDouble(0) * 0.01;
    // Compared as a double first: a huge or odd Scale must not reach the integer conversion.
    if (!(scale >= 1))
        return 1;
    return scale >= MaxModuleScale ? MaxModuleScale : static_cast<int>(scale);
}

// The record's bytes 0 to 13 without the command bits of byte 0.
CmdBuf barcodeRecord(BarcodeType type, Properties& p)
{
    // Fields that a type does not set keep the value CmdBuf starts with.
    CmdBuf record(RecordSize);
    int kind = 0;
    int flags = 0;
    switch (type) {
    case TypeQrCode: {
        kind = KindQrCode;
        putLittleEndian(record, 3, intOf(p, Id::BarcodeVersion));
        // Encoding 1 with mode 2 gives 0x0201, which is stored as 01 02.
        flags = (intOf(p, Id::BarcodeEncoding) == 1 ? 0x01 : 0) | modeBits(intOf(p, Id::BarcodeEncodingMode));
        const int correction = intOf(p, Id::BarcodeCorrection);
        // Outside 1 to 4 a QR code gets correction 0, while PDF417 below takes the low byte of the
        // property as it is.
        record[7] = static_cast<unsigned char>(correction >= 1 && correction <= 4 ? correction : 0);
        break;
    }
    case TypePdf417:
        kind = KindPdf417;
        // Bit 0x01 is inverted: it is set when the proportions are not used. With only
        // BarcodeUseProportions and BarcodeUseColumns on and no packing mode the word is 0x0002;
        // with everything off it is 0x0001.
        flags = (isSet(p, Id::BarcodeUseProportions) ? 0 : 0x01) | (isSet(p, Id::BarcodeUseColumns) ? 0x02 : 0) |
                (isSet(p, Id::BarcodeUseRows) ? 0x04 : 0) | (isSet(p, Id::BarcodeUseCorrection) ? 0x10 : 0) |
                (isSet(p, Id::BarcodeInvert) ? 0x80 : 0) | modeBits(intOf(p, Id::BarcodePackingMode));
        record[7] = static_cast<unsigned char>(intOf(p, Id::BarcodeCorrection));
        record[8] = static_cast<unsigned char>(intOf(p, Id::BarcodeRows));
        record[9] = static_cast<unsigned char>(intOf(p, Id::BarcodeColumns));
        putLittleEndian(record, 10, intOf(p, Id::BarcodeProportions));
        putLittleEndian(record, 12, intOf(p, Id::BarcodePixelProportions));
        break;
    case TypeEan13:
        kind = KindEan13;
        // Bit 0x01 is inverted here too: it is set when BarcodeControlCode is off.
        flags = (isSet(p, Id::BarcodeControlCode) ? 0 : 0x01) | (isSet(p, Id::PrintBarcodeText) ? 0x02 : 0);
        break;
    default:
        // An unknown type has to end here, or it would go on with kind 0 and be sent as a QR code.
        Lum::raiseError(ErrorBadValue, ParamBarcodeType);
    }
    record[0] = static_cast<unsigned char>(kind);
    const int alignment = intOf(p, Id::Alignment);
    // Property values 1 and 2 become 2 and 3; any other value, 0 included, becomes 1.
    record[1] = static_cast<unsigned char>(alignment == 1 ? 2 : alignment == 2 ? 3 : 1);
    record[2] = static_cast<unsigned char>(moduleScale(p));
    putLittleEndian(record, 5, flags);
    return record;
}

} // namespace

// The store argument only adds StoreInMemory to the record, so a printed and an uploaded barcode
// are checked, packed and split in the same way.
int VerkDrv::doPrintBarcode(const std::wstring& text, BarcodeType type, bool store, Properties& p)
{
    if (std::find(std::begin(modelsWithoutGenerator), std::end(modelsWithoutGenerator), m_model) !=
        std::end(modelsWithoutGenerator))
        Lum::raiseError(ErrorNotSupported);
    // Built before the loop, so that an unknown type is refused before any part of the barcode has
    // been sent.
    CmdBuf record = barcodeRecord(type, p);

    const std::string data = Lum::Utils::Encodings::to_char(text, Lum::Utils::Encodings::ENC_CP1251);
    // Rounded up: 250 bytes make (250 + 99) / 100 = 3 blocks. Empty text still makes one block,
    // because the record travels only with the first.
    const std::size_t blocks = std::max<std::size_t>(1, (data.size() + BlockSize - 1) / BlockSize);
    for (std::size_t b = 0; b < blocks; ++b) {
        const bool more = b + 1 < blocks;
        // A block is sent at its full length even when little data is left: of 250 bytes the third
        // block takes the last 50, and its remaining 50 stay as created.
        CmdBuf block(BlockSize);
        const std::size_t from = b * BlockSize;
        if (from < data.size())
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from),
                        std::min<std::size_t>(BlockSize, data.size() - from), block.data());
        CmdBuf cmd;
        if (b == 0) {
            // The command bits are added once, with the first block. Later blocks have no record
            // and carry only MoreFollows, in a byte of their own.
            record[0] = static_cast<unsigned char>(record[0] | (more ? MoreFollows : 0) | (store ? StoreInMemory : 0) |
                                                   (isSet(p, Id::BarcodeDeferredPrint) ? DeferredPrint : 0) |
                                                   (isSet(p, Id::BarcodeOverlay) ? Overlay : 0));
            cmd = command({CommandFirstBlock});
            cmd.append(record);
        } else {
            cmd = command({CommandNextBlock, static_cast<unsigned char>(more ? MoreFollows : 0)});
        }
        cmd.append(block);
        query(cmd, FlagsDefault, DefaultTimeout);
    }
    return 0;
}

int VerkDrv::printBarcode(const std::wstring& barcode, BarcodeType type, Properties& p)
{
    return doPrintBarcode(barcode, type, false, p);
}

int VerkDrv::uploadBarcode(const std::wstring& barcode, BarcodeType type, Properties& p)
{
    return doPrintBarcode(barcode, type, true, p);
}

int VerkDrv::printBarcodeFromMemory(int number, Properties& p)
{
    const int purpose = intOf(p, P::PrintPurpose);
    if (purpose < 0 || purpose > 2)
        Lum::raiseError(ErrorBadValue, ParamPrintPurpose);
    // Purposes 0 to 2 are sent as 1 to 3, and number goes as its low byte.
    query(command({CommandPrintStored, static_cast<unsigned char>(purpose + 1), static_cast<unsigned char>(number)}),
          FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::barcodeArrayStatus(int& count, int& memory, Properties&)
{
    // Seven bytes are needed: memory is in bytes 2 to 5 and count in byte 6. The high byte comes
    // first here, unlike in the barcode record, so 00 00 10 00 is 4096.
    const VerkAnswer status(query(command({CommandMemoryStatus, MemoryStatusBarcodes}), FlagsDefault, DefaultTimeout));
    status.require(7);
    memory = static_cast<int>(status.bigEndian(2, 4));
    count = status.byte(6);
    return 0;
}

int VerkDrv::deleteLastBarcode(Properties& p)
{
    int count = 0;
    int memory = 0;
    // The last barcode is addressed by the count, so the count has to be fetched just before the
    // delete.
    barcodeArrayStatus(count, memory, p);
    // Without this check an empty memory would send number 0, which is exactly the command of
    // clearBarcodeArray.
    if (count == 0)
        Lum::raiseError(ErrorBadNumber);
    query(command({CommandDeleteBarcodes, static_cast<unsigned char>(count)}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::clearBarcodeArray(Properties&)
{
    query(command({CommandDeleteBarcodes, 0x00}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::downloadBarcode(std::wstring& barcode, int number, Properties& p)
{
    // The select has to come before CommandReadData below, which carries no number of its own.
    const VerkAnswer record(
        query(command({CommandSelectBarcode, static_cast<unsigned char>(number)}), FlagsDefault, DefaultTimeout));
    // Two bytes come before the record, so byte n of the record is byte n + 2 of the answer.
    record.require(2 + RecordSize);
    // The mask removes the four command bits that share the byte with the kind.
    switch (record.byte(2) & 0x0F) {
    case KindQrCode:
        p(Id::BarcodeType) = TypeQrCode;
        break;
    case KindPdf417:
        p(Id::BarcodeType) = TypePdf417;
        break;
    case KindEan13:
        p(Id::BarcodeType) = TypeEan13;
        break;
    default:
        break;
    }
    // The register's own alignment and scale bytes, not translated back.
    p(Id::Alignment) = record.byte(3);
    p(Id::Scale) = record.byte(4);
    p(Id::BarcodeVersion) = static_cast<int>(record.littleEndian(5, 2));
    const int flags = static_cast<int>(record.littleEndian(7, 2));
    auto bit = [flags](int mask) { return (flags & mask) != 0 ? 1 : 0; };
    // The same bit differs in meaning by type: 0x02 is columns for PDF417 and printed text for
    // EAN-13. Flag properties that belong to the other types are left as they were.
    switch (intOf(p, Id::BarcodeType)) {
    case TypeQrCode:
        p(Id::BarcodeEncoding) = bit(0x01);
        p(Id::BarcodeEncodingMode) = (flags >> 8) & 0x03;
        break;
    case TypePdf417:
        // Turns the inverted bit back, as BarcodeControlCode does below.
        p(Id::BarcodeUseProportions) = 1 - bit(0x01);
        p(Id::BarcodeUseColumns) = bit(0x02);
        p(Id::BarcodeUseRows) = bit(0x04);
        p(Id::BarcodeUseCorrection) = bit(0x10);
        p(Id::BarcodeInvert) = bit(0x80);
        p(Id::BarcodePackingMode) = (flags >> 8) & 0x03;
        break;
    case TypeEan13:
        p(Id::BarcodeControlCode) = 1 - bit(0x01);
        p(Id::PrintBarcodeText) = bit(0x02);
        break;
    default:
        break;
    }
    // These fields are copied for every type, including those whose record does not fill them.
    p(Id::BarcodeCorrection) = record.byte(9);
    p(Id::BarcodeRows) = record.byte(10);
    p(Id::BarcodeColumns) = record.byte(11);
    p(Id::BarcodeProportions) = static_cast<int>(record.littleEndian(12, 2));
    p(Id::BarcodePixelProportions) = static_cast<int>(record.littleEndian(14, 2));

    // The barcode's text comes in a second answer, again after two leading bytes, and is converted
    // from the register's code page.
    const CmdBuf data = VerkAnswer(query(command({CommandReadData}), FlagsDefault, DefaultTimeout)).tail(2);
    verkToWide(reinterpret_cast<const char*>(data.const_data()), data.size(), barcode, language());
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
