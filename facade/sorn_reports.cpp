#include <memory>

#include "driver/abstract_sorn_driver.h"
#include "driver/reports/abstract_report.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {

namespace {

const int ErrorBadValue = -6;
const int ErrorNotEnabled = -11;
const int ErrorNoMoreItems = -17;
const int ParamUnitType = -94;

const ReportType ReportWholeMemoryDump = 19;
const ReportType ReportUnitDump = 20;
// UnitType's mark for the register's own program rather than one of its units.
const int RegisterProgram = -1;

} // namespace

int Sorn::Report()
{
    return operation(__func__, [&] {
        // No enabled check: on a disabled device the register's first command fails in the link. Without a register
        // driver nothing could be done, which must not read as success.
        if (!driver)
            Lum::raiseError(ErrorNotEnabled);
        driver->report(properties(PropertyId::ReportType).toInt(0), properties);
        return 0;
    });
}

int Sorn::BeginReport()
{
    return operation(__func__, [&] {
        requireEnabled();
        const ReportType type = properties(PropertyId::ReportType).toInt(0);
        if (type == ReportWholeMemoryDump)
            properties(PropertyId::UnitType) = RegisterProgram;
        else if (type == ReportUnitDump && properties(PropertyId::UnitType).toInt(0) == RegisterProgram)
            Lum::raiseError(ErrorBadValue, ParamUnitType);
        // A read that fails hands nothing over, so the report kept so far stays with its cursor.
        std::unique_ptr<Reports::AbstractReport> fresh(driver->beginReport(type, properties, false));
        keptReport = std::move(fresh);
        return 0;
    });
}

int Sorn::GetRecord()
{
    return operation(__func__, [&] {
        requireEnabled();
        Reports::AbstractReportItem* item = keptReport ? keptReport->next() : nullptr;
        if (!item)
            Lum::raiseError(ErrorNoMoreItems);
        item->toProperties(properties);
        return 0;
    });
}

int Sorn::EndReport()
{
    return operation(__func__, [&] {
        requireEnabled();
        if (keptReport) {
            keptReport->end();
            keptReport.reset();
        }
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
