/*
 * Checks the common behaviour around ISorn members: the entry line in the log, whether the error
 * record is kept, reset or replaced, and how a failure is reported. It then follows the register
 * driver through replacement, enabling, failure and release, and the adapters through which the
 * device can be switched. A failing operation returns only -1, and the cause is read afterwards
 * with resultCode(), badParam() and resultDescription(). Tests that need fake drivers create a
 * FakeBuilder before the object; the fakes record their calls in the shared driverCalls(), whose
 * failing, failCode and failParam make a named call fail.
 */
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/abstract_device_controller.h"
#include "foundation/log.h"
#include "link/ports/abstract_error_handler.h"
#include "link/ports/abstract_io_device.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;

namespace {

const char DisabledText[] = "Устройство не включено";
const char EngineMissingText[] = "Не удалось загрузить библиотеку libpanelo.so";

// A fresh object whose error record holds -6 (a refused setting name), so a member that resets the record shows it.
SornPtr sornWithRecordedError()
{
    // Reading the code does not reset the record, so the -6 is still there when the caller gets
    // the object.
    SornPtr sorn = makeSorn();
    EXPECT_EQ(sorn->put_DeviceSingleSetting(nullptr, 1), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    return sorn;
}

// Configured from its own default document, on fake register drivers.
SornPtr configuredSorn()
{
    // No FakeBuilder is created here: the caller must already hold one, and keep it while the
    // object lives, since later settings make further drivers.
    SornPtr sorn = makeSorn();
    const std::wstring text = deviceSettings(*sorn);
    EXPECT_EQ(sorn->put_DeviceSettings(text.c_str()), 0);
    return sorn;
}

} // namespace

// Since each object starts with -6 in its record, the code left afterwards tells the members
// apart: 0 means the record was reset, -6 that it was kept, and another code that the member
// recorded its own failure.
TEST(SornFrame, MembersWriteTheirEntryLineAndKeepOrResetTheRecordByFrame)
{
    // The result is the member's return value and the code is what the record holds after the
    // call; entry is compared as a prefix of the first log line.
    struct Case {
        const char* what;
        std::function<int(Lum::Sorn::ISorn&)> call;
        int result;
        int code;
        const char* entry; // null: no entry line at all
    };
    // Static, so that the lambdas can use them without a capture, and so that the address given to
    // put_ApplicationHandle outlives the object.
    static wchar_t buffer[64];
    static int intOut = 77;
    static int handle = 0;
    // Text getters return the size needed with the terminator: 1 for the empty caption, 18 for the
    // 17 characters of the driver name. That is why a successful call can have a result other than
    // 0 here.
    const std::vector<Case> cases = {
        // No settings-dialog engine lies where this program looks for it: the operation frame's failure.
        {"failing operation", [](Lum::Sorn::ISorn& s) { return s.ShowProperties(); }, -1, -13, ">> ShowProperties()"},
        {"int setter", [](Lum::Sorn::ISorn& s) { return s.put_Frequency(7); }, 0, 0, ">> put_Frequency() 7"},
        {"double setter", [](Lum::Sorn::ISorn& s) { return s.put_Price(1.5); }, 0, 0, ">> put_Price() 1.500000"},
        {"text setter", [](Lum::Sorn::ISorn& s) { return s.put_Name(L"Молоко"); }, 0, 0, ">> put_Name() Молоко"},
        {"time setter", [](Lum::Sorn::ISorn& s) { return s.put_Time(7, 5, 3); }, 0, 0, ">> put_Time() 07:05:03"},
        {"date setter", [](Lum::Sorn::ISorn& s) { return s.put_Date(1, 2, 2024); }, 0, 0, ">> put_Date() 1.2.2024"},
        {"getter", [](Lum::Sorn::ISorn& s) { return s.get_Frequency(&intOut); }, 0, -6, ">> get_Frequency()"},
        {"text getter of an empty text", [](Lum::Sorn::ISorn& s) { return s.get_Caption(buffer, 64); }, 1, -6,
         ">> get_Caption()"},
        {"operation on a disabled device", [](Lum::Sorn::ISorn& s) { return s.GetStatus(); }, -1, -11,
         ">> GetStatus()"},
        {"operation without the enabled check", [](Lum::Sorn::ISorn& s) { return s.ResetSingleSettings(); }, 0, 0,
         ">> ResetSingleSettings()"},
        {"int setting setter", [](Lum::Sorn::ISorn& s) { return s.put_DeviceSingleSetting(L"IPPort", 5556); }, 0, 0,
         ">> put_DeviceSingleSetting() IPPort = 5556"},
        {"double setting setter", [](Lum::Sorn::ISorn& s) { return s.put_DeviceSingleSetting(L"Scale", 1.5); }, 0, 0,
         ">> put_DeviceSingleSetting() Scale = 1.500000"},
        {"text setting setter", [](Lum::Sorn::ISorn& s) { return s.put_DeviceSingleSetting(L"DeviceName", L"Касса"); },
         0, 0, ">> put_DeviceSingleSetting() DeviceName = Касса"},
        {"text getter", [](Lum::Sorn::ISorn& s) { return s.get_DriverName(buffer, 64); }, 18, -6,
         ">> get_DriverName()"},
        {"setting getter", [](Lum::Sorn::ISorn& s) { return s.get_DeviceSingleSetting(L"Model", &intOut); }, 0, -6,
         ">> get_DeviceSingleSetting()"},
        {"light member with the reset", [](Lum::Sorn::ISorn& s) { return s.put_BufferedPrint(3); }, 0, 0,
         ">> put_BufferedPrint() 3"},
        {"light getter", [](Lum::Sorn::ISorn& s) { return s.get_HasNotSendedDocs(&intOut); }, 0, -6,
         ">> get_HasNotSendedDocs()"},
        {"light pointer setter", [](Lum::Sorn::ISorn& s) { return s.put_ApplicationHandle(&handle); }, 0, 0,
         ">> put_ApplicationHandle() 0x"},
        {"bare member", [](Lum::Sorn::ISorn& s) { return s.put_LogLvl(4); }, 0, -6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the capture starts, so the lines of its creation and of the refused setting
        // stay out, and the first captured line belongs to the member under test.
        SornPtr sorn = sornWithRecordedError();
        LogCapture log;
        EXPECT_EQ(c.call(*sorn), c.result);
        const std::vector<std::string> lines = log.messages();
        if (c.entry) {
            ASSERT_FALSE(lines.empty());
            // rfind with position 0 matches only at the start of the line. A prefix is enough
            // because the line of put_ApplicationHandle goes on with an address that differs from
            // run to run.
            EXPECT_EQ(lines.front().rfind(c.entry, 0), 0u) << lines.front();
        } else {
            EXPECT_TRUE(lines.empty());
        }
        log.clear();
        EXPECT_EQ(resultCode(*sorn), c.code);
    }
}

TEST(SornFrame, AnAmountIsLoggedWithAPointWhateverTheHostsLocale)
{
    // Copied into a string at once, because the next setlocale call may overwrite the text behind
    // the returned pointer.
    const std::string kept = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        GTEST_SKIP() << "the locale ru_RU.UTF-8 is not installed (scripts/setup generates it)";
    std::vector<std::string> lines;
    {
        // In this locale the C library prints a decimal comma, so formatting that followed the
        // host would give 12,500000. The lines are copied out and checked only after the locale is
        // back.
        SornPtr sorn = makeSorn();
        LogCapture log;
        sorn->put_Price(12.5);
        sorn->put_Summ(1234.56);
        lines = log.messages();
    }
    // Read after the calls: it must still be ru_RU, which shows that the logging did not get its
    // point by changing the locale of the host. The old locale returns before the first ASSERT,
    // since a failed ASSERT leaves the test and would pass ru_RU on to the tests after it.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, kept.c_str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], ">> put_Price() 12.500000");
    EXPECT_EQ(lines[1], ">> put_Summ() 1234.560000");
    EXPECT_NE(locale.find("ru_RU"), std::string::npos) << locale;
}

TEST(SornFrame, AFailureIsLoggedWithTheObjectCodeAndDescription)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    EXPECT_EQ(sorn->ShowProperties(), -1);
    // With no bad parameter the code stands alone as -13; a parameter other than 0 would follow it
    // after a dot.
    EXPECT_TRUE(log.contains(std::string("присвоен код ошибки -13 (") + EngineMissingText + ")"));
    EXPECT_EQ(badParam(*sorn), 0);
    EXPECT_EQ(resultDescription(*sorn), L"Не удалось загрузить библиотеку libpanelo.so");
    // The result queries never reset the record.
    EXPECT_EQ(resultCode(*sorn), -13);
    // Parameter 0 has a text of its own, so the description is filled even when no parameter is at
    // fault.
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); }),
              L"Ошибок в параметрах нет");
}

