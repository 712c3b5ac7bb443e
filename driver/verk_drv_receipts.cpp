/*
 * Builds and sends the commands of a receipt's life: opening, registering positions, discounts,
 * taxes, closing and cancelling. Each method packs a command byte, fixed bytes and BCD fields into
 * a CmdBuf in wire order and hands it to query. A position goes out twice, first as a test and
 * then for real, and the type that passed the test is the one registered. The properties supply
 * the optional inputs, such as the department, the mode word and the discount number.
 */
#include "driver/verk_drv.h"

#include <initializer_list>
#include <string>

#include "driver/verk_bcd_field.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "facade/print_text.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const unsigned char CommandOpenCheque = 0x92;
const unsigned char CommandCloseCheque = 0x4A;
const unsigned char CommandCancelCheque = 0x59;
const unsigned char CommandBeginDocument = 0xB0;
const unsigned char CommandDiscount = 0x43;
const unsigned char CommandDiscountByType = 0xBA;
const unsigned char CommandResetLastDiscount = 0x78;
const unsigned char CommandSummTax = 0xB8;
const unsigned char CommandStornoTax = 0xB9;

const int OpenChequeTimeoutMs = 20000;
const int CloseChequeTimeoutMs = 45000;
const int RegisterChequeState = 19;

// Flag bits of the receipt commands.
const int FlagTest = 0x01;
// The mask includes the FlagTest bit, so a ModeWord of 1 makes the last command of registration()
// a test as well.
const int FlagModeWordBits = 0x03;
const int FlagNotPrinted = 0x04;

// The one refusal after which testRegistration tries the return itself.
const int ErrorReturnChequeOpen = -3821;
// These codes tell which argument was bad; they travel with raiseError, appendBcd and PrintText.
const int ParamPrice = -5;
const int ParamName = -6;
const int ParamQuantity = -7;
const int ParamDepartment = -8;
const int ParamSumm = -9;
const int ParamTypeClose = -10;
const int ParamDestination = -34;
const int ParamTaxNumber = -40;
const int ParamCheckType = -80;
const int ParamDiscountType = -111;
const int ParamDiscountNumber = -113;

// Widths are in bytes, and a BCD byte holds two decimal digits: five bytes carry up to 9999999999.
const int MoneyWidth = 5;
const int PercentWidth = 3;
const int FirstDiscountNumber = 1;
const int LastDiscountNumber = 16;

struct PositionCommand {
    unsigned char code;
    // False means the command has no department byte, whatever department the caller passes.
    bool department;
};

// By RegistrationType: storno, sale, sale return, sale annulment, purchase, purchase return, purchase annulment and
// the four corrections.
const PositionCommand positionCommands[] = {
    {0x4E, true},  {0x52, true}, {0x57, false}, {0x41, false}, {0x52, true}, {0x57, false},
    {0x41, false}, {0x52, true}, {0x52, true},  {0x52, true},  {0x52, true},
};

CmdBuf bytes(std::initializer_list<unsigned char> list)
{
    CmdBuf command;
    for (unsigned char b : list)
        command.push_back(b);
    return command;
}

// Both discount commands call this before narrowing the destination to a byte, because discount()
// casts the property to the enum without checking it.
void requireDestination(int destination)
{
    if (destination != DestinationCheque && destination != DestinationLastPosition)
        Lum::raiseError(ErrorBadValue, ParamDestination);
}

// The type a return is tested as first: outside a return receipt the register takes it as a sale or a purchase.
RegistrationType firstTestOf(RegistrationType type)
{
    // A result equal to the argument also tells testRegistration that there is no second type to
    // try.
    switch (type) {
    case RegistrationSaleReturn:
        return RegistrationSale;
    case RegistrationPurchaseReturn:
        return RegistrationPurchase;
    default:
        return type;
    }
}

} // namespace

