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

TEST(UsbSearchDir, DefaultSettingsLoadTheUsbLibraryBesideTheDriver)
{
    InstallFolder folder;
    // The driver's log goes to the install folder, so only this process's lines are read back.
    ASSERT_EQ(setenv("KLV9_LOG_DIR", folder.path().c_str(), 1), 0);
    const FakeUsbApi* fake = SornTest::fakeUsbAt(folder.file("libusb1.0.so"));
    void* library = dlopen(folder.file("libsorn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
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

    // No "SearchDir"; no register attached, so enabling fails once the port has looked for it.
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
    // Nothing was tried before it.
    EXPECT_EQ(log.find("Ошибка загрузки библиотеки"), std::string::npos) << log;
}

} // namespace
