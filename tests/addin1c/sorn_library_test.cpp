// The add-in's driver entry table over the stand-in of libsorn's C API: what each kind of member passes to the C
// function and makes of its answer, the buffer sizes of the text getters, and the refusal while unloaded.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "addin1c/sorn_library.h"
#include "foundation/error.h"
#include "tests/addin1c/fake_c_api.h"

namespace {

using Lum::Utils::SornLibrary;

// Expected together with code -13 from each member that is called while the table is not loaded.
const wchar_t* const LibraryText = L"Не удалось загрузить библиотеку libsorn.so";

// Relies on the buffer size being the last recorded argument of a text getter's call, so it must
// not be used for a function recorded without arguments, such as GetStatus, where back() would
// have nothing to read. The sizes keep the order of the calls: {256, 258} means a first try with
// 256 and a second with 258.
std::vector<std::wstring> sizesOf(const std::string& function)
{
    std::vector<std::wstring> sizes;
    for (const FakeCApi::Call& call : FakeCApi::callsOf(function))
        sizes.push_back(call.args.back());
    return sizes;
}

// Each test starts with a loaded table and one object already made, so the fake's log opens with a
// CreateSornInterface call that tests comparing the whole log have to count.
class SornLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake is reached through static functions and shared by the tests, so answers set by
        // an earlier test are cleared before the table is loaded.
        FakeCApi::reset();
        table.load(L"/opt/VERK/suite9/bin");
        handle = table.create();
        // A fatal failure here makes gtest skip the test body, so no test runs with a null handle.
        // TearDown still runs, which is one reason for its null check.
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override
    {
        // release() clears the handle, so a test that has already released the object leaves null
        // here and nothing is released twice.
        if (handle)
            table.release(&handle);
        FakeCApi::reset();
    }

    SornLibrary table;
    void* handle = nullptr;
};

TEST(SornLibrary, RefusesEveryMemberWithTheLibraryTextUntilLoadedAndAfterUnload)
{
    // This test does without the fixture because its table has to start unloaded, so it must reset
    // the fake itself.
    FakeCApi::reset();
    SornLibrary table;
    // A made-up address will do because the refusal has to come before the handle is used. The
    // null outputs passed to get_Date below depend on the same rule.
    void* someHandle = reinterpret_cast<void*>(0x10);
    const std::vector<std::pair<const char*, std::function<void()>>> members = {
        {"create", [&] { table.create(); }},
        {"release", [&] { table.release(&someHandle); }},
        {"GetStatus", [&] { table.GetStatus(someHandle); }},
        {"put_DeviceEnabled", [&] { table.put_DeviceEnabled(someHandle, 1); }},
        {"get_ResultCode", [&] { table.get_ResultCode(someHandle); }},
        {"get_ResultDescription", [&] { table.get_ResultDescription(someHandle); }},
        {"get_Value", [&] { table.get_Value(someHandle); }},
        {"put_Price", [&] { table.put_Price(someHandle, 1.5); }},
        {"put_Name", [&] { table.put_Name(someHandle, L"x"); }},
        {"get_Date", [&] { table.get_Date(someHandle, nullptr, nullptr, nullptr); }},
        {"get_DeviceSingleSettingMapping", [&] { table.get_DeviceSingleSettingMapping(someHandle, L"Port"); }},
        {"put_DeviceSingleSettingAsInt", [&] { table.put_DeviceSingleSettingAsInt(someHandle, L"Vid", 1); }},
    };
    // Run once before the first load and once after unload. Just Lum::Exception is caught: an
    // exception of another kind leaves the lambda and gtest reports it as a failure.
    auto expectRefused = [&](const char* when) {
        for (const auto& member : members) {
            SCOPED_TRACE(std::string(member.first) + " " + when);
            try {
                member.second();
                ADD_FAILURE() << "no error raised";
            } catch (const Lum::Exception& e) {
                EXPECT_EQ(e.code(), -13);
                EXPECT_EQ(e.codeDescription(), LibraryText);
            }
        }
        // A member that called the C function first and threw afterwards would pass the checks
        // above but leave an entry here.
        EXPECT_TRUE(FakeCApi::calls().empty());
    };

    EXPECT_FALSE(table.isLoaded());
    expectRefused("before load");

    table.load(L"");
    EXPECT_TRUE(table.isLoaded());
    table.unload();
    EXPECT_FALSE(table.isLoaded());
    expectRefused("after unload");

    // Loaded again, the same table works.
    table.load(L"");
    void* made = table.create();
    ASSERT_NE(made, nullptr);
    table.release(&made);
    // The log was last cleared at the start, so these two entries also show that the refused
    // calls, load() and unload() recorded nothing.
    EXPECT_EQ(FakeCApi::functions(), (std::vector<std::string>{"CreateSornInterface", "ReleaseSornInterface"}));
}

