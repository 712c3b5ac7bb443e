#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"

using namespace SornTest;

namespace {

// The typed result converts to std::wstring, so the expectations compare text with wide literals.
std::wstring valueOf(const Settings& settings, const wchar_t* name)
{
    return settings.value(name);
}

// Two keys exactly, and the tests count on it: a version 5 document made from these shows 2
// settings, a migrated one 5. A key added here shifts both counts.
Settings baseSettings()
{
    Settings settings;
    settings.set(L"Model", 51);
    settings.set(L"Port", L"BLUETOOTH");
    return settings;
}

} // namespace

TEST(SornSettings, OlderDocumentsAreMigratedAndReplaceTheSettings)
{
    struct Case {
        int version;             // 0: no version attribute
        const wchar_t* protocol; // null: the document has none
        const wchar_t* expectedProtocol;
    };
    // Versions 0 and 3 carry no Protocol and must gain the value 0; version 4 brings its own 2,
    // which the migration must not overwrite.
    for (const Case& c : {Case{0, nullptr, L"0"}, Case{3, nullptr, L"0"}, Case{4, L"2", L"2"}}) {
        SCOPED_TRACE(c.version);
        FakeBuilder builder;
        SornPtr sorn = makeSorn();
        Settings old = baseSettings();
        // The old spelling starts with a small letter. Migration has to move the value to
        // ConnectionType and drop this key, and both halves are checked below.
        old.set(L"connectionType", L"2");
        if (c.protocol)
            old.set(L"Protocol", c.protocol);
        LogCapture log;
        EXPECT_EQ(sorn->put_DeviceSettings(document(old, c.version).c_str()), 0);
        EXPECT_TRUE(log.contains("Обновление настроек с v" + std::to_string(c.version) + " до v5"));
        EXPECT_TRUE(log.contains("Обновленные настройки:\n"));

        int version = 0;
        const Settings now = currentSettings(*sorn, &version);
        EXPECT_EQ(version, 5);
        // Model and Port come from the document, ConnectionType is the renamed key, and Protocol
        // and OfdPort are in place after migration: 2 + 1 + 2 = 5.
        EXPECT_EQ(now.size(), 5u) << "the document replaces the defaults";
        EXPECT_EQ(valueOf(now, L"ConnectionType"), L"2");
        EXPECT_FALSE(now.exists(L"connectionType"));
        EXPECT_EQ(valueOf(now, L"Protocol"), c.expectedProtocol);
        EXPECT_EQ(valueOf(now, L"OfdPort"), L"NONE");
        // The staged settings must follow the new document too, or a later ApplySingleSettings
        // would work from values of the old one.
        EXPECT_EQ(pendingText(*sorn, L"ConnectionType"), L"2");
    }
}

TEST(SornSettings, CurrentVersionIsUsedUnchanged)
{
    // Declared before the object, so it is in place while makeSorn runs and is destroyed after the
    // object.
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    LogCapture log;
    EXPECT_EQ(sorn->put_DeviceSettings(document(baseSettings(), 5).c_str()), 0);
    EXPECT_FALSE(log.contains("Обновление настроек"));
    // Still the two keys of the document: at version 5 neither Protocol nor OfdPort is filled in,
    // unlike in the migrated case.
    EXPECT_EQ(currentSettings(*sorn).size(), 2u);
    ASSERT_EQ(builder.made.size(), 2u);
    EXPECT_EQ(builder.made.back().protocol, Lum::Sorn::Factory::Verk20) << "a missing Protocol reads as 0";
}

