#pragma once

#include <memory>
#include <vector>

#include "driver/reports/abstract_report.h"
#include "driver/reports/report_items.h"
#include "foundation/value.h"

namespace Lum {
namespace Sorn {
namespace Verk {

class VerkDrv;

namespace Reports {

// The driver's interface names the readers' base as Reports::AbstractReport from inside this namespace too.
using Lum::Sorn::Reports::AbstractReport;

// A report read through a register driver it does not own. Once begun it no longer uses the driver.
class Verk20Report : public AbstractReport {
public:
    explicit Verk20Report(VerkDrv* driver) : m_driver(driver) {}

protected:
    VerkDrv* driver() const { return m_driver; }

private:
    VerkDrv* m_driver;
};

// The dump of the register's program (UnitType -1) or of one unit's program, one item per block.
class RomReport : public Verk20Report {
public:
    explicit RomReport(VerkDrv* driver) : Verk20Report(driver) {}
    void begin(Properties& p) override;
};

// The lines of the electronic journal data the register keeps.
class JournalDataReport : public Verk20Report {
public:
    explicit JournalDataReport(VerkDrv* driver) : Verk20Report(driver) {}
    void begin(Properties& p) override;
    // One record: the answer from [2]. -17 when the register has no more.
    void readData(bool first, std::vector<unsigned char>& record);
};

// The image of the last document the register printed, one formatted line per record.
class LastDocumentReport : public Verk20Report {
public:
    explicit LastDocumentReport(VerkDrv* driver) : Verk20Report(driver) {}
    void begin(Properties& p) override;
    void readData(bool first, std::vector<unsigned char>& record);

    static int byteToFont(unsigned char b);
    static int byteToFontHeight(unsigned char b);

private:
    static std::unique_ptr<Lum::Sorn::Reports::FormattedTextReportItem> lineOf(const std::vector<unsigned char>& r);
};

// The kind of a sale record by its byte 12: 1-4 or 11-14 (bit 3 set), 50, 51, or -1 (also for a record too short
// to hold the byte).
int sellTransactionType(const std::vector<unsigned char>& record);

} // namespace Reports
} // namespace Verk
} // namespace Sorn
} // namespace Lum
