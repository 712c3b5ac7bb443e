// A host that loads libsorn.so from the folder it is installed in, with the fake "libusb1.0.so" installed beside
// it: under default settings the register USB port loads the USB library from there. The program shares nothing
// with the library but its exported C functions.

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "bindings/sorn_api.h"
#include "link/usb/usb_vendor_ids.h"
#include "tests/link/usb_host/fake_usb_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own holding copies of libsorn.so and the fake USB library; removed at the end (the loaded
// copies stay mapped).
class InstallFolder {
public:
    InstallFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "sorn_usb_host_XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("cannot make a folder from " + pattern);
        m_path = pattern;
        fs::copy_file(SORN_LIBRARY_PATH, m_path / "libsorn.so");
        fs::copy_file(SORN_FAKE_USB_LIBRARY, m_path / "libusb1.0.so");
    }
    ~InstallFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    std::string path() const { return m_path.string(); }
    std::string file(const char* name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

std::string contentsOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Enables a USB register under default settings (no "SearchDir") on the driver library loaded as library, whose log
// is in folder; no register is attached, so enabling fails once the port has looked for it. The USB library must
// have come from folder, with nothing tried before it.
void expectUsbLibraryFromTheDriversFolder(void* library, const InstallFolder& folder, const FakeUsbApi* fake)
{
    auto symbol = [library](const char* name) {
        void* address = dlsym(library, name);
        if (!address)
            throw std::runtime_error(std::string("no export ") + name);
        return address;
    };
    auto create = reinterpret_cast<decltype(&CreateSornInterface)>(symbol("CreateSornInterface"));
    auto release = reinterpret_cast<decltype(&ReleaseSornInterface)>(symbol("ReleaseSornInterface"));
    auto putText = reinterpret_cast<decltype(&put_DeviceSingleSettingAsBuff)>(symbol("put_DeviceSingleSettingAsBuff"));
    auto putInt = reinterpret_cast<decltype(&put_DeviceSingleSettingAsInt)>(symbol("put_DeviceSingleSettingAsInt"));
    auto apply = reinterpret_cast<decltype(&ApplySingleSettings)>(symbol("ApplySingleSettings"));
    auto enable = reinterpret_cast<decltype(&put_DeviceEnabled)>(symbol("put_DeviceEnabled"));

    SornInterface* object = create(15);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(putText(object, L"Port", L"USB"), 0);
    EXPECT_EQ(putInt(object, L"Vid", Lum::Utils::UsbVendorVerk), 0);
    EXPECT_EQ(putInt(object, L"Pid", 5), 0);
    EXPECT_EQ(apply(object), 0);
    EXPECT_NE(enable(object, 1), 0);
    release(&object);

    EXPECT_GE(fake->calls("libusb_init"), 1);
    EXPECT_EQ(fake->liveContexts(), 0);
    const std::string log = contentsOf(folder.file("sorn_log.txt"));
    EXPECT_NE(log.find("Загружена библиотека " + folder.file("libusb1.0.so")), std::string::npos) << log;
    EXPECT_EQ(log.find("Ошибка загрузки библиотеки"), std::string::npos) << log;
}

TEST(UsbSearchDir, DefaultSettingsLoadTheUsbLibraryBesideTheDriver)
{
    InstallFolder folder;
    // The driver's log goes to the install folder, so only this process's lines are read back.
    ASSERT_EQ(setenv("KLV9_LOG_DIR", folder.path().c_str(), 1), 0);
    const FakeUsbApi* fake = SornTest::fakeUsbAt(folder.file("libusb1.0.so"));
    void* library = dlopen(folder.file("libsorn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    expectUsbLibraryFromTheDriversFolder(library, folder, fake);
}

// The driver loaded by a path relative to the current folder, as LD_LIBRARY_PATH=. or dlopen("./libsorn.so") name
// it: its folder is still absolute, and stays the one it was loaded from after the host changes its current folder.
enum class RelativeLoad { FromItsFolder, FromTheParentFolder };

class UsbSearchDirRelative : public ::testing::TestWithParam<RelativeLoad> {};

TEST_P(UsbSearchDirRelative, TheUsbLibraryIsStillFoundBesideTheDriver)
{
    InstallFolder folder;
    ASSERT_EQ(setenv("KLV9_LOG_DIR", folder.path().c_str(), 1), 0);
    const FakeUsbApi* fake = SornTest::fakeUsbAt(folder.file("libusb1.0.so"));
    const fs::path before = fs::current_path();
    const fs::path installed(folder.path());
    const bool fromItsFolder = GetParam() == RelativeLoad::FromItsFolder;
    fs::current_path(fromItsFolder ? installed : installed.parent_path());
    const std::string relative = fromItsFolder ? "./libsorn.so" : (installed.filename() / "libsorn.so").string();
    void* library = dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A current folder from which neither relative path leads to the libraries.
    fs::current_path("/");
    ASSERT_NE(library, nullptr) << relative << ": " << dlerror();
    expectUsbLibraryFromTheDriversFolder(library, folder, fake);
    fs::current_path(before);
}

INSTANTIATE_TEST_SUITE_P(LoadPaths, UsbSearchDirRelative,
                         ::testing::Values(RelativeLoad::FromItsFolder, RelativeLoad::FromTheParentFolder),
                         [](const ::testing::TestParamInfo<RelativeLoad>& info) {
                             return info.param == RelativeLoad::FromItsFolder ? "FromItsFolder" : "FromTheParentFolder";
                         });

} // namespace
