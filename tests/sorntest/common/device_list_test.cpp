/*
 * Checks how driver libraries are loaded from a given folder, how driver objects are made and
 * released through their wrapper, and how a list keeps them under ids. The fixture fills a
 * temporary folder with copies of the library and collects debug messages in a list shared by the
 * whole process; the tests then build a factory or a device list on that folder. Those must be
 * destroyed before the fixture's own hold is dropped, or the library stays mapped. The last test
 * takes a device from settings to connection and status calls against the register emulator.
 */
#include <QFile>
#include <QLibrary>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <gtest/gtest.h>

#include "sorntest/common/qlum_sorn.h"
#include "sorntest/common/sorn_device_list.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/qt/widget_test.h"
#include "tests/support/register_transports.h"
#include "tests/support/temp_dir.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// Kept outside the fixture because a Qt message handler is a plain function and cannot carry an
// object. The fixture's constructor empties it, so lines of one test don't reach the next.
QStringList debugLines;

// Replaces Qt's default output while installed, so messages of other types are dropped, not
// printed.
void keepDebugLine(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        debugLines << message;
}

// True while a file of the folder is mapped into the process.
bool mapped(const std::string& folder)
{
    // The slash keeps a folder such as /tmp/a from matching files under /tmp/ab.
    return readFile("/proc/self/maps").find(folder + "/") != std::string::npos;
}

// A folder holding this build's libsorn.so, as the program's folder holds it.
//
// The library's process log is made on its first use and never freed, so it is lost when the library is unloaded.
// Each library the test loads is therefore held from the start, its log made by a first driver object while the
// leak checker looks away; a driver object the code under test fails to release is still reported.
class DeviceListTest : public WidgetTest {
protected:
    DeviceListTest()
    {
        debugLines.clear();
        qInstallMessageHandler(keepDebugLine);
        copyLibrary("libsorn.so");
    }
    // Runs before the members are destroyed, so the libraries are let go while the folder still
    // exists. After a test that called letGo() itself there is nothing left to unload. The null
    // handler brings back Qt's default.
    ~DeviceListTest() override
    {
        letGo();
        qInstallMessageHandler(nullptr);
    }

    // Whatever the name, the file copied is the same built library; a copy called libtiklib.so
    // stands in for the printer's. The assertions need a void function, which is why this isn't in
    // the constructor. A fatal failure here returns only from this function, but GoogleTest then
    // skips the test body.
    void copyLibrary(const char* name)
    {
        const QString file = QString::fromStdString(folder.file(name));
        ASSERT_TRUE(QFile::copy(QStringLiteral(SORN_LIBRARY_PATH), file));
        m_held.push_back(std::make_unique<QLibrary>(file));
        QLibrary& held = *m_held.back();
        ASSERT_TRUE(held.load()) << qPrintable(held.errorString());
        auto create = reinterpret_cast<ISorn* (*)(int)>(held.resolve("CreateSornInterface"));
        auto release = reinterpret_cast<void (*)(ISorn**)>(held.resolve("ReleaseSornInterface"));
        ASSERT_TRUE(create && release);
        withoutLeakCheck([&] {
            ISorn* first = create(15);
            release(&first);
        });
    }

    // Lets go of the libraries held; true when that unloaded them, as nothing else held them any more.
    bool letGo()
    {
        bool unloaded = true;
        // unload() comes first in the condition so that it is called for every library even after
        // one has failed. It returns false while another QLibrary still holds the same file. With
        // nothing held the result is true.
        for (auto& held : m_held)
            unloaded = held->unload() && unloaded;
        m_held.clear();
        return unloaded;
    }

    QString path() const { return QString::fromStdString(folder.path()); }

    TempDir folder;

private:
    static void withoutLeakCheck(const std::function<void()>& run)
    {
#if defined(__SANITIZE_ADDRESS__)
        // Covers allocations made until this function returns, so run() has to be called within
        // the same scope.
        __lsan::ScopedDisabler disabled;
#endif
        run();
    }

    // Destroying a QLibrary doesn't unload it, so clearing this vector without letGo() would leave
    // the files mapped.
    std::vector<std::unique_ptr<QLibrary>> m_held;
};

