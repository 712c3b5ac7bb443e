#pragma once

#include <cstddef>

namespace Lum {
namespace Sorn {
namespace Verk {

// What a report command carries after its fixed bytes, each field read from the property bag.
enum ReportField : int {
    FieldNone,
    // Start date (Date) and end date (DateEnd): day, month, year, one BCD byte each.
    FieldDates,
    // Session and SessionEnd, BCD 2 each.
    FieldSessions,
    FieldSession2,
    FieldSession3,
    // EKLZKPKNumber, BCD 4.
    FieldKpkNumber,
    // DocNumber, BCD 3.
    FieldDocNumber,
    // ClearFlag as a boolean: one byte 0 or 1.
    FieldClearFlag,
};

enum ReportAfter : int {
    AfterNone,
    // The register's line widths are read again.
    AfterLineWidth,
};

// One printed report: its command, the query time-out (-1: the link's default) and the wait for its end.
struct ReportCommand {
    int type;
    unsigned char prefix[4];
    int prefixSize;
    ReportField field;
    int timeout;
    bool wait;
    int waitType;
    int waitMs;
    int waitMode;
    ReportAfter after;
};

// The reports that are one command and a wait; null for a type without such a row.
const ReportCommand* findReportCommand(int type);

} // namespace Verk
} // namespace Sorn
} // namespace Lum
