// The add-in inside libsorn on the 1C mobile platform: the start at Init, the form's Bluetooth devices and the
// locale, in a real JVM with a connection of our own that answers the platform's Android interface.
#include <dlfcn.h>
#include <jni.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin1c/android/android_component_helper.h"
#include "tests/addin1c/addin_host.h"
#include "tests/addin1c/settings_form_reader.h"
#include "tests/support/jvm/test_jvm.h"

namespace SornTest {
namespace {

// Only this folder is given to the JVM at its start. The host and utils folders are reached
// through the host's class loader, so a class found there proves that the lookup went through the
// platform's interface.
const std::string BaseClasses = SORN_ADDIN_CLASSES "/base";
const std::string HostClasses = SORN_ADDIN_CLASSES "/host";
const std::string UtilsClasses = SORN_ADDIN_CLASSES "/utils";

// One JVM serves all tests of the process; it is null until the first SetUp calls startJvm.
JavaVM* s_vm = nullptr;

// Asks the JVM each time because a JNIEnv belongs to one thread; it needs startJvm to have run.
JNIEnv* env()
{
    JNIEnv* current = nullptr;
    s_vm->GetEnv(reinterpret_cast<void**>(&current), JNI_VERSION_1_6);
    return current;
}

// FAIL returns from this helper only, so the calling test records the failure and runs on.
// ExceptionDescribe prints the Java trace and leaves no exception pending.
void failOnJavaException(const char* what)
{
    if (env()->ExceptionCheck()) {
        env()->ExceptionDescribe();
        FAIL() << what << " threw";
    }
}

// The JVM of the process with libsorn loaded by System.load, as the mobile platform's Java runtime loads it.
void startJvm()
{
    // A process can hold only one JVM, so later tests reuse the first one, with libsorn already
    // loaded.
    if (s_vm)
        return;
    s_vm = createTestJvm(BaseClasses);
    jclass system = env()->FindClass("java/lang/System");
    jstring path = env()->NewStringUTF(SORN_LIBRARY_PATH);
    // AddinLibrary later opens the same path with dlopen and gets this loaded copy, so the JVM and
    // the exports share one set of library globals.
    env()->CallStaticVoidMethod(system, env()->GetStaticMethodID(system, "load", "(Ljava/lang/String;)V"), path);
    failOnJavaException("System.load");
    env()->DeleteLocalRef(path);
    env()->DeleteLocalRef(system);
}

// Returns a local reference, which the frame popped in TearDown releases. For a method without
// parameters the extra argument is ignored, as the signature "()" makes the JVM read none.
jobject callStatic(const char* cls, const char* method, const char* signature, jobject argument)
{
    jclass found = env()->FindClass(cls);
    jobject result = env()->CallStaticObjectMethod(found, env()->GetStaticMethodID(found, method, signature), argument);
    env()->DeleteLocalRef(found);
    return result;
}

// A missing file gives an empty string, so the searches in it fail as ordinary expectations.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The platform's Android interface: the activity, and classes by dotted name through the host's own class loader.
// Like a class loader, its lookup of a missing class leaves the Java exception pending.
class HostHelper : public IAndroidComponentHelper {
public:
    jobject GetActivity() override { return activity; }

    // loadClass takes dotted names, while JNI's own FindClass wants slashes and would not ask the
    // host's loader. The result is a local reference, or null with the exception pending.
    jclass FindClass(const WCHAR_T* className) override
    {
        std::u16string name(reinterpret_cast<const char16_t*>(className));
        // Recorded before the lookup, so a class that is not found counts as asked for too.
        asked.push_back(name);
        jstring text = env()->NewString(reinterpret_cast<const jchar*>(name.data()), static_cast<jsize>(name.size()));
        jclass loaderClass = env()->FindClass("java/lang/ClassLoader");
        jmethodID loadClass = env()->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
        jobject cls = env()->CallObjectMethod(loader, loadClass, text);
        env()->DeleteLocalRef(loaderClass);
        env()->DeleteLocalRef(text);
        return static_cast<jclass>(cls);
    }

    // Global references, the platform's own.
    jobject activity = nullptr;
    // Set by makeHost, which must therefore run before Init or any FindClass.
    jobject loader = nullptr;
    // The names in the order of the requests; tests compare the whole list, so a lookup made by
    // the test itself has to be cleared from it.
    std::vector<std::u16string> asked;
};

// The connection object Init receives; only its interface lookup is expected.
class Connection : public IAddInDefBaseEx {
public:
    // The helper may be null: GetInterface then answers null to every request, as a platform
    // without the Android interface.
    explicit Connection(HostHelper* helper) : m_helper(helper) {}