TEST_F(DeviceListTest, LoadsTheRegisterLibraryOfTheFolderAndTellsWhyThePrinterLibraryIsMissing)
{
    SornFactory factory(path());
    EXPECT_TRUE(factory.isLoaded(0));
    EXPECT_FALSE(factory.isLoaded(1));
    EXPECT_FALSE(factory.errorString(1).isEmpty());
    // Index 0 is the register library and 1 the printer's. An index that belongs to neither is
    // simply not loaded and has no error text, unlike a library that failed to load.
    EXPECT_FALSE(factory.isLoaded(5));
    EXPECT_EQ(factory.errorString(5), QString());
    // The message names the library without its "lib" prefix and ".so" suffix. Just one such line
    // is expected, as only the printer library is absent.
    const QString prefix = QStringLiteral("<%1/tiklib> load error [").arg(path());
    EXPECT_TRUE(debugLines.filter(prefix).size() == 1 && debugLines.filter(prefix).first().startsWith(prefix) &&
                debugLines.filter(prefix).first().endsWith(QLatin1Char(']')))
        << qPrintable(debugLines.join(QLatin1Char('\n')));

    QLumSorn* device = factory.create(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getString(&ISorn::get_DriverName), QStringLiteral("ВЭРК: Драйвер ККТ"));
    // Takes the pointer by reference and nulls it, so the wrapper can't be used after its release.
    factory.release(0, device);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(factory.create(1), nullptr);
    EXPECT_EQ(factory.create(5), nullptr);
}

TEST_F(DeviceListTest, PrinterLibraryBesideItIsLoadedToo)
{
    // Has to come before the factory is built, since the factory is asked at once whether the
    // library is loaded.
    copyLibrary("libtiklib.so");
    SornFactory factory(path());
    EXPECT_TRUE(factory.isLoaded(0));
    EXPECT_TRUE(factory.isLoaded(1));
    QLumSorn* printer = factory.create(1);
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(printer->getString(&ISorn::get_Version).isEmpty());
    factory.release(1, printer);
}

TEST_F(DeviceListTest, NoLibraryIsTakenFromElsewhere)
{
    // The fixture holds a libsorn.so loaded, which a load by bare name would find.
    TempDir empty;
    SornFactory factory(QString::fromStdString(empty.path()));
    EXPECT_FALSE(factory.isLoaded(0));
    EXPECT_EQ(factory.create(0), nullptr);
    // One message for each of the two libraries, as neither is in the empty folder.
    EXPECT_EQ(debugLines.filter(QStringLiteral("load error")).size(), 2);
}

TEST_F(DeviceListTest, FreshObjectCannotBeEnabled)
{
    SornDeviceList list(path());
    const int id = list.add(0, list.create(0));
    QLumSorn* device = list.device(id);
    try {
        // checkResult() turns the negative result into an exception whose text is the code in
        // brackets and the driver's description. The failure line is reached only if nothing was
        // thrown.
        device->checkResult(device->iface()->put_DeviceEnabled(1));
        ADD_FAILURE() << "enabled";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "[-11] Драйвер не настроен");
    }
}

TEST_F(DeviceListTest, IdsCountFromOneAndComeBackOnlyAfterClear)
{
    SornDeviceList list(path());
    // A null device is refused and uses up no id: the next add still returns 1.
    EXPECT_EQ(list.add(0, nullptr), -1);
    EXPECT_EQ(list.count(), 0);
    EXPECT_THROW(list.device(), DeviceNotFoundException);
    EXPECT_THROW(list.type(), DeviceNotFoundException);

    QLumSorn* first = list.create(0);
    EXPECT_EQ(list.add(0, first), 1);
    EXPECT_EQ(list.add(1, new QLumSorn(nullptr)), 2);
    EXPECT_EQ(list.device(1), first);
    EXPECT_EQ(list.type(2), 1);
    // Adding doesn't select: without an id the current device is meant, and none is set yet. An
    // unknown id such as -2 throws too, rather than falling back to the current one.
    EXPECT_THROW(list.device(), DeviceNotFoundException);
    EXPECT_THROW(list.device(-2), DeviceNotFoundException);

    list.setCurrent(1);
    // An unknown id leaves the selection as it was, so device 1 stays current.
    list.setCurrent(9);
    EXPECT_EQ(list.device(), first);
    list.remove(9);
    EXPECT_EQ(list.count(), 2);

    // Removing the current device leaves none selected, although device 2 is still there. The id
    // isn't reused either: with one device left, the next gets 3, and only clear() starts again
    // from 1.
    list.remove(1);
    EXPECT_EQ(list.count(), 1);
    EXPECT_THROW(list.device(), DeviceNotFoundException);
    EXPECT_THROW(list.device(1), DeviceNotFoundException);
    EXPECT_EQ(list.add(0, list.create(0)), 3);

    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.add(0, list.create(0)), 1);
}

