/*
 * Exercises the recording driver double through the driver interface and on the object itself. A
 * getter takes its queued answer first, then the standing one, then the value last put. The calls
 * made on the way are read back with their arguments as text and with the thread that made them.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/recording_sorn.h"

using namespace SornTest;

namespace {

// The recording driver object the widget and engine tests script: what it answers and what it keeps of a call.
TEST(RecordingSorn, AnswersQueuedThenStandingThenWhatWasPut)
{
    RecordingSorn driver;
    Lum::Sorn::ISorn& object = driver;
    int value = -1;
    EXPECT_EQ(object.get_Mode(&value), 0);
    EXPECT_EQ(value, 0);

    object.put_Mode(3);
    driver.answer("get_Mode", SornAnswer::ofValue(5));
    // Queued after the standing answer yet served before it: the first read returns -1, the next
    // returns 0 and gives 5, so the 3 put earlier never shows.
    driver.answerOnce("get_Mode", SornAnswer::returning(-1));
    EXPECT_EQ(object.get_Mode(&value), -1);
    EXPECT_EQ(object.get_Mode(&value), 0);
    EXPECT_EQ(value, 5);

    object.put_Caption(L"Молоко");
    wchar_t buffer[4] = {};
    // The result counts the whole caption and its terminator, 6 + 1 = 7, though a buffer of 4
    // holds just three letters and the null.
    EXPECT_EQ(object.get_Caption(buffer, 4), 7);
    EXPECT_EQ(std::wstring(buffer), L"Мол");
    EXPECT_EQ(object.get_Caption(nullptr, 0), 7);

    object.put_DeviceSingleSetting(L"IPPort", 5555);
    EXPECT_EQ(object.get_DeviceSingleSetting(L"IPPort", &value), 0);
    EXPECT_EQ(value, 5555);
    int day = 0, month = 0, year = 0;
    object.put_Date(31, 5, 2024);
    object.get_Date(&day, &month, &year);
    EXPECT_EQ((std::vector<int>{day, month, year}), (std::vector<int>{31, 5, 2024}));

    const std::vector<SornCall> captions = driver.callsOf("get_Caption");
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0].args, (std::vector<std::wstring>{L"buffer", L"4"}));
    EXPECT_EQ(captions[1].args, (std::vector<std::wstring>{L"null", L"0"}));
    EXPECT_EQ(driver.callsOf("put_DeviceSingleSetting").at(0).args, (std::vector<std::wstring>{L"IPPort", L"5555"}));
}

TEST(RecordingSorn, RecordsTheThreadOfEachCall)
{
    RecordingSorn driver;
    driver.Beep();
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        driver.PrintString();
    }).join();
    EXPECT_EQ(driver.members(), (std::vector<std::string>{"Beep", "PrintString"}));
    EXPECT_EQ(driver.calls().at(0).thread, std::this_thread::get_id());
    EXPECT_EQ(driver.calls().at(1).thread, worker);
}

} // namespace
