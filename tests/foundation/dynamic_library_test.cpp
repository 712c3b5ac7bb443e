/*
 * Checks how Lum::PaneloLib finds libpanelo.so, binds its entry point and calls it, with fake
 * copies of the library in separate folders. load goes through a colon-separated folder list, then
 * falls back to further folders, and logs a line for each file it could not open. Finding nothing
 * raises code -13, while a file that opens but lacks the entry point raises -5001. The tests
 * follow folder, handle and isLoaded() through success, failure, unloading and copying, and read
 * the captured log to learn which folders were tried and in what order.
 */
#include "foundation/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/panelo_lib.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/fake_libraries.h"
#include "tests/support/temp_dir.h"

namespace {

using SornTest::fakePaneloFolder;
using SornTest::wide;
using ::testing::HasSubstr;

// The full text expected with code -13; with -5001 the name of the entry point is added after it.
const std::wstring PaneloText = L"Не удалось загрузить библиотеку libpanelo.so";

// Matches keep the order in which they were logged, so a test can compare them by index with the
// order of the search.
std::vector<std::string> linesWith(const SornTest::CapturingLogcat& logcat, const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : logcat.entries())
        if (entry.text.find(text) != std::string::npos)
            found.push_back(entry.text);
    return found;
}

// The code and text of the Lum::Exception the call raises; code 0 when it raises none.
template <typename F> std::pair<int, std::wstring> raised(F call)
{
    // Any other exception type passes through to GoogleTest and fails the test there.
    try {
        call();
    } catch (const Lum::Exception& e) {
        return {e.code(), e.codeDescription()};
    }
    return {0, std::wstring()};
}

// The number is not the address of a driver object, so the pointer may be passed on and compared
// but never dereferenced.
auto lumDriver(std::uintptr_t value)
{
    return reinterpret_cast<Lum::UnifiedDriver::AbstractUnifiedDriver*>(value);
}

// GoogleTest builds a new fixture for each test, so log and folder start afresh. The folder has no
// libpanelo.so unless a test puts one there, which makes it a sure miss.
class LibImport : public ::testing::Test {
protected:
    SornTest::CapturingLogcat m_logcat;
    SornTest::TempDir m_empty;
};

TEST_F(LibImport, LoadsFromTheFirstFolderThatHoldsTheFileAndLogsEveryMiss)
{
    const std::string good = fakePaneloFolder("full");
    Lum::PaneloLib lib;
    // The search must stop at the second folder: going on to the third would bind a file without
    // the entry point and raise -5001.
    lib.load(wide(m_empty.path() + ":" + good + ":" + fakePaneloFolder("no_entry")));

    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.folder, wide(good));
    const auto misses = linesWith(m_logcat, "Ошибка загрузки библиотеки");
    ASSERT_EQ(misses.size(), 1u);
    EXPECT_THAT(misses[0], HasSubstr(" ? T:")); // level 0: always written
    EXPECT_THAT(misses[0], HasSubstr("Ошибка загрузки библиотеки " + m_empty.path() + "/libpanelo.so: "));
    const auto loaded = linesWith(m_logcat, "Загружена библиотека ");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_THAT(loaded[0], HasSubstr("Загружена библиотека " + good + "/libpanelo.so"));
}

TEST_F(LibImport, NeverLoadsThroughARelativeOrEmptyFolderEntry)
{
    // A copy of the engine in a folder below the current one: a relative entry must not reach it.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directory(m_empty.file("rel"));
    std::filesystem::copy_file(fakePaneloFolder("full") + "/libpanelo.so", m_empty.file("rel/libpanelo.so"));
    // From here rel/libpanelo.so really exists relative to the current folder, so a loader that
    // accepted relative entries would succeed and fail the test.
    std::filesystem::current_path(m_empty.path());

    Lum::PaneloLib lib;
    const auto result = raised([&] { lib.load(L"rel::"); });
    // The current folder belongs to the whole process. It is restored before the checks, and
    // raised has already caught the exception, so this line is reached when the load fails as
    // expected.
    std::filesystem::current_path(before);

    EXPECT_EQ(result, std::make_pair(-13, PaneloText));
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(lib.handle, nullptr);
    // Then the program's own folder, which does not hold the engine.
    const auto misses = linesWith(m_logcat, "Ошибка загрузки библиотеки");
    // One line is for rel and one for the program's folder; the empty entries are passed over
    // without a line.
    ASSERT_EQ(misses.size(), 2u);
    EXPECT_THAT(misses[0], HasSubstr("Ошибка загрузки библиотеки rel/libpanelo.so: "));
}

