/*
 * Runs the register's reports and reads data from its archive. For most report types a table row
 * gives the command prefix, the properties to append, the timeout and the wait; clearing the tape,
 * the Z report and the accounting state have branches of their own in report(). eklzStatus and
 * fiscalRange spread a single answer over the properties, while eklzKpk steps through records
 * until it meets the one it wants. beginReport instead creates a report object, starts it and
 * hands it to the caller.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "driver/reports/verk20_reports.h"
#include "driver/verk_answer.h"
#include "driver/verk_bcd_field.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "driver/verk_report_commands.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const int ParamDay = -15;
const int ParamMonth = -16;
const int ParamYear = -17;
const int ParamReportType = -20;
const int ParamEndDay = -26;
const int ParamEndMonth = -27;
const int ParamEndYear = -28;
const int ParamSession = -30;
const int ParamEndSession = -31;
const int ParamKpkNumber = -97;
// DocNumber has no bad-parameter code of its own.
const int ParamNone = 0;

const int ReportClearTape = 0;
const int ReportZ = 1;
const int ReportElectronicFromSd = 39;
const int ReportAccountingState = 42;

// One command with three actions, which eklzKpk sends in this order: select a document, read its
// next record, end the reading.
const unsigned char ArchiveCommand = 0xAF;
const unsigned char ArchiveSelectByKpk = 0x21;
const unsigned char ArchiveNextRecord = 0x05;
const unsigned char ArchiveEndReading = 0x06;
// Compared with byte 3 of a record, which holds its kind.
const int ArchiveKpkRecord = 11;
// More records than an archive document holds: the register is not going to bring the KPK record.
const int ArchiveMaxRecords = 1000;

// The models that clear the control tape with 0xB7 0x01 0x01; the others know 0x54.
const Model modelsClearingWithB7[] = {47, 51, 52, 53, 54, 57, 61, 62, 63, 67, 69, 71, 72,
                                      73, 74, 75, 76, 77, 78, 80, 81, 82, 84, 86, 89, 90};
// Elsewhere report type 39 is refused even though the command table may have a row for it.
const Model modelsWithSdReport[] = {52, 53};

CmdBuf bytes(std::initializer_list<unsigned char> list)
{
    CmdBuf command;
    for (unsigned char b : list)
        command.push_back(b);
    return command;
}

// The arguments day, month and year are property ids, not values, and params holds the matching
// error codes in the same order.
void appendDate(CmdBuf& command, Properties& p, unsigned long day, unsigned long month, unsigned long year,
                const int params[3])
{
    appendBcd(command, p(day).toInt(0), 1, params[0]);
    appendBcd(command, p(month).toInt(0), 1, params[1]);
    // 2017 and 17 both go as 0x17.
    const long long y = p(year).toInt(0);
    // A negative year is handed over unreduced, because -100 % 100 would become a plain 0.
    appendBcd(command, y < 0 ? y : y % 100, 1, params[2]);
}

// Appends the properties a report row asks for. An unset property goes as 0, and the order of the
// calls is the order on the wire.
void appendField(CmdBuf& command, ReportField field, Properties& p)
{
    static const int startParams[3] = {ParamDay, ParamMonth, ParamYear};
    static const int endParams[3] = {ParamEndDay, ParamEndMonth, ParamEndYear};
    switch (field) {
    case FieldNone:
        break;
    case FieldDates:
        appendDate(command, p, P::DateDay, P::DateMonth, P::DateYear, startParams);
        appendDate(command, p, P::DateEndDay, P::DateEndMonth, P::DateEndYear, endParams);
        break;
    // First and last session, two bytes each, so neither can exceed 9999.
    case FieldSessions:
        appendBcd(command, p(P::Session).toInt(0), 2, ParamSession);
        appendBcd(command, p(P::SessionEnd).toInt(0), 2, ParamEndSession);
        break;
    case FieldSession2:
        appendBcd(command, p(P::Session).toInt(0), 2, ParamSession);
        break;
    // The same property as in FieldSession2 but one byte wider, for numbers up to 999999.
    case FieldSession3:
        appendBcd(command, p(P::Session).toInt(0), 3, ParamSession);
        break;
    case FieldKpkNumber:
        appendBcd(command, p(P::EKLZKPKNumber).toInt(0), 4, ParamKpkNumber);
        break;
    case FieldDocNumber:
        appendBcd(command, p(P::DocNumber).toInt(0), 3, ParamNone);
        break;
    case FieldClearFlag:
        // A plain byte, not BCD.
        command.push_back(p(P::ClearFlag).toBool(false) ? 1 : 0);
        break;
    }
}

template <typename List> bool contains(const List& list, Model model)
{
    return std::find(std::begin(list), std::end(list), model) != std::end(list);
}

} // namespace

// Dispatches by type. The three types with their own branches return before the table is
// consulted, and a type without a row raises ErrorNotSupported.
int VerkDrv::report(ReportType type, Properties& p)
{
    if (type == ReportClearTape) {
        if (contains(modelsClearingWithB7, m_model)) {
            query(bytes({0xB7, 0x01, 0x01}), FlagsDefault, DefaultTimeout);
            waitEOR(ReportClearTape, 120000, 3);
        } else {
            query(bytes({0x54}), FlagsDefault, DefaultTimeout);
            waitEOR(ReportClearTape, 5000, 3);
        }
        return 0;
    }
    if (type == ReportZ) {
        // Stands outside the try: if it throws, the caller gets the error and nothing is written
        // to the journal.
        doPrintZReport();
        // The journal entry is a copy kept on the side; the printed report stands whatever becomes of it.
        try {
            writeLastFiscalDocumentToJournal(p);
        } catch (...) {
        }
        return 0;
    }
    if (type == ReportAccountingState) {
        doPrintReportAccountingState();
        return 0;
    }

    const ReportCommand* row = findReportCommand(type);
    if (row == nullptr || (type == ReportElectronicFromSd && !contains(modelsWithSdReport, m_model)))
        Lum::raiseError(ErrorNotSupported);

    // The prefix comes first and the property bytes follow it, so a row with FieldNone sends its
    // prefix alone.
    CmdBuf command(row->prefix, row->prefixSize);
    appendField(command, row->field, p);
    query(command, FlagsDefault, row->timeout);
    if (row->wait)
        waitEOR(row->waitType, row->waitMs, row->waitMode);
    // Read after the wait, so the width properties and the driver's own copy follow what the
    // register reports once the command is done.
    if (row->after == AfterLineWidth)
        updateChequeLineWidth(p);
    return 0;
}

int VerkDrv::eklzStatus(long long& sum, Properties& p)
{
    const VerkAnswer answer(query(bytes({0xAE}), FlagsDefault, DefaultTimeout));
    // The last field, the session, takes bytes 23 and 24.
    answer.require(25);
    // The count in the register's smallest units: the host scales it by SummPointPosition once.
    sum = answer.bcd(2, 5);
    // This answer holds the year first, in byte 7, then month and day; fiscalRange gets its dates
    // day first.
    processEcrDateToProps(answer.bcd(9, 1), answer.bcd(8, 1), answer.bcd(7, 1), p);
    processEcrTimeToProps(answer.bcd(10, 1), answer.bcd(11, 1), 0, p);
    p(P::EKLZKPKNumber) = answer.bcd(13, 4);
    // Kept as hex text, ten characters for five bytes, so leading zeros survive.
    p(P::SerialNumber) = answer.hex(17, 5);
    p(P::EKLZFlags) = answer.byte(22);
    p(P::Session) = answer.bcd(23, 2);
    return 0;
}

int VerkDrv::eklzActivate(Properties&)
{
    return doEKLZActivate();
}

int VerkDrv::eklzCloseArchive(Properties&)
{
    return doEKLZCloseArchive();
}

// Fills the same properties that appendField reads for FieldDates and FieldSessions, so a range
// report run next on them covers exactly this range.
int VerkDrv::fiscalRange(Properties& p)
{
    const VerkAnswer answer(query(bytes({0x63}), FlagsDefault, DefaultTimeout));
    // Two dates of three bytes from offset 2, then two sessions of two bytes: 2 + 6 + 4 = 12.
    answer.require(12);
    processEcrDateToProps(answer.bcd(2, 1), answer.bcd(3, 1), answer.bcd(4, 1), p);
    processEcrDateEndToProps(answer.bcd(5, 1), answer.bcd(6, 1), answer.bcd(7, 1), p);
    p(P::Session) = answer.bcd(8, 2);
    p(P::SessionEnd) = answer.bcd(10, 2);
    return 0;
}

// Finds the KPK of the document with the number in EKLZKPKNumber. Both the short record and the
// record limit send the end command before raising the error, so the register is not left in the
// middle of a reading.
int VerkDrv::eklzKpk(Properties& p)
{
    CmdBuf select = bytes({ArchiveCommand, ArchiveSelectByKpk});
    appendBcd(select, p(P::EKLZKPKNumber).toInt(0), 4, ParamKpkNumber);
    query(select, FlagsDefault, DefaultTimeout);

    for (int read = 0;; ++read) {
        // Tested before the next request, so at most 1000 records are read.
        if (read == ArchiveMaxRecords) {
            query(bytes({ArchiveCommand, ArchiveEndReading}), FlagsDefault, DefaultTimeout);
            Lum::raiseError(ErrorBadAnswer);
        }
        const VerkAnswer record(query(bytes({ArchiveCommand, ArchiveNextRecord}), FlagsDefault, DefaultTimeout));
        // A record under four bytes has no kind byte. It is skipped but still counts towards the
        // limit.
        if (record.size() < 4 || record.byte(3) != ArchiveKpkRecord)
            continue;
        // The KPK takes bytes 8 to 10; with a shorter record the property keeps its old value.
        const bool whole = record.size() >= 11;
        if (whole)
            p(P::EKLZKPK) = record.bcd(8, 3);
        // The KPK record ends the reading whether or not it is whole.
        query(bytes({ArchiveCommand, ArchiveEndReading}), FlagsDefault, DefaultTimeout);
        if (!whole)
            Lum::raiseError(ErrorBadAnswer);
        return 0;
    }
}

// The caller owns the returned object. With checkOnly a known type returns null and an unknown one
// raises the error, so null here is no sign of failure.
Lum::Sorn::Reports::AbstractReport* VerkDrv::beginReport(ReportType type, Properties& p, bool checkOnly)
{
    std::unique_ptr<Lum::Sorn::Reports::AbstractReport> report;
    switch (type) {
    case 19:
    case 20:
        if (!checkOnly)
            report.reset(new Reports::RomReport(this));
        break;
    case 41:
        if (!checkOnly)
            report.reset(new Reports::JournalDataReport(this));
        break;
    case 46:
        if (!checkOnly)
            report.reset(new Reports::LastDocumentReport(this));
        break;
    default:
        Lum::raiseError(ErrorBadValue, ParamReportType);
    }
    // The unique_ptr still holds the report here, so it is freed if begin throws; ownership passes
    // on after that.
    if (report)
        report->begin(p);
    return report.release();
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
