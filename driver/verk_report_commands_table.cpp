/*
 * Ties each report type to the bytes that start the report, the property-bag field sent after them
 * and the wait for its end. The data is one constant table, and the lookup hands out a pointer
 * into it, so a found row stays valid for the whole run and nobody frees it. A caller reads the
 * row from left to right: send the prefix and the field, wait if the row says so, then do the
 * follow-up step.
 */
#include "driver/verk_report_commands.h"

#include <iterator>

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// Values stand in the order of ReportCommand's fields. prefixSize decides how many prefix bytes
// count, because the unused ones are zero too: type 22 sends the single byte 0xA8, while in type 3
// the 0x00 after 0x65 is part of the command. Type 3 thus makes 8 bytes, two of prefix and six of
// dates. waitType mostly repeats the type but need not: type 45 waits with 2 and type 43 with -1.
const ReportCommand reportCommands[] = {
    {2, {0x67, 0x01}, 2, FieldNone, -1, true, 2, 30000, 2, AfterNone},
    {3, {0x65, 0x00}, 2, FieldDates, -1, true, 3, 5000, 5, AfterNone},
    {4, {0x66, 0x00}, 2, FieldSessions, -1, true, 4, 5000, 5, AfterNone},
    {5, {0x65, 0x01}, 2, FieldDates, -1, true, 5, 5000, 5, AfterNone},
    {6, {0x66, 0x01}, 2, FieldSessions, -1, true, 6, 5000, 5, AfterNone},
    {7, {0x67, 0x02}, 2, FieldNone, -1, true, 7, 5000, 2, AfterNone},
    {8, {0x67, 0x03}, 2, FieldNone, -1, true, 8, 5000, 2, AfterNone},
    {10, {0x67, 0x05}, 2, FieldNone, -1, true, 10, 5000, 2, AfterNone},
    {11, {0x67, 0x07}, 2, FieldNone, -1, true, 11, 5000, 2, AfterNone},
    {22, {0xA8}, 1, FieldNone, -1, true, 22, 5000, 6, AfterNone},
    {23, {0xA9}, 1, FieldSession2, -1, true, 23, 120000, 6, AfterNone},
    {24, {0xAA}, 1, FieldSession2, -1, true, 24, 120000, 6, AfterNone},
    {25, {0xAB}, 1, FieldKpkNumber, -1, true, 25, 120000, 6, AfterNone},
    {26, {0xAC, 0x00}, 2, FieldDates, -1, true, 26, 120000, 6, AfterNone},
    {27, {0xAC, 0x01}, 2, FieldDates, -1, true, 27, 120000, 6, AfterNone},
    {28, {0xAC, 0x02}, 2, FieldDates, -1, true, 28, 120000, 6, AfterNone},
    {29, {0xAC, 0x03}, 2, FieldDates, -1, true, 29, 120000, 6, AfterNone},
    {30, {0xAD, 0x00}, 2, FieldSessions, -1, true, 30, 120000, 6, AfterNone},
    {31, {0xAD, 0x01}, 2, FieldSessions, -1, true, 31, 120000, 6, AfterNone},
    {32, {0xAD, 0x02}, 2, FieldSessions, -1, true, 32, 120000, 6, AfterNone},
    {33, {0xAD, 0x03}, 2, FieldSessions, -1, true, 33, 120000, 6, AfterNone},
    {34, {0xB6}, 1, FieldDocNumber, -1, true, 34, 30000, 3, AfterNone},
    {35, {0xB7, 0x01}, 2, FieldClearFlag, -1, true, 35, 120000, 3, AfterNone},
    {36, {0xB7, 0x02}, 2, FieldClearFlag, -1, true, 36, 120000, 3, AfterNone},
    {38, {0x67, 0x08}, 2, FieldNone, -1, false, 0, 0, 0, AfterLineWidth},
    {39, {0xC0, 0x00}, 2, FieldSession3, -1, false, 0, 0, 0, AfterNone},
    {43, {0x82, 0x01, 0x01, 0x00}, 4, FieldNone, -1, true, -1, 15000, 0, AfterNone},
    {44, {0x82, 0x01, 0x03, 0x00}, 4, FieldNone, 30000, false, 0, 0, 0, AfterNone},
    {45, {0x82, 0x01, 0x06, 0x00}, 4, FieldNone, 120000, true, 2, 120000, 0, AfterNone},
    {47, {0x67, 0x10}, 2, FieldNone, -1, true, 47, 20000, 2, AfterNone},
    {48, {0x67, 0x11}, 2, FieldNone, -1, true, 48, 20000, 2, AfterNone},
    {49, {0x67, 0x12}, 2, FieldNone, -1, true, 49, 20000, 2, AfterNone},
};

} // namespace

const ReportCommand* findReportCommand(int type)
{
    // No type occurs twice in the table, so the first match is the only one and the order of rows
    // is free.
    for (const ReportCommand& row : reportCommands) {
        if (row.type == type)
            return &row;
    }
    // Gaps in the numbering end here, for example 9, 37 and 46.
    return nullptr;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
