// ShowProperties and the adapter as the settings-dialog engine drives them: the fake engine, put in an absolute
// temporary folder named by "SearchDir", runs the steps a test scripts through the adapter's virtual table.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/settings_forms.h"
#include "facade/sorn.h"
#include "facade/unified_driver_sorn.h"
#include "foundation/encodings.h"
#include "foundation/panelo_lib.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/fake_libraries.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

std::wstring widened(const std::string& utf8)
{
    return Lum::Utils::Encodings::to_wchar(utf8, Lum::Utils::Encodings::ENC_UTF8);
}

// The start value of -1 is neither on nor off, so a getter that leaves the variable unwritten
// cannot pass for a disabled or an enabled device.
int enabledState(ISorn& sorn)
{
    int enabled = -1;
    sorn.get_DeviceEnabled(&enabled);
    return enabled;
}

// A port on 127.0.0.1 where nobody listens.
int unusedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
    // reads back which. The socket never listens and is closed before the number is used, so a
    // connection there finds no one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The settings with the engine's folder as "SearchDir".
std::wstring withEngine(Settings settings)
{
    // The settings come by value, so the caller's own copy does not gain the folder.
    settings.set(L"SearchDir", wide(FakePanelo::folder()));
    return document(settings, 5);
}

class SettingsDialog : public ::testing::Test {
protected:
    // Configured on fake register drivers, enabled or not.
    SornPtr fakeSorn(bool enabled)
    {
        // The drivers are fakes only while a FakeBuilder is installed, so a test creates one
        // before it calls this.
        SornPtr sorn = makeSorn();
        EXPECT_EQ(sorn->put_DeviceSettings(withEngine(currentSettings(*sorn)).c_str()), 0);
        if (enabled) {
            EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
        }
        // Drops what the setup itself made the drivers record, so that the list starts empty for
        // the test.
        driverCalls().calls.clear();
        return sorn;
    }

    FakePanelo engine;
};

// On the register emulator, model 51 over the 2.x link.
class SettingsDialogOnRegister : public SettingsDialog {
protected:
    SornPtr registerSorn(bool enabled, int port)
    {
        SornPtr sorn = makeSorn();
        EXPECT_EQ(sorn->put_DeviceSettings(withEngine(emulatorSettings(51, port)).c_str()), 0);
        if (enabled) {
            EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
        }
        emulator.clearLog();
        return sorn;
    }

    // The engine over an adapter of its own, with the device left as it is.
    int runEngine(ISorn& sorn)
    {
        // The adapter lives only for this call. Going straight to gui() leaves out ShowProperties,
        // which would close the device around the dialog, so an enabled device can be used from
        // inside the engine.
        Lum::Sorn::UnifiedDriver_Sorn adapter(&sorn);
        return dynamic_cast<Lum::Sorn::Sorn&>(sorn).gui().showProperties(nullptr, &adapter);
    }

    // As a fixture member it is destroyed after the locals of the test body, so the register is
    // still there while a test's object shuts down.
    Emu::RegisterEmulator emulator{registerTransports[0].emulatorOptions()};
};

} // namespace

TEST_F(SettingsDialog, TheDialogRunsOnAClosedDeviceAndTheHostGetsBackItsStateAndTheAnswer)
{
    struct Case {
        bool enabled;
        int answer;
    };
    // One engine serves the four rounds and each expects exactly two results, so neither steps nor
    // results may carry over from the round before.
    for (const Case c : {Case{true, 1}, Case{true, 0}, Case{false, 1}, Case{false, 0}}) {
        SCOPED_TRACE(std::string(c.enabled ? "enabled" : "disabled") + ", answer " + std::to_string(c.answer));
        FakeBuilder builder;
        SornPtr sorn = fakeSorn(c.enabled);
        engine.answer(c.answer);
        engine.step(FakePaneloDeviceEnabled);
        // The engine's counter keeps growing over the rounds, so the check below is on the
        // difference.
        const int calls = engine->calls();

        EXPECT_EQ(sorn->ShowProperties(), c.answer);
        EXPECT_EQ(engine->calls(), calls + 1);
        EXPECT_EQ(engine->lastForm(), nullptr);
        const auto seen = engine.seen();
        // The first entry is the engine fetching the dialog's own form, so the scripted steps
        // start at index 1.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].record.result, 0);
        // The step reads 0 even in the rounds that began enabled: the device is closed while the
        // dialog is up. The check after it shows the earlier state restored, whichever answer the
        // user gave.
        EXPECT_EQ(seen[1].record.intValue, 0);
        EXPECT_EQ(enabledState(*sorn), c.enabled ? 1 : 0);
        EXPECT_EQ(resultCode(*sorn), 0);
    }
}

TEST_F(SettingsDialog, TheEngineFetchesTheFormsGrowingItsBufferWhenAsked)
{
    FakeBuilder builder;
    SornPtr sorn = fakeSorn(false);
    engine.step(FakePaneloForm, L"ECRParams");
    engine.step(FakePaneloForm, L"settings");

    EXPECT_EQ(sorn->ShowProperties(), 1);
    const auto seen = engine.seen();
    ASSERT_EQ(seen.size(), 3u);

    // The dialog's own form, asked for by the empty name: the prepared settings form.
    std::string prepared;
    ASSERT_TRUE(Lum::Sorn::SettingsForms::prepareSettings(prepared));
    EXPECT_EQ(seen[0].text, widened(prepared));
    // The adapter answers with the length including the closing zero, so a text of n characters
    // gives n + 1.
    EXPECT_EQ(seen[0].record.result, static_cast<int>(seen[0].text.size()) + 1);

    // Longer than the engine's first 8192 characters: asked again with the size the adapter gave.
    const std::wstring ecrParams = widened(*Lum::Sorn::SettingsForms::stored("ECRParams"));
    ASSERT_GT(ecrParams.size(), 8192u);
    EXPECT_EQ(seen[1].record.fetches, 2);
    EXPECT_EQ(seen[1].record.lastSize, static_cast<int>(ecrParams.size()) + 1);
    EXPECT_EQ(seen[1].text, ecrParams);

    // A name without a form is refused with -12 and leaves the text empty, though "settings"
    // sounds like the dialog's own form.
    EXPECT_EQ(seen[2].record.result, -12);
    EXPECT_EQ(seen[2].text, L"");
}