TEST(SornFrame, EnablingAFreshObjectIsRefusedUntilItIsConfigured)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    EXPECT_EQ(sorn->put_DeviceEnabled(1), -1);
    // An operation on a disabled device gives -11 as well, so it is the description that shows the
    // refusal came from the missing configuration.
    EXPECT_EQ(resultCode(*sorn), -11);
    EXPECT_EQ(resultDescription(*sorn), L"Драйвер не настроен");

    const std::vector<std::string> lines = log.messages();
    // Guards the fixed indexes below. The order matters too: entry line, attempt, the error itself
    // with its parameter (-11.0), then the line that assigns it to the object, where a zero
    // parameter is left out.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], ">> put_DeviceEnabled() 1");
    EXPECT_EQ(lines[1].rfind("Включение объекта Sorn(0x", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Ошибка -11.0 (Драйвер не настроен)");
    EXPECT_EQ(lines[3].rfind("Объекту (0x", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("присвоен код ошибки -11 (Драйвер не настроен)"), std::string::npos) << lines[3];

    // Disabling needs no configuration: it succeeds on the same object and resets the record left
    // by the refused enabling.
    EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    int enabled = -1;
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 0);
}

TEST(SornFrame, AnErrorWithABadParameterIsLoggedInTheCodeDotParameterForm)
{
    struct Case {
        int code;
        int param;
        const char* logged;
    };
    // Code -6 with parameter -3 is logged as -6.-3, while -3803 with parameter 0 has no dot; the
    // opening bracket in the expected text is what proves that nothing follows the code.
    for (const Case& c : {Case{-6, -3, "присвоен код ошибки -6.-3 (Недопустимое значение)"},
                          Case{-3803, 0, "присвоен код ошибки -3803 ("}}) {
        FakeBuilder builder;
        SornPtr sorn = configuredSorn();
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        // Set only after the device is enabled, so that the failure meets the status query of
        // GetStatus and not the preparation.
        driverCalls().failing = "info";
        driverCalls().failCode = c.code;
        driverCalls().failParam = c.param;
        LogCapture log;
        EXPECT_EQ(sorn->GetStatus(), -1);
        EXPECT_EQ(resultCode(*sorn), c.code);
        EXPECT_EQ(badParam(*sorn), c.param);
        EXPECT_TRUE(log.contains(c.logged)) << c.code;
    }
}

TEST(SornFrame, RecreatingTheDriverHandsItTheSettingsHandlersAndModesInOrder)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    // Both members do nothing; the test only needs an address that the new driver reports as
    // "setErrorHandler set".
    struct Handler : Lum::AbstractErrorHandler {
        int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
        int onErrorOccurred(int) override { return 0; }
    } handler;
    // Kept and handed to every driver made later.
    EXPECT_EQ(sorn->put_ErrorHandler(&handler), 0);
    // Drops the calls made by the creation and by put_ErrorHandler, leaving only those of the
    // replacement.
    driverCalls().calls.clear();
    const std::wstring text = deviceSettings(*sorn);
    ASSERT_EQ(sorn->put_DeviceSettings(text.c_str()), 0);
    // The old driver is disabled and deleted before the new one is given anything. The new one
    // gets its settings first, then the handlers and modes, and last the enabled state, 0 here
    // because the device was not enabled before.
    const std::vector<std::string> expected = {"enable 0",         "deleted 51",
                                               "setSettings 51",   "setErrorHandler set",
                                               "setScannerMode 0", "setScannerEventHandler null",
                                               "setModemMode 2",   "setPinPadMode 2",
                                               "enable 0"};
    EXPECT_EQ(driverCalls().calls, expected);
}

