// The per-model location lists of the caption and value purposes.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "driver/sorn_tables.h"

using Lum::Sorn::Choice;
using Lum::Sorn::Location;
using Lum::Sorn::Verk::captionLocations;
using Lum::Sorn::Verk::valueLocations;

namespace {

// Every model here must have both lists, even if they hold no rows; the loops below rely on that.
const int models[] = {30, 31, 32, 35, 47, 51, 52, 53, 54, 73, 71, 67, 78, 81, 63, 57,
                      61, 77, 80, 64, 62, 75, 69, 72, 82, 84, 86, 89, 90, 74, 79, 76};

// A negative purpose ends a list, and a null list counts as empty. The first match wins, so a
// repeated purpose would never be reached.
const Location* find(const Location* list, int purpose)
{
    for (; list && list->purpose >= 0; ++list) {
        if (list->purpose == purpose)
            return list;
    }
    return nullptr;
}

// Joins value and caption, so value 1 with caption "1200 бод" becomes "1 1200 бод" and one
// comparison covers numbers, texts and order. Null choices give an empty result.
std::vector<std::wstring> captionsOf(const Choice* choices)
{
    std::vector<std::wstring> texts;
    for (; choices && choices->value >= 0; ++choices)
        texts.push_back(std::to_wstring(choices->value) + L" " + choices->caption);
    return texts;
}

// A set hides repeated purposes; a test of its own looks for those.
std::set<int> purposesOf(const Location* list)
{
    std::set<int> purposes;
    for (; list && list->purpose >= 0; ++list)
        purposes.insert(list->purpose);
    return purposes;
}

// A row at a wrong place would read and write another setting of the register, so a model knows only these.
TEST(LocationTables, ModelsListOnlyTheRowsWhosePlaceIsKnown)
{
    for (int model : models) {
        // Both sets stay empty for a model not named below, so a row added for such a model fails
        // until it is listed here.
        std::set<int> captions, values;
        // Purposes 0 to 5 are the six header lines, and 6 to 33 are the 28 passwords.
        if (model == 30) {
            // The header lines and the cashiers' passwords.
            for (int purpose = 0; purpose <= 33; ++purpose)
                captions.insert(purpose);
        }
        if (model == 57) {
            captions = {6, 89, 119, 249, 250, 253, 256};
            values = {0, 2, 34, 202, 299};
        }
        if (model == 76)
            captions = {298};
        // purposesOf treats null as empty, so only this check tells a missing list from one
        // without rows.
        ASSERT_NE(captionLocations(model), nullptr) << model;
        ASSERT_NE(valueLocations(model), nullptr) << model;
        EXPECT_EQ(purposesOf(captionLocations(model)), captions) << model;
        EXPECT_EQ(purposesOf(valueLocations(model)), values) << model;
    }
}

TEST(LocationTables, ModelOutsideTheModelTableHasNoLists)
{
    // For these numbers the answer is null, not an empty list, so callers can tell an unknown
    // model from one without known places.
    for (int model : {0, 14, 65, 1000}) {
        EXPECT_EQ(captionLocations(model), nullptr) << model;
        EXPECT_EQ(valueLocations(model), nullptr) << model;
    }
}

// A purpose standing twice would hide its second row from the lookup.
TEST(LocationTables, EveryPurposeStandsOnceInAList)
{
    for (int model : models) {
        for (const Location* list : {captionLocations(model), valueLocations(model)}) {
            // Starts anew for each list: a caption and a value may share a purpose number, as 249
            // and 299 could, but one list may not repeat it.
            std::set<int> seen;
            for (const Location* row = list; row->purpose >= 0; ++row)
                EXPECT_TRUE(seen.insert(row->purpose).second) << "model " << model << " purpose " << row->purpose;
        }
    }
}

TEST(LocationTables, RowsUseTheFormatsInUse)
{
    // The sets overlap but are not the same: format 3 is allowed only for values and 26 only for
    // captions. A row with a new format must have it added here.
    const std::set<int> valueFormats = {1, 2, 3, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 24, 25};
    const std::set<int> captionFormats = {1, 2, 6, 7, 8, 11, 12, 13, 14, 16, 25, 26, 28, 29, 31, 32, 33, 36, 37};
    for (int model : models) {
        for (const Location* row = valueLocations(model); row->purpose >= 0; ++row)
            EXPECT_EQ(valueFormats.count(row->format), 1u) << "model " << model << " value " << row->purpose;
        // Caption rows may not carry choices; only values may offer a fixed set of answers.
        for (const Location* row = captionLocations(model); row->purpose >= 0; ++row) {
            EXPECT_EQ(captionFormats.count(row->format), 1u) << "model " << model << " caption " << row->purpose;
            EXPECT_EQ(row->choices, nullptr);
        }
    }
}

// The place expected for one purpose of one model. Here row is the row inside the register's
// table, not an index into the location list.
struct Row {
    int model;
    int purpose;
    int table;
    int row;
    int field;
    int format;
};

// Names the failing case in the trace of expectRow, and lets GoogleTest print the parameter of a
// failed case.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "model " << r.model << " purpose " << r.purpose;
}