    bool AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long) override { return unexpected("AddError"); }
    bool Read(WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return unexpected("Read"); }
    bool Write(WCHAR_T*, tVariant*) override { return unexpected("Write"); }
    bool RegisterProfileAs(WCHAR_T*) override { return unexpected("RegisterProfileAs"); }
    bool SetEventBufferDepth(long) override { return unexpected("SetEventBufferDepth"); }
    long GetEventBufferDepth() override { return unexpected("GetEventBufferDepth"); }
    bool ExternalEvent(WCHAR_T*, WCHAR_T*, WCHAR_T*) override { return unexpected("ExternalEvent"); }
    void CleanEventBuffer() override { unexpected("CleanEventBuffer"); }
    bool SetStatusLine(WCHAR_T*) override { return unexpected("SetStatusLine"); }
    void ResetStatusLine() override { unexpected("ResetStatusLine"); }

    // Every request is recorded, but only the one for the Android helper can get an answer.
    IInterface* GetInterface(Interfaces iface) override
    {
        asked.push_back(iface);
        return iface == eIAndroidComponentHelper ? m_helper : nullptr;
    }

    std::vector<int> asked;

private:
    // Marks the test as failed but lets the add-in carry on; the false becomes 0 where a number is
    // returned.
    bool unexpected(const char* call)
    {
        ADD_FAILURE() << "the add-in called the connection's " << call;
        return false;
    }

    HostHelper* m_helper;
};

// SetUp and TearDown enclose each test with its own folder, log, output capture and local
// reference frame, while the JVM and the library stay loaded. A test calls makeHost first and then
// host->create, because Init already uses the activity and the loader. The connection points to
// helper and the host refers to *library, so both are declared after what they use.
class AddinOnAndroid : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the unique ending over
        // the X characters.
        char folder[] = "/tmp/sorn-addin-android-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        startLog = root / "start-log";
        std::filesystem::create_directory(startLog);
        // Before anything of the library logs, so the log starts there.
        setenv("KLV9_LOG_DIR", startLog.c_str(), 1);
        // Started before the JVM so that the output of its creation is captured as well.
        output = std::make_unique<JvmOutputCapture>();
        startJvm();
        // The test thread never returns to Java, which would free its local references, so the
        // frame collects them for PopLocalFrame.
        ASSERT_EQ(env()->PushLocalFrame(256), 0);
        library = std::make_unique<AddinLibrary>(SORN_LIBRARY_PATH);
        host = std::make_unique<AddinHost>(*library);
    }

    void TearDown() override
    {
        // Destroys the add-in object first, while the JVM, the frame and the library are still
        // there; what that does is then covered by the exception and output checks below.
        host.reset();
        EXPECT_FALSE(env()->ExceptionCheck()) << "a Java exception was left pending";
        // Clears what the check above has reported, so that one test's exception does not spoil
        // the next test's JNI calls.
        env()->ExceptionClear();
        env()->PopLocalFrame(nullptr);
        const std::string text = output->finish();
        std::cout << text;
        // The JVM reports some trouble only as text, so a warning or fatal message in the output
        // fails the test.
        EXPECT_EQ(text.find("WARNING"), std::string::npos);
        EXPECT_EQ(text.find("FATAL"), std::string::npos);
        std::error_code ignored;
        // With an error code remove_all does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(root, ignored);
    }

    // The host: its activity with the external files folder below filesRoot (none when empty) and its class loader
    // over the host folders (":"-separated).
    void makeHost(const std::filesystem::path& filesRoot, const std::string& hostFolders)
    {
        // An empty filesRoot becomes a Java null, the activity's sign that there is no external
        // files folder.
        jstring rootText = filesRoot.empty() ? nullptr : env()->NewStringUTF(filesRoot.c_str());
        jclass activityClass = env()->FindClass("com/verk/test/Activity");
        jobject activity = env()->NewObject(
            activityClass, env()->GetMethodID(activityClass, "<init>", "(Ljava/lang/String;)V"), rootText);
        failOnJavaException("Activity");
        // The local reference ends with the frame; the global one is independent of it and of the
        // thread.
        helper.activity = env()->NewGlobalRef(activity);
        jstring folders = env()->NewStringUTF(hostFolders.c_str());
        jobject loader =
            callStatic("com/verk/test/HostClasses", "loader", "(Ljava/lang/String;)Ljava/lang/ClassLoader;", folders);
        failOnJavaException("HostClasses.loader");
        helper.loader = env()->NewGlobalRef(loader);
    }

    // A static field of a class of the host.
    void setHostStatic(const char* dottedClass, const char* field, const char* signature, jobject value)
    {
        // Looks the class up through the same loader the add-in will use. A class of that name
        // from another loader would be a different class with its own statics. makeHost must have
        // run.
        jclass cls = helper.FindClass(reinterpret_cast<const WCHAR_T*>(u16(dottedClass).c_str()));
        failOnJavaException(dottedClass);
        env()->SetStaticObjectField(cls, env()->GetStaticFieldID(cls, field, signature), value);
        // Drops the lookup just made, so the list holds the add-in's requests only.
        helper.asked.clear();
    }

    // The start test depends on a drain emptying the log: after the first one the next text must
    // begin with the Bluetooth port's entry.
    std::string drainJavaCalls()
    {
        auto calls =
            static_cast<jstring>(callStatic("com/verk/test/CallLog", "drain", "()Ljava/lang/String;", nullptr));
        failOnJavaException("CallLog.drain");
        return text(calls);
    }

    // Copies the characters before releasing them. A null string gives "<null>", which keeps it
    // apart from an empty one.
    static std::string text(jstring string)
    {
        if (!string)
            return "<null>";
        const char* chars = env()->GetStringUTFChars(string, nullptr);
        std::string result(chars);
        env()->ReleaseStringUTFChars(string, chars);
        return result;
    }

    // The form comes back in the method's first parameter, not in its result, which only tells
    // success. The host has already taken the string from the manager, so the text here is a plain
    // copy.
    std::vector<FormParameter> form()
    {
        const Call call = host->call("GetParameters");
        EXPECT_TRUE(call.returned && call.result.boolValue);
        return parseForm(utf8(call.params.at(0).text));
    }

    void setLocale(const char16_t* name) { host->object->SetLocale(reinterpret_cast<const WCHAR_T*>(name)); }

    std::filesystem::path root;
    std::filesystem::path startLog;
    std::unique_ptr<JvmOutputCapture> output;
    std::unique_ptr<AddinLibrary> library;
    HostHelper helper;
    Connection connection{&helper};
    std::unique_ptr<AddinHost> host;
};

