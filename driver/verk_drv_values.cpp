/*
 * Reads and writes register settings by purpose number. The ValueLocations table gives each
 * purpose its table, row and field, the format of its bytes and, for some, a list of choices. A
 * read fetches the field, decodes it by format and then adjusts it to the value callers see. A
 * write reads the field first, then reverses the adjustment, encodes the value and stores the
 * bytes, so formats that fill only part of a byte keep the other bits. Changing the port speed
 * over a serial link also records the new speed in m_newSpeed.
 */
#include "driver/verk_drv.h"

#include <cmath>
#include <string>

#include "driver/verk_answer.h"
#include "driver/verk_query_codes.h"
#include "driver/verk_table_fields.h"
#include "foundation/byte_codecs.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"
#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// Tells the caller which argument was refused: -1 stands for the value, -2 for the purpose.
const int ParamValue = -1;
const int ParamValuePurpose = -2;

// Offset of the first data byte in the answer to a field read; encodeValue also subtracts it from
// the answer's size to get the field's length.
const int FieldData = 2;
const int SerialPort = 1;

const int PurposePort1Speed = 34;
const int PurposeFontWidthFactor = 201;

// Flags the register keeps the other way round: 1 in the field means off.
bool isInvertedFlag(int purpose)
{
    return purpose == 231 || purpose == 299 || purpose == 300 || purpose == 384;
}

bool same(double a, double b)
{
    return double_compare(a, b) == 0;
}

// Turns the register's coding into the caller's. For the font width factor a stored 3 reads as 1
// and a stored 2 as 3; other numbers pass unchanged.
double adjustRead(int purpose, double v)
{
    if (purpose == PurposeFontWidthFactor) {
        if (same(v, 3))
            return 1;
        if (same(v, 2))
            return 3;
        return v;
    }
    if (isInvertedFlag(purpose))
        return same(v, 1) ? 0 : 1;
    return v;
}

// Reverses adjustRead: 1 is stored as 3 and 3 as 2. Change the two together, since setValue
// compares the caller's value with one that adjustRead has produced.
double adjustWrite(int purpose, double v)
{
    if (purpose == PurposeFontWidthFactor) {
        if (same(v, 1))
            return 3;
        if (same(v, 3))
            return 2;
        return v;
    }
    // Exchanging 0 and 1 is its own reverse, so the same expression serves for reading and
    // writing.
    if (isInvertedFlag(purpose))
        return same(v, 1) ? 0 : 1;
    return v;
}

// The field's value by its format; false for the formats that carry none.
bool decodeValue(int format, const VerkAnswer& answer, double& value)
{
    switch (format) {
    case 1:
        value = static_cast<double>(answer.bcd(FieldData, 2));
        return true;
    case 2:
        value = static_cast<double>(answer.bcd(FieldData, 1));
        return true;
    case 3:
        // The BCD count has two implied decimals, so 1234 decodes to 12.34.
        value = extra_long_to_double(answer.bcd(FieldData, 2), 2);
        return true;
    case 4:
        value = extra_long_to_double(answer.bcd(FieldData, 3), 2);
        return true;
    case 5:
        value = extra_long_to_double(answer.bcd(FieldData, 5), 2);
        return true;
    case 6:
        // Formats 6 to 9 are the four 2-bit slots of one byte, lowest first: 0xB4 gives 0, 1, 3
        // and 2.
        value = answer.byte(FieldData) & 3;
        return true;
    case 7:
        value = (answer.byte(FieldData) >> 2) & 3;
        return true;
    case 8:
        value = (answer.byte(FieldData) >> 4) & 3;
        return true;
    case 9:
        value = answer.byte(FieldData) >> 6;
        return true;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
        // Format 10 is bit 0 and format 17 is bit 7.
        value = (answer.byte(FieldData) >> (format - 10)) & 1;
        return true;
    case 19:
    // Reads just like 19; the two differ only when written, where 25 may pad the field.
    case 25:
        value = answer.byte(FieldData);
        return true;
    case 20:
        value = answer.byte(FieldData) & 15;
        return true;
    case 21:
        value = answer.byte(FieldData) >> 4;
        return true;
    case 22:
        value = static_cast<double>(answer.bcd(FieldData, 4));
        return true;
    case 24:
        // High byte first: 0x01 0x2C is 300.
        value = static_cast<double>(answer.bigEndian(FieldData, 2));
        return true;
    default:
        return false;
    }
}

