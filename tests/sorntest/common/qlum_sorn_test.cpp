/*
 * Tests the Qt wrapper around the driver interface against a recording driver, which logs each
 * call with its arguments and gives the answers prepared for it. The wrapper converts strings,
 * dates and times both ways and passes a driver result through checkResult(). A result of -1 makes
 * it ask the driver for the result code, and a code that is not zero becomes an Exception with the
 * code and text in its message. Without a driver object, the wrapper raises
 * DeviceNotFoundException instead.
 */
#include <QDate>
#include <QTime>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sorntest/common/qlum_sorn.h"
#include "tests/support/recording_sorn.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

const QString noDevice = QStringLiteral("Несуществующее устройство");

// The message of the Exception the call raises; a failure when it raises none.
QString messageOf(const std::function<void()>& call)
{
    // Catches by the base type, so DeviceNotFoundException is covered too. Any other exception
    // passes through and fails the test.
    try {
        call();
    } catch (const Exception& e) {
        // Checked on every caught exception: what() must be the UTF-8 form of message().
        EXPECT_EQ(QString::fromUtf8(e.what()), e.message());
        return e.message();
    }
    ADD_FAILURE() << "no exception";
    return QString();
}

// The driver is declared before the device because the device is built from its address; members
// are destroyed in reverse, so the driver also outlives the device.
class QLumSornTest : public ::testing::Test {
protected:
    RecordingSorn driver;
    QLumSorn device{&driver};
};

TEST_F(QLumSornTest, SuccessAndFailureWithoutCodePassWithoutException)
{
    EXPECT_EQ(device.checkResult(1), 1);
    EXPECT_EQ(device.checkResult(0), 0);
    // Results of 0 and 1 are returned as they are, without a call to the driver.
    EXPECT_TRUE(driver.calls().empty());

    driver.setResult(0, L"Ошибок нет");
    EXPECT_EQ(device.checkResult(-1), -1);
    // With code 0 there is no error to report, so -1 is returned and the driver is not asked for
    // the text or the bad parameter.
    EXPECT_EQ(driver.members(), (std::vector<std::string>{"get_ResultCode"}));
}

// The parameter name is added in parentheses only when there is both a parameter number and a
// text: 5 with "P" adds it, while 5 with an empty text or 0 with "P" does not.
TEST_F(QLumSornTest, FailureCarriesTheCodeTheTextAndTheBadParameter)
{
    const struct {
        int badParam;
        const wchar_t* badParamText;
        const char* message;
    } cases[] = {
        {5, L"P", "[-6] Недопустимое значение (P)"},
        {5, L"", "[-6] Недопустимое значение"},
        {0, L"P", "[-6] Недопустимое значение"},
    };
    for (const auto& c : cases) {
        driver.setResult(-6, L"Недопустимое значение", c.badParam, c.badParamText);
        EXPECT_EQ(messageOf([&] { device.checkResult(-1); }), QString::fromUtf8(c.message)) << c.badParam;
    }
}

TEST_F(QLumSornTest, LongTextIsAskedForAgainWithABufferLargeEnough)
{
    // 300 characters do not fit the first buffer of 256, so a second call follows with 302, two
    // more than the text's length.
    const std::wstring text(300, L'Ж');
    driver.answer("get_Caption", SornAnswer::ofText(text));
    EXPECT_EQ(device.getString(&ISorn::get_Caption), QString::fromStdWString(text));
    const std::vector<SornCall> calls = driver.callsOf("get_Caption");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"buffer", L"256"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::wstring>{L"buffer", L"302"}));

    driver.clearCalls();
    // The boundary case: 255 characters and the terminator fill 256 exactly, so one call is
    // enough.
    const std::wstring fits(255, L'Ж');
    driver.answer("get_Caption", SornAnswer::ofText(fits));
    EXPECT_EQ(device.getString(&ISorn::get_Caption), QString::fromStdWString(fits));
    EXPECT_EQ(driver.callsOf("get_Caption").size(), 1u);
}

TEST_F(QLumSornTest, TextAnswerOfZeroOrLessIsEmpty)
{
    for (int result : {0, -1}) {
        // The buffer is filled although the result says there is no text, so this shows that the
        // result decides and the buffer content is ignored.
        SornAnswer answer = SornAnswer::ofText(L"stale");
        answer.result = result;
        driver.answer("get_Caption", answer);
        EXPECT_EQ(device.getString(&ISorn::get_Caption), QString()) << result;
    }
}

