#pragma once

// The value types the register driver's operations take. Numbers the register or the host defines stay plain ints;
// the kinds with a closed set of values are enumerations over int, so a property read as an int casts to them.

namespace Lum {
namespace Graphic {
class Picture;
} // namespace Graphic

namespace Sorn {

// A row of the model table: where the model keeps its captions and values (not owned by the driver).
struct Tables;

namespace Reports {
class AbstractReport;
} // namespace Reports

using Model = int;
// Register mode number; 0 only leaves the current mode.
using Mode = int;
using ReportType = int;
// Sent to the register as one BCD byte.
using ChequeType = int;
using BarcodeType = int;

enum CashMoveDirection : int {
    CashIncome = 0,
    CashOutcome = 1,
};

enum RegistrationType : int {
    RegistrationStorno = 0,
    RegistrationSale = 1,
    RegistrationSaleReturn = 2,
    RegistrationSaleAnnulment = 3,
    RegistrationPurchase = 4,
    RegistrationPurchaseReturn = 5,
    RegistrationPurchaseAnnulment = 6,
    RegistrationSaleCorrection = 7,
    RegistrationSaleReturnCorrection = 8,
    RegistrationPurchaseCorrection = 9,
    RegistrationPurchaseReturnCorrection = 10,
};

enum DiscountType : int {
    DiscountSum = 0,
    DiscountPercent = 1,
};

enum DestinationType : int {
    DestinationCheque = 0,
    DestinationLastPosition = 1,
};

enum FieldType : int {
    FieldBcd = 0,
    FieldText = 1,
    FieldBytes = 2,
    FieldBinary = 3,
    FieldText2 = 4,
};

enum PictureState : int {
    PictureStateClear = 0,
    PictureStateSet = 1,
};

} // namespace Sorn
} // namespace Lum