CmdBuf bcdBytes(double value, int decimals, int width)
{
    CmdBuf bytes(width);
    int_to_bcd_bytes(bytes.data(), width, double_to_extra_long(value, decimals));
    return bytes;
}

// The whole number of a value that must lie in [min, max] with at most that many decimals, as the field's bytes.
CmdBuf checkedBcd(double value, double max, int decimals, int width)
{
    // For most formats max is the largest number the BCD digits can hold: 99.99 with 2 decimals is
    // 9999, four digits in 2 bytes. Format 4 is tighter, stopping at 100 although its 3 bytes have
    // room for more.
    if (!is_double_valid(value, 0, max, decimals))
        Lum::raiseError(ErrorBadValue, ParamValue);
    return bcdBytes(value, decimals, width);
}

// The value truncated to a whole number, which must fit the bits it goes to. Checked before it is cut to a byte, so
// 256 is refused rather than written as 0.
int smallField(double value, int max)
{
    const double whole = std::trunc(value);
    // Written as a negated test so that NaN fails too. Truncation comes first, so 3.7 passes as 3
    // when max is 3, and -0.5 passes as 0.
    if (!(whole >= 0 && whole <= max))
        Lum::raiseError(ErrorBadValue, ParamValue);
    return static_cast<int>(whole);
}

CmdBuf oneByte(int b)
{
    CmdBuf bytes;
    bytes.push_back(static_cast<unsigned char>(b));
    return bytes;
}

// The field's new bytes; the bit formats merge into the byte as read.
CmdBuf encodeValue(int format, double value, const VerkAnswer& current)
{
    // Keep this switch in step with decodeValue: each format has to use the same width and bit
    // position in both.
    switch (format) {
    case 1:
        return checkedBcd(value, 9999, 0, 2);
    case 2:
        return checkedBcd(value, 99, 0, 1);
    case 3:
        return checkedBcd(value, 99.99, 2, 2);
    case 4:
        return checkedBcd(value, 100, 2, 3);
    case 5:
        return checkedBcd(value, 99999999.99, 2, 5);
    case 6:
        return oneByte((current.byte(FieldData) & 0xFC) | smallField(value, 3));
    case 7:
        return oneByte((current.byte(FieldData) & 0xF3) | smallField(value, 3) << 2);
    // The mask clears only this slot before the new bits go in: 0xFF with value 1 becomes 0xF3 |
    // 0x04 = 0xF7.
    case 8:
        return oneByte((current.byte(FieldData) & 0xCF) | smallField(value, 3) << 4);
    case 9:
        return oneByte((current.byte(FieldData) & 0x3F) | smallField(value, 3) << 6);
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: {
        const int bit = 1 << (format - 10);
        // The bit is cleared first, so writing 0 needs nothing more and writing 1 sets it again.
        const int old = current.byte(FieldData) & ~bit;
        return oneByte(smallField(value, 1) ? old | bit : old);
    }
    case 19:
    case 25: {
        // Unlike smallField, this check refuses a fraction instead of cutting it off.
        if (!is_double_valid(value, 0, 255, 0))
            Lum::raiseError(ErrorBadValue, ParamValue);
        CmdBuf bytes = oneByte(static_cast<int>(double_to_extra_long(value, 0)));
        // Keeps the field at the length it was read with: a field of 4 data bytes set to 7 is
        // written as 07 00 00 00.
        if (format == 25 && current.size() - FieldData > 1)
            bytes.resize(current.size() - FieldData, 0);
        return bytes;
    }
    case 20:
        return oneByte((current.byte(FieldData) & 0xF0) | smallField(value, 15));
    case 21:
        return oneByte((current.byte(FieldData) & 0x0F) | smallField(value, 15) << 4);
    case 22:
        return checkedBcd(value, 99999999, 0, 4);
    case 24: {
        if (!is_double_valid(value, 0, 65535, 0))
            Lum::raiseError(ErrorBadValue, ParamValue);
        const long long v = double_to_extra_long(value, 0);
        CmdBuf bytes;
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v));
        return bytes;
    }
    default:
        // A format without an encoding is blamed on the purpose, since no value would be accepted
        // for it.
        Lum::raiseError(ErrorBadValue, ParamValuePurpose);
        return CmdBuf();
    }
}

