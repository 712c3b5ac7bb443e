/*
 * Tests the JNI bridge against a real JVM running in the test process: class loading, texts,
 * dates, exceptions, thread attachment and the native library folder. The fixture takes the JVM's
 * environment for the test thread and afterwards frees whatever context a test has set. Two rules
 * run through the tests: a pending Java exception must be cleared or turned into text before other
 * JNI work goes on, and local references must be given back. The last two tests check the second
 * rule through the warnings that the JVM prints.
 */
#include "link/android/android_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/dynamic_library.h"
#include "foundation/platform.h"
#include "tests/android/jvm_harness.h"

namespace {

class AndroidBridge : public ::testing::Test {
protected:
    void SetUp() override { env = SornTest::startJvm(); }
    // The context is held as a global reference. It is taken out of the bridge before it is
    // deleted, so the bridge never holds a dead reference.
    void TearDown() override
    {
        if (jobject context = androidContext()) {
            setAndroidContext(nullptr);
            env->DeleteGlobalRef(context);
        }
    }

    // A negative arg selects the Java method that takes just the text, while 0 and above is passed
    // on as a second argument, so index 0 can still be asked for.
    int javaInt(const char* method, jstring text, int arg = -1)
    {
        jclass cls = env->FindClass("com/verk/test/Objects");
        jint result =
            arg < 0 ? env->CallStaticIntMethod(cls, env->GetStaticMethodID(cls, method, "(Ljava/lang/String;)I"), text)
                    : env->CallStaticIntMethod(cls, env->GetStaticMethodID(cls, method, "(Ljava/lang/String;I)I"), text,
                                               arg);
        EXPECT_FALSE(env->ExceptionCheck());
        env->DeleteLocalRef(cls);
        return result;
    }

