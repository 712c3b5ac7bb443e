/*
 * Supplies the table that says which bytes of a register's answer fill which properties. Each
 * entry joins the numbers of registers that share a layout with a list of fields, and each field
 * gives its place, its kind and its target. The code here only describes answers and decodes none.
 * A new register with a plain layout needs just another row, or its number added to a row that
 * already fits.
 */
#include "driver/verk_property_ids.h"
#include "driver/verk_register_layouts.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

using K = RegisterFieldKind;
namespace P = VerkProperty;

} // namespace

// Each register number stands in one entry only; keep it so, or a lookup by number would have two
// layouts to choose from.
const std::vector<RegisterLayout>& registerLayouts()
{
    // In a field row the fifth number is the bit and the sixth the least answer length, so a
    // length needs a bit, even an unused 0, before it. Register 38 shows this: BatteryCharge takes
    // bytes 5 and 6 and therefore asks for 5 + 2 = 7 bytes. Fields may share a byte: in register
    // 19, 0x21 at offset 2 gives Mode 1 and AdvancedMode 2. The date and time rows have 0 in the
    // property place only as a filler.
    static const std::vector<RegisterLayout> layouts = {
        {{1, 2, 3, 4, 5, 10, 12, 13, 14, 31, 32, 46}, {{2, K::Money, 0, P::Summ}}},
        {{6, 7, 8, 9, 16, 25}, {{2, K::Integer, 2, P::Count}}},
        {{11}, {{2, K::SignedMoney, 7, P::Summ}}},
        {{15}, {{2, K::Integer, 1, P::Count}}},
        {{17}, {{2, K::Date, 3, 0}, {5, K::Time, 3, 0}}},
        {{18}, {{2, K::Flag, 1, P::SessionOpened}, {3, K::Date, 3, 0}, {6, K::Time, 3, 0}}},
        {{19},
         {{2, K::LowNibble, 1, P::Mode},
          {2, K::HighNibble, 1, P::AdvancedMode},
          {3, K::Integer, 1, P::CheckState},
          {4, K::Integer, 2, P::CheckNumber},
          {6, K::Integer, 4, P::DocNumber}}},
        {{20}, {{2, K::Money, 5, P::Summ}, {7, K::Money, 5, P::Remainder}, {12, K::Money, 5, P::Change}}},
        {{21}, {{2, K::Integer, 2, P::Session}}},
        {{22}, {{2, K::Hex, 0, P::SerialNumber}}},
        {{23}, {{2, K::Raw, 1, P::Model}, {3, K::Digit, 1, P::VerHi}, {4, K::Digit, 1, P::VerLo}}},
        {{24},
         {{2, K::Integer, 1, P::RcpCharLineLength},
          {3, K::Integer, 2, P::RcpPixelLineLength},
          {5, K::Integer, 1, P::JrnCharLineLength},
          {6, K::Integer, 2, P::JrnPixelLineLength},
          {8, K::Integer, 1, P::SlipCharLineLength},
          {9, K::Integer, 2, P::SlipPixelLineLength}}},
        {{26}, {{2, K::Integer, 1, P::Value}, {3, K::Integer, 1, P::Count}}},
        {{27},
         {{2, K::Hex, 6, P::INN},
          {8, K::Hex, 5, P::MachineNumber},
          {13, K::Integer, 2, P::Session},
          {15, K::Date, 3, 0}}},
        {{28}, {{2, K::Hex, 5, P::SerialNumber}, {7, K::Date, 3, 0}, {10, K::Integer, 2, P::Session}}},
        {{29}, {{2, K::Raw, 1, P::PrintPurpose}}},
        {{30, 40, 56}, {{2, K::Money, 7, P::Summ}}},
        {{33, 34, 35, 63}, {{2, K::LittleEndian, 4, P::Count}}},
        {{36}, {{2, K::HighNibble, 1, P::VerHi}, {2, K::LowNibble, 1, P::VerLo}}},
        {{38},
         {{2, K::Raw, 1, P::PowerSupplyState},
          {3, K::Hundredths, 2, P::PowerSupplyValue},
          {5, K::Integer, 2, P::BatteryCharge, 0, 7}}},
        {{39}, {{2, K::Raw, 1, P::Value}}},
        {{41}, {{2, K::Money, 6, P::Value}, {8, K::Money, 6, P::Summ}}},
        {{42}, {{2, K::Money, 6, P::DiscountInSession}, {8, K::Money, 6, P::ChargeInSession}}},
        {{43}, {{2, K::Integer, 1, P::NetworkError}, {3, K::Integer, 1, P::OFDError}, {4, K::Integer, 1, P::FNError}}},
        {{44}, {{2, K::Integer, 3, P::Count}}},
        {{45, 57}, {{2, K::Date, 3, 0}, {5, K::Time, 2, 0}}},
        {{47}, {{2, K::Latin1, 16, P::SerialNumber}, {18, K::Raw, 1, P::FNState}}},
        {{48}, {{2, K::Integer, 5, P::DocNumber}, {7, K::Date, 3, 0}, {10, K::Time, 2, 0}}},
        {{51},
         {{2, K::Integer, 5, P::DocNumber},
          {7, K::Integer, 1, P::CheckType},
          {8, K::Money, 7, P::Summ},
          {15, K::Date, 3, 0},
          {18, K::Time, 2, 0},
          {20, K::Integer, 5, P::Value}}},
        {{52},
         {{2, K::Integer, 5, P::DocNumber}, {7, K::Date, 3, 0}, {10, K::Time, 2, 0}, {12, K::Integer, 5, P::Value}}},
        {{53}, {{2, K::Integer, 3, P::CheckNumber}, {5, K::Integer, 3, P::Session}}},
        {{55},
         {{2, K::BigEndian, 2, P::CommandCode}, {4, K::BigEndian, 2, P::ErrorCode}, {6, K::Hex, 4, P::ErrorData}}},
        {{58}, {{2, K::Integer, 5, P::Count}, {7, K::Integer, 5, P::DocNumber, 0, 12}}},
        {{59},
         {{2, K::Bit, 1, P::ENVDMode, 0}, {2, K::ClearBit, 1, P::ENVDEnabled, 1}, {2, K::Bit, 1, P::TaxNumeration, 2}}},
        {{65}, {{2, K::Integer, 5, P::Count}, {7, K::Integer, 5, P::Value}}},
        {{66}, {{2, K::Integer, 5, P::Count}}},
        {{67}, {{2, K::Integer, 5, P::Value}}},
        {{70}, {{2, K::Date, 3, 0}, {5, K::Time, 3, 0}, {8, K::DateEnd, 3, 0}, {11, K::TimeEnd, 3, 0}}},
    };
    // The table is static, built on the first call and kept afterwards, so callers may hold on to
    // this reference.
    return layouts;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
