// Every declared native of ISornNative called from Java by reflection: with the null handle, and on a driver object
// of the tests' own that records which member each native reached with what.

#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/java/java_fixture.h"
#include "tests/java/stub_sorn.h"

namespace SornTest {
namespace {

struct Native {
    std::string name;
    std::string descriptor;
};

// What each kind of native answers for the null handle, by its Java signature.
const std::map<std::string, std::u16string> nullAnswers = {
    {"(J)I", u"-199"},                                    // operations and int getters
    {"(J)J", u"-199"},                                    // long getters
    {"(JI)I", u"-1"},                                     // int setters
    {"(JD)I", u"-1"},                                     // double setters
    {"(JLjava/util/Date;)I", u"-1"},                      // Date setters
    {"(JLjava/lang/Object;)I", u"-1"},                    // the handler natives
    {"(JZ)I", u"0"},                                      // boolean setters
    {"(JLjava/lang/String;)I", u"0"},                     // String setters
    {"(JLjava/lang/String;Ljava/lang/String;)I", u"0"},   // single-setting setters
    {"(JLjava/lang/String;I)I", u"0"},                    //
    {"(JLjava/lang/String;D)I", u"0"},                    //
    {"(J)Z", u"false"},                                   // boolean getters
    {"(J)D", u"0.0"},                                     // double getters
    {"(J)Ljava/lang/String;", u"null"},                   // String getters
    {"(JLjava/lang/String;)Ljava/lang/String;", u"null"}, // single-setting getters
    {"(J)Ljava/util/Date;", u"null"},                     // Date getters
};

class JavaNatives : public JavaTest {
protected:
    void SetUp() override
    {
        JavaTest::SetUp();
        sweep = std::make_unique<JavaClass>("com/verk/test/NativeSweep");
    }
    void TearDown() override
    {
        sweep.reset();
        JavaTest::TearDown();
    }

