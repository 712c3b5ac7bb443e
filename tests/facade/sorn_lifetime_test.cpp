/*
 * Follows an object from CreateSornInterface to its release: which interface versions are
 * accepted, what a new object holds, what is logged, and how the handle is cleared. Release takes
 * the address of the handle and sets it to null, whether it is called by name, through SornPtr or
 * through the function the object itself hands out. The last test fixes the buffer rule of the
 * text getters, which return the full size needed however little room they were given.
 */
#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"

using namespace SornTest;

TEST(SornLifetime, CreateAcceptsOnlyTheCurrentInterfaceVersion)
{
    struct Case {
        int version;
        bool made;
    };
    // The match is exact: 14 and 16, the neighbours of 15, are both refused, while -1 is accepted
    // in place of a version number.
    for (const Case& c : {Case{15, true}, Case{-1, true}, Case{14, false}, Case{16, false}}) {
        SCOPED_TRACE(c.version);
        LogCapture log;
        Lum::Sorn::ISorn* object = CreateSornInterface(c.version);
        EXPECT_EQ(object != nullptr, c.made);
        EXPECT_EQ(log.contains("Несовпадение версии интерфейса"), !c.made);
        // Runs for the refused versions too, where the handle is already null.
        ReleaseSornInterface(&object);
        EXPECT_EQ(object, nullptr);
    }
}

TEST(SornLifetime, ReleaseOfANullObjectOnlyKeepsItNull)
{
    Lum::Sorn::ISorn* object = nullptr;
    ReleaseSornInterface(&object);
    EXPECT_EQ(object, nullptr);
}

TEST(SornLifetime, NewObjectHoldsTheNineteenDefaultSettingsInKeyOrder)
{
    SornPtr sorn = makeSorn();
    ASSERT_TRUE(sorn);
    const std::wstring text = deviceSettings(*sorn);
    int version = -1;
    Settings settings;
    ASSERT_TRUE(settings.loadFrom(text, &version));
    EXPECT_EQ(version, 5);
    // Sixteen settings are compared by value below; the two passwords and IPAddress make up the
    // nineteen and are checked only by their form.
    ASSERT_EQ(settings.size(), 19u);

    const std::vector<std::pair<std::wstring, std::wstring>> expected = {{L"AutoDisableBluetooth", L"0"},
                                                                         {L"AutoEnableBluetooth", L"1"},
                                                                         {L"BaudRate", L"9600"},
                                                                         {L"Bits", L"8"},
                                                                         {L"ConnectionType", L"1"},
                                                                         {L"DeviceName", L"Device #1"},
                                                                         {L"IPPort", L"5555"},
                                                                         {L"MACAddress", L""},
                                                                         {L"Model", L"51"},
                                                                         {L"OfdPort", L"NONE"},
                                                                         {L"Parity", L"0"},
                                                                         {L"Port", L"BLUETOOTH"},
                                                                         {L"Protocol", L"0"},
                                                                         {L"StopBits", L"0"},
                                                                         {L"TTYSuffix", L"ttyMT1"},
                                                                         {L"UseJournal", L"0"}};
    for (const auto& kv : expected)
        EXPECT_EQ(static_cast<const std::wstring&>(settings.value(kv.first)), kv.second)
            << std::string(kv.first.begin(), kv.first.end());

    const std::wstring access = settings.value(L"AccessPassword");
    const std::wstring user = settings.value(L"UserPassword");
    EXPECT_EQ(access.size(), 1u);
    EXPECT_EQ(user.size(), 2u);
    EXPECT_TRUE(std::all_of(user.begin(), user.end(), [](wchar_t c) { return std::iswdigit(c); }));
    const std::wstring address = settings.value(L"IPAddress");
    EXPECT_TRUE(address.rfind(L"192.168.", 0) == 0 || address.rfind(L"10.", 0) == 0 || address.rfind(L"172.", 0) == 0);

    // The document names its keys in key order.
    std::size_t last = 0;
    // Each name must stand further on than the one before, so the right keys in another order
    // fail. Starting from 0 works because an attribute cannot be the very first text of the
    // document.
    for (const auto& entry : settings) {
        const std::size_t at = text.find(L"name=\"" + entry.first + L"\"");
        ASSERT_NE(at, std::wstring::npos);
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST(SornLifetime, NewObjectIsNeitherConfiguredNorEnabled)
{
    SornPtr sorn = makeSorn();
    int enabled = -1;
    EXPECT_EQ(sorn->get_DeviceEnabled(&enabled), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    // The default model can be read although nothing has been configured, so single settings do
    // not depend on put_DeviceSettings.
    int model = 0;
    EXPECT_EQ(sorn->get_DeviceSingleSetting(L"Model", &model), 0);
    EXPECT_EQ(model, 51);
}

TEST(SornLifetime, CreationAndReleaseAreLogged)
{
    // Captures before the object exists, since the lines of interest are written during its
    // creation; reset() then releases it while the capture still runs.
    LogCapture log;
    SornPtr sorn = makeSorn();
    EXPECT_TRUE(log.contains("Создание объекта Sorn(0x"));
    EXPECT_TRUE(log.contains("Версия драйвера - 9.12.2.6311"));
    EXPECT_TRUE(log.contains("использует модель 51.0 ("));
    sorn.reset();
    EXPECT_TRUE(log.contains("Разрушение объекта Sorn(0x"));
    EXPECT_TRUE(log.contains(">> ReleaseSornInterface()"));
}

TEST(SornLifetime, ReleaseFunctionDeletesTheObjectAndClearsTheHandle)
{
    Lum::Sorn::ISorn* object = CreateSornInterface(-1);
    ASSERT_NE(object, nullptr);
    // Fetched while the object is alive, because the function can be asked only of the object that
    // it later deletes.
    Lum::Sorn::ReleaseFunction release = object->get_ReleaseFunction();
    ASSERT_NE(release, nullptr);
    LogCapture log;
    release(&object);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(log.contains("Разрушение объекта Sorn(0x"));
}

TEST(SornLifetime, DriverNameAndVersionFollowTheCallerBufferRule)
{
    SornPtr sorn = makeSorn();
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_DriverName(b, s); }), L"ВЭРК: Драйвер ККТ");
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_Version(b, s); }), L"9.12.2.6311");
    // A null buffer of size 0 asks for the size alone, terminator included: 17 characters give 18,
    // and the 11 of the version give 12.
    EXPECT_EQ(sorn->get_DriverName(nullptr, 0), 18);
    EXPECT_EQ(sorn->get_Version(nullptr, 0), 12);

    wchar_t small[10];
    // Filled with a visible character, so that a missing terminator would show. Of the size 10,
    // nine places go to text and the last to the terminator, while the result stays 18; a caller
    // detects a cut text by a result larger than its buffer.
    std::fill(std::begin(small), std::end(small), L'#');
    EXPECT_EQ(sorn->get_DriverName(small, 10), 18);
    EXPECT_EQ(std::wstring(small), L"ВЭРК: Дра");

    // The array is one longer than the size passed in: room for 1 holds just the terminator, and
    // the untouched second element proves that nothing is written past the stated size.
    wchar_t one[2] = {L'#', L'#'};
    EXPECT_EQ(sorn->get_DriverName(one, 1), 18);
    EXPECT_EQ(one[0], L'\0');
    EXPECT_EQ(one[1], L'#');
}