TEST_F(DeviceListTest, WrapperWithoutDriverObjectIsDroppedQuietly)
{
    {
        SornDeviceList list(path());
        const int id = list.add(0, new QLumSorn(nullptr));
        list.add(0, new QLumSorn(nullptr));
        list.setCurrent(id);
        list.remove(id);
        EXPECT_EQ(list.count(), 1);
    }
    SornFactory factory(path());
    QLumSorn* empty = new QLumSorn(nullptr);
    // The list drops such a wrapper without complaint, but the factory throws and leaves the
    // pointer set, so the caller still owns the wrapper and deletes it.
    EXPECT_THROW(factory.release(0, empty), DeviceNotFoundException);
    ASSERT_NE(empty, nullptr);
    delete empty;
}

TEST_F(DeviceListTest, DestroyedListReleasesItsDevicesAndUnloadsTheLibraries)
{
    {
        SornDeviceList list(path());
        list.add(0, list.create(0));
        list.add(0, list.create(0));
        ASSERT_EQ(list.count(), 2);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Both driver objects were freed through the library: none is left unreachable.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    // The list is gone, yet the fixture's own hold keeps the file mapped. letGo() returning true
    // then shows that the list had given up its hold.
    EXPECT_TRUE(mapped(folder.path()));
    EXPECT_TRUE(letGo());
    EXPECT_FALSE(mapped(folder.path()));
}

TEST(DeviceListWithoutApplication, HoldsNoLibrary)
{
    // Cuts off the file name, leaving the folder of the built library: /a/b/x.so gives /a/b. No
    // fixture is used here, so nothing is copied or held beforehand.
    SornFactory factory(QStringLiteral(SORN_LIBRARY_PATH).section(QLatin1Char('/'), 0, -2));
    EXPECT_FALSE(factory.isLoaded(0));
    EXPECT_EQ(factory.create(0), nullptr);
}

// A real driver object driven through the wrapper against the register emulator.
class WrapperOnRegister : public DeviceListTest {
protected:
    // The emulator and the Model setting below must come from the same transport entry, or the
    // driver and the register would not match.
    WrapperOnRegister() : emulator(registerTransports[0].emulatorOptions()) {}

    Emu::RegisterEmulator emulator;
};

TEST_F(WrapperOnRegister, ReadsTheRegisterClockAndReportsItsRefusal)
{
    emulator.model().update([](Emu::RegisterState& s) {
        s.clock.set(Emu::DateTime{2024, 5, 31, 12, 34, 56});
        // A running clock could pass 12:34:56 before the status is read, and the exact comparison
        // would fail.
        s.clock.stop();
    });
    SornDeviceList list(path());
    list.setCurrent(list.add(0, list.create(0)));
    QLumSorn* device = list.device();
    device->setDeviceSingleSetting(QStringLiteral("Model"), QString::number(registerTransports[0].model));
    device->setDeviceSingleSetting(QStringLiteral("Protocol"), QStringLiteral("0"));
    device->setDeviceSingleSetting(QStringLiteral("Port"), QStringLiteral("TCPIP"));
    device->setDeviceSingleSetting(QStringLiteral("IPAddress"), QStringLiteral("127.0.0.1"));
    device->setDeviceSingleSetting(QStringLiteral("IPPort"), QString::number(emulator.port()));
    device->setDeviceSingleSetting(QStringLiteral("AccessPassword"), QStringLiteral("30"));
    // The settings have to be applied before enabling; an object never configured is refused with
    // -11, as FreshObjectCannotBeEnabled shows.
    device->checkResult(device->iface()->ApplySingleSettings());
    device->checkResult(device->iface()->put_DeviceEnabled(1));

    // The date and time are read from the object after this call, which has to succeed first.
    EXPECT_EQ(device->checkResult(device->iface()->GetStatus()), 0);
    EXPECT_EQ(device->getDate(&ISorn::get_Date), QDate(2024, 5, 31));
    EXPECT_EQ(device->getTime(&ISorn::get_Time), QTime(12, 34, 56));

    // Drops the commands of connecting and of GetStatus(), so the check below sees only what
    // GetCurrentStatus() sent: one command, not repeated after the refusal.
    emulator.clearLog();
    emulator.model().failNext(Emu::RegisterError::WrongPassword);
    try {
        device->checkResult(device->iface()->GetCurrentStatus());
        ADD_FAILURE() << "no refusal";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("[-3825] Неверный пароль"));
    }
    EXPECT_EQ(commandsOf(emulator), (std::vector<std::string>{"3F"}));
    device->checkResult(device->iface()->put_DeviceEnabled(0));
}

} // namespace
