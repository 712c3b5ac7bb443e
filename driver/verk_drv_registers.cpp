/*
 * Reads a numbered register and spreads its answer over the properties. getRegister fetches the
 * bytes, translates some errors and deals with the FFD versions and the error record apart; other
 * numbers go to decodeRegister. That finds the layout for the number and converts each field
 * according to its kind. Money is scaled by SummPointPosition, so that property has to be right
 * before a register with money is decoded. The status methods call decodeRegister directly with
 * answers they fetched themselves.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/verk_answer.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "driver/verk_register_layouts.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;
using K = RegisterFieldKind;

// Tolerated for the FFD versions register alone; for other numbers it is rethrown.
const int ErrorBadRegister = -3901;
const int ErrorBadFormat = -3905;

const int RegisterLineWidths = 24;
const int RegisterErrorRecord = 50;
const int RegisterFfdVersions = 54;
// Each piece of the error record starts with four bytes of its own.
const int ErrorRecordHeader = 4;

// Registers 40 and 65 know this receipt kind by another number.
bool sendsReceiptKindAs16(int number)
{
    return number == 40 || number == 65;
}

// Models whose -3905 is their own answer; on the others it means the register is not known.
bool keepsBadFormat(Model model)
{
    static const Model models[] = {51, 54, 61, 67, 73, 75, 78};
    return std::find(std::begin(models), std::end(models), model) != std::end(models);
}

// One layout can serve several register numbers, and the first that lists the number wins. Null
// means that no layout knows it; the caller does not own the result.
const RegisterLayout* layoutOf(int number)
{
    for (const RegisterLayout& layout : registerLayouts()) {
        if (std::find(layout.numbers.begin(), layout.numbers.end(), number) != layout.numbers.end())
            return &layout;
    }
    return nullptr;
}

// The bytes every answer of the register must carry; fields that only longer answers carry do not count.
int minimumSize(const RegisterLayout& layout)
{
    int size = 0;
    for (const RegisterField& field : layout.fields) {
        // A width of 0 means up to the end of the answer, so such a field demands just its offset:
        // offset 3 with width 5 and offset 8 with width 0 both ask for 8 bytes.
        if (field.onlyFrom == 0)
            size = std::max(size, field.offset + field.width);
    }
    return size;
}

} // namespace

// Errors of getReg are sorted here: a bad format may become ErrorNotSupported, a bad register
// number is accepted for the FFD versions, and the rest go on to the caller.
int VerkDrv::getRegister(Properties& p, int number, int parameter1, int parameter2)
{
    if (sendsReceiptKindAs16(number) && parameter1 == 10)
        parameter1 = 16;

    CmdBuf answer;
    bool unknownRegister = false;
    try {
        answer = getReg(number, parameter1, parameter2);
    } catch (const Lum::Exception& e) {
        // On a model from the list this test fails and the next one rethrows the error as it came.
        if (e.code() == ErrorBadFormat && !keepsBadFormat(m_model))
            Lum::raiseError(ErrorNotSupported);
        if (e.code() != ErrorBadRegister || number != RegisterFfdVersions)
            throw;
        unknownRegister = true;
    }

    if (number == RegisterFfdVersions) {
        // A register without the FFD versions predates them all.
        if (unknownRegister || answer.is_empty()) {
            p(P::FfdVersion) = 0;
            p(P::DeviceFfdVersion) = 0;
            p(P::FNFfdVersion) = 0;
        }
        // Year 0 is taken as 2000, so the date properties become 1 January 2000, a fixed date and
        // not one read from the register.
        processEcrDateToProps(1, 1, 0, p);
        return 0;
    }
    // The record can span several answers, which a layout of fixed offsets cannot describe.
    if (number == RegisterErrorRecord) {
        readErrorRecord(answer, p);
        return 0;
    }
    decodeRegister(number, answer, p);
    return 0;
}

void VerkDrv::decodeRegister(int number, const CmdBuf& bytes, Properties& p)
{
    const RegisterLayout* layout = layoutOf(number);
    if (!layout)
        Lum::raiseError(ErrorNotSupported);
    const VerkAnswer answer(bytes);
    // Checked before the loop, so that fields without onlyFrom can be read at their offsets.
    answer.require(minimumSize(*layout));
    // Position 2 gives 0.01, so a count of 12345 becomes 123.45; an unset position gives a unit of
    // 1. It is read once, before the loop, so a field that changes the position does not affect
    // money in the same answer.
    const double moneyUnit = std::pow(0.1, p(P::SummPointPosition).toInt(0));

    for (const RegisterField& f : layout->fields) {
        // A field missing from a shorter answer is set to 0, so no value of an earlier read stays
        // behind.
        if (f.onlyFrom > 0 && answer.size() < f.onlyFrom) {
            p(f.property) = 0;
            continue;
        }
        // With 20 bytes in the answer and offset 6, a width of 0 becomes 14.
        const int width = f.width == 0 ? answer.size() - f.offset : f.width;
        switch (f.kind) {
        case K::Money:
            p(f.property) = answer.bcdAsDouble(f.offset, width) * moneyUnit;
            break;
        // The first byte is the sign and the rest the amount. The test for 0.0 avoids a negative
        // zero when the sign byte is set.
        case K::SignedMoney: {
            const double amount = answer.bcdAsDouble(f.offset + 1, width - 1) * moneyUnit;
            p(f.property) = answer.byte(f.offset) != 0 && amount != 0.0 ? -amount : amount;
            break;
        }
        case K::Integer:
            p(f.property) = answer.bcd(f.offset, width);
            break;
        // Always two decimals, whatever SummPointPosition says: 1250 becomes 12.5.
        case K::Hundredths:
            p(f.property) = static_cast<double>(answer.bcd(f.offset, width)) / 100.0;
            break;
        case K::Raw:
            p(f.property) = answer.byte(f.offset);
            break;
        // Two properties can share one byte: 0x3A gives 10 here and 3 as HighNibble.
        case K::LowNibble:
            p(f.property) = answer.byte(f.offset) & 0x0F;
            break;
        case K::HighNibble:
            p(f.property) = answer.byte(f.offset) >> 4;
            break;
        case K::Flag:
            p(f.property) = answer.byte(f.offset) != 0 ? 1 : 0;
            break;
        case K::Bit:
            p(f.property) = (answer.byte(f.offset) >> f.bit) & 1;
            break;
        // Inverted sense: the property is 1 while the bit is 0.
        case K::ClearBit:
            p(f.property) = ((answer.byte(f.offset) >> f.bit) & 1) == 0 ? 1 : 0;
            break;
        // The byte is a character, so '7' becomes 7.
        case K::Digit:
            p(f.property) = answer.byte(f.offset) - '0';
            break;
        case K::LittleEndian:
            p(f.property) = answer.littleEndian(f.offset, width);
            break;
        case K::BigEndian:
            p(f.property) = answer.bigEndian(f.offset, width);
            break;
        case K::Hex:
            // Hex digits are the same characters in every encoding, UTF-8 included.
            p(f.property) = answer.hex(f.offset, width);
            break;
        case K::Latin1: {
            const CmdBuf text = answer.bytes(f.offset, width);
            p(f.property) = Lum::Utils::Encodings::to_wchar(std::string(text.begin(), text.end()), 103);
            break;
        }
        // Dates and times fill a whole group of properties through the processEcr methods, so
        // f.property plays no part.
        case K::Date:
            processEcrDateToProps(answer.bcd(f.offset, 1), answer.bcd(f.offset + 1, 1), answer.bcd(f.offset + 2, 1), p);
            break;
        case K::DateEnd:
            processEcrDateEndToProps(answer.bcd(f.offset, 1), answer.bcd(f.offset + 1, 1), answer.bcd(f.offset + 2, 1),
                                     p);
            break;
        // A two-byte time has no seconds, and 0 is stored for them.
        case K::Time:
            processEcrTimeToProps(answer.bcd(f.offset, 1), answer.bcd(f.offset + 1, 1),
                                  width > 2 ? answer.bcd(f.offset + 2, 1) : 0, p);
            break;
        case K::TimeEnd:
            processEcrTimeEndToProps(answer.bcd(f.offset, 1), answer.bcd(f.offset + 1, 1),
                                     width > 2 ? answer.bcd(f.offset + 2, 1) : 0, p);
            break;
        }
    }
    // The driver keeps its own copy of the width, refreshed whenever this register is decoded,
    // also through updateChequeLineWidth.
    if (number == RegisterLineWidths)
        m_chequeLineWidth = p(P::RcpCharLineLength).toInt(0);
}

// Collects the record from its pieces and stores it in Caption as hex text. Byte 2 of the first
// answer is the error code and byte 3 the number of pieces, the first included.
void VerkDrv::readErrorRecord(const CmdBuf& first, Properties& p)
{
    const VerkAnswer answer(first);
    answer.require(ErrorRecordHeader);
    p(P::ErrorCode) = answer.byte(2);
    const int pieces = answer.byte(3);
    // Without pieces ErrorCode is still set, and Caption keeps its old value.
    if (pieces == 0)
        return;

    CmdBuf record = answer.tail(ErrorRecordHeader);
    // The first piece is already in hand: with three pieces, 1 and 2 are requested. Each loses its
    // header, so the record's bytes join without gaps.
    for (int i = 1; i < pieces; ++i) {
        const VerkAnswer piece(getReg(RegisterErrorRecord, i, 0));
        piece.require(ErrorRecordHeader);
        record.append(piece.tail(ErrorRecordHeader));
    }
    std::wstring text;
    Lum::Utils::String::buffToHexString(std::vector<unsigned char>(record.begin(), record.end()), text, L" ");
    p(P::Caption) = text;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