int VerkDrv::openCheque(int flags, ChequeType type, Properties& p)
{
    // Of the caller's flags just the test bit survives; the not-printed bit comes from the
    // property. Flags 0x03 with PrintCheck 0 give 0x01 | 0x04 = 0x05.
    int f = flags & FlagTest;
    // Unset means the default: printed.
    if (p(P::PrintCheck).toInt(1) == 0)
        f |= FlagNotPrinted;
    CmdBuf command = bytes({CommandOpenCheque, static_cast<unsigned char>(f)});
    appendBcd(command, type, 1, ParamCheckType);
    query(command, FlagsDefault, OpenChequeTimeoutMs);
    return 0;
}

int VerkDrv::closeCheque(int flags, int payType, Properties& p)
{
    CmdBuf command = bytes({CommandCloseCheque, static_cast<unsigned char>(flags)});
    // Payment types count from 0 for the caller and from 1 in the command, so 0 goes as 0x01.
    // Widening before the addition keeps the largest int from overflowing.
    appendBcd(command, static_cast<long long>(payType) + 1, 1, ParamTypeClose);
    // No amount is passed in, so the sum field goes as five zero bytes.
    appendBcd(command, 0, MoneyWidth, ParamSumm);
    // This stands outside the try: a refused close reaches the caller, and no journal entry is
    // attempted for it.
    query(command, FlagsDefault, CloseChequeTimeoutMs);
    // The journal keeps a copy on the side: the receipt is closed whatever becomes of it.
    try {
        writeLastFiscalDocumentToJournal(p);
    } catch (...) {
    }
    return 0;
}

