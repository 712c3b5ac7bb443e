/*
 * Gives names to the numeric keys under which the property bag keeps its values, so that code can
 * write properties(PropertyId::Height) instead of a bare number.
 */
#pragma once

namespace Lum {
namespace Sorn {

// Ids of the property bag that the driver object's own members use.
namespace PropertyId {
// Each value is written out, so adding or moving a name shifts no other key. Two names with one
// number would share a slot. The enum is unscoped, which lets its names convert to the unsigned
// long ids that checkedProperty takes.
enum : unsigned long {
    Date_Day = 50,
    Date_Month = 51,
    Date_Year = 52,
    Alignment = 10,
    TextWrap = 9,
    ReportType = 25,
    SummPointPosition = 26,
    Height = 29,
    Scale = 30,
    UserPassword = 34,
    SerialNumber = 45,
    VerHi = 56,
    VerLo = 57,
    Build = 59,
    DeviceDescription = 61,
    InfoLine = 62,
    ClearFlag = 63,
    QuantityPointPosition = 107,
    BarcodePrintType = 108,
    BarcodeControlCode = 109,
    SlotNumber = 117,
    LogicalNumber = 118,
    DiscountNumber = 121,
    ScannerMode = 148,
    PinPadMode = 149,
    ModemMode = 150,
    NeedResultFlag = 152,
    ModemConnectionType = 154,
    PrintCheck = 166,
    BottomMargin = 167,
    BarcodeVersion = 169,
    TimeoutACK = 183,
    TimeoutENQ = 184,
    FiscalPropertyUser = 196,
    WiFiMode = 197,
    WiFiConnectionType = 198,
    LogLvl = 204,
    LogMessage = 205,
    BarcodeOverlay = 209,
    UseOnlyTaxNumber = 212,
    Count = 220,
};
} // namespace PropertyId

} // namespace Sorn
} // namespace Lum
