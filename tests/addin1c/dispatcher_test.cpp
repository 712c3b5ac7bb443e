// The frame of CallAsFunc and the methods that describe the add-in and open, close and test devices, over the
// stand-in of the C API.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/fake_addin_fixture.h"

using namespace SornTest;

namespace {

// The text GetLastError gives beside code 0, which is how the record reads after a call that
// succeeded.
const std::u16string noError = u16("Ошибок нет");

class Dispatcher : public FakeAddinTest {
protected:
    // Open's outcome and the id it gave (empty on failure).
    std::pair<Call, std::u16string> open()
    {
        // The id comes back in the first parameter while the result variant holds true or false,
        // so both are handed to the test.
        const Call call = host.call("Open");
        return {call, call.params.at(0).text};
    }

    Call close(const std::u16string& id)
    {
        // The narrow copy is kept in the fixture so that it outlives the call. Narrowing unit by
        // unit suits ASCII ids such as VERK_KKT_1C83_V9#0 and would garble other text.
        m_ids.push_back(std::string(id.begin(), id.end()));
        return host.call("Close", {host.string(m_ids.back())});
    }

    // Sets a record that a refused call must leave as it is.
    void recordNotFound()
    {
        // Closing an id that was not given out leaves code -9 in the record. An ASSERT here ends
        // just this helper, not the test that called it.
        const Call call = host.call("Close", {host.string("x")});
        ASSERT_TRUE(call.returned);
        ASSERT_FALSE(call.result.boolValue);
    }

    void expectRecord(int code, const std::u16string& text)
    {
        // One read yields both parts, because reading resets the record. A second expectRecord
        // straight after this one would see code 0.
        const auto error = lastError();
        EXPECT_EQ(error.first, code);
        EXPECT_EQ(error.second, text);
    }

private:
    std::vector<std::string> m_ids;
};

} // namespace