    std::vector<Native> declared()
    {
        auto list = static_cast<jobjectArray>(sweep->callObject("list", "()[Ljava/lang/String;"));
        std::vector<Native> natives;
        const jsize count = env->GetArrayLength(list);
        for (jsize i = 0; i < count; ++i) {
            const std::string line = utf8(env->GetObjectArrayElement(list, i));
            const std::size_t blank = line.find(' ');
            natives.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
        env->DeleteLocalRef(list);
        return natives;
    }

    // Every native that takes a handle, destroyInterface aside (it frees the object).
    std::vector<Native> withHandle()
    {
        std::vector<Native> natives;
        for (const Native& native : declared())
            if (native.descriptor.compare(0, 2, "(J") == 0 && native.name != "destroyInterface")
                natives.push_back(native);
        return natives;
    }

    std::u16string invoke(const std::string& name, jlong handle)
    {
        jstring javaName = env->NewStringUTF(name.c_str());
        std::u16string result =
            text(sweep->callObject("invoke", "(Ljava/lang/String;J)Ljava/lang/String;", javaName, handle));
        env->DeleteLocalRef(javaName);
        return result;
    }

    std::unique_ptr<JavaClass> sweep;
};

jlong handleOf(StubSorn& stub)
{
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(static_cast<Lum::Sorn::ISorn*>(&stub)));
}

// The member a regular accessor native calls: its name with the underscore back after "get" or "put".
std::string memberOf(const std::string& native)
{
    if ((native.compare(0, 3, "get") == 0 || native.compare(0, 3, "put") == 0) && native.size() > 3 &&
        std::isupper(static_cast<unsigned char>(native[3])))
        return native.substr(0, 3) + "_" + native.substr(3);
    return native;
}

// The member calls and the answer a native gives on the stub, for the arguments the sweep passes (7, true, 2.5,
// "y😀", 5 March 2024 13:05:07, a handler).
struct Expected {
    std::vector<std::string> calls;
    std::u16string answer;
};

Expected expectedOnStub(const Native& native)
{
    const std::string& d = native.descriptor;
    const std::string member = memberOf(native.name);
    const std::string text = u8"y😀";
    const std::vector<std::string> textGetter = {member + "(null,0)", member + "(buf,5)"};

    static const std::map<std::string, Expected> own = {
        {"putErrorHandlerNative", {{"put_ErrorHandler(handler)"}, u"0"}},
        {"putScannerHandlerNative", {{"put_ScannerEventHandler(handler)"}, u"0"}},
        {"getDeviceSingleSetting",
         {{"get_DeviceSingleSetting(" + text + ",null,0)", "get_DeviceSingleSetting(" + text + ",buf,5)"}, u"\"a😀b\""}},
        {"getDeviceSingleSettingMapping",
         {{"get_DeviceSingleSettingMapping(" + text + ",null,0)", "get_DeviceSingleSettingMapping(" + text + ",buf,5)"},
          u"\"a😀b\""}},
        {"putDeviceSingleSettingString", {{"put_DeviceSingleSetting(" + text + "=" + text + ")"}, u"5"}},
        {"putDeviceSingleSettingInt", {{"put_DeviceSingleSetting(" + text + "=7)"}, u"5"}},
        {"putDeviceSingleSettingDouble", {{"put_DeviceSingleSetting(" + text + "=2.5)"}, u"5"}},
        {"getDate", {{"get_Date()"}, u"2024-3-5 0:0:0"}},
        {"getDateEnd", {{"get_DateEnd()"}, u"2024-3-5 0:0:0"}},
        {"putDate", {{"put_Date(5,3,2024)"}, u"5"}},
        {"putDateEnd", {{"put_DateEnd(5,3,2024)"}, u"5"}},
        {"putTime", {{"put_Time(13,5,7)"}, u"5"}},
        {"putTimeEnd", {{"put_TimeEnd(13,5,7)"}, u"5"}},
    };
    if (auto it = own.find(native.name); it != own.end())
        return it->second;
    if (native.name == "getTime" || native.name == "getTimeEnd")
        return {{member + "()"}, u""}; // the Date's time of day is checked apart
    if (d == "(J)I")
        return member == native.name ? Expected{{member + "()"}, u"3"} : Expected{{member + "()"}, u"42"};
    if (d == "(J)J")
        return {{member + "()"}, u"74565"};
    if (d == "(JI)I")
        return {{member + "(7)"}, u"5"};
    if (d == "(JZ)I")
        return {{member + "(1)"}, u"5"};
    if (d == "(JD)I")
        return {{member + "(2.5)"}, u"5"};
    if (d == "(JLjava/lang/String;)I")
        return {{member + "(" + text + ")"}, u"5"};
    if (d == "(J)Z")
        return {{member + "()"}, u"true"};
    if (d == "(J)D")
        return {{member + "()"}, u"0.5"};
    if (d == "(J)Ljava/lang/String;")
        return {textGetter, u"\"a😀b\""};
    return {{"unexpected native " + native.name + " " + d}, u""};
}

} // namespace

TEST_F(JavaNatives, EveryNativeAnswersTheNullHandleByItsKindAndLogsNothing)
{
    const std::string logBefore = logText();
    std::map<std::string, int> kinds;
    for (const Native& native : withHandle()) {
        ++kinds[native.descriptor];
        auto expected = nullAnswers.find(native.descriptor);
        ASSERT_NE(expected, nullAnswers.end()) << native.name << " " << native.descriptor;
        EXPECT_EQ(invoke(native.name, 0), expected->second) << native.name;
    }
    // The families' sizes: 144 operations and 126 int getters; 93 int, 26 boolean, 18 String and 7 double setters;
    // 44 boolean, 33 String, 12 double and 5 long getters; and the natives of their own.
    const std::map<std::string, int> sizes = {
        {"(J)I", 270},
        {"(J)J", 5},
        {"(JI)I", 93},
        {"(JD)I", 7},
        {"(JLjava/util/Date;)I", 4},
        {"(JLjava/lang/Object;)I", 2},
        {"(JZ)I", 26},
        {"(JLjava/lang/String;)I", 18},
        {"(JLjava/lang/String;Ljava/lang/String;)I", 1},
        {"(JLjava/lang/String;I)I", 1},
        {"(JLjava/lang/String;D)I", 1},
        {"(J)Z", 44},
        {"(J)D", 12},
        {"(J)Ljava/lang/String;", 33},
        {"(JLjava/lang/String;)Ljava/lang/String;", 2},
        {"(J)Ljava/util/Date;", 4},
    };
    EXPECT_EQ(kinds, sizes);
    EXPECT_EQ(logText(), logBefore);
}

TEST_F(JavaNatives, EveryNativeReachesTheMemberOfItsNameWithTheValuesConverted)
{
    StubSorn stub;
    const jlong handle = handleOf(stub);
    for (const Native& native : withHandle()) {
        stub.calls.clear();
        const Expected expected = expectedOnStub(native);
        const std::u16string answer = invoke(native.name, handle);
        EXPECT_EQ(stub.calls, expected.calls) << native.name;
        if (native.name == "getTime" || native.name == "getTimeEnd")
            EXPECT_EQ(answer.substr(answer.find(u' ')), u" 13:5:7") << native.name;
        else
            EXPECT_EQ(answer, expected.answer) << native.name;
    }
    natives->callInt("putErrorHandlerNative", "(JLjava/lang/Object;)I", handle, nullptr);
    natives->callInt("putScannerHandlerNative", "(JLjava/lang/Object;)I", handle, nullptr);
}

TEST_F(JavaNatives, AnExceptionEscapingAMemberEndsAsTheNullHandleAnswer)
{
    StubSorn stub;
    stub.throwing = true;
    const jlong handle = handleOf(stub);
    for (const Native& native : withHandle()) {
        stub.calls.clear();
        EXPECT_EQ(invoke(native.name, handle), nullAnswers.at(native.descriptor)) << native.name;
        EXPECT_FALSE(stub.calls.empty()) << native.name;
    }
}

// The buffer is sized from the measure, so a measure below 1 can size none: the text is empty and asked no more.
TEST_F(JavaNatives, AStringGetterWhoseMeasureFailsGivesTheEmptyStringAfterOneCall)
{
    StubSorn stub;
    stub.textFails = true;
    for (int answer : {-5, -1, 0}) {
        stub.textAnswer = answer;
        stub.calls.clear();
        EXPECT_EQ(text(natives->callObject("getCaption", "(J)Ljava/lang/String;", handleOf(stub))), u"") << answer;
        EXPECT_EQ(stub.calls, std::vector<std::string>{"get_Caption(null,0)"}) << answer;
    }
}

// A replaced wrapper is deleted only once the driver holds the new one (the stub calls the old one while taking the
// new), and then pins the host's handler no more.
TEST_F(JavaNatives, AReplacedHandlerIsReleasedOnlyAfterTheNewOneIsInstalled)
{
    struct Kind {
        const char* native;
        bool error;
        const char16_t* replayed;
        const char* member;
    };
    for (const Kind& kind : {Kind{"putErrorHandlerNative", true, u"first:-99", "put_ErrorHandler"},
                             Kind{"putScannerHandlerNative", false, u"first:99", "put_ScannerEventHandler"}}) {
        SCOPED_TRACE(kind.native);
        events->callVoid("clear", "()V");
        StubSorn stub;
        const jlong handle = handleOf(stub);
        jobject first = kind.error ? errorHandler(u"first") : scannerHandler(u"first");
        jobject second = kind.error ? errorHandler(u"second") : scannerHandler(u"second");
        const char* signature = "(JLjava/lang/Object;)I";

        ASSERT_EQ(natives->callInt(kind.native, signature, handle, first), 0);
        const int firstWatch = watch(first);
        ASSERT_EQ(natives->callInt(kind.native, signature, handle, second), 0);
        const int secondWatch = watch(second);
        EXPECT_EQ(eventTexts(), kind.replayed);
        EXPECT_TRUE(collected(firstWatch));
        EXPECT_FALSE(collected(secondWatch));

        ASSERT_EQ(natives->callInt(kind.native, signature, handle, nullptr), 0);
        EXPECT_EQ(stub.calls.back(), std::string(kind.member) + "(null)");
        EXPECT_TRUE(collected(secondWatch));
    }
}

// A port's own thread may never have met the JVM: the call-back attaches it rather than find no environment.
TEST_F(JavaNatives, ACallBackFromAThreadTheJvmNeverSawReachesTheHandler)
{
    StubSorn stub;
    const jlong handle = handleOf(stub);
    const char* signature = "(JLjava/lang/Object;)I";
    ASSERT_EQ(natives->callInt("putErrorHandlerNative", signature, handle, errorHandler(u"error")), 0);
    ASSERT_EQ(natives->callInt("putScannerHandlerNative", signature, handle, scannerHandler(u"scan")), 0);
    ASSERT_NE(stub.errorHandler, nullptr);
    ASSERT_NE(stub.scannerHandler, nullptr);

    std::thread([&stub] {
        stub.errorHandler->onErrorOccurred(-21);
        const unsigned char data[] = {0x01, 0x02, 0xFF};
        stub.scannerHandler->on_data_event(data, 3);
    }).join();

    ASSERT_TRUE(awaitEvents(2));
    EXPECT_EQ(eventTexts(), u"error:-21;scan:01 02 FF");
    EXPECT_NE(eventThread(0), javaThreadId());
    natives->callInt("putErrorHandlerNative", signature, handle, nullptr);
    natives->callInt("putScannerHandlerNative", signature, handle, nullptr);
}

} // namespace SornTest
