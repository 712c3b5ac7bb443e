#include "driver/abstract_sorn_driver.h"
#include "facade/money_count.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

const int ErrorNotEnabled = -11;
const int ParamPrice = -5;
const int ParamQuantity = -7;

// Its register takes positions without a receipt opened for them.
const int ModelWithoutAutomaticOpening = 77;
const int CapabilityAutomaticOpening = 0x01;
const int ModeWordReceiptBits = 0x05;
const int ModeWordReceiptDone = 0x04;

struct Counts {
    long long price;
    long long quantity;
};

// Price and quantity as counts of their smallest units, refused before anything is sent when they do not fit.
Counts countsOf(Properties& p)
{
    const long long price =
        moneyCount(p(PropertyId::Price).toDouble(0.0), p(PropertyId::SummPointPosition).toInt(0), ParamPrice);
    const long long quantity =
        moneyCount(p(PropertyId::Quantity).toDouble(0.0), p(PropertyId::QuantityPointPosition).toInt(0), ParamQuantity);
    return {price < 0 ? 0 : price, quantity < 0 ? 0 : quantity};
}

} // namespace

void Sorn::updateChequeState()
{
    if (!driver)
        return;
    requireEnabled();
    driver->updateChequeState(properties);
}

int Sorn::registration(RegistrationType type)
{
    // Without a register driver the position would be lost unseen: that is no success.
    if (!driver)
        Lum::raiseError(ErrorNotEnabled);
    const Counts counts = countsOf(properties);
    if (type != RegistrationStorno && !driver->isModel(ModelWithoutAutomaticOpening)) {
        updateChequeState();
        const ChequeType chequeType =
            type >= RegistrationSale && type <= RegistrationPurchaseReturnCorrection ? type : 0;
        if (properties(PropertyId::CheckState).toInt(0) == 0 && driver->isFlag(CapabilityAutomaticOpening)) {
            // The register must take the position before a receipt is opened for it.
            driver->registrationTest(type, counts.price, counts.quantity, properties);
            const int modeWord = properties(PropertyId::ModeWord).toInt(0) & ~ModeWordReceiptDone;
            properties(PropertyId::ModeWord) = modeWord;
            driver->openCheque(modeWord & ModeWordReceiptBits, chequeType, properties);
            updateChequeState();
        }
    }
    const Counts now = countsOf(properties);
    driver->registration(type, now.price, now.quantity, properties);
    return 0;
}

#define SORN_POSITION(member, type)                                                                                    \
    int Sorn::member()                                                                                                 \
    {                                                                                                                  \
        return operation(__func__, [&] { return registration(type); });                                                \
    }

SORN_POSITION(Storno, RegistrationStorno)
SORN_POSITION(Registration, RegistrationSale)
SORN_POSITION(Return, RegistrationSaleReturn)
SORN_POSITION(Annulate, RegistrationSaleAnnulment)
SORN_POSITION(Buy, RegistrationPurchase)
SORN_POSITION(BuyReturn, RegistrationPurchaseReturn)
SORN_POSITION(BuyAnnulate, RegistrationPurchaseAnnulment)
SORN_POSITION(Correction, RegistrationSaleCorrection)
SORN_POSITION(ReturnCorrection, RegistrationSaleReturnCorrection)
SORN_POSITION(BuyCorrection, RegistrationPurchaseCorrection)
SORN_POSITION(BuyReturnCorrection, RegistrationPurchaseReturnCorrection)

#undef SORN_POSITION

} // namespace Sorn
} // namespace Lum