TEST_F(Dispatcher, RefusesBadCallsWithoutTouchingTheRecord)
{
    // The record starts at -9, so a refused call that cleared or replaced it would show in the
    // last check.
    recordNotFound();
    std::vector<tVariant> seven(7, AddinHost::empty());
    tVariant result = AddinHost::empty();
    // Method 1 takes seven parameters, so counts 8 and 6 miss by one on either side. The count of
    // 8 also exceeds the array, so that refusal has to rest on the count.
    const struct {
        const char* what;
        long method;
        long count;
        bool nullParams;
        bool nullResult;
    } cases[] = {
        {"number past the table", 23, 0, false, false},
        {"negative number", -1, 0, false, false},
        {"more parameters than declared", 1, 8, false, false},
        {"fewer parameters than declared", 1, 6, false, false},
        {"no parameter array", 1, 7, true, false},
        {"no result variant", 0, 0, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(host.object->CallAsFunc(c.method, c.nullResult ? nullptr : &result,
                                             c.nullParams ? nullptr : seven.data(), c.count))
            << c.what;
        EXPECT_EQ(result.vt, VTYPE_EMPTY) << c.what;
    }
    for (const tVariant& param : seven)
        EXPECT_EQ(param.vt, VTYPE_EMPTY);
    // The record is read after the loop, not inside it, since the first read would reset it and
    // hide what later cases did.
    expectRecord(-9, u16("Устройство не найдено"));
}

TEST_F(Dispatcher, ParameterOfTheWrongTypeRefusesTheCall)
{
    recordNotFound();
    // A wrong type makes the call itself fail, so returned is false. An unknown id, by contrast,
    // returns true with a false result and sets the record.
    const Call call = host.call("Close", {AddinHost::integer(1)});
    EXPECT_FALSE(call.returned);
    EXPECT_EQ(call.result.vt, VTYPE_EMPTY);
    expectRecord(-9, u16("Устройство не найдено"));
}

TEST_F(Dispatcher, ResultTheManagerRefusesRefusesTheCall)
{
    recordNotFound();
    host.memory.refuse(true);
    // Both methods have a text to hand over and fail when its memory is refused. For GetLastError
    // this means the record may be reset only once the text has been delivered.
    EXPECT_FALSE(host.call("GetVersion").returned);
    EXPECT_FALSE(host.call("GetLastError").returned);
    // Memory has to be granted again first, because expectRecord itself calls GetLastError.
    host.memory.refuse(false);
    expectRecord(-9, u16("Устройство не найдено"));
}

TEST_F(Dispatcher, VersionAndNoActions)
{
    recordNotFound();
    Call call = host.call("GetVersion");
    EXPECT_TRUE(call.returned);
    EXPECT_EQ(call.result.vt, VTYPE_PWSTR);
    EXPECT_EQ(call.result.text, u"9.12.2.6311");
    expectRecord(0, noError);

    call = host.call("GetAdditionalActions");
    EXPECT_TRUE(call.returned);
    EXPECT_TRUE(call.result.boolValue);
    EXPECT_EQ(call.params[0].text, u"<?xml version=\"1.0\" encoding=\"utf-8\" ?><Actions></Actions>");

    // The record is filled again so that the check below shows DoAdditionalAction clearing it. Its
    // false result therefore stands with code 0 and is not a reported failure.
    recordNotFound();
    call = host.call("DoAdditionalAction", {host.string("Anything")});
    EXPECT_TRUE(call.returned);
    EXPECT_EQ(call.result.vt, VTYPE_BOOL);
    EXPECT_FALSE(call.result.boolValue);
    expectRecord(0, noError);
}

TEST_F(Dispatcher, DescriptionInEnglishUntilALocaleIsSet)
{
    recordNotFound();
    Call call = host.call("GetDescription");
    ASSERT_TRUE(call.returned);
    EXPECT_TRUE(call.result.boolValue);
    // An ASSERT, as the lines below index up to params[6].
    ASSERT_EQ(call.params.size(), 7u);
    EXPECT_EQ(call.params[0].text, u"VERK: Fiscal Printer Driver 9.x");
    EXPECT_EQ(call.params[1].text, u"Driver for ECR devices");
    EXPECT_EQ(call.params[2].text, u16("ККТ"));
    EXPECT_EQ(call.params[3].vt, VTYPE_I4);
    EXPECT_EQ(call.params[3].intValue, 2002);
    EXPECT_EQ(call.params[4].vt, VTYPE_BOOL);
    EXPECT_TRUE(call.params[4].boolValue);
    EXPECT_EQ(call.params[5].vt, VTYPE_BOOL);
    EXPECT_TRUE(call.params[5].boolValue);
    EXPECT_EQ(call.params[6].vt, VTYPE_PWSTR);
    // The last parameter is of the text type but holds a null pointer, which differs from an empty
    // string.
    EXPECT_TRUE(call.params[6].nullText);
    expectRecord(0, noError);

    // The locale is set on a living object and has to affect its next call, with no new object
    // made.
    host.object->SetLocale(reinterpret_cast<const WCHAR_T*>(u"ru_RU"));
    call = host.call("GetDescription");
    EXPECT_EQ(call.params[0].text, u16("ВЭРК:ККТ с передачей данных в ОФД (54-ФЗ) 9.x"));
    EXPECT_EQ(call.params[1].text, u16("ВЭРК: Драйвер ККТ – программная компонента (драйвер), предназначенная для "
                                       "работы с ККТ ВЭРК."));
}

TEST_F(Dispatcher, LastErrorIsReadOnce)
{
    recordNotFound();
    const Call call = host.call("GetLastError");
    EXPECT_TRUE(call.returned);
    EXPECT_EQ(call.result.vt, VTYPE_I4);
    EXPECT_EQ(call.result.intValue, -9);
    EXPECT_EQ(call.params[0].text, u16("Устройство не найдено"));
    // The first read reset the record, so this second one finds code 0.
    expectRecord(0, noError);
}

TEST_F(Dispatcher, DeviceIdsCountUpAndAreNotReused)
{
    auto first = open();
    ASSERT_TRUE(first.first.returned);
    EXPECT_TRUE(first.first.result.boolValue);
    EXPECT_EQ(first.second, u"VERK_KKT_1C83_V9#0");
    EXPECT_EQ(FakeCApi::liveObjects(), 1);
    expectRecord(0, noError);

    const Call closed = close(first.second);
    EXPECT_TRUE(closed.returned);
    EXPECT_TRUE(closed.result.boolValue);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    EXPECT_EQ(FakeCApi::callsOf("put_DeviceEnabled").back().args, std::vector<std::wstring>{L"0"});

    // Number 0 is free again after the close, yet the next id takes 1. The two devices opened here
    // stay open, and TearDown checks that destroying the add-in object releases them.
    EXPECT_EQ(open().second, u"VERK_KKT_1C83_V9#1");
    EXPECT_EQ(open().second, u"VERK_KKT_1C83_V9#2");
}

TEST_F(Dispatcher, OpenEnablesAndReadsTheStateOfItsOwnObject)
{
    ASSERT_TRUE(open().first.result.boolValue);
    const std::vector<FakeCApi::Call> created = FakeCApi::callsOf("CreateSornInterface");
    ASSERT_FALSE(created.empty());
    // The record of CreateSornInterface holds the handle it returned, so the calls below can be
    // tied to that very object.
    void* object = created.back().handle;
    const std::vector<FakeCApi::Call> enabled = FakeCApi::callsOf("put_DeviceEnabled");
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0].handle, object);
    EXPECT_EQ(enabled[0].args, std::vector<std::wstring>{L"1"});
    ASSERT_EQ(FakeCApi::callsOf("GetStatus").size(), 1u);
    EXPECT_EQ(FakeCApi::callsOf("GetStatus")[0].handle, object);
}