TEST_F(LibImport, EmptyEntriesAreSkippedOnTheWayToAnAbsoluteFolder)
{
    Lum::PaneloLib lib;
    lib.load(wide("::" + fakePaneloFolder("full")));

    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.folder, wide(fakePaneloFolder("full")));
    EXPECT_TRUE(linesWith(m_logcat, "Ошибка загрузки библиотеки").empty());
}

TEST_F(LibImport, FileInNoFolderRaisesMinus13AfterOneLineForEachFolder)
{
    SornTest::TempDir other;
    Lum::PaneloLib lib;

    EXPECT_EQ(raised([&] { lib.load(wide(m_empty.path() + ":" + other.path())); }), std::make_pair(-13, PaneloText));
    EXPECT_FALSE(lib.isLoaded());
    // The two listed folders and the program's own.
    EXPECT_EQ(linesWith(m_logcat, "Ошибка загрузки библиотеки").size(), 3u);

    // A failed search does not spoil the object: the same one can load later from a good folder.
    lib.load(wide(fakePaneloFolder("full")));
    EXPECT_TRUE(lib.isLoaded());
}

TEST_F(LibImport, TheFolderOfTheLibraryItselfIsSearchedAfterTheListedOnes)
{
    // Linked into this program, the library's own folder is the program's.
    const std::string own =
        Lum::Utils::Encodings::to_char(Lum::Utils::libraryFolder(), Lum::Utils::Encodings::ENC_UTF8);
    ASSERT_FALSE(own.empty());
    // Compares the folders themselves rather than their spelling, as one folder can be written as
    // different paths.
    EXPECT_TRUE(std::filesystem::equivalent(own, std::filesystem::read_symlink("/proc/self/exe").parent_path()));

    SornTest::TempDir other;
    struct Case {
        std::string dirs;
        std::vector<std::string> tried;
    };
    // The library's own folder comes last and is not tried twice: when the list already names it,
    // the last case expects two attempts, not three.
    const Case cases[] = {
        {"", {own}},
        {m_empty.path() + ":" + other.path(), {m_empty.path(), other.path(), own}},
        {own, {own}},
        {own + ":" + m_empty.path(), {own, m_empty.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirs);
        // The log is shared by all cases in the loop, so lines of the previous case must go before
        // the next are counted.
        m_logcat.clear();
        Lum::PaneloLib lib;
        EXPECT_EQ(raised([&] { lib.load(wide(c.dirs)); }).first, -13);
        const auto misses = linesWith(m_logcat, "Ошибка загрузки библиотеки");
        ASSERT_EQ(misses.size(), c.tried.size());
        for (size_t i = 0; i < misses.size(); ++i)
            EXPECT_THAT(misses[i], HasSubstr("Ошибка загрузки библиотеки " + c.tried[i] + "/libpanelo.so: "));
    }
}

TEST_F(LibImport, NativeLibraryFolderIsSearchedAfterTheList)
{
    // The lambda below captures nothing, so it can only reach a variable with static storage.
    static std::string folder;
    folder = fakePaneloFolder("full");
    Lum::Utils::setNativeLibraryPathSource([] { return wide(folder); });
    Lum::PaneloLib lib;
    lib.load(wide(m_empty.path()));
    // The source is a global setting. Left in place, it would let later tests find the library
    // where they expect a failure.
    Lum::Utils::setNativeLibraryPathSource(nullptr);

    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.folder, wide(folder));
}

TEST_F(LibImport, ANewSearchClosesTheHandleHeldEvenWhenItFindsNothing)
{
    Lum::PaneloLib lib;
    EXPECT_EQ(raised([&] { lib.load(wide(fakePaneloFolder("no_entry"))); }).first, -5001);
    ASSERT_NE(lib.handle, nullptr); // the file stays open after a failed binding

    // try_load reports the failure by returning false instead of raising, and must also let go of
    // the handle left from the failed binding.
    EXPECT_FALSE(lib.try_load(wide(m_empty.path()), L"libpanelo.so"));
    EXPECT_EQ(lib.handle, nullptr);
    EXPECT_TRUE(lib.folder.empty());
}