TEST(SornSettings, RefusedDocumentsLeaveEverythingAsItWas)
{
    struct Case {
        const char* what;
        std::wstring text;
        bool nullText;
        int result;
        int code;
        const wchar_t* description;
    };
    // Model 61 differs from the 51 a new object starts with, so a document taken over in part
    // would show in the comparison with the earlier settings.
    Settings newer = baseSettings();
    newer.set(L"Model", 61);
    // Refusal has two forms. A version that is too new returns -2 and leaves the result code at 0,
    // while unusable text returns -1 with a code of its own: -24 for a wrong document, -6 for a
    // null pointer.
    const std::vector<Case> cases = {
        {"version above 5", document(newer, 6), false, -2, 0, L"Ошибок нет"},
        {"no settings document", L"abc", false, -1, -24, L"Некорректные настройки"},
        {"another root", L"<?xml version=\"1.0\"?><values version=\"5\"/>", false, -1, -24, L"Некорректные настройки"},
        {"null text", L"", true, -1, -6, L"Недопустимое значение"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuilder builder;
        SornPtr sorn = makeSorn();
        const std::wstring before = deviceSettings(*sorn);
        // Creating the object may already have reached the driver; clearing here makes the later
        // check speak of the refused call alone.
        driverCalls().calls.clear();
        LogCapture log;
        // A std::wstring cannot hold a null pointer, hence the separate flag.
        EXPECT_EQ(sorn->put_DeviceSettings(c.nullText ? nullptr : c.text.c_str()), c.result);
        EXPECT_EQ(resultCode(*sorn), c.code);
        EXPECT_EQ(resultDescription(*sorn), c.description);
        EXPECT_EQ(deviceSettings(*sorn), before);
        EXPECT_TRUE(driverCalls().calls.empty()) << "the register driver stays";
        // Comes after the result checks, because enabling is a call of its own and may replace the
        // code and description they read.
        EXPECT_EQ(sorn->put_DeviceEnabled(1), -1) << "the object is still not configured";
        if (c.result == -2) {
            EXPECT_TRUE(log.contains("Неизвестная версия настроек: 6"));
        }
    }
}

TEST(SornSettings, SettingsWithoutAUsableModelMakeNoDriver)
{
    struct Case {
        const char* what;
        const wchar_t* model; // null: no key
        int shownModel;
    };
    // A missing or non-numeric Model shows up as 14 in the log message, while 90 is read as a
    // number and fails because no driver can be made for it.
    for (const Case& c : {Case{"no Model", nullptr, 14}, Case{"Model abc", L"abc", 14}, Case{"Model 90", L"90", 90}}) {
        SCOPED_TRACE(c.what);
        SornPtr sorn = makeSorn();
        Settings settings;
        settings.set(L"Port", L"BLUETOOTH");
        if (c.model)
            settings.set(L"Model", c.model);
        LogCapture log;
        EXPECT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), -1);
        // Two codes are involved: the log records -24 for the driver that could not be made, while
        // the object itself ends with -23.
        EXPECT_TRUE(log.contains("присвоен код ошибки -24 (Не удалось создать драйвер для модели " +
                                 std::to_string(c.shownModel) + ")"));
        EXPECT_EQ(resultCode(*sorn), -23);
        // The new settings are in force even so.
        EXPECT_EQ(currentSettings(*sorn).size(), c.model ? 2u : 1u);
        EXPECT_EQ(sorn->put_DeviceEnabled(1), -1);
        EXPECT_EQ(resultDescription(*sorn), L"Ошибка инициализации");
    }
}

TEST(SornSettings, StagedSettingsAppearOnlyAfterTheyAreApplied)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    // The value goes in as a number and is staged as text. Until it is applied, the current
    // document keeps its 5555 and the staged set alone shows 5556.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"IPPort", 5556), 0);
    EXPECT_EQ(valueOf(currentSettings(*sorn), L"IPPort"), L"5555");
    EXPECT_EQ(pendingText(*sorn, L"IPPort"), L"5556");

    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    EXPECT_EQ(valueOf(currentSettings(*sorn), L"IPPort"), L"5556");
    EXPECT_EQ(builder.made.size(), 2u);
    // Starts at -1, so a getter that writes nothing cannot pass for an enabled device.
    int enabled = -1;
    EXPECT_EQ(sorn->put_DeviceEnabled(1), 0) << "applying configures the object";
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 1);
}

TEST(SornSettings, ResetDropsStagedSettings)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", 61), 0);
    // Model covers a key that already has a value, Extra one that exists nowhere else: the reset
    // must restore the first and remove the second.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Extra", L"x"), 0);
    ASSERT_EQ(sorn->ResetSingleSettings(), 0);
    int model = 0;
    sorn->get_DeviceSingleSetting(L"Model", &model);
    EXPECT_EQ(model, 51);
    // Asked without a buffer, the text form returns the size it needs: 1 is the terminator alone,
    // so Extra is empty again.
    EXPECT_EQ(sorn->get_DeviceSingleSetting(L"Extra", nullptr, 0), 1);
    // Applying after the reset shows that nothing staged lingers: the new driver gets model 51,
    // not 61.
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    EXPECT_EQ(builder.made.back().model, 51);
    EXPECT_FALSE(currentSettings(*sorn).exists(L"Extra"));
}