TEST_F(QLumSornTest, SettersPassTheirTextAndRaiseOnFailure)
{
    device.setString(&ISorn::put_Caption, QStringLiteral("»Молоко"));
    device.setDeviceSingleSetting(QStringLiteral("IPAddress"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(driver.callsOf("put_Caption").at(0).args, (std::vector<std::wstring>{L"»Молоко"}));
    EXPECT_EQ(driver.callsOf("put_DeviceSingleSetting").at(0).args,
              (std::vector<std::wstring>{L"IPAddress", L"127.0.0.1"}));

    // Both settings are needed for a failure: the -1 from the setter makes the wrapper look at the
    // result code, and the code and text set here make up the message.
    driver.setResult(-24, L"Некорректные настройки");
    driver.answer("put_DeviceSingleSetting", SornAnswer::returning(-1));
    EXPECT_EQ(messageOf([&] { device.setDeviceSingleSetting(QStringLiteral("Port"), QStringLiteral("X")); }),
              QStringLiteral("[-24] Некорректные настройки"));
    driver.answer("put_Caption", SornAnswer::returning(-1));
    EXPECT_EQ(messageOf([&] { device.setString(&ISorn::put_Caption, QStringLiteral("A")); }),
              QStringLiteral("[-24] Некорректные настройки"));
}

TEST_F(QLumSornTest, DatesAndTimesTravelAsDayMonthYearAndHourMinuteSecond)
{
    device.setDate(&ISorn::put_Date, QDate(2024, 5, 31));
    device.setTime(&ISorn::put_Time, QTime(12, 34, 56));
    EXPECT_EQ(driver.callsOf("put_Date").at(0).args, (std::vector<std::wstring>{L"31", L"5", L"2024"}));
    EXPECT_EQ(driver.callsOf("put_Time").at(0).args, (std::vector<std::wstring>{L"12", L"34", L"56"}));
    EXPECT_EQ(device.getDate(&ISorn::get_Date), QDate(2024, 5, 31));
    EXPECT_EQ(device.getTime(&ISorn::get_Time), QTime(12, 34, 56));

    // The three values are day, month and year, so this is 31 February. The getter hands back an
    // invalid date and raises nothing.
    SornAnswer invalid;
    invalid.triple[0] = 31;
    invalid.triple[1] = 2;
    invalid.triple[2] = 2024;
    driver.answer("get_DateEnd", invalid);
    EXPECT_FALSE(device.getDate(&ISorn::get_DateEnd).isValid());
    // Now read as hour, minute and second; hour 25 is out of range, so the time is invalid.
    invalid.triple[0] = 25;
    driver.answer("get_TimeEnd", invalid);
    EXPECT_FALSE(device.getTime(&ISorn::get_TimeEnd).isValid());

    driver.setResult(-6, L"Недопустимое значение", 1, L"Date");
    driver.answer("put_Date", SornAnswer::returning(-1));
    EXPECT_EQ(messageOf([&] { device.setDate(&ISorn::put_Date, QDate(2024, 1, 1)); }),
              QStringLiteral("[-6] Недопустимое значение (Date)"));
}

TEST_F(QLumSornTest, CopiesShareTheDriverObject)
{
    const QLumSorn copy = device;
    // The copy refers to the same driver and does not create another.
    EXPECT_EQ(copy.iface(), &driver);
    EXPECT_EQ(copy.bufferSize(), 256);
    // The general template starts with a larger text buffer than the 256 of QLumSorn.
    EXPECT_EQ(QLumInterface<ISorn>(&driver).bufferSize(), 1024);
}

// Even checkResult(1), which needs no driver call when an object is present, must raise here.
TEST(QLumSornWithoutObject, EveryCallRaisesDeviceNotFound)
{
    const QLumSorn device;
    const std::function<void()> calls[] = {
        [&] { device.iface(); },
        [&] { device.checkResult(1); },
        [&] { device.getString(&ISorn::get_Caption); },
        [&] { device.setString(&ISorn::put_Caption, QStringLiteral("A")); },
        [&] { device.setDeviceSingleSetting(QStringLiteral("Port"), QStringLiteral("TCPIP")); },
        [&] { device.getDate(&ISorn::get_Date); },
        [&] { device.getTime(&ISorn::get_Time); },
        [&] { device.setDate(&ISorn::put_Date, QDate(2024, 1, 1)); },
        [&] { device.setTime(&ISorn::put_Time, QTime(1, 2, 3)); },
    };
    for (const auto& call : calls) {
        // Each call runs twice, here for the exact exception type and below for the message, so
        // the first failure must not change the outcome of the second.
        EXPECT_THROW(call(), DeviceNotFoundException);
        EXPECT_EQ(messageOf(call), noDevice);
    }
}

TEST(QLumSornException, CopyKeepsTheMessageInUtf8)
{
    const Exception original(QStringLiteral("[-3825] Неверный пароль"));
    const Exception copy = original;
    EXPECT_STREQ(copy.what(), "[-3825] Неверный пароль");
    EXPECT_STREQ(DeviceNotFoundException().what(), "Несуществующее устройство");
}

} // namespace
