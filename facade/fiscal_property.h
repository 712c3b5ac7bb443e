#pragma once

#include <string>

#include "foundation/cmd_buf.h"
#include "foundation/value.h"

namespace Lum {
namespace Sorn {

// How the text value of a fiscal tag becomes its bytes. Values outside 0 to 5 are kept as the host gave them and
// refused when the bytes are made.
enum FiscalPropertyType : int {
    FiscalPropertyBytes = 0,  // hexadecimal text, two digits a byte, bytes separated by spaces
    FiscalPropertyByte = 1,   // an integer's lowest byte
    FiscalPropertyWord = 2,   // an integer's lowest two bytes, little-endian
    FiscalPropertyDWord = 3,  // an integer's lowest four bytes, little-endian
    FiscalPropertyNumber = 4, // as 3
    FiscalPropertyText = 5,   // one byte a character
};

// One fiscal data tag as the host gave it, and its tag-length-value bytes: tag number and value length, two bytes
// each, little-endian, then the value bytes.
class FiscalProperty {
public:
    FiscalProperty();
    FiscalProperty(int number, FiscalPropertyType type, const std::wstring& value, bool print, bool user);

    // The tag of FiscalPropertyNumber, FiscalPropertyType, FiscalPropertyValue, FiscalPropertyPrint and
    // FiscalPropertyUser; unset or unreadable numbers and flags count as 0. Nothing is checked here.
    static FiscalProperty fromProperties(Properties& p);

    // The tag bytes, text in code page 866. -6 for a type outside 0 to 5 or a value its type cannot read.
    CmdBuf toArray() const;
    // The tag bytes for the register: text in the register's own 54-FZ code page, every other type as toArray.
    CmdBuf toArrayVerk() const;
    // Value bytes to tag bytes in place: the padding some tags need, then the four header bytes in front.
    void prepare(CmdBuf& bytes) const;

    int number;
    FiscalPropertyType type;
    std::wstring value;
    bool print;
    bool user;
};

} // namespace Sorn
} // namespace Lum
