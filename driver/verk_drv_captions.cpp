/*
 * Reads and writes the register's table fields as text. A caption purpose is looked up in
 * CaptionLocations, which gives the field's address and a format, and the format picks the
 * conversion in both directions; tableField and setTableField take the address and a type from the
 * caller instead. Both setters read the field first, because the answer tells its length and lets
 * an unchanged value skip the write. Bad input leaves through raiseError, and the code after such
 * a call relies on it not returning.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "driver/verk_answer.h"
#include "driver/verk_query_codes.h"
#include "driver/verk_table_fields.h"
#include "foundation/byte_codecs.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"
#include "link/protocol/verk_code_page.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int ParamCaption = -3;
const int ParamCaptionPurpose = -21;
const int ParamFieldType = -45;

// Index in the answer where the field's own bytes begin; two other bytes come first.
const int FieldData = 2;
// wideToVerk converts no more of a text at once.
const int MaxConvertedCharacters = 2043;

// In the driver's text a reference stands between two equal marks: a picture as number, comma and
// offset, a barcode as its number alone.
const wchar_t PictureMark = L'\n';
const wchar_t BarcodeMark = L'\v';
// These two bytes announce a reference in a field as it is read from the register.
const unsigned char PictureInField = 0xFD;
const unsigned char BarcodeInField = 0xF8;
const unsigned char Space = 0x20;

const unsigned char CommandInitTables = 0x71;

using Lum::Utils::String::format;

// The length a caption format gives its field when written; 0: the field's length as read.
int fixedLength(int format)
{
    switch (format) {
    case 1:
        return 4;
    case 2:
        return 2;
    case 3:
        return 3;
    case 4:
        return 10;
    case 5:
        return 20;
    case 7:
        return 3;
    case 8:
        return 48;
    case 9:
        return 38;
    case 10:
        return 39;
    case 11:
        return 36;
    case 12:
        return 32;
    case 13:
        return 56;
    case 14:
        return 57;
    case 15:
        return 72;
    case 16:
        return 1;
    case 24:
        return 18;
    case 25:
        return 4;
    case 26:
        return 6;
    case 30:
        return 64;
    case 31:
        return 6;
    case 32:
        return 5;
    case 33:
        return 42;
    case 34:
        return 55;
    case 36:
        return 12;
    case 37:
        return 2;
    // Formats 28 and 29, among others, end here, and setCaption then keeps the length it has just
    // read.
    default:
        return 0;
    }
}

// The formats whose field must hold exactly its length to be read.
bool needsExactLength(int format)
{
    switch (format) {
    case 1:
    case 2:
    case 7:
    case 25:
    case 26:
    case 31:
    case 32:
    case 37:
        return true;
    default:
        return false;
    }
}

std::string narrow(const CmdBuf& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Text fields are zero-filled when written; the zeros are no part of the text.
std::string withoutZeroFill(const CmdBuf& bytes)
{
    std::string text = narrow(bytes);
    // Only zeros at the end go; one inside the text stays.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::wstring registerText(const CmdBuf& bytes, int begin, int end, int language)
{
    std::wstring text;
    // Covers the bytes from begin up to, but not including, end. An empty range, such as a
    // reference at the very start of a field, gives empty text without a conversion.
    if (end > begin)
        verkToWide(reinterpret_cast<const char*>(bytes.const_data()) + begin, end - begin, text, language);
    return text;
}

int findByte(const CmdBuf& bytes, unsigned char b)
{
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == b)
            return i;
    }
    // Index 0 is a valid find, so callers have to test for >= 0.
    return -1;
}

// The BCD digits of the bytes with the leading zeros removed.
std::wstring bcdDigits(const CmdBuf& bytes)
{
    std::wstring digits;
    static const wchar_t nibbles[] = L"0123456789ABCDEF";
    for (unsigned char b : bytes) {
        digits += nibbles[b >> 4];
        digits += nibbles[b & 0x0F];
    }
    const std::size_t first = digits.find_first_not_of(L'0');
    return first == std::wstring::npos ? std::wstring() : digits.substr(first);
}

bool sameBytes(const CmdBuf& a, const CmdBuf& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The value of a digit in the base, -1 for any other character.
int digitValue(wchar_t c, int base)
{
    int v = -1;
    if (c >= L'0' && c <= L'9')
        v = c - L'0';
    else if (c >= L'a' && c <= L'f')
        v = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F')
        v = c - L'A' + 10;
    // A letter can pass the tests above and still be too large: 'a' is 10, valid in base 16 and
    // refused in base 10.
    return v < base ? v : -1;
}

// A decimal integer: an optional sign and digits, nothing else.
bool parseWhole(const std::wstring& text, long long& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        const int digit = text[i] - L'0';
        // Digits that do not fit 64 bits make no number.
        if (v > (std::numeric_limits<long long>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = negative ? -v : v;
    return true;
}

// Whole number of a text read leniently: leading digits, 0 when there are none.
long long leadingNumber(const std::wstring& text)
{
    return Value(text.c_str()).toLongLong(0);
}

void failCaption()
{
    Lum::raiseError(ErrorBadValue, ParamCaption);
}

CmdBuf bcdField(long long v, int width)
{
    CmdBuf bytes(width);
    int_to_bcd_bytes(bytes.data(), width, v);
    return bytes;
}

// A byte holds two BCD digits, so a field of 3 bytes takes at most 6 characters. Leading zeros and
// a plus sign count towards that limit.
CmdBuf numberField(const std::wstring& text, int length)
{
    long long v = 0;
    // BCD has no sign: a negative number would go out as zeros.
    if (static_cast<int>(text.size()) > 2 * length || !parseWhole(text, v) || v < 0)
        failCaption();
    return bcdField(v, length);
}

// Parts of a date or time, each one BCD byte; another count of parts gives zeros.
CmdBuf bcdParts(const std::wstring& text, const wchar_t* separator, int count, int yearPart)
{
    std::vector<std::wstring> parts;
    Lum::Utils::String::split(text, parts, separator, true);
    CmdBuf bytes(count);
    if (static_cast<int>(parts.size()) != count)
        return bytes;
    for (int i = 0; i < count; ++i) {
        long long v = leadingNumber(parts[i]);
        if (i == yearPart)
            v %= 100;
        bytes[i] = static_cast<unsigned char>(int_to_bcd(v));
    }
    return bytes;
}

// An address of count parts, each a byte; anything else is refused.
CmdBuf addressField(const std::wstring& text, const wchar_t* separator, int count, bool hex)
{
    std::vector<std::wstring> parts;
    Lum::Utils::String::split(text, parts, separator, true);
    if (static_cast<int>(parts.size()) != count)
        failCaption();
    const int base = hex ? 16 : 10;
    CmdBuf bytes;
    for (const std::wstring& part : parts) {
        // The limit on digits also keeps v small: three decimal digits reach 999 at most, so the
        // sum below cannot overflow.
        if (part.empty() || part.size() > (hex ? 2u : 3u))
            failCaption();
        int v = 0;
        for (wchar_t c : part) {
            const int digit = digitValue(c, base);
            if (digit < 0)
                failCaption();
            v = v * base + digit;
        }
        // A part of more than a byte would be written cut to its low byte: another address.
        if (v > 255)
            failCaption();
        bytes.push_back(static_cast<unsigned char>(v));
    }
    return bytes;
}

CmdBuf encodedText(const std::wstring& text, int encoding, int length)
{
    const std::string encoded = Lum::Utils::Encodings::to_char(text, encoding);
    CmdBuf bytes(encoded.data(), static_cast<int>(encoded.size()));
    // Brings the text to the field's length: short text is filled with zeros, long text is cut.
    bytes.resize(length, 0);
    return bytes;
}

// The text in the register's code page, one byte a character.
CmdBuf verkBytes(const std::wstring& text, bool fz54, int language)
{
    // Characters beyond the limit are dropped. The result is as long as the converted text, and
    // the callers bring it to the length of the field.
    const int count = std::min(static_cast<int>(text.size()), MaxConvertedCharacters);
    CmdBuf bytes(count);
    if (count > 0)
        wideToVerk(text, reinterpret_cast<char*>(bytes.data()), count, language, fz54);
    return bytes;
}

// Register text: a reference goes as its raw character codes; spaces up to the length, cut at it.
CmdBuf registerTextField(const std::wstring& text, bool reference, int length, bool fz54, int language)
{
    CmdBuf bytes;
    // A reference holds byte values, not letters, so the code page conversion must not touch it.
    if (reference) {
        for (wchar_t c : text)
            bytes.push_back(static_cast<unsigned char>(c));
    } else {
        bytes = verkBytes(text, fz54, language);
    }
    bytes.resize(length, Space);
    return bytes;
}

// The text between the first mark and the next; -6 with Caption when there is no next one.
std::wstring betweenMarks(const std::wstring& text, wchar_t mark)
{
    const std::size_t first = text.find(mark);
    const std::size_t second = text.find(mark, first + 1);
    if (second == std::wstring::npos)
        failCaption();
    return text.substr(first + 1, second - first - 1);
}

// Strict, unlike leadingNumber: the blank in "5, 300" makes the second part invalid.
long long referenceNumber(const std::wstring& text)
{
    long long v = 0;
    if (!parseWhole(text, v))
        failCaption();
    return v;
}

// The remainder of a negative number is negative in C++, hence the added 256: -1 gives 255 and 300
// gives 44. A picture number of -1 is thus read back as -1, since captionToDriverFormat takes the
// byte as signed.
unsigned char lowByte(long long v)
{
    return static_cast<unsigned char>(((v % 256) + 256) % 256);
}

// A mark that is the last character starts no reference, so "A\n" stays plain text. "A\nB" counts
// as one and is then refused by betweenMarks for its missing second mark.
bool hasMarkBeforeEnd(const std::wstring& text, wchar_t mark)
{
    const std::size_t at = text.find(mark);
    return at != std::wstring::npos && at + 1 < text.size();
}

std::wstring trailingSpacesRemoved(const std::wstring& text)
{
    return Lum::Utils::String::trim(text, false, true, L" ");
}

// The register text of a field, a picture or barcode reference as the driver writes it.
std::wstring captionToDriverFormat(const CmdBuf& bytes, int language)
{
    const int picture = findByte(bytes, PictureInField);
    // The marker needs at least three bytes after it: one for the number and two for the offset.
    // FD 05 01 2C gives "5,300" between two picture marks. A marker nearer the end starts no
    // picture.
    if (picture >= 0 && bytes.size() - picture > 3) {
        const VerkAnswer field(bytes);
        return registerText(bytes, 0, picture, language) + PictureMark +
               format(L"%d,%d", static_cast<signed char>(field.byte(picture + 1)),
                      static_cast<int>(field.bigEndian(picture + 2, 2))) +
               PictureMark;
    }
    const int barcode = findByte(bytes, BarcodeInField);
    // The same three bytes are required here, though only the first of them, the number, is used.
    if (barcode >= 0 && bytes.size() - barcode > 3) {
        return registerText(bytes, 0, barcode, language) + BarcodeMark +
               format(L"%d", static_cast<signed char>(bytes[barcode + 1])) + BarcodeMark;
    }
    return registerText(bytes, 0, bytes.size(), language);
}

// The reverse for a text to be written: a reference as its marker and bytes, one character each; reference tells
// whether there was one.
std::wstring captionFromDriverFormat(const std::wstring& text, bool& reference)
{
    reference = false;
    if (hasMarkBeforeEnd(text, PictureMark)) {
        std::vector<std::wstring> parts;
        Lum::Utils::String::split(betweenMarks(text, PictureMark), parts, L",", true);
        // A missing offset or a second comma is refused.
        if (parts.size() != 2)
            failCaption();
        const long long number = referenceNumber(parts[0]);
        const long long offset = referenceNumber(parts[1]);
        reference = true;
        std::wstring result(1, PictureMark);
        result += static_cast<wchar_t>(lowByte(number));
        // The offset goes high byte first, as it is read: 300 is 0x012C and gives 0x01, then 0x2C.
        result += static_cast<wchar_t>(lowByte(offset >> 8));
        result += static_cast<wchar_t>(lowByte(offset));
        return result;
    }
    if (hasMarkBeforeEnd(text, BarcodeMark)) {
        const long long number = referenceNumber(betweenMarks(text, BarcodeMark));
        reference = true;
        std::wstring result(1, BarcodeMark);
        result += static_cast<wchar_t>(lowByte(number));
        return result;
    }
    return text;
}

// Passwords and PINs travel in the clear; the log must not show them.
bool isSecret(const Tables* tables, int purpose)
{
    return isSecretCaptionPurpose(tables ? tables->captionNames : nullptr, purpose);
}

// Reads the caption of the purpose; length is the field's length.
std::wstring doReadCaption(VerkDrv& drv, int purpose, int& length)
{
    const Location* row = getTrfk(drv.tables(), CaptionLocations, purpose);
    if (!row)
        Lum::raiseError(ErrorBadValue, ParamCaptionPurpose);
    // The secret flag goes with the request, because the answer holds the password itself.
    const CmdBuf field =
        VerkAnswer(readTableField(drv, row->table, row->row, row->field, isSecret(drv.tables(), purpose)))
            .tail(FieldData);
    // Set before the conversion, as the number of bytes and not of characters.
    length = field.size();
    if (needsExactLength(row->format) && length != fixedLength(row->format))
        Lum::raiseError(ErrorBadAnswer);

    const unsigned char* b = field.const_data();
    switch (row->format) {
    case 1:
    case 2:
        // BCD digits printed in hex read as the decimal number: 0x1234 gives "1234". Zero gives
        // "0" here, while formats 31 and 32 give an empty string for it.
        return format(L"%llx", static_cast<unsigned long long>(as_int(b, length)));
    case 31:
    case 32:
        return bcdDigits(field);
    case 7:
        // The field has only two digits for the year, and the century is always written as 20:
        // bytes 31 12 24 give "31.12.2024".
        return format(L"%02x.%02x.20%02x", b[0], b[1], b[2]);
    case 37:
        return format(L"%02x:%02x", b[0], b[1]);
    case 25:
        // Address bytes are plain binary, so they are printed in decimal; the date and time above
        // are BCD and are printed in hex.
        return format(L"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    case 26:
        return format(L"%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    // Formats 28 and 29 differ only in their encoding; both lose their zero fill first.
    case 28:
        return Lum::Utils::Encodings::to_wchar(withoutZeroFill(field), Lum::Utils::Encodings::ENC_ISO8859_1);
    case 29:
        return Lum::Utils::Encodings::to_wchar(withoutZeroFill(field), Lum::Utils::Encodings::ENC_CP866);
    default:
        return captionToDriverFormat(field, drv.language());
    }
}

} // namespace

int VerkDrv::caption(std::wstring& result, int purpose, Properties&)
{
    int length = 0;
    result = doReadCaption(*this, purpose, length);
    return 0;
}

// Reads, compares, converts and then writes. A text the format cannot take raises an error before
// anything is written.
int VerkDrv::setCaption(const std::wstring& text, int purpose, Properties&)
{
    const Location* row = getTrfk(m_tables, CaptionLocations, purpose);
    if (!row)
        Lum::raiseError(ErrorBadValue, ParamCaptionPurpose);
    int readLength = 0;
    const std::wstring current = doReadCaption(*this, purpose, readLength);
    // Fields are filled up with spaces, so trailing ones make no difference. An equal text ends
    // here, before its form is checked.
    if (trailingSpacesRemoved(current) == trailingSpacesRemoved(text))
        return 0;

    bool reference = false;
    const std::wstring converted = captionFromDriverFormat(text, reference);
    // The length fixed by the format wins over the length read.
    const int length = fixedLength(row->format) > 0 ? fixedLength(row->format) : readLength;

    CmdBuf bytes;
    switch (row->format) {
    case 1:
    case 2:
    case 31:
    case 32:
        bytes = numberField(converted, length);
        break;
    case 7:
        bytes = bcdParts(converted, L".", 3, 2);
        break;
    case 37:
        bytes = bcdParts(converted, L":", 2, -1);
        break;
    case 25:
        bytes = addressField(converted, L".", 4, false);
        break;
    case 26:
        bytes = addressField(converted, L":", 6, true);
        break;
    // Formats 28 and 29 are filled with zeros up to the length read, the fill that withoutZeroFill
    // removes on reading; register text below is filled with spaces.
    case 28:
        bytes = encodedText(converted, Lum::Utils::Encodings::ENC_ISO8859_1, readLength);
        break;
    case 29:
        bytes = verkBytes(converted, isFZ54(), language());
        bytes.resize(readLength, 0);
        break;
    default:
        bytes = registerTextField(converted, reference, length, isFZ54(), language());
        break;
    }
    // The secret flag is passed for the write as well, since the request now carries the password.
    writeTableField(*this, row->table, row->row, row->field, bytes, isSecret(m_tables, purpose));
    return 0;
}

// Looks only in the tables of this driver and sends nothing to the register.
bool VerkDrv::isCaptionSupported(int purpose, Properties&) const
{
    return getTrfk(m_tables, CaptionLocations, purpose) != nullptr;
}

// Returns the number of characters in value, unlike the other methods here, which return 0.
int VerkDrv::tableField(int table, int row, int field, FieldType type, std::wstring& value, Properties&)
{
    if (type < FieldBcd || type > FieldText2)
        Lum::raiseError(ErrorBadValue, ParamFieldType);
    const CmdBuf bytes = VerkAnswer(readTableField(*this, table, row, field)).tail(FieldData);

    switch (type) {
    case FieldBcd: {
        const std::wstring digits = bcdDigits(bytes);
        value = digits.empty() ? L"0" : digits;
        break;
    }
    case FieldText:
        value = captionToDriverFormat(bytes, language());
        break;
    case FieldBytes:
        // One character for each byte, with codes 0 to 255 and no code page, so zeros and control
        // bytes are kept.
        value.clear();
        for (unsigned char b : bytes)
            value += static_cast<wchar_t>(b);
        break;
    case FieldBinary: {
        unsigned long long v = static_cast<unsigned long long>(as_int(bytes.const_data(), bytes.size()));
        const int bits = bytes.size() * 8;
        // Extends the sign of a short field: the single byte FE has its top bit set and becomes
        // -2. With 64 bits the value is already complete, and with none there is no sign bit; both
        // are left out because the shifts would be undefined.
        if (bits > 0 && bits < 64 && (v >> (bits - 1)) & 1)
            v |= ~0ULL << bits;
        value = format(L"%lld", static_cast<long long>(v));
        break;
    }
    case FieldText2:
        value = Lum::Utils::Encodings::to_wchar(narrow(bytes), Lum::Utils::Encodings::ENC_CP866);
        break;
    }
    return static_cast<int>(value.size());
}

int VerkDrv::setTableField(int table, int row, int field, FieldType type, const std::wstring& value, Properties&)
{
    if (type < FieldBcd || type > FieldText2)
        Lum::raiseError(ErrorBadValue, ParamFieldType);
    // The caller gives no length, so it is taken from the field, and the bytes also serve for the
    // comparison at the end.
    const CmdBuf current = VerkAnswer(readTableField(*this, table, row, field)).tail(FieldData);
    const int n = current.size();

    CmdBuf bytes(n);
    switch (type) {
    case FieldBcd:
        // Numbers are read leniently here, so text without leading digits is written as 0, while
        // setCaption refuses it.
        bytes = bcdField(leadingNumber(value), n);
        break;
    case FieldText: {
        bool reference = false;
        const std::wstring converted = captionFromDriverFormat(value, reference);
        bytes = registerTextField(converted, reference, n, isFZ54(), language());
        break;
    }
    case FieldBytes:
        // Stops at the shorter of the two: extra characters are ignored, and missing ones leave
        // the remaining bytes as created.
        for (int i = 0; i < n && i < static_cast<int>(value.size()); ++i)
            bytes[i] = static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
        break;
    case FieldBinary:
        as_bytes(bytes.data(), n, leadingNumber(value));
        break;
    case FieldText2:
        bytes = encodedText(value, Lum::Utils::Encodings::ENC_CP866, n);
        break;
    }
    // Whatever the conversion made, the field is compared and written at exactly the length it was
    // read with.
    bytes.resize(n, 0);

    // Compares bytes, so a difference in the fill alone is written too, whereas setCaption
    // compares the texts without trailing spaces.
    if (!sameBytes(bytes, current))
        writeTableField(*this, table, row, field, bytes);
    return 0;
}

// The command byte goes alone, with no table number or other argument.
int VerkDrv::initTables(Properties&)
{
    CmdBuf command;
    command.push_back(CommandInitTables);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