TEST_F(Dispatcher, OpenOnARefusedPortReportsTheDriverErrorAndGivesTheObjectBack)
{
    FakeCApi::setError(-3, L"Порт недоступен");
    // One queued -1 fails the enabling call and is then used up, so the second open below meets
    // the default result 0.
    FakeCApi::queueResults("put_DeviceEnabled", {-1});
    const auto opened = open();
    EXPECT_TRUE(opened.first.returned);
    EXPECT_EQ(opened.first.result.vt, VTYPE_BOOL);
    EXPECT_FALSE(opened.first.result.boolValue);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    // The state is not asked for once enabling has failed.
    EXPECT_EQ(FakeCApi::callsOf("GetStatus").size(), 0u);
    expectRecord(-3, u16("Порт недоступен"));

    FakeCApi::setError(0, L"");
    // The failed open used no number, so the first device that does open is still #0.
    EXPECT_EQ(open().second, u"VERK_KKT_1C83_V9#0");
}

TEST_F(Dispatcher, BadParameterTextFollowsTheDescriptionOfMinusSix)
{
    FakeCApi::setError(-6, L"Недопустимое значение", L"Ошибка в свойстве Year");
    // A standing result, unlike a queued one, makes both opens in this test fail at GetStatus.
    FakeCApi::setResult("GetStatus", -1);
    EXPECT_FALSE(open().first.result.boolValue);
    expectRecord(-6, u16("Недопустимое значение [Ошибка в свойстве Year]"));

    // The same bad parameter text is scripted with code -3, and now it must be left out: the
    // brackets belong to -6.
    FakeCApi::setError(-3, L"Порт недоступен", L"Ошибка в свойстве Year");
    EXPECT_FALSE(open().first.result.boolValue);
    expectRecord(-3, u16("Порт недоступен"));
}

TEST_F(Dispatcher, ObjectTheDriverDoesNotMakeIsReported)
{
    FakeCApi::refuseCreate(true);
    for (const char* method : {"Open", "DeviceTest"}) {
        const Call call = host.call(method);
        EXPECT_TRUE(call.returned) << method;
        EXPECT_FALSE(call.result.boolValue) << method;
        // Reading resets the record, so the second pass shows that DeviceTest sets -7 itself.
        expectRecord(-7, u16("Не удалось создать объект драйвера. Несовместимые версии."));
    }
}

TEST_F(Dispatcher, CloseOfAnUnknownIdReportsDeviceNotFound)
{
    const auto opened = open();
    const Call closed = close(opened.second);
    ASSERT_TRUE(closed.result.boolValue);
    // One id was not given out by Open and the other is already closed; both have to end in the
    // same error.
    for (const std::u16string& id : {std::u16string(u"x"), opened.second}) {
        const Call again = close(id);
        EXPECT_TRUE(again.returned);
        EXPECT_FALSE(again.result.boolValue);
        expectRecord(-9, u16("Устройство не найдено"));
    }
    expectRecord(0, noError);
}

TEST_F(Dispatcher, DeviceStaysOpenWhenDisablingFails)
{
    const auto opened = open();
    FakeCApi::setError(-1, L"Нет связи");
    // Queued after the open, so the -1 meets the disabling call and not the enabling one.
    FakeCApi::queueResults("put_DeviceEnabled", {-1});
    const Call failed = close(opened.second);
    EXPECT_TRUE(failed.returned);
    EXPECT_FALSE(failed.result.boolValue);
    EXPECT_EQ(FakeCApi::liveObjects(), 1);
    expectRecord(-1, u16("Нет связи"));

    // The queue is empty now, so disabling succeeds. The id still works because the failed close
    // kept the device.
    EXPECT_TRUE(close(opened.second).result.boolValue);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
}

