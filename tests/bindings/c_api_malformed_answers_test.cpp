// A host of the C API on a register that answers a command with something that is no answer to it: nothing, a lone
// byte, the register's scanner or tunnelled data, or the answer code of no such command. The command may never have
// been carried out, so the host gets the link's code for bad data (-15), never success; over both transports.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Emu::Bytes;

namespace {

struct Operation {
    const char* name;
    std::uint8_t code;
    std::function<int(const SornLibrary& library, SornInterface* object)> call;
};

const Operation operations[] = {
    {"SetDate", 0x64, [](const SornLibrary& library, SornInterface* o) { return SORN_C(SetDate)(o); }},
    {"SetTime", 0x4B, [](const SornLibrary& library, SornInterface* o) { return SORN_C(SetTime)(o); }},
    {"SetDateTime", 0xED, [](const SornLibrary& library, SornInterface* o) { return SORN_C(SetDateTime)(o); }},
    {"FullCut", 0x75, [](const SornLibrary& library, SornInterface* o) { return SORN_C(FullCut)(o); }},
    {"PartialCut", 0x75, [](const SornLibrary& library, SornInterface* o) { return SORN_C(PartialCut)(o); }},
    {"OpenDrawer", 0x80, [](const SornLibrary& library, SornInterface* o) { return SORN_C(OpenDrawer)(o); }},
    {"AdvancedOpenDrawer", 0x85,
     [](const SornLibrary& library, SornInterface* o) {
         SORN_C(put_DrawerOnTimeout)(o, 10);
         SORN_C(put_DrawerOffTimeout)(o, 10);
         SORN_C(put_DrawerOnQuantity)(o, 1);
         return SORN_C(AdvancedOpenDrawer)(o);
     }},
    {"Sound", 0x88,
     [](const SornLibrary& library, SornInterface* o) {
         SORN_C(put_Frequency)(o, 1000);
         SORN_C(put_Duration)(o, 100);
         return SORN_C(Sound)(o);
     }},
    {"GetDeviceMetrics", 0xA5,
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(GetDeviceMetrics)(o); }},
    {"GetCurrentMode", 0x45, [](const SornLibrary& library, SornInterface* o) { return SORN_C(GetCurrentMode)(o); }},
};

struct Malformed {
    const char* what;
    Bytes answer;
    bool overVerk30; // the 3.0 transport takes an empty result or the register's own data for no answer yet
};

const Malformed malformedAnswers[] = {
    {"a lone answer code", {0x55}, true},
    {"a lone zero", {0x00}, true},
    {"nothing", {}, false},
    {"scanner data", {0xFE, 0x34, 0x36}, false},
    {"tunnelled data", {0xE3, 0x00, 0x00, 0x41}, false},
    {"tunnelled data without data", {0xE3, 0x01}, false},
};

// First bytes that answer no such command. Command 0xA5 is left out: its first byte may be its error byte itself.
const Malformed foreignAnswers[] = {
    {"no answer code", {0x12, 0x00, 0x00}, true},
    {"the answer code of the status", {0x44, 0x00, 0x00}, true},
    {"the answer code of 0x4D", {0x4D, 0x00, 0x00}, true},
};

class CApiMalformedAnswers : public CApiRegisterFixture<::testing::TestWithParam<RegisterTransport>> {
protected:
    CApiMalformedAnswers() : CApiRegisterFixture(GetParam().emulatorOptions()) {}

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", GetParam().model), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", L"NONE"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
    }

    void expectBadData(const Operation& operation, const Malformed& malformed)
    {
        SCOPED_TRACE(std::string(operation.name) + " answered with " + malformed.what);
        emulator.clearLog();
        emulator.once({operation.code}, Emu::Reply::with(malformed.answer));

        const int result = operation.call(library, object);

        EXPECT_EQ(result, -1);
        EXPECT_EQ(resultCode(), -15);
        EXPECT_EQ(resultDescription(), L"Некорректные данные от устройства");
        // Sent once: the register may have carried it out.
        EXPECT_EQ(commandsOf(emulator, operation.code).size(), 1u);
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, CApiMalformedAnswers, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(CApiMalformedAnswers, AnswerWithoutAnErrorByteIsBadData)
{
    for (const Operation& operation : operations)
        for (const Malformed& malformed : malformedAnswers)
            if (malformed.overVerk30 || !GetParam().verk30())
                expectBadData(operation, malformed);
}

TEST_P(CApiMalformedAnswers, AnswerOfAnotherCommandIsBadData)
{
    for (const Operation& operation : operations)
        if (operation.code != 0xA5)
            for (const Malformed& malformed : foreignAnswers)
                expectBadData(operation, malformed);
}

TEST_P(CApiMalformedAnswers, WellFormedAnswersStillSucceed)
{
    // The commands' own answer codes, the error byte 0 after them.
    const struct {
        const Operation& operation;
        Bytes answer;
    } cases[] = {
        {operations[0], {0x55, 0x00}},
        {operations[3], {0x55, 0x00, 0x00}},
        {operations[8], {0x00, 0x02, 0x01, 0x33, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01}},
        {operations[9], {0x55, 0x21, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation.name);
        emulator.once({c.operation.code}, Emu::Reply::with(c.answer));
        EXPECT_EQ(c.operation.call(library, object), 0);
        EXPECT_EQ(resultCode(), 0);
    }
}

} // namespace