void expectRow(const Location* list, const Row& r)
{
    // Adds the model and purpose to each failure below, which would otherwise look alike when this
    // is called in a loop.
    SCOPED_TRACE(::testing::Message() << r);
    const Location* found = find(list, r.purpose);
    // Ends only this helper, so a loop in the caller still checks its remaining rows.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->table, r.table);
    EXPECT_EQ(found->row, r.row);
    EXPECT_EQ(found->field, r.field);
    EXPECT_EQ(found->format, r.format);
}

class ValueRows : public ::testing::TestWithParam<Row> {};

TEST_P(ValueRows, ValueLiesWhereTheModelKeepsIt)
{
    expectRow(valueLocations(GetParam().model), GetParam());
}

// Fields are model, purpose, table, row, field and format: the fourth entry puts purpose 202 of
// model 57 in table 2, row 1, field 57, with format 1.
INSTANTIATE_TEST_SUITE_P(Model57, ValueRows,
                         ::testing::Values(Row{57, 0, 2, 1, 1, 19}, Row{57, 2, 2, 1, 3, 2}, Row{57, 34, 9, 1, 2, 2},
                                           Row{57, 202, 2, 1, 57, 1}, Row{57, 299, 2, 1, 105, 15}));

class CaptionRows : public ::testing::TestWithParam<Row> {};

TEST_P(CaptionRows, CaptionLiesWhereTheModelKeepsIt)
{
    expectRow(captionLocations(GetParam().model), GetParam());
}

// One instantiation covers several models, because each row carries the model whose list is
// searched.
INSTANTIATE_TEST_SUITE_P(Models, CaptionRows,
                         ::testing::Values(Row{30, 0, 6, 1, 1, 13}, Row{57, 6, 3, 1, 1, 1}, Row{57, 89, 3, 1, 2, 6},
                                           Row{57, 119, 2, 1, 53, 7}, Row{57, 249, 2, 1, 87, 26},
                                           Row{57, 250, 2, 1, 88, 25}, Row{57, 253, 17, 1, 1, 29},
                                           Row{57, 256, 19, 1, 1, 28}, Row{76, 298, 22, 1, 1, 37}));

// One register row per purpose: a row shared or skipped would make two purposes one setting, or leave one out.
TEST(LocationTables, Model30KeepsEachHeaderLineAndCashierPasswordInARowOfItsOwn)
{
    const Location* captions = captionLocations(30);
    for (int line = 1; line <= 6; ++line)
        expectRow(captions, Row{30, line - 1, 6, line, 1, 13});
    for (int cashier = 1; cashier <= 28; ++cashier)
        expectRow(captions, Row{30, cashier + 5, 3, cashier, 1, 1});
}

TEST(LocationTables, ValueChoicesOfModel57)
{
    const Location* values = valueLocations(57);
    // A value without a fixed set of answers has null choices, not an empty list.
    EXPECT_EQ(find(values, 0)->choices, nullptr);
    EXPECT_EQ(captionsOf(find(values, 2)->choices),
              (std::vector<std::wstring>{L"0 Тип оплаты запрещён", L"1 Контроль отключать нельзя",
                                         L"2 Контроль отключать можно"}));
    // The values start at 1 and do not follow the speeds: 19200 is value 9, after 115200 at value
    // 8.
    EXPECT_EQ(captionsOf(find(values, 34)->choices),
              (std::vector<std::wstring>{L"1 1200 бод", L"2 2400 бод", L"3 4800 бод", L"4 9600 бод", L"5 14400 бод",
                                         L"6 38400 бод", L"7 57600 бод", L"8 115200 бод", L"9 19200 бод"}));
}

} // namespace