TEST(SornFrame, TheEnabledStateSurvivesApplyingSingleSettings)
{
    FakeBuilder builder;
    SornPtr sorn = configuredSorn();
    // Any value other than 0 enables, and the state reads back as 1, not as the 7 passed in.
    ASSERT_EQ(sorn->put_DeviceEnabled(7), 0);
    int enabled = 0;
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 1);

    driverCalls().calls.clear();
    EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
    EXPECT_TRUE(driverCalls().calls.empty()) << "enabling an enabled device asks the driver nothing";

    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    // One driver comes from the creation, one from put_DeviceSettings and one from
    // ApplySingleSettings. The last one is switched on again as the final step, so the caller need
    // not repeat the enabling.
    EXPECT_EQ(builder.made.size(), 3u);
    EXPECT_EQ(driverCalls().calls.back(), "enable 1");
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 1);

    driverCalls().calls.clear();
    sorn.reset();
    const std::vector<std::string> expected = {"enable 0", "deleted 51"};
    EXPECT_EQ(driverCalls().calls, expected) << "the release disables the device first";
}

TEST(SornFrame, ADriverFailingItsSettingsStaysInPlaceAndConfiguresNothing)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    // Injected after the creation, so it is the driver made by put_DeviceSettings that refuses its
    // settings.
    driverCalls().failing = "setSettings";
    driverCalls().failCode = -3;
    const std::wstring text = deviceSettings(*sorn);
    EXPECT_EQ(sorn->put_DeviceSettings(text.c_str()), -1);
    EXPECT_EQ(resultCode(*sorn), -3);
    // With the injected failure gone, the refused enabling can only come from the object, which
    // still counts as not configured.
    driverCalls().failing.clear();
    EXPECT_EQ(sorn->put_DeviceEnabled(1), -1);
    EXPECT_EQ(resultDescription(*sorn), L"Драйвер не настроен");
}

