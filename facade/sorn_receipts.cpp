#include <cmath>
#include <typeinfo>

#include "driver/abstract_sorn_driver.h"
#include "driver/verk_drv.h"
#include "facade/money_count.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

const int ErrorNotSupported = -12;
const int ErrorModeNotSupported = -16;
const int ErrorChequeClosed = -3801;
const int ErrorBadValue = -6;
const int ParamSumm = -9;
const int ParamDiscountType = -111;

// The model whose register brackets its documents.
const int ModelWithDocuments = 27;
// Bit 0 of the mode word: test mode; bit 2 belongs to an open receipt and is dropped on a new one.
const int ModeWordTest = 0x01;
const int ModeWordReceiptBits = 0x05;
const int ModeWordReceiptDone = 0x04;
// Percentages travel with two decimals whatever the money point position.
const int PercentPointPosition = 2;

} // namespace

int Sorn::NewDocument()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int mode = properties(PropertyId::Mode).toInt(0);
        // Through the object's own members, each in its frame: the error record is the one the failing step left.
        ISorn& self = *this;
        int code = 0;
        self.CancelCheck();
        self.get_ResultCode(&code);
        // With no receipt open, or none possible in this mode, there was nothing to abandon.
        if (code != 0 && code != ErrorModeNotSupported && code != ErrorChequeClosed)
            return -1;
        properties(PropertyId::Mode) = mode;
        self.SetMode();
        self.get_ResultCode(&code);
        if (code != 0)
            return -1;
        self.GetStatus();
        self.get_ResultCode(&code);
        return code != 0 ? -1 : 0;
    });
}

int Sorn::BeginDocument()
{
    return operation(__func__, [&] {
        info();
        if (!driver->isModel(ModelWithDocuments))
            Lum::raiseError(ErrorNotSupported);
        driver->beginDocument(properties);
        return 0;
    });
}

int Sorn::EndDocument()
{
    return operation(__func__, [&] {
        info();
        if (!driver->isModel(ModelWithDocuments))
            Lum::raiseError(ErrorNotSupported);
        return 0;
    });
}

int Sorn::ClearOutput()
{
    return operation(__func__, [&] {
        requireEnabled();
        return Lum::raiseError(ErrorNotSupported);
    });
}

int Sorn::PrintHeader()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->printHeader(properties);
        return 0;
    });
}

int Sorn::PrintFooter()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->printFooter(properties);
        return 0;
    });
}

int Sorn::OpenCheck()
{
    return operation(__func__, [&] {
        // No enabled check: a closed port fails in the register driver. Without one nothing would be opened.
        if (!driver)
            Lum::raiseError(-11);
        const ChequeType type = properties(PropertyId::CheckType).toInt(0);
        const int modeWord = properties(PropertyId::ModeWord).toInt(0) & ~ModeWordReceiptDone;
        properties(PropertyId::ModeWord) = modeWord;
        // A register driver that keeps no fiscal tags has none to drop; the base driver's reset could only refuse.
        const AbstractSornDriver& current = *driver;
        if (typeid(current) != typeid(Verk::VerkDrv)) {
            try {
                driver->resetFiscalProperties(properties);
            } catch (const Lum::Exception& e) {
                if (e.code() != ErrorNotSupported)
                    throw;
            }
        }
        driver->openCheque(modeWord & ModeWordReceiptBits, type, properties);
        properties(PropertyId::Summ) = 0.0;
        return 0;
    });
}

int Sorn::CloseCheck()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->closeCheque(properties(PropertyId::ModeWord).toInt(0) & ModeWordTest,
                            properties(PropertyId::TypeClose).toInt(0), properties);
        return 0;
    });
}

int Sorn::CancelCheck()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->cancelCheque(properties);
        return 0;
    });
}

int Sorn::FlushBuffer()
{
    return operation(__func__, [&] {
        requireEnabled();
        return 0;
    });
}

int Sorn::Feed()
{
    return operation(__func__, [&] {
        requireEnabled();
        return 0;
    });
}

// The tax amount of Summ as a count at the point position. A tax is never negative; sent as 0 it would be registered
// as no tax at all.
static long long taxCount(Properties& properties)
{
    const long long sum = moneyCount(properties(PropertyId::Summ).toDouble(0.0),
                                     properties(PropertyId::SummPointPosition).toInt(0), ParamSumm);
    if (sum < 0)
        Lum::raiseError(ErrorBadValue, ParamSumm);
    return sum;
}

int Sorn::SummTax()
{
    return operation(__func__, [&] {
        requireEnabled();
        const long long sum = taxCount(properties);
        const int taxNumber = properties(PropertyId::TaxNumber).toInt(0);
        const auto destination = static_cast<DestinationType>(properties(PropertyId::Destination).toInt(0));
        driver->summTax(sum, destination, taxNumber, properties);
        return 0;
    });
}

int Sorn::StornoTax()
{
    return operation(__func__, [&] {
        requireEnabled();
        const long long sum = taxCount(properties);
        driver->stornoTax(sum, properties(PropertyId::TaxNumber).toInt(0), properties);
        return 0;
    });
}

int Sorn::Discount()
{
    return operation(__func__, [&] {
        requireEnabled();
        const double summ = properties(PropertyId::Summ).toDouble(0.0);
        // A negative discount is a charge.
        discount(summ, summ < 0 ? 1 : 0);
        return 0;
    });
}

int Sorn::Charge()
{
    return operation(__func__, [&] {
        requireEnabled();
        discount(properties(PropertyId::Summ).toDouble(0.0), 1);
        return 0;
    });
}

void Sorn::discount(double summ, int charge)
{
    const int type = properties(PropertyId::DiscountType).toInt(0);
    // Anything else would pass for success with nothing given.
    if (type != DiscountSum && type != DiscountPercent)
        Lum::raiseError(ErrorBadValue, ParamDiscountType);
    const int pointPosition =
        type == DiscountSum ? properties(PropertyId::SummPointPosition).toInt(0) : PercentPointPosition;
    const long long amount = moneyCount(std::fabs(summ), pointPosition, ParamSumm);
    driver->discount(properties(PropertyId::ModeWord).toInt(0) & ModeWordTest, static_cast<DiscountType>(type), charge,
                     amount, properties);
}

int Sorn::ResetChargeDiscount()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->resetLastDiscount(properties);
        return 0;
    });
}

int Sorn::PrintLastCheckCopy()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->printLastChequeCopy(properties);
        return 0;
    });
}

int Sorn::AddTextAttribute()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->addTextAttribute(properties);
        return 0;
    });
}

int Sorn::AddFormattedTextAttribute()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->addFormattedTextAttribute(properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
