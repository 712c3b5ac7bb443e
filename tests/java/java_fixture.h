/*
 * Gives each test a JVM environment and short ways to call the binding, and checks afterwards what
 * the JVM printed. SetUp prepares the log folder, the output capture, the local frame and three
 * Java classes; the helpers work through these, and TearDown takes them down again. Tests usually
 * create() an object, install handlers, connect() and wait for events before reading them. A
 * JNIEnv belongs to one thread, so the helpers that use Java must run on the thread that ran
 * SetUp.
 */
#pragma once

#include <jni.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/java/java_vm.h"

namespace SornTest {

// A test in the process's JVM: the log in a folder of the test's own, the JVM's output watched for -Xcheck:jni
// complaints, the test's local references freed with its frame.
class JavaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/sorn-java-log-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        logFolder = folder;
        // Before anything of the library runs, so the log is made there.
        setenv("KLV9_LOG_DIR", logFolder.c_str(), 1);
        // Capturing starts before startJvm(), so that messages printed while the JVM starts are
        // seen too.
        output = std::make_unique<JvmOutputCapture>();
        env = startJvm();
        ASSERT_EQ(env->PushLocalFrame(1024), 0);
        natives = std::make_unique<JavaClass>("com/verk/drivers/sorn/ISornNative");
        host = std::make_unique<JavaClass>("com/verk/test/JavaHost");
        events = std::make_unique<JavaClass>("com/verk/test/Events");
    }

    void TearDown() override
    {
        // The class wrappers were made inside the local frame, so they are released before it is
        // popped.
        natives.reset();
        host.reset();
        events.reset();
        env->PopLocalFrame(nullptr);
        const std::string text = output->finish();
        std::cout << text;
        std::error_code ignored;
        std::filesystem::remove_all(logFolder, ignored);
        // Either word anywhere in the output fails the test, whatever part of the JVM printed it.
        EXPECT_EQ(text.find("WARNING"), std::string::npos);
        EXPECT_EQ(text.find("FATAL"), std::string::npos);
    }

    jlong create(jint version = 15, jobject context = nullptr)
    {
        return natives->callLong("createInterface", "(ILjava/lang/Object;)J", version, context);
    }
    void destroy(jlong handle) { natives->callVoid("destroyInterface", "(J)V", handle); }

    // The settings that point an object at the register emulator on loopback, applied and enabled.
    void connect(jlong handle, int port)
    {
        // A failed ASSERT leaves this function but not the calling test, which goes on with the
        // failure recorded.
        const char* intSetting = "(JLjava/lang/String;I)I";
        const char* textSetting = "(JLjava/lang/String;Ljava/lang/String;)I";
        ASSERT_EQ(natives->callInt("putDeviceSingleSettingInt", intSetting, handle, javaString(u"Model"), 51), 0);
        ASSERT_EQ(natives->callInt("putDeviceSingleSettingInt", intSetting, handle, javaString(u"Protocol"), 0), 0);
        ASSERT_EQ(natives->callInt("putDeviceSingleSettingString", textSetting, handle, javaString(u"Port"),
                                   javaString(u"TCPIP")),
                  0);
        ASSERT_EQ(natives->callInt("putDeviceSingleSettingString", textSetting, handle, javaString(u"IPAddress"),
                                   javaString(u"127.0.0.1")),
                  0);
        ASSERT_EQ(natives->callInt("putDeviceSingleSettingInt", intSetting, handle, javaString(u"IPPort"), port), 0);
        ASSERT_EQ(natives->callInt("putDeviceSingleSettingString", textSetting, handle, javaString(u"AccessPassword"),
                                   javaString(u"30")),
                  0);
        // Comes after the last setting and before enabling, so that the device is enabled with
        // these values.
        ASSERT_EQ(natives->callInt("ApplySingleSettings", "(J)I", handle), 0);
        ASSERT_EQ(natives->callInt("putDeviceEnabled", "(JZ)I", handle, JNI_TRUE), 0);
    }

    // The name starts each recorded event, as in "error:-21", and so tells several handlers apart.
    // A throwing handler still records its event.
    jobject errorHandler(const std::u16string& name, bool throwing = false)
    {
        return newObject("com/verk/test/RecordingErrorHandler", "(Ljava/lang/String;Z)V", javaString(name),
                         throwing ? JNI_TRUE : JNI_FALSE);
    }
    jobject scannerHandler(const std::u16string& name, bool throwing = false)
    {
        return newObject("com/verk/test/RecordingScanner", "(Ljava/lang/String;Z)V", javaString(name),
                         throwing ? JNI_TRUE : JNI_FALSE);
    }

    // The handlers' events so far, joined by ";".
    std::u16string eventTexts() { return text(events->callObject("texts", "()Ljava/lang/String;")); }
    // Events may come from other threads, so a test waits for their number before it reads texts
    // or thread ids. The second argument is typed jlong to match the J in the signature.
    bool awaitEvents(int count) { return events->callBoolean("await", "(IJ)Z", count, jlong{10000}) == JNI_TRUE; }
    jlong eventThread(int index) { return events->callLong("thread", "(I)J", index); }
    jlong javaThreadId() { return host->callLong("threadId", "()J"); }

    // Watches the object, whose local reference is deleted; true once the collector took it.
    int watch(jobject object)
    {
        const int index = host->callInt("watch", "(Ljava/lang/Object;)I", object);
        // Left in place, this reference would itself keep the object alive until the frame is
        // popped, and collected() could not turn true.
        env->DeleteLocalRef(object);
        return index;
    }
    bool collected(int index) { return host->callBoolean("collected", "(I)Z", index) == JNI_TRUE; }

    // Months count from 1, so (2024, 3, 5) is 5 March; without a time the Date is at midnight.
    jobject date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
    {
        return host->callObject("date", "(IIIIII)Ljava/util/Date;", year, month, day, hour, minute, second);
    }
    std::string fields(jobject date)
    {
        if (!date)
            return "<null>";
        return utf8(host->callObject("fields", "(Ljava/util/Date;)Ljava/lang/String;", date));
    }

    std::string logText() const
    {
        // Read afresh on each call, so later lines are seen; a file that does not exist yet gives
        // the empty text.
        std::ifstream in(logFolder + "/sorn_log.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The text after marker on each log line that holds it.
    std::vector<std::string> logged(const std::string& marker) const
    {
        std::vector<std::string> found;
        std::istringstream lines(logText());
        std::string line;
        while (std::getline(lines, line)) {
            // A line gives one entry, cut at its first marker. A marker at the very end gives an
            // empty entry, so the size still counts the lines.
            const std::size_t at = line.find(marker);
            if (at != std::string::npos)
                found.push_back(line.substr(at + marker.size()));
        }
        return found;
    }

    std::string logFolder;
    std::unique_ptr<JvmOutputCapture> output;
    JNIEnv* env = nullptr;
    std::unique_ptr<JavaClass> natives;
    std::unique_ptr<JavaClass> host;
    std::unique_ptr<JavaClass> events;
};

} // namespace SornTest