TEST_F(AddinOnAndroid, LibsornExportsTheFourNamesOfTheComponent)
{
    for (const char* name : {"GetClassNames", "GetClassObject", "DestroyObject", "SetPlatformCapabilities"}) {
        Dl_info info{};
        void* symbol = library->find(name);
        ASSERT_NE(symbol, nullptr) << name;
        // dlsym also searches the libraries that libsorn depends on, so finding a name is not
        // enough; dladdr tells which file it really comes from.
        ASSERT_NE(dladdr(symbol, &info), 0) << name;
        EXPECT_EQ(std::filesystem::path(info.dli_fname).filename(), "libsorn.so") << name;
    }
}

TEST_F(AddinOnAndroid, StartStoresTheContextCachesThePortClassesAndMovesTheLogIntoTheFilesFolder)
{
    const std::filesystem::path files = root / "external" / "files";
    makeHost(files, HostClasses);
    ASSERT_TRUE(host->create("VERK_KKT_1C83_V9", &connection));

    // 2 is the number of eIAndroidComponentHelper; the list also shows that Init asks once and for
    // nothing else.
    EXPECT_EQ(connection.asked, std::vector<int>{2});
    EXPECT_EQ(helper.asked,
              (std::vector<std::u16string>{u"com.verk.drivers.sorn.BluetoothPort", u"com.verk.drivers.usb.UsbPort"}));
    const std::filesystem::path logFolder = files / "suite9";
    // The test creates no part of external/files/suite9 itself.
    EXPECT_TRUE(std::filesystem::is_directory(logFolder)) << "mkdirs made no folder";
    ASSERT_NE(getenv("KLV9_LOG_DIR"), nullptr);
    // The library runs in this process, so its change of the variable is visible here; SetUp had
    // set it to startLog.
    EXPECT_EQ(std::string(getenv("KLV9_LOG_DIR")), logFolder.string());
    EXPECT_EQ(drainJavaCalls(), "activity:getExternalFilesDir:suite9");

    // The start's own lines are the last ones of the log it started in.
    const std::string before = readFile(startLog / "sorn_log.txt");
    // With "] " in front, the text must stand right after a closing bracket, so "file = " cannot
    // be matched in the middle of another line.
    for (const char* line : {"Android context = ", "contextClass = ", "getExternalFilesDirMethod = ", "file = ",
                             "fileClass = ", "mkdirsMethod = ", "getAbsolutePathMethod = "})
        EXPECT_NE(before.find(std::string("] ") + line), std::string::npos) << line;
    // The line end in the pattern rules out a longer path that merely begins with the folder.
    EXPECT_NE(before.find("] path = " + logFolder.string() + "\n"), std::string::npos) << before;

    // Serves here only to make the add-in log a line, which must land in the new folder.
    setLocale(u"en_US");
    EXPECT_NE(readFile(logFolder / "sorn_log.txt").find(">> SetLocale()"), std::string::npos);
    EXPECT_EQ(readFile(startLog / "sorn_log.txt"), before) << "a line after the start went to the old folder";

    // A Bluetooth port made now constructs the host's class, which the JVM's own class path does not have, with the
    // stored context.
    using Create = void* (*)(int);
    using Release = void (*)(void**);
    using PutText = int (*)(void*, const wchar_t*, const wchar_t*);
    using Operation = int (*)(void*);
    // Looked up by name because AddinLibrary has typed pointers only for the four add-in exports.
    // The casts are unchecked, so these aliases must match the library's real signatures.
    auto create = reinterpret_cast<Create>(library->find("CreateSornInterface"));
    auto release = reinterpret_cast<Release>(library->find("ReleaseSornInterface"));
    auto putSetting = reinterpret_cast<PutText>(library->find("put_DeviceSingleSettingAsBuff"));
    auto apply = reinterpret_cast<Operation>(library->find("ApplySingleSettings"));
    ASSERT_TRUE(create && release && putSetting && apply);
    void* driver = create(-1);
    ASSERT_NE(driver, nullptr);
    // The setting is only put here and takes effect with ApplySingleSettings; both return 0 on
    // success.
    EXPECT_EQ(putSetting(driver, L"Port", L"BLUETOOTH"), 0);
    EXPECT_EQ(apply(driver), 0);
    release(&driver);
    // rfind with position 0 tests whether the text begins with the pattern; later entries may
    // follow.
    EXPECT_EQ(drainJavaCalls().rfind("bt:new:true;", 0), 0u);
}