int VerkDrv::cancelCheque(Properties&)
{
    query(bytes({CommandCancelCheque}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::beginDocument(Properties&)
{
    // The register answers nothing to the start of a document.
    query(bytes({CommandBeginDocument, 0x00, 0x04}), FlagsNoAnswer, DefaultTimeout);
    return 0;
}

// Sends one position command, real or test depending on the flags. A type outside the table
// returns -1 with nothing sent, while a refusal by the register arrives as an exception.
int VerkDrv::executeRegCommand(int type, int flags, long long price, long long quantity, int department)
{
    // The type is the index into positionCommands, so the table has to keep the order of the enum
    // values.
    if (type < RegistrationStorno || type > RegistrationPurchaseReturnCorrection)
        return -1;
    const PositionCommand& position = positionCommands[type];
    CmdBuf command;
    // Code, flags, price, quantity and department: 2 + 5 + 5 + 1 = 13 bytes at most.
    command.reserve(2 + 2 * MoneyWidth + 1);
    command.push_back(position.code);
    command.push_back(static_cast<unsigned char>(flags));
    appendBcd(command, price, MoneyWidth, ParamPrice);
    appendBcd(command, quantity, MoneyWidth, ParamQuantity);
    // A negative department means none: the register then uses its own.
    if (position.department && department >= 0)
        appendBcd(command, department, 1, ParamDepartment);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

// Returns the type the register accepted, which the real command must then use. A sale return is
// tested as a sale first, and just the open-return-receipt error leads to a second test as a
// return.
RegistrationType VerkDrv::testRegistration(RegistrationType type, long long price, long long quantity, Properties& p)
{
    // Bit 0x02 is kept so that the test runs under the same mode bit as the real command: ModeWord
    // 2 gives 0x03.
    const int testFlags = (p(P::ModeWord).toInt(0) & 0x02) | FlagTest;
    const int department = p(P::Department).toInt(0);
    const RegistrationType first = firstTestOf(type);
    try {
        // An unknown type comes back from firstTestOf unchanged, so the error raised here passes
        // straight through the catch below.
        if (executeRegCommand(first, testFlags, price, quantity, department) < 0)
            Lum::raiseError(ErrorBadValue);
        return first;
    } catch (const Lum::Exception& e) {
        if (first == type || e.code() != ErrorReturnChequeOpen)
            throw;
    }
    executeRegCommand(type, testFlags, price, quantity, department);
    return type;
}

// The test comes before the name is printed, so a position refused by the test leaves no name on
// the paper.
int VerkDrv::registration(RegistrationType type, long long price, long long quantity, Properties& p)
{
    const RegistrationType registered = testRegistration(type, price, quantity, p);
    const std::wstring name = p(P::Name).toWString(L"");
    if (!name.empty())
        PrintText(this, name, ParamName, &AbstractSornDriver::printText, false, p);
    // Uses the tested type, not the requested one: a return may have passed as a sale.
    executeRegCommand(registered, p(P::ModeWord).toInt(0) & FlagModeWordBits, price, quantity,
                      p(P::Department).toInt(0));
    return 0;
}

int VerkDrv::registrationTest(RegistrationType type, long long price, long long quantity, Properties& p)
{
    testRegistration(type, price, quantity, p);
    return 0;
}

// A nonzero DiscountNumber wins: type and charge are then ignored and the numbered discount is
// sent. Zero or unset sends a discount by sum or by percent.
int VerkDrv::discount(int flags, DiscountType type, int charge, long long value, Properties& p)
{
    const int number = p(P::DiscountNumber).toInt(0);
    const DestinationType destination = static_cast<DestinationType>(p(P::Destination).toInt(0));
    if (number != 0)
        return discountByType(flags, value, number, destination, p);
    return discount(flags, charge, value, destination, type, p);
}

int VerkDrv::discount(int flags, int charge, long long value, DestinationType destination, DiscountType type,
                      Properties&)
{
    requireDestination(destination);
    if (type != DiscountSum && type != DiscountPercent)
        Lum::raiseError(ErrorBadValue, ParamDiscountType);
    const bool sum = type == DiscountSum;
    // After the destination come the kind, 1 for a sum and 0 for a percentage, and the direction,
    // where any nonzero charge becomes 1.
    CmdBuf command = bytes({CommandDiscount, static_cast<unsigned char>(flags), static_cast<unsigned char>(destination),
                            static_cast<unsigned char>(sum ? 1 : 0), static_cast<unsigned char>(charge != 0 ? 1 : 0)});
    // The width follows the kind byte already in the command: five bytes for a sum, three for a
    // percentage.
    appendBcd(command, value, sum ? MoneyWidth : PercentWidth, ParamSumm);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::discountByType(int flags, long long value, int number, DestinationType destination, Properties&)
{
    requireDestination(destination);
    // The range also guarantees that the cast to one byte below loses nothing.
    if (number < FirstDiscountNumber || number > LastDiscountNumber)
        Lum::raiseError(ErrorBadValue, ParamDiscountNumber);
    CmdBuf command = bytes({CommandDiscountByType, static_cast<unsigned char>(flags),
                            static_cast<unsigned char>(destination), static_cast<unsigned char>(number)});
    appendBcd(command, value, MoneyWidth, ParamSumm);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::resetLastDiscount(Properties&)
{
    query(bytes({CommandResetLastDiscount}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::summTax(long long sum, DestinationType destination, int taxNumber, Properties& p)
{
    // Just the test bit of ModeWord is passed on: 3 goes as 1.
    CmdBuf command = bytes({CommandSummTax, static_cast<unsigned char>(p(P::ModeWord).toInt(0) & FlagTest),
                            static_cast<unsigned char>(destination)});
    appendBcd(command, taxNumber, 1, ParamTaxNumber);
    appendBcd(command, sum, MoneyWidth, ParamSumm);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

// Same fields as summTax but without the destination byte, so the tax number directly follows the
// flags.
int VerkDrv::stornoTax(long long sum, int taxNumber, Properties& p)
{
    CmdBuf command = bytes({CommandStornoTax, static_cast<unsigned char>(p(P::ModeWord).toInt(0) & FlagTest)});
    appendBcd(command, taxNumber, 1, ParamTaxNumber);
    appendBcd(command, sum, MoneyWidth, ParamSumm);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::updateChequeState(Properties& p)
{
    return getRegister(p, RegisterChequeState, 0, 0);
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