TEST(SornSettings, TheThreeFormsShareOneKey)
{
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Ratio", 1.5), 0);
    // A double is kept as text with six decimals. The number forms parse that same text, so the
    // int form yields 1 from 1.500000.
    EXPECT_EQ(pendingText(*sorn, L"Ratio"), L"1.500000");
    double d = 0;
    int i = 0;
    sorn->get_DeviceSingleSetting(L"Ratio", &d);
    sorn->get_DeviceSingleSetting(L"Ratio", &i);
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_EQ(i, 1);

    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Ratio", L"letters"), 0);
    // Set to 7 first, so the 0 below proves that the getter wrote it: text without a leading
    // number reads as 0.
    i = 7;
    sorn->get_DeviceSingleSetting(L"Ratio", &i);
    EXPECT_EQ(i, 0);

    i = 7;
    d = 7;
    // An unknown name is no error for the number forms: they return 0 and write a zero.
    EXPECT_EQ(sorn->get_DeviceSingleSetting(L"Unknown", &i), 0);
    EXPECT_EQ(sorn->get_DeviceSingleSetting(L"Unknown", &d), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(pendingText(*sorn, L"Unknown"), L"");
    // Applying would carry a key created by the reads above into the document, so its absence
    // shows that reading adds nothing.
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    EXPECT_FALSE(currentSettings(*sorn).exists(L"Unknown"));
}

TEST(SornSettings, ANullSettingNameIsRefused)
{
    SornPtr sorn = makeSorn();
    wchar_t buffer[8] = {};
    int i = 0;
    double d = 0;
    // Covers every typed form of put and get used here, a null value under a valid name, and the
    // mapping query.
    const std::vector<std::function<int()>> calls = {
        [&] { return sorn->put_DeviceSingleSetting(nullptr, 1); },
        [&] { return sorn->put_DeviceSingleSetting(nullptr, 1.0); },
        [&] { return sorn->put_DeviceSingleSetting(nullptr, L"x"); },
        [&] { return sorn->put_DeviceSingleSetting(L"Name", static_cast<const wchar_t*>(nullptr)); },
        [&] { return sorn->get_DeviceSingleSetting(nullptr, &i); },
        [&] { return sorn->get_DeviceSingleSetting(nullptr, &d); },
        [&] { return sorn->get_DeviceSingleSetting(nullptr, buffer, 8); },
        [&] { return sorn->get_DeviceSingleSettingMapping(nullptr, buffer, 8); },
    };
    for (std::size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(n);
        // Without a call in between, the -6 of the previous case could still satisfy the check
        // below.
        sorn->ResetSingleSettings();
        EXPECT_EQ(calls[n](), -1);
        EXPECT_EQ(resultCode(*sorn), -6);
    }
}

TEST(SornSettings, PasswordsNeverReachTheLogButStayInTheDocument)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    LogCapture log;
    Settings settings = baseSettings();
    settings.set(L"AccessPassword", L"918273");
    settings.set(L"UserPassword", L"564738");
    // Version 3 sends the passwords through migration as well, which logs a dump of the updated
    // settings besides the new ones.
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 3).c_str()), 0);
    // One staged password per overload, since number, text and double are separate entry points
    // that could each log the value. Every secret is different, so a leak names its source.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"UserPassword", 192837), 0);
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"AccessPassword", L"283746"), 0);
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"UserPassword", 1928.5), 0);
    sorn->put_UserPassword(L"374655");
    sorn->put_TaxPassword(L"465564");

    EXPECT_TRUE(log.contains("Новые настройки:\n"));
    // The key must appear with its value masked; a log that dropped the line would pass the search
    // below without proving the masking.
    EXPECT_TRUE(log.contains("UserPassword = ***"));
    for (const char* secret : {"918273", "564738", "192837", "283746", "1928.5", "374655", "465564"}) {
        for (const std::string& line : log.messages())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    const Settings now = currentSettings(*sorn);
    // The staged passwords were not applied, so the document still holds the ones it was given, in
    // clear text.
    EXPECT_EQ(valueOf(now, L"AccessPassword"), L"918273");
    EXPECT_EQ(valueOf(now, L"UserPassword"), L"564738");
}

TEST(SornSettings, ModelAndProtocolAreReadFromTheLeadingNumber)
{
    struct Case {
        const wchar_t* protocol;
        Lum::Sorn::Factory::ProtocolKind framing;
    };
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    // Leading blanks and trailing text are ignored: \" 2\" and \"2x\" both read as 2 and select
    // Verk30. \"x2\" and the empty text have no leading number, read as 0 and select Verk20.
    for (const Case& c : {Case{L" 2", Lum::Sorn::Factory::Verk30}, Case{L"2x", Lum::Sorn::Factory::Verk30},
                          Case{L"x2", Lum::Sorn::Factory::Verk20}, Case{L"", Lum::Sorn::Factory::Verk20}}) {
        ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Protocol", c.protocol), 0);
        ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", L" 51 x"), 0);
        ASSERT_EQ(sorn->ApplySingleSettings(), 0);
        EXPECT_EQ(builder.made.back().model, 51);
        EXPECT_EQ(builder.made.back().protocol, c.framing);
    }
}