TEST_F(AddinOnAndroid, AnyLocaleNameMakesTheDescriptionRussian)
{
    makeHost(root / "files", HostClasses);
    ASSERT_TRUE(host->create("VERK_KKT_1C83_V9", &connection));
    EXPECT_EQ(host->call("GetDescription").params.at(0).text, u"VERK: Fiscal Printer Driver 9.x");
    // An English locale is the telling case: the description turns Russian although the name asks
    // for English, so the call decides and not the name.
    setLocale(u"en_US");
    EXPECT_EQ(host->call("GetDescription").params.at(0).text, u16("ВЭРК:ККТ с передачей данных в ОФД (54-ФЗ) 9.x"));
}

// What the start leaves out, with Init succeeding all the same: the log stays where it was and says why.
struct Shortfall {
    // Becomes the ending of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // When false, the connection answers null to the request for the Android helper.
    bool androidInterface;
    // When false, the activity is made with a null files root.
    bool filesFolder;
    // Part of the log line that gives the reason.
    const char* logged;
};

// GoogleTest finds this by the argument's type and prints the name instead of the struct's raw
// bytes.
void PrintTo(const Shortfall& shortfall, std::ostream* out)
{
    *out << shortfall.name;
}

class StartShortfall : public AddinOnAndroid, public ::testing::WithParamInterface<Shortfall> {};

TEST_P(StartShortfall, InitSucceedsAndTheLogStaysWhereItWas)
{
    const Shortfall& shortfall = GetParam();
    makeHost(shortfall.filesFolder ? root / "files" : std::filesystem::path(), HostClasses);
    HostHelper* offered = shortfall.androidInterface ? &helper : nullptr;
    Connection platform(offered);
    ASSERT_TRUE(host->create("VERK_KKT_1C83_V9", &platform));

    ASSERT_NE(getenv("KLV9_LOG_DIR"), nullptr);
    EXPECT_EQ(std::string(getenv("KLV9_LOG_DIR")), startLog.string());
    setLocale(u"ru_RU");
    // Read after SetLocale, so one text holds both the reason and a later line, which shows that
    // logging goes on in the old folder.
    const std::string log = readFile(startLog / "sorn_log.txt");
    EXPECT_NE(log.find(shortfall.logged), std::string::npos) << log;
    EXPECT_NE(log.find(">> SetLocale()"), std::string::npos);
    // The context and the classes need no files folder.
    EXPECT_EQ(helper.asked.size(), shortfall.androidInterface ? 2u : 0u);
    // Compares two truth values: the context line must be there with the interface and absent
    // without it.
    EXPECT_EQ(log.find("Android context = ") != std::string::npos, shortfall.androidInterface);
}

