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

// What the counts are made from, as the bag holds it at one moment.
struct CountSource {
    double price;
    int pricePoint;
    double quantity;
    int quantityPoint;

    bool operator==(const CountSource& other) const
    {
        // Compared as numbers: equal values give equal counts, and a NaN never counts as unchanged.
        return price == other.price && pricePoint == other.pricePoint && quantity == other.quantity &&
               quantityPoint == other.quantityPoint;
    }
};

CountSource countSourceOf(Properties& p)
{
    return {p(PropertyId::Price).toDouble(0.0), p(PropertyId::SummPointPosition).toInt(0),
            p(PropertyId::Quantity).toDouble(0.0), p(PropertyId::QuantityPointPosition).toInt(0)};
}

// Price and quantity as counts of their smallest units, refused before anything is sent when they do not fit.
Counts countsOf(const CountSource& source)
{
    const long long price = moneyCount(source.price, source.pricePoint, ParamPrice);
    const long long quantity = moneyCount(source.quantity, source.quantityPoint, ParamQuantity);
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
    const CountSource source = countSourceOf(properties);
    const Counts counts = countsOf(source);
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
    // The counts stand for the bag as it is now: the driver may have changed a point position meanwhile.
    const CountSource now = countSourceOf(properties);
    const Counts sent = now == source ? counts : countsOf(now);
    driver->registration(type, sent.price, sent.quantity, properties);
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
