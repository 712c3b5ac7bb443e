// A host of the C API reads and writes device values and captions of a model 57 register: libsorn.so loaded at run
// time, the register emulator over TCP with the settings tables the test keeps for it.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/register_tables.h"

using namespace SornTest;

namespace {

// Each test sets a field in the emulator's tables, works through the C functions, then compares
// the result, the tables and the exact commands sent.
class CApiValues : public CApiRegisterFixture<> {
protected:
    // The base is built first, so the emulator exists when tables takes its model. withModel is
    // static because it runs before any part of this object is built.
    CApiValues() : CApiRegisterFixture(withModel()), tables(emulator.model()) {}

    static Emu::EmulatorOptions withModel()
    {
        Emu::EmulatorOptions options;
        options.registerModel = true;
        return options;
    }

    void SetUp() override
    {
        // An ASSERT inside a helper leaves only that helper, so each helper call is wrapped to
        // stop SetUp as well.
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 57), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", 1), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
    }

    std::wstring text(int (*get)(void*, wchar_t*, int))
    {
        // Zeroed, so a getter that writes nothing reads as empty text. Texts of 256 characters or
        // more would be cut.
        wchar_t buffer[256] = {};
        get(object, buffer, 256);
        return buffer;
    }

    RegisterTables tables;
};

TEST_F(CApiValues, PaymentPermissionIsReadAndWrittenInTable2Field3)
{
    tables.set(2, 1, 3, {0x01});

    ASSERT_EQ(SORN_C(put_ValuePurpose)(object, 2), 0);
    EXPECT_EQ(SORN_C(GetValue)(object), 0);
    // Starts at a value the field does not hold, so a getter that writes nothing fails the check.
    double value = -1;
    SORN_C(get_Value)(object, &value);
    EXPECT_EQ(value, 1);

    ASSERT_EQ(SORN_C(put_Value)(object, 2), 0);
    EXPECT_EQ(SORN_C(SetValue)(object), 0);
    EXPECT_EQ(resultCode(), 0);

    EXPECT_EQ(tables.get(2, 1, 3), (Emu::Bytes{0x02}));
    // A command is the code (46 reads, 50 writes), the table, the row in two bytes, the field and,
    // for a write, the data. The second read comes from SetValue, which reads the field before
    // writing it.
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 02 00 01 03", "46 02 00 01 03", "50 02 00 01 03 02"}));
    EXPECT_EQ(text(&SORN_C(get_ValueMapping)),
              L"0:Тип оплаты запрещён;1:Контроль отключать нельзя;2:Контроль отключать можно;");
}

TEST_F(CApiValues, OutOfRangeValueIsABadValueAndNothingIsWritten)
{
    tables.set(2, 1, 3, {0x01});
    ASSERT_EQ(SORN_C(put_ValuePurpose)(object, 2), 0);
    // The field takes 0, 1 or 2. The refusal comes after SetValue's own read, so one 46 is logged
    // and no 50 follows.
    ASSERT_EQ(SORN_C(put_Value)(object, 2.5), 0);

    EXPECT_EQ(SORN_C(SetValue)(object), -1);
    EXPECT_EQ(resultCode(), -6);
    EXPECT_EQ(text(&SORN_C(get_BadParamDescription)), L"Ошибка в свойстве Value");
    EXPECT_EQ(commands(), (std::vector<std::string>{"46 02 00 01 03"}));
}

TEST_F(CApiValues, UnknownPurposeFailsBeforeAnythingIsSent)
{
    ASSERT_EQ(SORN_C(put_ValuePurpose)(object, 1000), 0);
    EXPECT_EQ(SORN_C(GetValue)(object), -1);
    EXPECT_EQ(resultCode(), -6);
    EXPECT_EQ(text(&SORN_C(get_BadParamDescription)), L"Ошибка в свойстве ValuePurpose");

    ASSERT_EQ(SORN_C(put_CaptionPurpose)(object, 1000), 0);
    EXPECT_EQ(SORN_C(GetCaption)(object), -1);
    EXPECT_EQ(text(&SORN_C(get_BadParamDescription)), L"Ошибка в свойстве CaptionPurpose");
    // Unlike a bad value, an unknown purpose is refused without even a read.
    EXPECT_TRUE(commands().empty());
}

TEST_F(CApiValues, OfdServerAddressTravelsAsLatinText)
{
    // The field is eight bytes wide, so the six letters of "ofd.ru" are written with two zero
    // bytes behind them, and reading drops those again.
    tables.set(19, 1, 1, Emu::Bytes(8, 0x00));

    ASSERT_EQ(SORN_C(put_CaptionPurpose)(object, 256), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, L"ofd.ru"), 0);
    EXPECT_EQ(SORN_C(SetCaption)(object), 0);
    EXPECT_EQ(tables.get(19, 1, 1), (Emu::Bytes{'o', 'f', 'd', '.', 'r', 'u', 0x00, 0x00}));

    // Emptied so that the text found afterwards can only have come from the device.
    ASSERT_EQ(SORN_C(put_Caption)(object, L""), 0);
    EXPECT_EQ(SORN_C(GetCaption)(object), 0);
    EXPECT_EQ(text(&SORN_C(get_Caption)), L"ofd.ru");
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"46 13 00 01 01", "50 13 00 01 01 6F 66 64 2E 72 75 00 00", "46 13 00 01 01"}));
}

TEST_F(CApiValues, ShortFieldIsBadDataFromTheDevice)
{
    tables.set(2, 1, 88, {10, 0, 0});
    ASSERT_EQ(SORN_C(put_CaptionPurpose)(object, 250), 0);
    // A failed read must leave the caption property as the host set it.
    ASSERT_EQ(SORN_C(put_Caption)(object, L"kept"), 0);

    EXPECT_EQ(SORN_C(GetCaption)(object), -1);
    EXPECT_EQ(resultCode(), -15);
    EXPECT_EQ(text(&SORN_C(get_Caption)), L"kept");
}

} // namespace