// The lambda names the cases, as in InitSucceedsAndTheLogStaysWhereItWas/NoAndroidInterface, where
// the default would be a number.
INSTANTIATE_TEST_SUITE_P(
    AddinOnAndroid, StartShortfall,
    ::testing::Values(Shortfall{"NoAndroidInterface", false, true, "Платформа не дала Android-интерфейс"},
                      Shortfall{"NoExternalFilesFolder", true, false, "Нет внешней папки файлов приложения"}),
    [](const ::testing::TestParamInfo<Shortfall>& info) { return std::string(info.param.name); });

TEST_F(AddinOnAndroid, FormOffersTheHostsPairedBluetoothDevices)
{
    makeHost(root / "files", HostClasses + ":" + UtilsClasses);
    // Entries end with ";" and the first ":" parts address from name. So "66-77-88-99-AA-BB:Касса:
    // зал 2" gives the name "Касса: зал 2" with its colon kept, and the last ";" adds no empty
    // third item.
    setHostStatic("ru.verk.sorn1c_fz54.Utils", "devices", "Ljava/lang/String;",
                  env()->NewStringUTF("00-11-22-33-44-55:ВЭРК-01;66-77-88-99-AA-BB:Касса: зал 2;"));
    ASSERT_TRUE(host->create("VERK_KKT_1C83_V9", &connection));
    // Removes the two port classes asked for at Init, so the final check sees the form's lookup
    // alone.
    helper.asked.clear();

    const std::vector<FormParameter> parameters = form();
    const FormParameter* mac = findParameter(parameters, "MACAddress");
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(mac->caption, "Bluetooth устройство");
    EXPECT_EQ(mac->group, "Параметры подключения");
    EXPECT_EQ(mac->items,
              (std::vector<FormItem>{{"00-11-22-33-44-55", "ВЭРК-01"}, {"66-77-88-99-AA-BB", "Касса: зал 2"}}));
    EXPECT_EQ(helper.asked, std::vector<std::u16string>{u"ru.verk.sorn1c_fz54.Utils"});
}

// A host that cannot answer gives a form without devices, and its Java exception is cleared.
struct Unanswered {
    const char* name;
    // When false, the utils folder is left out of the loader, so the lookup fails with a pending
    // Java exception.
    bool withUtils;
    // Text for the class's static field, or null to leave the field alone. It must be null without
    // the utils folder, because setHostStatic needs the class.
    const char* failure;
};

void PrintTo(const Unanswered& unanswered, std::ostream* out)
{
    *out << unanswered.name;
}

class BluetoothDevicesUnanswered : public AddinOnAndroid, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(BluetoothDevicesUnanswered, FormHasNoDeviceListAndNoExceptionIsLeft)
{
    const Unanswered& unanswered = GetParam();
    makeHost(root / "files", unanswered.withUtils ? HostClasses + ":" + UtilsClasses : HostClasses);
    if (unanswered.failure)
        setHostStatic("ru.verk.sorn1c_fz54.Utils", "failure", "Ljava/lang/String;",
                      env()->NewStringUTF(unanswered.failure));
    ASSERT_TRUE(host->create("VERK_KKT_1C83_V9", &connection));

    const std::vector<FormParameter> parameters = form();
    // Checked right after the form is built, so an exception left by the device lookup is tied to
    // it and not found only in TearDown.
    EXPECT_FALSE(env()->ExceptionCheck());
    const FormParameter* mac = findParameter(parameters, "MACAddress");
    ASSERT_NE(mac, nullptr);
    // The parameter itself stays in the form and only its list of choices is missing.
    EXPECT_FALSE(mac->hasChoices);
    EXPECT_NE(findParameter(parameters, "OfdPort"), nullptr) << "the form stopped at the devices";
}

// The two cases fail at different steps: in the first the class cannot be loaded, in the second it
// loads and its call throws.
INSTANTIATE_TEST_SUITE_P(AddinOnAndroid, BluetoothDevicesUnanswered,
                         ::testing::Values(Unanswered{"HostWithoutUtils", false, nullptr},
                                           Unanswered{"UtilsThrows", true, "no Bluetooth adapter"}),
                         [](const ::testing::TestParamInfo<Unanswered>& info) { return std::string(info.param.name); });

} // namespace
} // namespace SornTest