TEST(SornFrame, WithoutARegisterDriverTheResultIsInitialisationError)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    // Storing an unknown model succeeds; it is refused only when ApplySingleSettings tries to make
    // a driver for it.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", 89), 0);
    EXPECT_EQ(sorn->ApplySingleSettings(), -1);
    EXPECT_TRUE(log.contains("присвоен код ошибки -24 (Не удалось создать драйвер для модели 89)"));

    // The log keeps the precise cause, -24 with the model number, but the record ends with the
    // general -23. Without a driver GetStatus also gives -23, not the -11 of a disabled device.
    EXPECT_EQ(resultCode(*sorn), -23);
    EXPECT_EQ(badParam(*sorn), 0);
    EXPECT_EQ(resultDescription(*sorn), L"Ошибка инициализации");
    EXPECT_EQ(sorn->GetStatus(), -1);
    EXPECT_EQ(resultCode(*sorn), -23);
    // The marker shows that, with no driver to ask, the getter reports 0 and leaves the caller's
    // pointer as it was.
    int marker = 0;
    void* device = &marker;
    EXPECT_EQ(sorn->get_PinPadDevice(&device), 0);
    EXPECT_EQ(device, &marker);
    int enabled = -1;
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 0);
}

TEST(SornFrame, InfoLineOfADisabledDeviceIsBuiltFromTheEmptyProperties)
{
    SornPtr sorn = makeSorn();
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_InfoLine(b, s); }), L", №, версия: ..");
    // The status query behind the line fails on a disabled device and leaves -11, yet the text is
    // still returned. Its 15 characters and the terminator make the 16 below.
    EXPECT_EQ(resultCode(*sorn), -11);
    EXPECT_EQ(sorn->get_InfoLine(nullptr, 0), 16);
}

TEST(SornFrame, PinPadDeviceComesFromTheRegisterDriver)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    void* device = nullptr;
    // The driver made at creation is enough: the device is neither configured nor enabled here. A
    // null output is accepted as well and gives 0.
    EXPECT_EQ(sorn->get_PinPadDevice(&device), 0);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(sorn->get_PinPadDevice(nullptr), 0);
}