TEST(PaneloLib, MissingEntryPointRaisesMinus5001NamingItAndLeavesTheEngineUnusable)
{
    Lum::PaneloLib lib;

    EXPECT_EQ(raised([&] { lib.load(wide(fakePaneloFolder("no_entry"))); }),
              std::make_pair(-5001, PaneloText + L" (не найден метод \"ShowUDrvProperties\")"));
    EXPECT_FALSE(lib.isLoaded());
    // The file is open but nothing is bound, so the call has to raise -13 instead of going through
    // an unset function pointer.
    EXPECT_EQ(raised([&] { lib.showProperties(nullptr, lumDriver(0x1000)); }), std::make_pair(-13, PaneloText));
}

TEST(PaneloLib, ShowPropertiesPassesFormAndDriverAndReturnsTheEngineResult)
{
    Lum::PaneloLib lib;
    lib.load(wide(fakePaneloFolder("full")));
    // The fake library records what it receives, and these functions read that back. They are
    // looked up through lib.handle to reach the same loaded copy, and may be called only while it
    // stays loaded.
    auto calls = reinterpret_cast<int (*)()>(dlsym(lib.handle, "fake_panelo_calls"));
    auto lastForm = reinterpret_cast<const wchar_t* (*)()>(dlsym(lib.handle, "fake_panelo_last_form"));
    auto lastDriver = reinterpret_cast<void* (*)()>(dlsym(lib.handle, "fake_panelo_last_driver"));
    ASSERT_TRUE(calls && lastForm && lastDriver);

    // The two calls differ in both arguments and in the result, 1 and then 0, so swapped arguments
    // or a fixed return value would show.
    EXPECT_EQ(lib.showProperties(nullptr, lumDriver(0x1000)), 1);
    EXPECT_EQ(lastForm(), nullptr);
    EXPECT_EQ(lastDriver(), reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(lib.showProperties(L"Поиск", nullptr), 0);
    ASSERT_NE(lastForm(), nullptr);
    EXPECT_EQ(std::wstring(lastForm()), L"Поиск");
    EXPECT_EQ(calls(), 2);
}

TEST(PaneloLib, SecondLoadWithOtherFoldersChangesNothing)
{
    SornTest::TempDir copy;
    std::filesystem::copy_file(fakePaneloFolder("full") + "/libpanelo.so", copy.file("libpanelo.so"));
    Lum::PaneloLib lib;
    lib.load(wide(fakePaneloFolder("full")));
    void* const handle = lib.handle;

    // The second folder holds a loadable copy, so the unchanged handle and folder show that no new
    // search replaced the first library.
    lib.load(wide(copy.path()));
    EXPECT_EQ(lib.handle, handle);
    EXPECT_EQ(lib.folder, wide(fakePaneloFolder("full")));
}

TEST(PaneloLib, UnloadForgetsTheEntryPointAndTheFile)
{
    Lum::PaneloLib lib;
    lib.load(wide(fakePaneloFolder("full")));
    lib.unload();

    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(lib.handle, nullptr);
    EXPECT_EQ(raised([&] { lib.showProperties(nullptr, lumDriver(0x1000)); }).first, -13);
    lib.unload(); // nothing to do the second time
}

TEST(PaneloLib, CopiesAreFreshUnloadedBindings)
{
    Lum::PaneloLib lib;
    lib.load(wide(fakePaneloFolder("full")));

    // A copy does not share the handle, so unloading one object cannot pull the library from under
    // the other.
    Lum::PaneloLib copy(lib);
    EXPECT_FALSE(copy.isLoaded());
    EXPECT_EQ(copy.handle, nullptr);
    EXPECT_EQ(raised([&] { copy.load(L"/nonexistent"); }), std::make_pair(-13, PaneloText));

    // Assignment leaves the target's binding alone: lib stays loaded although copy is not, and can
    // still make calls.
    lib = copy;
    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.showProperties(nullptr, nullptr), 0);
}

TEST(PaneloLib, LoaderHandsOutTheOneInstance)
{
    Lum::Utils::DynamicLibraryLoader<Lum::PaneloLib> loader;
    Lum::Utils::DynamicLibraryLoader<Lum::PaneloLib> other;

    EXPECT_EQ(loader.getLib(), &Lum::Utils::Singleton<Lum::PaneloLib>::instance());
    EXPECT_EQ(other.getLib(), loader.getLib());
}

} // namespace
