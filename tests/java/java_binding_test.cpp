// The Java binding on real driver objects: lifetime and context, texts, dates, flags, the log presets, and the
// handlers' call-backs from a register emulator's events.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindings/sorn_api.h"
#include "tests/java/java_fixture.h"
#include "tests/support/register_transports.h"

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace SornTest {
namespace {

// A handle is the driver object's address carried in a jlong. Turning it back lets a test use the
// same object through the C functions, so it must come from create() and not yet be destroyed.
SornInterface* objectOf(jlong handle)
{
    return reinterpret_cast<SornInterface*>(static_cast<std::intptr_t>(handle));
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

class JavaBinding : public JavaTest {};

} // namespace

TEST_F(JavaBinding, OnLoadAnswersJni16AndLeavesNoExceptionWithoutTheHostsPortClasses)
{
    // This JVM has neither UsbDeviceConnector nor BluetoothPort; loading the library in it did not throw.
    EXPECT_EQ(env->FindClass("com/verk/drivers/sorn/BluetoothPort"), nullptr);
    // A failed FindClass leaves an exception pending, and few JNI calls are allowed until it is
    // cleared, the next lookup not among them.
    env->ExceptionClear();
    EXPECT_EQ(env->FindClass("com/verk/drivers/usb/UsbDeviceConnector"), nullptr);
    env->ExceptionClear();

    // 0x10006 is JNI_VERSION_1_6: major version 1 in the upper 16 bits, minor version 6 in the
    // lower.
    EXPECT_EQ(JNI_OnLoad(jvm(), nullptr), 0x10006);
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JavaBinding, ARefusedVersionKeepsNoContextAndTheFirstMadeObjectsContextServesAll)
{
    jobject refused = newObject("java/lang/Object", "()V");
    jobject first = newObject("java/lang/Object", "()V");
    jobject second = newObject("java/lang/Object", "()V");

    EXPECT_EQ(create(14, refused), 0);
    const jlong one = create(15, first);
    const jlong two = create(15, second);
    ASSERT_NE(one, 0);
    ASSERT_NE(two, 0);
    destroy(one);
    destroy(two);

    // Two lines for three calls to create() mean that the refused one logged no context; equal
    // texts mean that the second object was given the reference kept for the first.
    const std::vector<std::string> contexts = logged(">> put_AndroidContext() ");
    ASSERT_EQ(contexts.size(), 2u) << logText();
    EXPECT_EQ(contexts[0], contexts[1]);
    // The log holds the reference as a hexadecimal number, turned back here into a jobject of the
    // same process. Both driver objects are gone by now, so the kept reference has to outlive
    // them.
    auto kept = reinterpret_cast<jobject>(static_cast<std::uintptr_t>(std::strtoull(contexts[0].c_str(), nullptr, 16)));
    ASSERT_NE(kept, nullptr);
    // Two references to one object may differ in value, so IsSameObject is asked instead of
    // comparing with ==.
    EXPECT_TRUE(env->IsSameObject(kept, first));
    EXPECT_FALSE(env->IsSameObject(kept, refused));
    EXPECT_FALSE(env->IsSameObject(kept, second));
}

TEST_F(JavaBinding, DestroyingAnObjectReleasesItsHandlersAndANullHandleOnlyLogs)
{
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    const char* signature = "(JLjava/lang/Object;)I";
    ASSERT_EQ(natives->callInt("putErrorHandlerNative", signature, handle, errorHandler(u"error")), 0);
    ASSERT_EQ(natives->callInt("putScannerHandlerNative", signature, handle, scannerHandler(u"scanner")), 0);
    // Counted after both handlers are installed, so the sum below covers the two destroy calls and
    // nothing earlier.
    const std::size_t releases = logged(">> ReleaseSornInterface()").size();

    destroy(handle);
    destroy(0);

    EXPECT_EQ(logged(">> ReleaseSornInterface()").size(), releases + 2);
    EXPECT_EQ(logged(u8"Разрушение объекта Sorn").size(), 1u);
}

TEST_F(JavaBinding, HandlersOfADestroyedObjectAreNoLongerPinned)
{
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    const char* signature = "(JLjava/lang/Object;)I";
    jobject error = errorHandler(u"error");
    jobject scanner = scannerHandler(u"scanner");
    ASSERT_EQ(natives->callInt("putErrorHandlerNative", signature, handle, error), 0);
    ASSERT_EQ(natives->callInt("putScannerHandlerNative", signature, handle, scanner), 0);
    // watch() deletes the local reference, so error and scanner must not be used from here on, and
    // the binding is left to hold the handlers.
    const int errorWatch = watch(error);
    const int scannerWatch = watch(scanner);
    // Checked while the driver object lives: a handler that was never pinned would pass the checks
    // after destroy() as well.
    EXPECT_FALSE(collected(errorWatch));

    destroy(handle);

    EXPECT_TRUE(collected(errorWatch));
    EXPECT_TRUE(collected(scannerWatch));
}

TEST_F(JavaBinding, TextsTravelWholeWithCharactersAboveTheBasicPlane)
{
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(natives->callInt("putCaption", "(JLjava/lang/String;)I", handle, javaString(u"a😀b")), 0);

    EXPECT_EQ(text(natives->callObject("getCaption", "(J)Ljava/lang/String;", handle)), u"a😀b");
    wchar_t buffer[8] = {};
    // With no buffer the answer is the size needed, counted in wchar_t with the closing zero: a,
    // 😀, b and the zero make 4. Java holds 😀 as two UTF-16 units, so copying unit by unit would
    // make it 5.
    EXPECT_EQ(get_Caption(objectOf(handle), nullptr, 0), 4);
    get_Caption(objectOf(handle), buffer, 8);
    EXPECT_EQ(std::wstring(buffer), L"a\U0001F600b");
    destroy(handle);
}

TEST_F(JavaBinding, SingleSettingsAreWrittenInEachFormAndReadAsText)
{
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    const char* getter = "(JLjava/lang/String;)Ljava/lang/String;";
    ASSERT_EQ(natives->callInt("putDeviceSingleSettingString", "(JLjava/lang/String;Ljava/lang/String;)I", handle,
                               javaString(u"IPAddress"), javaString(u"10.1.2.3")),
              0);
    ASSERT_EQ(
        natives->callInt("putDeviceSingleSettingInt", "(JLjava/lang/String;I)I", handle, javaString(u"IPPort"), 5555),
        0);
    ASSERT_EQ(
        natives->callInt("putDeviceSingleSettingDouble", "(JLjava/lang/String;D)I", handle, javaString(u"Ratio"), 1.5),
        0);

    EXPECT_EQ(text(natives->callObject("getDeviceSingleSetting", getter, handle, javaString(u"IPAddress"))),
              u"10.1.2.3");
    EXPECT_EQ(text(natives->callObject("getDeviceSingleSetting", getter, handle, javaString(u"IPPort"))), u"5555");
    double ratio = 0;
    // Read as a number through the C function, so the check does not hang on how a double is
    // written as text; 1.5 is exact in binary, so plain equality holds.
    EXPECT_EQ(get_DeviceSingleSettingAsDouble(objectOf(handle), L"Ratio", &ratio), 0);
    EXPECT_EQ(ratio, 1.5);
    // An unknown name on a real object gives the empty text; the null handle in the next check
    // gives a Java null, which text() shows as "<null>".
    EXPECT_EQ(text(natives->callObject("getDeviceSingleSetting", getter, handle, javaString(u"Nope"))), u"");
    EXPECT_EQ(text(natives->callObject("getDeviceSingleSetting", getter, jlong{0}, javaString(u"Nope"))), u"<null>");
    // A name without a choice list fails in the member: the empty text, not null.
    EXPECT_EQ(text(natives->callObject("getDeviceSingleSettingMapping", getter, handle, javaString(u"Nope"))), u"");
    EXPECT_NE(
        text(natives->callObject("getDeviceSingleSettingMapping", getter, handle, javaString(u"Parity"))).find(u':'),
        std::u16string::npos);
    destroy(handle);
}

TEST_F(JavaBinding, DatesAndTimesTravelAsJavaDates)
{
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    EXPECT_EQ(fields(natives->callObject("getDate", "(J)Ljava/util/Date;", handle)), "1998-1-1 0:0:0");

    ASSERT_EQ(natives->callInt("putDate", "(JLjava/util/Date;)I", handle, date(2024, 3, 5)), 0);
    int day = 0, month = 0, year = 0;
    get_Date(objectOf(handle), &day, &month, &year);
    EXPECT_EQ((std::vector<int>{day, month, year}), (std::vector<int>{5, 3, 2024}));

    ASSERT_EQ(natives->callInt("putTime", "(JLjava/util/Date;)I", handle, date(2001, 2, 3, 13, 5, 7)), 0);
    int hour = 0, minute = 0, second = 0;
    get_Time(objectOf(handle), &hour, &minute, &second);
    EXPECT_EQ((std::vector<int>{hour, minute, second}), (std::vector<int>{13, 5, 7}));
    // The date part of this Date is left unchecked: the text is cut at the blank and compared from
    // there, blank included.
    const std::string time = fields(natives->callObject("getTime", "(J)Ljava/util/Date;", handle));
    EXPECT_EQ(time.substr(time.find(' ')), " 13:5:7");

    for (const char* setter : {"putDate", "putDateEnd", "putTime", "putTimeEnd"})
        EXPECT_EQ(natives->callInt(setter, "(JLjava/util/Date;)I", handle, nullptr), -1) << setter;
    // Still 5 March 2024: neither the 2001 Date given to putTime nor the refused nulls may change
    // the stored date.
    get_Date(objectOf(handle), &day, &month, &year);
    EXPECT_EQ((std::vector<int>{day, month, year}), (std::vector<int>{5, 3, 2024}));
    destroy(handle);
}

TEST_F(JavaBinding, FlagsReadTrueForAnyValueButZeroAndAreWrittenAsOneOrZero)
{
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    for (const auto& [stored, read] :
         std::vector<std::pair<int, jboolean>>{{5, true}, {1, true}, {-1, true}, {0, false}}) {
        // Stored through the C function, because the Java setter takes a boolean and cannot pass 5
        // or -1.
        ASSERT_EQ(put_UseOnlyTaxNumber(objectOf(handle), stored), 0);
        EXPECT_EQ(natives->callBoolean("getUseOnlyTaxNumber", "(J)Z", handle), read) << stored;
    }
    for (const auto& [given, stored] : std::vector<std::pair<jboolean, int>>{{JNI_TRUE, 1}, {JNI_FALSE, 0}}) {
        ASSERT_EQ(natives->callInt("putUseOnlyTaxNumber", "(JZ)I", handle, given), 0);
        // -7 is neither of the expected values, so a getter that wrote nothing would be noticed.
        int value = -7;
        get_UseOnlyTaxNumber(objectOf(handle), &value);
        EXPECT_EQ(value, stored);
    }
    void* display = nullptr;
    get_ClsPtr(objectOf(handle), &display);
    EXPECT_EQ(natives->callLong("getClsPtr", "(J)J", handle),
              static_cast<jlong>(reinterpret_cast<std::intptr_t>(display)));
    destroy(handle);
}

TEST_F(JavaBinding, LogPresetsSetTheirVariablesWithinTheirRanges)
{
    // Cleared first, so that "<unset>" after 6 and -1 proves that neither wrote anything. The
    // accepted range is 0 to 5, and both its ends are tried.
    unsetenv("KLV9_LOG_LVL");
    natives->callVoid("presetLogLvl", "(I)V", 6);
    natives->callVoid("presetLogLvl", "(I)V", -1);
    EXPECT_EQ(variable("KLV9_LOG_LVL"), "<unset>");
    natives->callVoid("presetLogLvl", "(I)V", 0);
    EXPECT_EQ(variable("KLV9_LOG_LVL"), "0");
    natives->callVoid("presetLogLvl", "(I)V", 5);
    EXPECT_EQ(variable("KLV9_LOG_LVL"), "5");

    // Unlike the level, a negative count is not refused: it reaches the environment with its sign.
    natives->callVoid("presetLogRotation", "(I)V", -3);
    EXPECT_EQ(variable("KLV9_LOG_ROTATION"), "FULL");
    EXPECT_EQ(variable("KLV9_LOG_ROTATION_COUNT"), "-3");

    natives->callVoid("presetLogPath", "(Ljava/lang/String;)V", javaString(u""));
    natives->callVoid("presetLogPath", "(Ljava/lang/String;)V", nullptr);
    EXPECT_EQ(variable("KLV9_LOG_DIR"), logFolder);
    // Widening the folder name char by char works because the template in SetUp makes it plain
    // ASCII. The Cyrillic tail shows that the path is written to the environment as UTF-8.
    const std::u16string folder = std::u16string(logFolder.begin(), logFolder.end()) + u"/журнал";
    natives->callVoid("presetLogPath", "(Ljava/lang/String;)V", javaString(folder));
    EXPECT_EQ(variable("KLV9_LOG_DIR"), logFolder + "/журнал");
}

// The emulator drops the link between queries: the port's reader thread finds it and reports there; the handler
// throws, and the exception ends with the call-back.
TEST_F(JavaBinding, ALinkDroppedBetweenQueriesIsReportedFromTheReaderThread)
{
    Emu::RegisterEmulator emulator(registerTransports[0].emulatorOptions());
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    // Installed before connect(), so the handler is in place whenever the reader thread finds the
    // drop.
    ASSERT_EQ(natives->callInt("putErrorHandlerNative", "(JLjava/lang/Object;)I", handle, errorHandler(u"error", true)),
              0);
    connect(handle, emulator.port());

    emulator.dropConnection();
    ASSERT_TRUE(awaitEvents(1));

    // "error:-21" is nine characters long; further reports would follow after a ";" and are
    // allowed, so they are cut off.
    EXPECT_EQ(eventTexts().substr(0, 9), u"error:-21");
    EXPECT_NE(eventThread(0), javaThreadId());
    // Done before destroy() and while the emulator still exists. The answer is not checked, since
    // the link is already lost.
    natives->callInt("putDeviceEnabled", "(JZ)I", handle, JNI_FALSE);
    destroy(handle);
}

TEST_F(JavaBinding, ALinkDroppedDuringAQueryIsReportedOnTheCallersThread)
{
    Emu::RegisterEmulator emulator(registerTransports[0].emulatorOptions());
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(natives->callInt("putErrorHandlerNative", "(JLjava/lang/Object;)I", handle, errorHandler(u"error")), 0);
    connect(handle, emulator.port());
    // Set after connect(), whose own exchanges need ordinary replies. The drop is delayed by 100
    // ms so that it falls while GetStatus is waiting, and the waiting call is the one to meet it.
    emulator.on({}, Emu::Reply::dropped().after(std::chrono::milliseconds(100)), 1);

    natives->callInt("GetStatus", "(J)I", handle);

    ASSERT_TRUE(awaitEvents(1));
    // The whole text is compared, so a second report recorded by now would fail the test.
    EXPECT_EQ(eventTexts(), u"error:-21");
    EXPECT_EQ(eventThread(0), javaThreadId());
    natives->callInt("putDeviceEnabled", "(JZ)I", handle, JNI_FALSE);
    destroy(handle);
}

// Scanner data the register sends on its own reach the host's handler byte for byte; a handler that throws loses
// no later block.
TEST_F(JavaBinding, ScannerBlocksReachTheHandlerExactlyEvenWhenItThrows)
{
    Emu::RegisterEmulator emulator(registerTransports[0].emulatorOptions());
    const jlong handle = create();
    ASSERT_NE(handle, 0);
    connect(handle, emulator.port());
    ASSERT_EQ(natives->callInt("GetDeviceMetrics", "(J)I", handle), 0);
    ASSERT_EQ(
        natives->callInt("putScannerHandlerNative", "(JLjava/lang/Object;)I", handle, scannerHandler(u"scan", true)),
        0);
    ASSERT_EQ(natives->callInt("putScannerMode", "(JI)I", handle, 1), 0);

    // 0xFF tries the top of the byte range, where a signed Java byte is negative: it has to show
    // as FF.
    emulator.pushScanner({0x01, 0x02, 0xFF});
    ASSERT_TRUE(awaitEvents(1));
    // The first block's event is already recorded and its handler throws, so this block shows that
    // delivery goes on afterwards.
    emulator.pushScanner({0x07});
    ASSERT_TRUE(awaitEvents(2));

    EXPECT_EQ(eventTexts(), u"scan:01 02 FF;scan:07");
    EXPECT_NE(eventThread(0), javaThreadId());
    natives->callInt("putDeviceEnabled", "(JZ)I", handle, JNI_FALSE);
    destroy(handle);
}

} // namespace SornTest
