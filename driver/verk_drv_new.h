#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/journal/ijournal.h"
#include "driver/verk_drv.h"
#include "facade/fiscal_property.h"
#include "link/tunnel/ofd.h"

namespace Lum {
namespace Sorn {
namespace Verk {

class IVerkOfdProxy;

// The driver of the registers that keep a fiscal storage and send their documents to the fiscal data operator: it
// owns the relay to the operator, registers positions with the register's 54-FZ command sets and writes the host's
// fiscal tags around them.
class VerkDrvNew : public VerkDrv {
public:
    // Position command sets: not probed yet, the older 0xE6/0xE7, the newer 0xEA/0xEB.
    enum CommandSet : int {
        CommandSetUnknown = 0,
        CommandSetOld = 1,
        CommandSetNew = 2,
    };

    VerkDrvNew(Model model, int flags, const Tables* tables, VerkProtocol* protocol);
    // Stops the relay and takes the proxy from the protocol before the proxy goes.
    ~VerkDrvNew() override;

    int enable(int state) override;
    int setSettings(const Settings& settings) override;
    int setSerialNumber(const std::wstring& number, Properties& p) override;
    int getRegister(Properties& p, int number, int parameter1, int parameter2) override;
    int registration(RegistrationType type, long long price, long long quantity, Properties& p) override;
    int registrationTest(RegistrationType type, long long price, long long quantity, Properties& p) override;
    int cancelCheque(Properties& p) override;
    int report(ReportType type, Properties& p) override;
    int openCheque(int flags, ChequeType type, Properties& p) override;
    int summTax(long long sum, DestinationType destination, int taxNumber, Properties& p) override;
    int writeFiscalProperty(Properties& p) override;
    int readFiscalProperty(Properties& p) override;
    int runFNCommand(const std::wstring& command, std::wstring& answer, Properties& p) override;
    int addFiscalProperty(Properties& p) override;
    int resetFiscalProperties(Properties& p) override;
    int addTextAttribute(Properties& p) override;
    int addFormattedTextAttribute(Properties& p) override;
    int systemOperation(Properties& p) override;
    int discount(int flags, int charge, long long value, DestinationType destination, DiscountType type,
                 Properties& p) override;
    int discountByType(int flags, long long value, int number, DestinationType destination, Properties& p) override;
    using VerkDrv::discount;

    // Reads the FFD version and firmware date from register 54 unless known already (force: always).
    void updateDeviceFfd(bool force);
    // Position names of up to 128 bytes; the cached FFD and firmware date decide, nothing is sent.
    bool canPrintLongName() const;
    // A position with 0xE6 (0xE7 for storno).
    void executeOldRegCommand(int type, int flags, const std::wstring& name, long long price, long long quantity,
                              long long positionSum, int taxNumber, int department);
    // A position with 0xEA and 0xEB; the queued tags but 1008 go between them unless flags carry the test bit.
    void executeNewRegCommand(int type, int flags, const std::wstring& name, long long price, long long quantity,
                              long long positionSum, int taxNumber, long long taxSum, int department, int positionType,
                              int paymentType, bool nonPositive, long long summ);

    // The register's tax index of a host tax number 0 to 6; -6 (TaxNumber) otherwise.
    int convertTaxNumber(int taxNumber) const;
    // One tag at once with 0xE8, in blocks of 100 bytes.
    void doWriteFiscalProperty(const FiscalProperty& property);
    // One tag with 0xE9, decoded by type into text.
    std::wstring doReadFiscalProperty(int tag, FiscalPropertyType type);
    static bool find_1008(const std::pair<const int, FiscalProperty>& entry);
    // Every line of the documents in order, as the journal keeps its look, on the receipt tape.
    void printDocumentsFromJournal(std::vector<std::vector<Journal::IJournal::DocumentLine>> const& documents);

    int commandSet() const { return m_commandSet; }
    int deviceFfdVersion() const { return m_deviceFfdVersion; }
    int firmwareDate() const { return m_firmwareDate; }
    bool taxNumeration() const { return m_taxNumeration; }

private:
    // The position's arguments as the properties give them.
    struct PositionArguments;
    PositionArguments readPositionArguments(Properties& p) const;
    // Flag bits of both command sets; bit 0 is the caller's.
    int positionFlags(int testBit, Properties& p) const;
    // 0xA4 0x20, the storage's exchange status: asked before receipts and reports, the answer is not used.
    void askExchangeStatus();
    // Report types 50 (documents DocNumber to DocNumberEnd) and 51 (shifts Session to SessionEnd) printed from the
    // electronic journal.
    static constexpr ReportType ReportJournalByNumbers = 50;
    static constexpr ReportType ReportJournalBySessions = 51;
    int reportFromJournal(ReportType type, Properties& p);
    // Stops the relay and takes the proxy from the relay and the protocol before deleting it.
    void releaseOfdProxy();
    int convertTaxNumberAfterFfd(int taxNumber);
    // Summ from a tax register's BCD amount of width bytes (0: the whole answer).
    void readTaxRegister(Properties& p, int number, int parameter1, int parameter2, int width);
    void readFfdRegister(Properties& p, int parameter1, int parameter2);
    void readRegister27(Properties& p, int parameter1, int parameter2);

    // Tags waiting for the next position, ascending by number.
    std::map<int, FiscalProperty> m_fiscalProperties;
    Ofd m_ofd;
    std::unique_ptr<IVerkOfdProxy> m_ofdProxy;
    int m_commandSet = CommandSetUnknown;
    int m_deviceFfdVersion = 0;
    // yyyymmdd.
    int m_firmwareDate = 20000101;
    // The register numbers its tax rates in the alternative order.
    bool m_taxNumeration = false;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