TEST_F(SornLibraryTest, CreateAsksForAnyVersionAndReleaseFreesTheObjectAndClearsTheHandle)
{
    // The call looked at here was made by SetUp.
    const auto created = FakeCApi::callsOf("CreateSornInterface");
    ASSERT_EQ(created.size(), 1u);
    // create() takes no argument, so the -1 is added by the table itself.
    EXPECT_EQ(created[0].args, std::vector<std::wstring>{L"-1"});
    EXPECT_EQ(created[0].handle, handle);

    table.release(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    EXPECT_EQ(FakeCApi::foreignReleases(), 0);

    // A create refused by the C function comes back as a null handle, unlike a create on an
    // unloaded table, which throws.
    FakeCApi::refuseCreate(true);
    EXPECT_EQ(table.create(), nullptr);
}

TEST_F(SornLibraryTest, OperationsAndSettersPassTheirArgumentsAndReturnTheCResult)
{
    // Results are set by function name, and the functions left alone answer 0. A -1 must reach the
    // caller as the return value, not as an exception.
    FakeCApi::setResult("GetStatus", -1);
    FakeCApi::setResult("put_Name", -1);
    EXPECT_EQ(table.GetStatus(handle), -1);
    EXPECT_EQ(table.put_DeviceEnabled(handle, 1), 0);
    EXPECT_EQ(table.put_Price(handle, 12.34), 0);
    EXPECT_EQ(table.put_Name(handle, L"Молоко 3,2%"), -1);
    EXPECT_EQ(table.put_DeviceSingleSettingAsBuff(handle, L"Port", L"TCPIP"), 0);
    EXPECT_EQ(table.put_DeviceSingleSettingAsInt(handle, L"Pid", 5), 0);

    const auto calls = FakeCApi::calls();
    // One call from SetUp and the six made above. The assertion is fatal because the loop below
    // indexes calls by the size of expected.
    ASSERT_EQ(calls.size(), 7u);
    const std::vector<std::pair<std::string, std::vector<std::wstring>>> expected = {
        {"CreateSornInterface", {L"-1"}},
        {"GetStatus", {}},
        {"put_DeviceEnabled", {L"1"}},
        {"put_Price", {L"12.34"}},
        {"put_Name", {L"Молоко 3,2%"}},
        {"put_DeviceSingleSettingAsBuff", {L"Port", L"TCPIP"}},
        {"put_DeviceSingleSettingAsInt", {L"Pid", L"5"}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(calls[i].function, expected[i].first);
        // This also holds for the first entry, since the fake records the object it made as the
        // handle of CreateSornInterface.
        EXPECT_EQ(calls[i].handle, handle);
        EXPECT_EQ(calls[i].args, expected[i].second);
    }
    EXPECT_EQ(FakeCApi::settingsOf(handle)[L"Port"], L"TCPIP");
}

TEST_F(SornLibraryTest, NumberGettersGiveTheValueReadAndZeroWhenTheCFunctionFails)
{
    FakeCApi::setInt("get_CheckNumber", 17);
    // Ten significant digits show that the value stays a double on its way: a float would turn
    // 1234567890 into 1234567936, and the comparison is exact.
    FakeCApi::setDouble("get_Value", 1234567890.0);
    FakeCApi::setTriple("get_Date", 31, 12, 2025);
    EXPECT_EQ(table.get_CheckNumber(handle), 17);
    EXPECT_EQ(table.get_Value(handle), 1234567890.0);
    int day = 0, month = 0, year = 0;
    EXPECT_EQ(table.get_Date(handle, &day, &month, &year), 0);
    EXPECT_EQ(std::vector<int>({day, month, year}), std::vector<int>({31, 12, 2025}));

    // The values set above stay in place, so the zeros below come from the failing result and not
    // from a missing value. For the caller, such a 0 looks the same as a 0 that was read. get_Date
    // hands its values out through pointers and can therefore return the -1 itself.
    FakeCApi::setResult("get_CheckNumber", -1);
    FakeCApi::setResult("get_Value", -1);
    FakeCApi::setResult("get_Date", -1);
    EXPECT_EQ(table.get_CheckNumber(handle), 0);
    EXPECT_EQ(table.get_Value(handle), 0.0);
    EXPECT_EQ(table.get_Date(handle, &day, &month, &year), -1);
}

// The name picks the getter to test and becomes part of the test's name; sizes lists the buffer
// sizes expected, in call order.
struct TextCase {
    const char* name;
    size_t length;
    std::vector<std::wstring> sizes;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TextCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name << " of " << c.length;
}

class SornLibraryTextTest : public SornLibraryTest, public ::testing::WithParamInterface<TextCase> {};

// 255 characters fit the first buffer of 256; 256 make the function answer 257, and one more call with 258 brings
// them; the choice lists start at 1024.
TEST_P(SornLibraryTextTest, TextGettersCallOnceWhenTheTextFitsAndOnceMoreWithTheAnsweredSize)
{
    const TextCase& c = GetParam();
    std::wstring text;
    // Runs through the 32 letters from А to Я again and again, so a cut or shifted text differs
    // from the original. Each letter is one wchar_t but two bytes in UTF-8, so the expected sizes
    // hold only if lengths are counted in characters.
    for (size_t i = 0; i < c.length; ++i)
        text += static_cast<wchar_t>(L'А' + i % 32);

    std::wstring read;
    std::string function;
    if (std::string(c.name) == "text") {
        function = "get_Build";
        FakeCApi::setText(function, text);
        read = table.get_Build(handle);
    } else if (std::string(c.name) == "setting") {
        function = "get_DeviceSingleSettingAsBuff";
        // The setter's own call does not disturb the sizes, because sizesOf picks calls by
        // function name.
        table.put_DeviceSingleSettingAsBuff(handle, L"IPAddress", text);
        read = table.get_DeviceSingleSettingAsBuff(handle, L"IPAddress");
    } else {
        function = "get_DeviceSingleSettingMapping";
        FakeCApi::setMapping(L"Model1C", text);
        read = table.get_DeviceSingleSettingMapping(handle, L"Model1C");
    }
    EXPECT_EQ(read, text);
    // The terminating zero counts: 1023 characters need 1024 and fit, while 1024 characters are
    // answered with 1025 and read again with 1026.
    EXPECT_EQ(sizesOf(function), c.sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SornLibraryTextTest,
    ::testing::Values(TextCase{"text", 0, {L"256"}}, TextCase{"text", 255, {L"256"}},
                      TextCase{"text", 256, {L"256", L"258"}}, TextCase{"text", 5000, {L"256", L"5002"}},
                      TextCase{"setting", 255, {L"256"}}, TextCase{"setting", 256, {L"256", L"258"}},
                      TextCase{"list", 1023, {L"1024"}}, TextCase{"list", 1024, {L"1024", L"1026"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
        // gtest needs unique names made of letters, digits and underscores; name and length
        // together give text255 or list1024.
        return std::string(info.param.name) + std::to_string(info.param.length);
    });

TEST_F(SornLibraryTest, TextGetterThatAnswersZeroOrBelowGivesEmptyTextAfterOneCall)
{
    for (int result : {-1, -2, -199, 0}) {
        SCOPED_TRACE(result);
        // Starts the call counts anew, so each round can expect exactly one call. The object is
        // made again after the reset.
        FakeCApi::reset();
        handle = table.create();
        // The text is there to be read, so an empty result shows that the answered number decides
        // and not the contents of the buffer.
        FakeCApi::setText("get_Caption", L"не должно прочитаться");
        FakeCApi::setResult("get_Caption", result);
        FakeCApi::setResult("get_DeviceSingleSettingAsBuff", result);
        EXPECT_EQ(table.get_Caption(handle), L"");
        EXPECT_EQ(table.get_DeviceSingleSettingAsBuff(handle, L"Port"), L"");
        EXPECT_EQ(FakeCApi::count("get_Caption"), 1);
        EXPECT_EQ(FakeCApi::count("get_DeviceSingleSettingAsBuff"), 1);
    }
    // A setting the driver has no list for.
    EXPECT_EQ(table.get_DeviceSingleSettingMapping(handle, L"IPAddress"), L"");
    EXPECT_EQ(FakeCApi::count("get_DeviceSingleSettingMapping"), 1);
}

} // namespace
