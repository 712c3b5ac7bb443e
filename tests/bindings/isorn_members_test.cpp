/*
 * Pins the member list, read through memberRows(), against numbers and names written out here. The
 * first two tests fix the order and sample positions, and the next two fix which rows the C
 * functions cover, in what shapes and under what names. The last sorts the rows by their Java
 * mark. An inserted, moved or reshaped row therefore fails here, and the expected tables must be
 * changed along with the list.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/bindings/member_table.h"

using SornTest::memberRows;

TEST(IsornMembers, ListHoldsTheBaseMembersThenTheDriverMembersInOrder)
{
    const auto& rows = memberRows();
    ASSERT_EQ(533u, rows.size());
    // Positions count from 1 and indexes from 0, so row 0 must say 1. The first 24 rows, and no
    // others, are marked as base members.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i) + 1, rows[i].position);
        EXPECT_EQ(rows[i].position <= 24, rows[i].base) << rows[i].name;
    }
}

TEST(IsornMembers, MembersStandAtTheirPositions)
{
    // The shape is needed beside the name because overloads share one: positions 15, 17 and 19 are
    // all get_DeviceSingleSetting and differ only in text, int or double.
    struct Case {
        int position;
        const char* name;
        const char* shape;
    };
    const Case cases[] = {
        {1, "put_AndroidContext", "put_ptr"},
        {2, "get_Version", "get_text"},
        {4, "get_DeviceEnabled", "get_int"},
        {12, "ShowProperties", "op"},
        {15, "get_DeviceSingleSetting", "get_setting_text"},
        {16, "put_DeviceSingleSetting", "put_setting_text"},
        {17, "get_DeviceSingleSetting", "get_setting_int"},
        {18, "put_DeviceSingleSetting", "put_setting_int"},
        {19, "get_DeviceSingleSetting", "get_setting_double"},
        {20, "put_DeviceSingleSetting", "put_setting_double"},
        {21, "get_DeviceSingleSettingMapping", "get_setting_text"},
        {24, "put_ErrorHandler", "put_error_handler"},
        {25, "get_ReleaseFunction", "release_fn"},
        {64, "get_Time", "get_time"},
        {67, "put_Date", "put_date"},
        {104, "Payment", "op"},
        {110, "OpenCheck", "op"},
        {141, "Registration", "op"},
        {163, "get_ClsPtr", "get_ptr"},
        {201, "get_DateEnd", "get_date"},
        {277, "SetPointPosition", "op"},
        {297, "get_Remainder", "get_double"},
        {362, "ReadFile", "op"},
        {370, "put_ScannerEventHandler", "put_scanner_handler"},
        {480, "put_PositionSum", "put_double"},
        {509, "put_LogMessage", "put_text"},
        {529, "put_TimeEnd", "put_time"},
        {532, "get_SystemOperationResult", "get_text"},
        {533, "ExecSystemOperation", "op"},
    };
    for (const auto& c : cases) {
        // at() throws when a position lies past the end, so a shortened list fails the test
        // instead of reading beyond it.
        const auto& row = memberRows().at(c.position - 1);
        EXPECT_STREQ(c.name, row.name) << c.position;
        EXPECT_STREQ(c.shape, row.shape) << c.position;
    }
}

TEST(IsornMembers, CExportsFallIntoTheShapesOfTheCApi)
{
    std::map<std::string, int> counts;
    for (const auto& row : memberRows())
        if (row.exported)
            ++counts[row.shape];
    // Whole maps are compared, so a shape missing from this table fails too. The counts add up to
    // 529, the 533 rows less the four that are not exported.
    const std::map<std::string, int> expected = {
        {"op", 145},
        {"get_int", 171},
        {"put_int", 120},
        {"get_text", 33},
        {"put_text", 18},
        {"get_double", 12},
        {"put_double", 7},
        {"get_ptr", 6},
        {"put_ptr", 1},
        {"get_time", 2},
        {"get_date", 2},
        {"put_time", 2},
        {"put_date", 2},
        {"get_setting_text", 2},
        {"put_setting_text", 1},
        {"get_setting_int", 1},
        {"put_setting_int", 1},
        {"get_setting_double", 1},
        {"put_setting_double", 1},
        {"put_scanner_handler", 1},
    };
    EXPECT_EQ(expected, counts);
}

TEST(IsornMembers, CExportNamesDifferOnlyWhereTheCApiRenames)
{
    // C has no overloading, so the six single-setting accessors, which share two names in the
    // list, each need a name of their own.
    const std::map<int, std::string> renamed = {
        {15, "get_DeviceSingleSettingAsBuff"},
        {16, "put_DeviceSingleSettingAsBuff"},
        {17, "get_DeviceSingleSettingAsInt"},
        {18, "put_DeviceSingleSettingAsInt"},
        {19, "get_DeviceSingleSettingAsDouble"},
        {20, "put_DeviceSingleSettingAsDouble"},
        {362, "ReadFile_"},
    };
    const std::set<std::string> notExported = {"put_AndroidContext", "put_ErrorHandler", "get_ReleaseFunction",
                                               "SetPointPosition"};
    // Rows that are not exported are checked as well: their C name must still equal the member
    // name.
    for (const auto& row : memberRows()) {
        const auto it = renamed.find(row.position);
        EXPECT_STREQ(it == renamed.end() ? row.name : it->second.c_str(), row.cname) << row.position;
        EXPECT_EQ(notExported.count(row.name) == 0, row.exported) << row.name;
    }
}

TEST(IsornMembers, JavaNativesFallIntoTheirFamilies)
{
    std::map<std::string, int> families;
    int own = 0;
    for (const auto& row : memberRows()) {
        // Copied into strings so that the comparisons below go by text and not by pointer.
        const std::string jni = row.jni;
        const std::string shape = row.shape;
        if (jni == "jni_own")
            ++own;
        // Rows with any other mark, jni_own among them, stay out of the families.
        if (jni != "jni" && jni != "jni_bool")
            continue;
        const bool boolean = jni == "jni_bool";
        // The boolean form exists only for int accessors; on any other shape the mark is an error
        // in the list.
        if (boolean) {
            EXPECT_TRUE(shape == "get_int" || shape == "put_int") << row.name;
        }
        // Boolean accessors get a key of their own, such as "bool get_int", so a row changed from
        // jni to jni_bool shifts two counts even though its shape stays the same.
        ++families[(boolean ? "bool " : "") + shape];
    }
    const std::map<std::string, int> expected = {
        {"op", 144},      {"get_int", 126}, {"put_int", 93},    {"bool get_int", 44}, {"bool put_int", 26},
        {"get_text", 33}, {"put_text", 18}, {"get_double", 12}, {"put_double", 7},    {"get_ptr", 5},
    };
    // The families add up to 508. With the 16 rows counted in own that makes 524 of the 533; the
    // other nine carry neither kind of mark.
    EXPECT_EQ(expected, families);
    // The destructor aside: lifetime, both handlers, the single settings but their int and double getters, and the
    // eight date and time accessors.
    EXPECT_EQ(16, own);
}
