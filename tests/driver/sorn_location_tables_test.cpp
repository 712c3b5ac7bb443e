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

const int models[] = {30, 31, 32, 35, 47, 51, 52, 53, 54, 73, 71, 67, 78, 81, 63, 57,
                      61, 77, 80, 64, 62, 75, 69, 72, 82, 84, 86, 89, 90, 74, 79, 76};

int rowsOf(const Location* list)
{
    int n = 0;
    while (list && list[n].purpose >= 0)
        ++n;
    return n;
}

const Location* find(const Location* list, int purpose)
{
    for (; list && list->purpose >= 0; ++list) {
        if (list->purpose == purpose)
            return list;
    }
    return nullptr;
}

std::vector<std::wstring> captionsOf(const Choice* choices)
{
    std::vector<std::wstring> texts;
    for (; choices && choices->value >= 0; ++choices)
        texts.push_back(std::to_wstring(choices->value) + L" " + choices->caption);
    return texts;
}

struct Counts {
    int model;
    int captions;
    int values;
};

std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << "model " << c.model;
}

class LocationCounts : public ::testing::TestWithParam<Counts> {};

TEST_P(LocationCounts, ModelHasItsNumberOfRows)
{
    const Counts& c = GetParam();
    EXPECT_EQ(rowsOf(captionLocations(c.model)), c.captions);
    EXPECT_EQ(rowsOf(valueLocations(c.model)), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    ModelTable, LocationCounts,
    ::testing::Values(Counts{30, 109, 57}, Counts{31, 109, 52}, Counts{32, 109, 60}, Counts{35, 109, 53},
                      Counts{47, 136, 113}, Counts{51, 136, 113}, Counts{52, 136, 115}, Counts{53, 140, 122},
                      Counts{54, 139, 115}, Counts{73, 136, 108}, Counts{71, 136, 95}, Counts{67, 153, 152},
                      Counts{78, 153, 145}, Counts{81, 153, 150}, Counts{63, 153, 150}, Counts{57, 153, 150},
                      Counts{61, 153, 149}, Counts{77, 153, 143}, Counts{80, 153, 150}, Counts{64, 153, 150},
                      Counts{62, 153, 150}, Counts{75, 153, 148}, Counts{69, 153, 157}, Counts{72, 64, 124},
                      Counts{82, 157, 159}, Counts{84, 157, 159}, Counts{86, 153, 148}, Counts{89, 153, 145},
                      Counts{90, 153, 145}, Counts{74, 139, 119}, Counts{79, 153, 142}, Counts{76, 154, 156}));

TEST(LocationTables, ModelOutsideTheModelTableHasNoLists)
{
    for (int model : {0, 14, 65, 1000}) {
        EXPECT_EQ(captionLocations(model), nullptr) << model;
        EXPECT_EQ(valueLocations(model), nullptr) << model;
    }
}

TEST(LocationTables, AllModelsTogetherKnowTheirDistinctPurposes)
{
    std::set<int> captions, values;
    for (int model : models) {
        for (const Location* row = captionLocations(model); row->purpose >= 0; ++row)
            captions.insert(row->purpose);
        for (const Location* row = valueLocations(model); row->purpose >= 0; ++row)
            values.insert(row->purpose);
    }
    EXPECT_EQ(captions.size(), 186u);
    EXPECT_EQ(values.size(), 235u);
}

// A purpose standing twice would hide its second row from the lookup.
TEST(LocationTables, EveryPurposeStandsOnceInAList)
{
    for (int model : models) {
        for (const Location* list : {captionLocations(model), valueLocations(model)}) {
            std::set<int> seen;
            for (const Location* row = list; row->purpose >= 0; ++row)
                EXPECT_TRUE(seen.insert(row->purpose).second) << "model " << model << " purpose " << row->purpose;
        }
    }
}

TEST(LocationTables, RowsUseTheFormatsInUse)
{
    const std::set<int> valueFormats = {1, 2, 3, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 24, 25};
    const std::set<int> captionFormats = {1, 2, 6, 7, 8, 11, 12, 13, 14, 16, 25, 26, 28, 29, 31, 32, 33, 36, 37};
    for (int model : models) {
        for (const Location* row = valueLocations(model); row->purpose >= 0; ++row)
            EXPECT_EQ(valueFormats.count(row->format), 1u) << "model " << model << " value " << row->purpose;
        for (const Location* row = captionLocations(model); row->purpose >= 0; ++row) {
            EXPECT_EQ(captionFormats.count(row->format), 1u) << "model " << model << " caption " << row->purpose;
            EXPECT_EQ(row->choices, nullptr);
        }
    }
}

struct Row {
    int model;
    int purpose;
    int table;
    int row;
    int field;
    int format;
};

std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "model " << r.model << " purpose " << r.purpose;
}

void expectRow(const Location* list, const Row& r)
{
    const Location* found = find(list, r.purpose);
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

INSTANTIATE_TEST_SUITE_P(Model57, ValueRows,
                         ::testing::Values(Row{57, 0, 2, 1, 1, 19}, Row{57, 2, 2, 1, 3, 2}, Row{57, 34, 9, 1, 2, 2},
                                           Row{57, 202, 2, 1, 57, 1}, Row{57, 299, 2, 1, 105, 15}));

class CaptionRows : public ::testing::TestWithParam<Row> {};

TEST_P(CaptionRows, CaptionLiesWhereTheModelKeepsIt)
{
    expectRow(captionLocations(GetParam().model), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Models, CaptionRows,
    ::testing::Values(Row{30, 0, 6, 1, 1, 13}, Row{30, 5, 6, 6, 1, 13}, Row{30, 6, 3, 1, 1, 1}, Row{30, 7, 3, 2, 1, 1},
                      Row{57, 6, 3, 1, 1, 1}, Row{57, 89, 3, 1, 2, 6}, Row{57, 119, 2, 1, 53, 7},
                      Row{57, 249, 2, 1, 87, 26}, Row{57, 250, 2, 1, 88, 25}, Row{57, 253, 17, 1, 1, 29},
                      Row{57, 256, 19, 1, 1, 28}, Row{76, 298, 22, 1, 1, 37}));

TEST(LocationTables, ValueChoicesOfModel57)
{
    const Location* values = valueLocations(57);
    EXPECT_EQ(find(values, 0)->choices, nullptr);
    EXPECT_EQ(captionsOf(find(values, 2)->choices),
              (std::vector<std::wstring>{L"0 Тип оплаты запрещён", L"1 Контроль отключать нельзя",
                                         L"2 Контроль отключать можно"}));
    EXPECT_EQ(captionsOf(find(values, 34)->choices),
              (std::vector<std::wstring>{L"1 1200 бод", L"2 2400 бод", L"3 4800 бод", L"4 9600 бод", L"5 14400 бод",
                                         L"6 38400 бод", L"7 57600 бод", L"8 115200 бод", L"9 19200 бод"}));
    EXPECT_EQ(captionsOf(find(values, 39)->choices),
              (std::vector<std::wstring>{L"0 Нет", L"1 На ЧЛ", L"2 На КЛ", L"3 На ЧЛ и КЛ"}));
}

TEST(LocationTables, Model72KeepsFewerThanHalfTheCaptionsOfModel57)
{
    const Location* small = captionLocations(72);
    const Location* full = captionLocations(57);
    EXPECT_LT(2 * rowsOf(small), rowsOf(full));
    for (const Location* row = small; row->purpose >= 0; ++row)
        EXPECT_NE(find(full, row->purpose), nullptr) << row->purpose;
}

} // namespace