TEST_F(Dispatcher, DeviceTestDescribesTheRegisterOnATemporaryObject)
{
    FakeCApi::setText("get_DeviceDescription", L"ВЭРК-01Ф");
    FakeCApi::setText("get_SerialNumber", L"00112233");
    FakeCApi::setText("get_VerHi", L"3");
    FakeCApi::setText("get_VerLo", L"1");
    FakeCApi::setText("get_Build", L"4567");
    const struct {
        int fiscal;
        const char* description;
    } cases[] = {
        {1, "ВЭРК-01Ф, №00112233, версия: 3.1.4567, ФИСК"},
        {0, "ВЭРК-01Ф, №00112233, версия: 3.1.4567, НЕФИСК"},
    };
    for (const auto& c : cases) {
        // The version parts 3, 1 and 4567 join to 3.1.4567, and the flag picks the last word: 1
        // gives ФИСК, 0 gives НЕФИСК.
        FakeCApi::setInt("get_Fiscal", c.fiscal);
        const Call call = host.call("DeviceTest");
        EXPECT_TRUE(call.returned);
        EXPECT_TRUE(call.result.boolValue);
        EXPECT_EQ(call.params[0].text, u16(c.description));
        EXPECT_EQ(call.params[1].vt, VTYPE_PWSTR);
        EXPECT_TRUE(call.params[1].nullText);
        EXPECT_EQ(FakeCApi::liveObjects(), 0);
        EXPECT_EQ(FakeCApi::callsOf("put_DeviceEnabled").back().args, std::vector<std::wstring>{L"0"});
        expectRecord(0, noError);
    }
    // Two device tests have run, yet the first id is #0, so a test uses no number.
    EXPECT_EQ(open().second, u"VERK_KKT_1C83_V9#0");
}

TEST_F(Dispatcher, DeviceTestOfASilentRegisterTellsCodeAndText)
{
    FakeCApi::setError(-1, L"Нет связи");
    FakeCApi::setResult("GetStatus", -1);
    const Call call = host.call("DeviceTest");
    EXPECT_TRUE(call.returned);
    EXPECT_FALSE(call.result.boolValue);
    // The parameter carries the code in brackets before the text, while the record below keeps
    // code and text apart.
    EXPECT_EQ(call.params[0].text, u16("[-1] Нет связи"));
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    expectRecord(-1, u16("Нет связи"));

    // A standing result does not wear off, so it is set back to 0 before the open that has to
    // succeed.
    FakeCApi::setResult("GetStatus", 0);
    EXPECT_EQ(open().second, u"VERK_KKT_1C83_V9#0");
}

TEST_F(Dispatcher, DeviceTestGivesItsObjectBackWhenDisablingFails)
{
    FakeCApi::setError(-1, L"Нет связи");
    // The enabling call takes the 0 and the disabling call the -1, so the test fails at its last
    // step and still has to release its object.
    FakeCApi::queueResults("put_DeviceEnabled", {0, -1});
    const Call call = host.call("DeviceTest");
    EXPECT_TRUE(call.returned);
    EXPECT_FALSE(call.result.boolValue);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    expectRecord(-1, u16("Нет связи"));
}

TEST_F(Dispatcher, OpenWhoseIdCannotBeHandedOverKeepsNoDevice)
{
    host.memory.refuse(true);
    EXPECT_FALSE(open().first.returned);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    host.memory.refuse(false);
    // The id is #0 again, so the open that could not deliver its id used no number.
    EXPECT_EQ(open().second, u"VERK_KKT_1C83_V9#0");
}

TEST_F(Dispatcher, DestroyingTheObjectGivesBackEveryOpenDevice)
{
    ASSERT_EQ(open().second, u"VERK_KKT_1C83_V9#0");
    ASSERT_EQ(open().second, u"VERK_KKT_1C83_V9#1");
    // Opening has already made calls of its own, so the counts are taken here and compared as
    // differences.
    const int disables = FakeCApi::count("put_DeviceEnabled");
    const int releases = FakeCApi::count("ReleaseSornInterface");
    ASSERT_EQ(FakeCApi::liveObjects(), 2);

    host.destroy();
    EXPECT_EQ(host.object, nullptr);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    EXPECT_EQ(FakeCApi::count("ReleaseSornInterface"), releases + 2);
    // Destroying releases the driver objects without switching the devices off first, unlike
    // Close.
    EXPECT_EQ(FakeCApi::count("put_DeviceEnabled"), disables);
    // The pointer is null after the first destroy, and a second one answers -1.
    EXPECT_EQ(fakeAddin().DestroyObject(&host.object), -1);
}