    JNIEnv* env = nullptr;
};

TEST_F(AndroidBridge, UnknownClassWithoutClearingLeavesExceptionAndCachesNothing)
{
    const std::string name = "com/verk/test/SetLater";
    EXPECT_EQ(Android::ClassLoader::load(name, false), nullptr);
    EXPECT_TRUE(env->ExceptionCheck());
    // Must come before the FindClass calls below, since JNI does not allow them while an exception
    // is pending.
    env->ExceptionClear();

    // Nothing cached: the first class set under the name is the one served.
    jclass stringClass = env->FindClass("java/lang/String");
    jclass dateClass = env->FindClass("java/util/Date");
    Android::ClassLoader::set(name, stringClass);
    // The second set must not replace the first. Had the failed load above been remembered,
    // neither class would be served.
    Android::ClassLoader::set(name, dateClass);
    jclass served = Android::ClassLoader::load(name, false);
    ASSERT_NE(served, nullptr);
    EXPECT_TRUE(env->IsSameObject(served, stringClass));
    EXPECT_FALSE(env->ExceptionCheck());
    // load() hands out a local reference that belongs to the caller.
    env->DeleteLocalRef(served);
    env->DeleteLocalRef(stringClass);
    env->DeleteLocalRef(dateClass);
}

TEST_F(AndroidBridge, UnknownClassWithClearingLeavesNoException)
{
    EXPECT_EQ(Android::ClassLoader::load("com/verk/test/Missing", true), nullptr);
    EXPECT_FALSE(env->ExceptionCheck());
    // With nothing pending, getException gives an empty text.
    EXPECT_EQ(getException(), L"");
}

TEST_F(AndroidBridge, PendingExceptionBecomesItsTextAndIsCleared)
{
    // Called without clearing on purpose: the exception left pending is what getException reads
    // next.
    EXPECT_EQ(Android::ClassLoader::load("com/verk/test/Missing", false), nullptr);
    const std::wstring text = getException();
    EXPECT_NE(text.find(L"java.lang.NoClassDefFoundError"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"com/verk/test/Missing"), std::wstring::npos) << text;
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(AndroidBridge, TextsCrossToJavaAndBackUnchanged)
{
    EXPECT_EQ(ws2js(static_cast<const wchar_t*>(nullptr)), nullptr);
    EXPECT_EQ(js2ws(nullptr, true), L"");
    // U+10000 and U+10FFFF are the first and last characters that need a surrogate pair, so both
    // ends of the range are covered.
    const std::wstring texts[] = {L"", L"Касса 54-ФЗ", L"\U0001F600", L"a\U0001F600b\U00010000\U0010FFFF"};
    for (const std::wstring& text : texts) {
        EXPECT_EQ(js2ws(ws2js(text), true), text);
    }
}

TEST_F(AndroidBridge, CharacterAboveBmpReachesJavaAsOneCodePoint)
{
    jstring text = ws2js(L"\U0001F600");
    // Java counts UTF-16 units, so one character above U+FFFF has length 2, while codePointAt
    // joins the pair again.
    EXPECT_EQ(javaInt("length", text), 2);
    EXPECT_EQ(javaInt("codePointAt", text, 0), 0x1F600);
    env->DeleteLocalRef(text);
}

TEST_F(AndroidBridge, DateRoundTripsThroughJavaUtilDate)
{
    jobject date = toDate(2024, 1, 31, 23, 59, 58);
    ASSERT_NE(date, nullptr);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    fromDate(date, &year, &month, &day, &hour, &minute, &second);
    EXPECT_EQ(year, 2024);
    // java.util.Date counts months from 0, but these functions take and give January as 1.
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 31);
    EXPECT_EQ(hour, 23);
    EXPECT_EQ(minute, 59);
    EXPECT_EQ(second, 58);

    // Only the fields asked for are touched; a null date touches none.
    int onlyDay = 0;
    fromDate(date, nullptr, nullptr, &onlyDay, nullptr, nullptr, nullptr);
    EXPECT_EQ(onlyDay, 31);
    // The six outputs share one variable, so a write to any of them would change the 7.
    int untouched = 7;
    fromDate(nullptr, &untouched, &untouched, &untouched, &untouched, &untouched, &untouched);
    EXPECT_EQ(untouched, 7);
    env->DeleteLocalRef(date);
}

TEST_F(AndroidBridge, UnattachedThreadGetsItsOwnEnvironmentOnce)
{
    JNIEnv* first = nullptr;
    JNIEnv* second = nullptr;
    jint attached = JNI_ERR;
    bool dateClassServed = false;
    // A JNIEnv belongs to one thread, so this thread must get one that differs from the fixture's,
    // and the same one on its second request. The results are checked after join(), when the
    // thread can no longer write them.
    std::thread([&] {
        first = jniEnv();
        second = jniEnv();
        JNIEnv* probe = nullptr;
        // GetEnv reports the state without attaching the thread, so JNI_OK here is the work of
        // jniEnv().
        attached = javaVM()->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_6);
        jclass cls = Android::ClassLoader::load("java/util/Date", true);
        dateClassServed = cls != nullptr;
        if (cls)
            first->DeleteLocalRef(cls);
    }).join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, env);
    EXPECT_EQ(attached, JNI_OK);
    EXPECT_TRUE(dateClassServed);
}

class EnvProbe : public AbstractRoutine {
public:
    // Asks through GetEnv and not jniEnv(), which would attach the thread and so spoil the answer.
    void thread_routine() override
    {
        JNIEnv* probe = nullptr;
        attached = javaVM()->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_6) == JNI_OK;
    }
    bool attached = false;
};

TEST_F(AndroidBridge, LibraryThreadsAttachWhileTheyRun)
{
    ASSERT_NE(Lum::Utils::vmAttacher(), nullptr);
    for (bool attach : {true, false}) {
        EnvProbe probe;
        // Declared after the probe, so the thread object is destroyed before the routine it points
        // to.
        std::unique_ptr<AbstractThread> thread(AbstractThread::create(&probe, attach));
        thread->start_thread(0, 1);
        thread->stop_thread();
        // Read after stop_thread, once the routine has run. The flag given to create() alone
        // decides whether the thread is attached.
        EXPECT_EQ(probe.attached, attach);
    }

    // The attacher detaches what it attached.
    jint afterDetach = JNI_OK;
    std::thread([&] {
        Lum::Utils::AbstractVmAttacher* attacher = Lum::Utils::vmAttacher();
        // A failed ASSERT leaves just the lambda. afterDetach then keeps its JNI_OK, and the check
        // after join() fails as well.
        ASSERT_TRUE(attacher->attachCurrentThread());
        attacher->detachCurrentThread();
        JNIEnv* probe = nullptr;
        afterDetach = javaVM()->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_6);
    }).join();
    EXPECT_EQ(afterDetach, JNI_EDETACHED);
}