TEST(SornFrame, LogMessageIsWrittenAsPlainText)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    // The per cent signs must come out unchanged: used as a format string, this text would read
    // arguments that nobody passed.
    sorn->put_LogMessage(L"100% %s %d %ls");
    EXPECT_EQ(sorn->WriteLog(), 0);
    // A null message replaces the earlier text, so the second line is empty instead of repeating
    // the first.
    sorn->put_LogMessage(nullptr);
    EXPECT_EQ(sorn->WriteLog(), 0);
    const std::vector<LogCapture::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "100% %s %d %ls");
    EXPECT_EQ(lines[0].level, 'U');
    EXPECT_EQ(lines[1].message, "");
}

TEST(SornFrame, LogLevelIsChangedForTheProcessAndRestored)
{
    SornPtr sorn = makeSorn();
    const int start = log()->currentLevel();
    int level = -1;
    sorn->get_LogLvl(&level);
    EXPECT_EQ(level, Lum::Utils::get_log_level());

    // The level belongs to the whole process, not to the object, so without the ResetLogLvl below
    // the tests that follow would run at level 9.
    sorn->put_LogLvl(9);
    sorn->SetLogLvl();
    EXPECT_FALSE(log()->isLogLevelActive(1));
    sorn->ResetLogLvl();
    EXPECT_EQ(log()->currentLevel(), start);
}

TEST(SornFrame, AdapterObjectsStandForTheObjectItself)
{
    SornPtr sorn = makeSorn();
    void* display = nullptr;
    void* scanner = nullptr;
    EXPECT_EQ(sorn->get_ClsPtr(&display), 0);
    EXPECT_EQ(sorn->get_ScannerPortHandler(&scanner), 0);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(scanner, nullptr);
    EXPECT_NE(display, scanner);

    // The adapters arrive as void*, so each cast must name exactly the type the member hands out:
    // static_cast from void* adjusts no address, and another base class would give a wrong
    // pointer.
    auto* sink = static_cast<AbstractDataDest*>(display);
    auto* controller = static_cast<AbstractDeviceController*>(scanner);
    EXPECT_FALSE(sink->enabled());
    EXPECT_EQ(controller->enabled(), 0);
    // The object is not configured: both adapters answer with the code of the refused enabling.
    EXPECT_EQ(sink->open(), -11);
    EXPECT_EQ(controller->open(), -11);
    EXPECT_EQ(sink->close(), 0);
}

TEST(SornFrame, AdaptersEnableAndDisableTheDevice)
{
    FakeBuilder builder;
    SornPtr sorn = configuredSorn();
    void* display = nullptr;
    sorn->get_ClsPtr(&display);
    auto* sink = static_cast<AbstractDataDest*>(display);
    // The sink returns the result code itself, 0 here, and not the -1 of the ISorn members;
    // opening it enables the same device that ISorn controls.
    EXPECT_EQ(sink->open(), 0);
    EXPECT_TRUE(sink->enabled());
    EXPECT_EQ(sink->close(), 0);
    EXPECT_FALSE(sink->enabled());
}

TEST(SornFrame, InfoLineShowsTheConnectionErrorInsteadOfTheDeviceData)
{
    struct Case {
        int code;
        const wchar_t* line;
    };
    // Only -20 puts its description in place of the line. With -3803 the line is built from empty
    // properties and looks just like the one after success, so the record is what tells those two
    // apart.
    for (const Case& c :
         {Case{-20, L"Нет ответа от устройства"}, Case{-3803, L", №, версия: .."}, Case{0, L", №, версия: .."}}) {
        SCOPED_TRACE(c.code);
        FakeBuilder builder;
        SornPtr sorn = configuredSorn();
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        driverCalls().failing = c.code ? "info" : "";
        driverCalls().failCode = c.code;
        EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_InfoLine(b, s); }), c.line);
        EXPECT_EQ(resultCode(*sorn), c.code) << "the record holds the outcome of the status query";
    }
}
