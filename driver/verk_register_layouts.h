#pragma once

#include <vector>

namespace Lum {
namespace Sorn {
namespace Verk {

// How one field of a register's answer (command 0x91) becomes a property. Offsets count from the answer's first
// byte; widths are in bytes.
enum class RegisterFieldKind {
    Money,        // BCD count of the smallest money unit; width 0: every byte to the end of the answer
    SignedMoney,  // a sign byte (not 0: negative), then the BCD count in the remaining width - 1 bytes
    Integer,      // BCD, stored as an integer
    Hundredths,   // BCD divided by 100
    Raw,          // the byte's value
    LowNibble,    // bits 0-3 of the byte
    HighNibble,   // bits 4-7 of the byte
    Flag,         // 1 when the byte is not 0, else 0
    Bit,          // 1 when bit `bit` of the byte is set, else 0
    ClearBit,     // 1 when bit `bit` of the byte is clear, else 0
    Digit,        // a character code minus that of '0'
    LittleEndian, // unsigned binary, low byte first
    BigEndian,    // unsigned binary, high byte first
    Hex,          // hexadecimal text; width 0: every byte to the end of the answer
    Latin1,       // ISO-8859-1 text
    Date,         // day, month, two-digit year (BCD each) into the Date triple
    DateEnd,      // the same into the DateEnd triple
    Time,         // hour, minute and, with width 3, second (BCD each) into the Time triple; no second byte: 0
    TimeEnd,      // the same into the TimeEnd triple
};

struct RegisterField {
    int offset;
    RegisterFieldKind kind;
    int width;
    unsigned long property; // not used by the date and time kinds, which fill their triples
    int bit = 0;
    // Written only from an answer of at least this many bytes, else set to 0; 0 for a field every answer carries.
    int onlyFrom = 0;
};

struct RegisterLayout {
    std::vector<int> numbers;
    std::vector<RegisterField> fields;
};

// The registers decoded field by field; registers 50 (an error record in pieces) and 54 have steps of their own.
const std::vector<RegisterLayout>& registerLayouts();

} // namespace Verk
} // namespace Sorn
} // namespace Lum