TEST_F(AndroidBridge, NativeLibraryFolderComesFromTheContext)
{
    // No context is set yet, so the answer is an empty text and not an error.
    EXPECT_EQ(nativeLibraryPath(), L"");
    EXPECT_TRUE(setFirstAndroidContext(SornTest::makeContext("/data/app/verk/lib/arm64")));
    jobject second = SornTest::makeContext("/elsewhere");
    // The first context stays. The refused one still belongs to the caller, who deletes it, while
    // TearDown frees the accepted one.
    EXPECT_FALSE(setFirstAndroidContext(second));
    env->DeleteGlobalRef(second);
    EXPECT_EQ(nativeLibraryPath(), L"/data/app/verk/lib/arm64");
    EXPECT_EQ(Lum::Utils::nativeLibraryPath(), L"/data/app/verk/lib/arm64");
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(AndroidBridge, ContextWithoutApplicationInfoGivesEmptyFolder)
{
    jclass cls = env->FindClass("java/lang/Object");
    // A plain java.lang.Object lacks the methods of a context, so the lookup fails in Java. The
    // bridge has to turn that into an empty text and leave no exception pending.
    jobject object = env->AllocObject(cls);
    // A global reference is needed because TearDown deletes it as one; it also keeps the object
    // alive once the local reference is gone.
    setAndroidContext(env->NewGlobalRef(object));
    env->DeleteLocalRef(object);
    env->DeleteLocalRef(cls);
    EXPECT_EQ(nativeLibraryPath(), L"");
    EXPECT_FALSE(env->ExceptionCheck());
}

// Runs body on a fresh native thread, whose local references live until the thread ends, and returns what the
// JVM's checks printed meanwhile.
template <typename Body> std::string jniWarnings(Body body)
{
    // Capturing starts before the thread and ends after join(), so all that the thread causes to
    // be printed falls in between.
    SornTest::JvmOutputCapture capture;
    std::thread([&] { body(jniEnv()); }).join();
    return capture.finish();
}

TEST_F(AndroidBridge, LeakedLocalReferencesAreReportedByTheJvm)
{
    // The counterpart of the next test: it proves that 40 forgotten references do bring the
    // warning, so its absence there means something.
    const std::string warnings = jniWarnings([](JNIEnv* threadEnv) {
        for (int i = 0; i < 40; ++i)
            threadEnv->NewStringUTF("leak");
        threadEnv->ExceptionCheck();
    });
    EXPECT_NE(warnings.find("JNI local refs"), std::string::npos) << warnings;
}

TEST_F(AndroidBridge, ManyCallsLeaveNoLocalReferenceBehind)
{
    // With a context set, nativeLibraryPath goes through its Java calls in the loop instead of
    // finding no context.
    setAndroidContext(SornTest::makeContext("/lib"));
    const std::string warnings = jniWarnings([](JNIEnv* threadEnv) {
        // One reference forgotten per round would add up to 200, well above the 40 that already
        // bring the warning.
        for (int i = 0; i < 200; ++i) {
            // Nothing else here frees the string made by ws2js, so js2ws has to do it when given
            // true.
            js2ws(ws2js(L"\U0001F600 текст"), true);
            jobject date = toDate(2024, 1, 31, 23, 59, 58);
            int year = 0;
            fromDate(date, &year, nullptr, nullptr, nullptr, nullptr, nullptr);
            threadEnv->DeleteLocalRef(date);
            jclass cls = Android::ClassLoader::load("java/util/Date", false);
            threadEnv->DeleteLocalRef(cls);
            // Leaves an exception pending, which getException must clear before nativeLibraryPath
            // uses JNI again.
            Android::ClassLoader::load("com/verk/test/Missing", false);
            getException();
            nativeLibraryPath();
        }
    });
    EXPECT_EQ(warnings.find("JNI local refs"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
}

} // namespace
