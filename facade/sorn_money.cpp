#include <cmath>

#include "driver/abstract_sorn_driver.h"
#include "facade/money_count.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/byte_codecs.h"

namespace Lum {
namespace Sorn {

namespace {

const int ErrorNotEnabled = -11;
const int ErrorBadValue = -6;
const int ErrorBadAmount = -3803;
const int ParamSumm = -9;
const int ParamOperationType = -109;

// Ten digits at the point position.
const double CountLimit = 9999999999.0;
const int ModeWordTest = 0x01;
// Models without it count no expense in registers 12, 13, 14 and 30.
const int CapabilityExpenseRegisters = 0x40;
const int OperationExpense = 1;

using PaymentOperation = int (AbstractSornDriver::*)(int, int, long long, long long&, long long&, Properties&);

// Amounts of the payments and the cash movements: 0 up to ten digits at the point position the bag holds.
void requireAmountInRange(Properties& p)
{
    const double summ = p(PropertyId::Summ).toDouble(0.0);
    const double highest = CountLimit * std::pow(0.1, p(PropertyId::SummPointPosition).toDouble(0.0));
    if (!std::isfinite(summ) || !is_double_in_range(summ, 0.0, highest))
        Lum::raiseError(ErrorBadAmount);
}

// A count at the point position; what the tolerance of the range check lets through below 0 is 0.
long long amountCount(double summ, int pointPosition)
{
    const long long count = moneyCount(summ, pointPosition, ParamSumm);
    return count < 0 ? 0 : count;
}

void pay(AbstractSornDriver& driver, PaymentOperation operation, Properties& p)
{
    const int pointPosition = p(PropertyId::SummPointPosition).toInt(0);
    const long long sum = amountCount(p(PropertyId::Summ).toDouble(0.0), pointPosition);
    // An answer without the amounts (model 77, or one cut short) leaves them unset and the properties as they were.
    long long remainder = -1;
    long long change = -1;
    (driver.*operation)(p(PropertyId::ModeWord).toInt(0) & ModeWordTest, p(PropertyId::TypeClose).toInt(0), sum,
                        remainder, change, p);
    if (remainder >= 0)
        p(PropertyId::Remainder) = extra_long_to_double(remainder, pointPosition);
    if (change >= 0)
        p(PropertyId::Change) = extra_long_to_double(change, pointPosition);
}

struct Selectors {
    int first;
    int second;
};

Selectors selectorsOf(int number, Properties& p)
{
    auto read = [&](unsigned long id) { return p(id).toInt(0); };
    switch (number) {
    case 1:
    case 2:
    case 6:
    case 7:
    case 40:
    case 42:
    case 46:
    case 65:
        return {read(PropertyId::CheckType), 0};
    case 3:
    case 56:
        // Wrapped rather than overflowed at the top of int; the register driver refuses what fits no field.
        return {read(PropertyId::CheckType), static_cast<int>(static_cast<unsigned>(read(PropertyId::TypeClose)) + 1u)};
    case 31:
    case 60:
        return {read(PropertyId::CheckType), read(PropertyId::TaxNumber)};
    case 41:
        return {read(PropertyId::CheckType), read(PropertyId::Department)};
    case 32:
        return {read(PropertyId::DiscountNumber), 0};
    case 33:
    case 35:
        return {read(PropertyId::CounterType), 0};
    case 34:
        return {read(PropertyId::CounterType), read(PropertyId::StepCounterType)};
    case 38:
        return {read(PropertyId::PowerSupplyType), 0};
    case 61:
        return {read(PropertyId::TaxNumber), 0};
    case 12:
    case 30:
        return {read(PropertyId::OperationType), 0};
    case 13:
    case 14:
        return {read(PropertyId::OperationType), read(PropertyId::CounterDimension)};
    default:
        return {0, 0};
    }
}

bool countsByOperationType(int number)
{
    return number == 12 || number == 13 || number == 14 || number == 30;
}

} // namespace

void Sorn::updatePointPosition()
{
    if (!driver)
        return;
    requireEnabled();
    if (pointPositionKnown)
        return;
    driver->updatePointPosition(properties);
    pointPositionKnown = true;
}

int Sorn::Payment()
{
    return operation(__func__, [&] {
        // Without a register driver nothing would be paid: that is no success.
        if (!driver)
            Lum::raiseError(ErrorNotEnabled);
        updatePointPosition();
        requireAmountInRange(properties);
        pay(*driver, &AbstractSornDriver::payment, properties);
        return 0;
    });
}

int Sorn::StornoPayment()
{
    return operation(__func__, [&] {
        if (!driver)
            Lum::raiseError(ErrorNotEnabled);
        updatePointPosition();
        // A negative amount would go out as a storno of 0 and pass for done.
        requireAmountInRange(properties);
        pay(*driver, &AbstractSornDriver::stornoPayment, properties);
        return 0;
    });
}

int Sorn::GetSumm()
{
    return operation(__func__, [&] {
        if (!driver)
            Lum::raiseError(ErrorNotEnabled);
        updatePointPosition();
        long long sum = 0;
        driver->summ(sum, properties);
        properties(PropertyId::Summ) = extra_long_to_double(sum, properties(PropertyId::SummPointPosition).toInt(0));
        return 0;
    });
}

int Sorn::GetRegister()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Refused before anything is sent: the check needs no point position.
        const int number = properties(PropertyId::RegisterNumber).toInt(0);
        if (countsByOperationType(number) && !driver->isFlag(CapabilityExpenseRegisters) &&
            properties(PropertyId::OperationType).toInt(0) == OperationExpense)
            Lum::raiseError(ErrorBadValue, ParamOperationType);
        updatePointPosition();
        const Selectors selectors = selectorsOf(number, properties);
        driver->getRegister(properties, number, selectors.first, selectors.second);
        return 0;
    });
}

int Sorn::CashIncome()
{
    return operation(__func__, [&] {
        moveCash(CashMoveDirection::CashIncome);
        return 0;
    });
}

int Sorn::CashOutcome()
{
    return operation(__func__, [&] {
        moveCash(CashMoveDirection::CashOutcome);
        return 0;
    });
}

void Sorn::moveCash(CashMoveDirection direction)
{
    // Before anything else, on the point position the bag holds now.
    requireAmountInRange(properties);
    updatePointPosition();
    if (!driver)
        Lum::raiseError(ErrorNotEnabled);
    const long long sum = amountCount(std::fabs(properties(PropertyId::Summ).toDouble(0.0)),
                                      properties(PropertyId::SummPointPosition).toInt(0));
    driver->moveCash(direction, properties(PropertyId::ModeWord).toInt(0) & ModeWordTest, sum, properties);
}

int Sorn::SetPointPosition()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->setPointPosition(properties(PropertyId::SummPointPosition).toInt(0), properties);
        // The bag then holds what the register reports, not what was asked.
        pointPositionKnown = false;
        updatePointPosition();
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