TEST_F(SettingsDialogOnRegister, GettersSettersAndTheStatusLineThroughTheEngine)
{
    SornPtr sorn = registerSorn(true, emulator.port());
    ASSERT_EQ(sorn->put_Value(12.5), 0);
    // A failure the unknown name must leave in place.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(nullptr, 1), -1);
    engine.step(FakePaneloGetDouble, L"Value");
    // Property names are matched by case: "Value" reads 12.5, while "value" is unknown and gives
    // -12. The status step that follows must still show the -6 of the earlier failure.
    engine.step(FakePaneloGetDouble, L"value");
    engine.step(FakePaneloStatus);
    // The purpose chooses which caption the next step reads, so these two steps must stay in this
    // order.
    engine.step(FakePaneloSetInt, L"CaptionPurpose", 201);
    engine.step(FakePaneloGetText, L"CaptionName");
    // Setting the purpose does not touch the register; it is GetValue that refuses it, and the
    // second status line then names ValuePurpose where the first one named no property.
    engine.step(FakePaneloSetInt, L"ValuePurpose", 1000);
    engine.step(FakePaneloMethod, L"GetValue");
    engine.step(FakePaneloStatus);

    EXPECT_EQ(runEngine(*sorn), 1);
    const auto seen = engine.seen();
    // Eight steps and the form fetched first make nine entries, so step n of the script is found
    // at seen[n].
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[1].record.result, 0);
    EXPECT_EQ(seen[1].record.doubleValue, 12.5);
    EXPECT_EQ(seen[2].record.result, -12);
    EXPECT_EQ(seen[2].record.doubleValue, -7);
    EXPECT_EQ(seen[3].text, L"[-6] Недопустимое значение (Ошибок в параметрах нет)");
    EXPECT_EQ(seen[4].record.result, 0);
    EXPECT_EQ(seen[5].text, L"Символ разделителя");
    EXPECT_EQ(seen[7].record.result, -1);
    EXPECT_EQ(seen[8].text, L"[-6] Недопустимое значение (Ошибка в свойстве ValuePurpose)");
    // A purpose the model lacks is refused before anything goes to the register.
    EXPECT_TRUE(commandsOf(emulator).empty());
    EXPECT_EQ(enabledState(*sorn), 1);
}

TEST_F(SettingsDialogOnRegister, InsideShowPropertiesTheDeviceIsClosedAndOpenedAgainAfterwards)
{
    SornPtr sorn = registerSorn(true, emulator.port());
    // The same method as in the test before, but now through ShowProperties: it fails with -11,
    // because the device has been closed for the dialog, and not with the -6 of a bad purpose.
    engine.step(FakePaneloMethod, L"GetValue");
    engine.step(FakePaneloStatus);

    EXPECT_EQ(sorn->ShowProperties(), 1);
    const auto seen = engine.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].record.result, -1);
    EXPECT_EQ(seen[2].text, L"[-11] Устройство не включено");
    EXPECT_EQ(enabledState(*sorn), 1);
    // Emptied here so that the commands found below can come only from GetStatus, which proves
    // that the connection works again and is not merely reported as enabled.
    emulator.clearLog();
    EXPECT_EQ(sorn->GetStatus(), 0);
    EXPECT_FALSE(commandsOf(emulator).empty());
}

TEST_F(SettingsDialogOnRegister, DoTestOpensTheConnectionOnlyForTheTest)
{
    SornPtr sorn = registerSorn(false, emulator.port());
    engine.step(FakePaneloDoTest);
    // Asked after the test step and while the dialog is still up: 0 shows that DoTest closed the
    // connection itself and did not leave that to the end of ShowProperties.
    engine.step(FakePaneloDeviceEnabled);

    EXPECT_EQ(sorn->ShowProperties(), 1);
    const auto seen = engine.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].record.result, 0);
    EXPECT_EQ(seen[2].record.intValue, 0);
    // The log was cleared after the setup, so these commands show that the test really reached the
    // register.
    EXPECT_FALSE(commandsOf(emulator).empty());
    EXPECT_EQ(enabledState(*sorn), 0);
}

TEST_F(SettingsDialog, DoTestOnARegisterOutOfReachAnswersTheCodeOfTheFailedEnabling)
{
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSettings(withEngine(emulatorSettings(51, unusedPort())).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), -1);
    // The expected code is taken from a real failed enabling, so the test depends on no fixed
    // number. put_DeviceEnabled itself answers just -1, while DoTest must answer this detailed
    // code.
    const int refused = resultCode(*sorn);
    ASSERT_NE(refused, 0);
    engine.step(FakePaneloDoTest);

    EXPECT_EQ(sorn->ShowProperties(), 1);
    const auto seen = engine.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].record.result, refused);
    EXPECT_EQ(enabledState(*sorn), 0);
}