const Location& valueRow(const Tables* tables, int purpose)
{
    const Location* row = getTrfk(tables, ValueLocations, purpose);
    // raiseError must not return here, because row is dereferenced right after.
    if (!row)
        Lum::raiseError(ErrorBadValue, ParamValuePurpose);
    return *row;
}

// Reads and decodes the value of the purpose; the raw answer goes to answer when asked. False when the format
// carries no value (value is then left as it was).
bool getValue(VerkDrv& drv, CmdBuf* answer, double& value, int purpose)
{
    const Location& row = valueRow(drv.tables(), purpose);
    const CmdBuf bytes = readTableField(drv, row.table, row.row, row.field);
    if (answer)
        *answer = bytes;
    // Decoded into a local so that value stays untouched when the format carries none. By then the
    // raw answer has already been handed over.
    double decoded = 0;
    if (!decodeValue(row.format, VerkAnswer(bytes), decoded))
        return false;
    value = adjustRead(purpose, decoded);
    return true;
}

// The number of a speed choice ("9600 бод" gives "9600"); empty for a caption that is no port speed.
std::wstring speedOf(const wchar_t* caption)
{
    static const wchar_t* const speeds[] = {L"1200",  L"2400",  L"4800",   L"9600",   L"14400",  L"19200",
                                            L"38400", L"57600", L"115200", L"230400", L"460800", L"921600"};
    const std::wstring text = caption;
    for (const wchar_t* speed : speeds) {
        if (text == std::wstring(speed) + L" бод")
            return speed;
    }
    return std::wstring();
}

} // namespace

int VerkDrv::value(double& result, int purpose, Properties&)
{
    // The outcome is not passed on: for a format without a value, result keeps what the caller had
    // in it and 0 is still returned.
    getValue(*this, nullptr, result, purpose);
    return 0;
}

int VerkDrv::setValue(double value, int purpose, Properties&)
{
    const Location& row = valueRow(m_tables, purpose);
    CmdBuf answer;
    double current = 0;
    // This one read does two jobs: it skips the write when the setting already has the wanted
    // value, and it supplies the bytes that encodeValue merges into.
    if (getValue(*this, &answer, current, purpose) && same(current, value))
        return 0;

    const CmdBuf bytes = encodeValue(row.format, adjustWrite(purpose, value), VerkAnswer(answer));
    writeTableField(*this, row.table, row.row, row.field, bytes);

    // Over a serial line the host must follow the register to its new speed.
    if (purpose == PurposePort1Speed && m_protocol->portType() == SerialPort && row.choices) {
        // The list ends at the first entry with a negative value. The caller's own number is
        // looked up here, not the adjusted one.
        for (const Choice* choice = row.choices; choice->value >= 0; ++choice) {
            if (same(choice->value, value)) {
                const std::wstring speed = speedOf(choice->caption);
                // A caption that is not a known speed leaves m_newSpeed as it was.
                if (!speed.empty())
                    m_newSpeed = speed;
                break;
            }
        }
    }
    return 0;
}

// Only looks the purpose up in the current tables; nothing is asked of the register.
bool VerkDrv::isValueSupported(int purpose, Properties&) const
{
    return getTrfk(m_tables, ValueLocations, purpose) != nullptr;
}

int VerkDrv::valueMapping(std::wstring& mapping, int purpose, Properties&)
{
    const Location& row = valueRow(m_tables, purpose);
    // Checked before mapping is cleared, so a purpose without choices raises the error and leaves
    // the caller's string alone.
    if (!row.choices)
        Lum::raiseError(ErrorBadValue, ParamValuePurpose);
    mapping.clear();
    // Each choice adds "value:caption;", so the text also ends with a semicolon; an empty list
    // gives an empty string.
    for (const Choice* choice = row.choices; choice->value >= 0; ++choice) {
        mapping += Lum::Utils::String::format(L"%d", choice->value);
        mapping += L":";
        mapping += choice->caption;
        mapping += L";";
    }
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
