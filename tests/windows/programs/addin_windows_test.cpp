/*
 * Checks how the driver's folder is found in the registry and how sorn.dll is loaded from it,
 * using fake libraries copied into fresh folders. Tests set the installation value for the machine
 * or the user, pass the path from getMainDriverPath to SornLibrary::load, and look at the folder,
 * the handle or the exception raised. The fixture clears both keys around each test and notes the
 * log's length, so that only new log text is examined.
 */
#include <gtest/gtest.h>

#include <string>

#include "addin1c/sorn_library.h"
#include "addin1c/windows/driver_path.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "tests/windows/programs/wine_test_support.h"

using Lum::Utils::getMainDriverPath;
using Lum::Utils::SornLibrary;

namespace {

// Moves on by one character after a match, so overlapping ones count too: "aa" is found twice in
// "aaa".
int count(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// The driver's registry key is process-wide (and prefix-wide) state: every test starts and ends without it.
class DriverFolder : public testing::Test {
protected:
    void SetUp() override
    {
        clearKeys();
        m_logStart = WineTest::readFile(log()->fileName()).size();
    }
    void TearDown() override { clearKeys(); }

    static void clearKeys()
    {
        WineTest::removeDriverKey(true);
        WineTest::removeDriverKey(false);
    }

    std::string newLog() const { return WineTest::readFile(log()->fileName()).substr(m_logStart); }

    // An installation folder whose KKT\bin holds the fake driver library (complete or lacking GetUnitVersion).
    static std::wstring installation(const std::wstring& name, const std::wstring& variant = L"complete")
    {
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        const std::wstring root = WineTest::freshFolder(name);
        EXPECT_TRUE(WineTest::makeFolders(root + L"\\KKT\\bin"));
        EXPECT_TRUE(WineTest::copyFile(WineTest::programFolder() + L"\\fake-" + variant + L"\\sorn.dll",
                                       root + L"\\KKT\\bin\\sorn.dll"));
        return root;
    }

    size_t m_logStart = 0;
};

} // namespace

TEST_F(DriverFolder, NoKeyInEitherHiveGivesNoFolderAndOneLine)
{
    EXPECT_EQ(getMainDriverPath(), L"");
    EXPECT_EQ(count(newLog(), "RegOpenKeyEx error ["), 1);
}

TEST_F(DriverFolder, CurrentUserAloneGivesItsFolderAndTheLibraryLoadsFromThere)
{
    const std::wstring root = installation(L"user");
    ASSERT_TRUE(WineTest::setInstallDir(false, root));
    EXPECT_EQ(getMainDriverPath(), root + L"\\KKT\\bin");

    SornLibrary lib;
    lib.load(getMainDriverPath());
    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.folder, root + L"\\KKT\\bin");
    void* handle = lib.create();
    EXPECT_NE(handle, nullptr);
    lib.release(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(DriverFolder, LocalMachineComesBeforeCurrentUser)
{
    // Neither folder is created: the expected path is just the value with \KKT\bin appended.
    ASSERT_TRUE(WineTest::setInstallDir(false, L"C:\\user"));
    ASSERT_TRUE(WineTest::setInstallDir(true, L"C:\\machine"));
    EXPECT_EQ(getMainDriverPath(), L"C:\\machine\\KKT\\bin");
}

TEST_F(DriverFolder, ValuesAroundTheFirstBufferAreReadWholeAndNothingMore)
{
    for (size_t length : {255u, 256u, 300u}) {
        for (bool terminated : {true, false}) {
            const std::wstring value = L"C:\\" + std::wstring(length - 3, L'д');
            ASSERT_TRUE(WineTest::setInstallDir(false, value, terminated));
            EXPECT_EQ(getMainDriverPath(), value + L"\\KKT\\bin") << length << (terminated ? " terminated" : "");
        }
    }
}

TEST_F(DriverFolder, ValueThatIsNoTextGivesNoFolder)
{
    ASSERT_TRUE(WineTest::setInstallDirNumber(false, 0x00430043));
    EXPECT_EQ(getMainDriverPath(), L"");
}

TEST_F(DriverFolder, SecondLoadKeepsTheFirstFolderWhateverTheRegistryNowSays)
{
    const std::wstring first = installation(L"first");
    const std::wstring second = installation(L"second");
    SornLibrary lib;
    ASSERT_TRUE(WineTest::setInstallDir(false, first));
    lib.load(getMainDriverPath());
    ASSERT_TRUE(WineTest::setInstallDir(false, second));
    // The library is already loaded here, so this call must leave both it and its folder as they
    // were.
    lib.load(getMainDriverPath());
    EXPECT_EQ(lib.folder, first + L"\\KKT\\bin");
}

namespace {

// Uses only non-fatal checks, so the caller goes on after a mismatch and can still restore what it
// changed.
void expectRaised(SornLibrary& lib, const std::wstring& dirs, int code, const std::wstring& text)
{
    try {
        lib.load(dirs);
        ADD_FAILURE() << "loaded";
    } catch (Lum::Exception& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.codeDescription(), text);
    }
}

} // namespace

TEST_F(DriverFolder, LibraryWithoutAnEntryIsReportedAndLetGoEveryTime)
{
    const std::wstring folder = installation(L"lacking", L"lacking") + L"\\KKT\\bin";
    const std::wstring text = L"Не удалось загрузить библиотеку sorn.dll (не найден метод \"GetUnitVersion\")";
    SornLibrary lib;
    // The second attempt shows that a failed load leaves nothing behind that would make the next
    // one pass for loaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        expectRaised(lib, folder, -5016, text);
        EXPECT_FALSE(lib.isLoaded());
        EXPECT_EQ(lib.handle, nullptr) << "the module is freed at once";
    }
    try {
        // Calling an entry while nothing is loaded must raise the exception with code -13, unlike
        // the -5016 of a missing entry.
        lib.GetStatus(nullptr);
        ADD_FAILURE() << "an unloaded table called the driver";
    } catch (Lum::Exception& e) {
        EXPECT_EQ(e.code(), -13);
    }
}

TEST_F(DriverFolder, WithoutTheRegistryValueTheLibraryIsNeverTakenFromTheCurrentFolder)
{
    // The current folder holds a complete library, so a search by bare name that looked there
    // would load it and expectRaised would report that.
    const std::wstring current = installation(L"current") + L"\\KKT\\bin";
    const std::wstring previous = WineTest::currentFolder();
    ASSERT_TRUE(WineTest::setCurrentFolder(current));
    SornLibrary lib;
    expectRaised(lib, getMainDriverPath(), -13, L"Не удалось загрузить библиотеку sorn.dll");
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    WineTest::setCurrentFolder(previous);
    EXPECT_FALSE(lib.isLoaded());
}

TEST_F(DriverFolder, NoLibraryInTheFolderRaisesTheLibraryText)
{
    SornLibrary lib;
    // The folder exists but is empty, and gives the same code and text as having no folder at all.
    expectRaised(lib, WineTest::freshFolder(L"empty"), -13, L"Не удалось загрузить библиотеку sorn.dll");
    EXPECT_FALSE(lib.isLoaded());
}
