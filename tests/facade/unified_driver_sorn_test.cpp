// The adapter the settings-dialog engine drives, called directly: its names, its forms in the caller's buffer, its
// status line and its connection test. The engine itself drives it in tests/facade/dialog.

#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/settings_forms.h"
#include "facade/sorn.h"
#include "facade/unified_driver_sorn.h"
#include "foundation/encodings.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;
using Lum::Sorn::UnifiedDriver_Sorn;

namespace {

// A driver object that notes which of the adapter's members it reached and with what, answering 42 from each.
class RecordingSorn : public Lum::Sorn::Sorn {
public:
    // One entry per member reached, in call order, with the arguments after a space where the
    // member takes any. Tests compare the whole vector, so a second or stray call fails them as
    // surely as a missing one.
    std::vector<std::string> calls;

    // The overrides share three helpers, so what a test sees is the member's name, its arguments
    // and the answer 42. That answer differs from the adapter's own -12, which shows whether a
    // result came from the driver or from the name lookup.
    int SetMode() override { return note("SetMode"); }
    int ResetMode() override { return note("ResetMode"); }
    int GetStatus() override { return note("GetStatus"); }
    int GetValue() override { return note("GetValue"); }
    int SetValue() override { return note("SetValue"); }
    int GetCaption() override { return note("GetCaption"); }
    int SetCaption() override { return note("SetCaption"); }
    int get_Mode(int* value) override { return noteInt("get_Mode", value); }
    int get_ValuePurpose(int* value) override { return noteInt("get_ValuePurpose", value); }
    int get_CaptionPurpose(int* value) override { return noteInt("get_CaptionPurpose", value); }
    int get_ValueIsSupported(int* value) override { return noteInt("get_ValueIsSupported", value); }
    int get_CaptionIsSupported(int* value) override { return noteInt("get_CaptionIsSupported", value); }
    int get_Model(int* value) override { return noteInt("get_Model", value); }
    int get_SessionOpened(int* value) override { return noteInt("get_SessionOpened", value); }
    // The fixed 2.5 becomes "2.500000" through std::to_wstring, which is the text the Value row of
    // the name table expects.
    int get_Value(double* value) override
    {
        *value = 2.5;
        return note("get_Value");
    }
    int get_Caption(wchar_t* buf, int size) override { return noteText("get_Caption", buf, size); }
    int get_CaptionName(wchar_t* buf, int size) override { return noteText("get_CaptionName", buf, size); }
    int get_ValueName(wchar_t* buf, int size) override { return noteText("get_ValueName", buf, size); }
    int get_ValueMapping(wchar_t* buf, int size) override { return noteText("get_ValueMapping", buf, size); }
    int put_Mode(int value) override { return note("put_Mode " + std::to_string(value)); }
    int put_ValuePurpose(int value) override { return note("put_ValuePurpose " + std::to_string(value)); }
    int put_CaptionPurpose(int value) override { return note("put_CaptionPurpose " + std::to_string(value)); }
    int put_Value(double value) override { return note("put_Value " + std::to_string(value)); }
    // The text goes into the log as UTF-8, so the expected entry "put_Caption Чек" is compared as
    // bytes with a literal in this source.
    int put_Caption(const wchar_t* value) override
    {
        return note("put_Caption " + Lum::Utils::Encodings::to_char(value, Lum::Utils::Encodings::ENC_UTF8));
    }

private:
    // Each override ends here, so each call leaves exactly one entry and returns 42.
    int note(const std::string& call)
    {
        calls.push_back(call);
        return 42;
    }
    // Writes 7, unlike the -1 that invoke puts in the variable first, so a getter whose pointer
    // was not passed through is noticed.
    int noteInt(const std::string& call, int* value)
    {
        *value = 7;
        return note(call);
    }
    // The size joins the entry, as in "get_Caption 16", to prove that the caller's own size
    // arrives unchanged. wcsncpy adds a terminator only when size is above 3; the 16 used here
    // leaves room and the rest is filled with zeros.
    int noteText(const std::string& call, wchar_t* buf, int size)
    {
        std::wcsncpy(buf, L"abc", static_cast<std::size_t>(size));
        return note(call + " " + std::to_string(size));
    }
};

// The kind selects the adapter call and its overload. The same name can be known for one kind and
// unknown for another: "Mode" works as GetInt but answers -12 as GetDouble.
enum class Op { Method, GetInt, GetDouble, GetText, SetInt, SetDouble, SetText };

// The adapter's answer together with what it wrote. Methods and setters write nothing, so their
// text stays empty.
struct Called {
    int result;
    std::wstring text; // what a getter wrote, as text
};

// One call of the kind with fixed arguments: 5, 1.5 and "Чек" to setters, a buffer of 16 to text getters.
Called invoke(UnifiedDriver_Sorn& adapter, Op op, const wchar_t* name)
{
    switch (op) {
    case Op::Method:
        return {adapter.ExecuteMethod(name), L""};
    case Op::GetInt: {
        // Starting from -1 makes an unwritten value visible as "-1" instead of an accidental
        // match.
        int value = -1;
        const int result = adapter.ExecuteGetter(name, &value);
        return {result, std::to_wstring(value)};
    }
    case Op::GetDouble: {
        double value = -1;
        const int result = adapter.ExecuteGetter(name, &value);
        return {result, std::to_wstring(value)};
    }
    case Op::GetText: {
        // The word must survive a refused getter whole; the test of unknown names compares the
        // buffer with it afterwards.
        wchar_t buffer[16] = L"untouched";
        const int result = adapter.ExecuteGetter(name, buffer, 16);
        return {result, buffer};
    }
    // The type of the argument picks the ExecuteSetter overload: 5 goes to the int one, 1.5 to the
    // double one and the wide literal to the text one. Changing a literal's type would change
    // which overload is tested.
    case Op::SetInt:
        return {adapter.ExecuteSetter(name, 5), L""};
    case Op::SetDouble:
        return {adapter.ExecuteSetter(name, 1.5), L""};
    case Op::SetText:
        return {adapter.ExecuteSetter(name, L"Чек"), L""};
    }
    // No enumerator gets here, since each of the seven cases returns. A new Op without a case
    // would come back as result 0.
    return {0, L""};
}

std::wstring widened(const std::string& utf8)
{
    return Lum::Utils::Encodings::to_wchar(utf8, Lum::Utils::Encodings::ENC_UTF8);
}

// GetFormData both fills the buffer and reports the size needed, so the lambda passes on the
// buffer and size it is given along with the name.
std::wstring formOf(UnifiedDriver_Sorn& adapter, const wchar_t* name)
{
    return textOf([&](wchar_t* b, int s) { return adapter.GetFormData(name, b, s); });
}

std::wstring status(UnifiedDriver_Sorn& adapter)
{
    return textOf([&](wchar_t* b, int s) { return adapter.get_StatusDescription(b, s); });
}

// The -1 start keeps a getter that wrote nothing from looking like a closed (0) or open (1)
// device.
int enabledState(Lum::Sorn::ISorn& sorn)
{
    int enabled = -1;
    sorn.get_DeviceEnabled(&enabled);
    return enabled;
}

} // namespace

TEST(UnifiedDriverSorn, EachNameReachesItsMemberWithTheCallersArgumentsAndResult)
{
    struct Case {
        Op op;
        const wchar_t* name;
        std::string call;
        // Empty means the call has no output to compare, and the loop then skips the text check.
        std::wstring written;
    };
    const Case cases[] = {
        {Op::Method, L"SetMode", "SetMode", L""},
        {Op::Method, L"ResetMode", "ResetMode", L""},
        {Op::Method, L"GetStatus", "GetStatus", L""},
        {Op::Method, L"GetValue", "GetValue", L""},
        {Op::Method, L"SetValue", "SetValue", L""},
        {Op::Method, L"GetCaption", "GetCaption", L""},
        {Op::Method, L"SetCaption", "SetCaption", L""},
        {Op::GetInt, L"Mode", "get_Mode", L"7"},
        {Op::GetInt, L"ValuePurpose", "get_ValuePurpose", L"7"},
        {Op::GetInt, L"CaptionPurpose", "get_CaptionPurpose", L"7"},
        {Op::GetInt, L"ValueIsSupported", "get_ValueIsSupported", L"7"},
        {Op::GetInt, L"CaptionIsSupported", "get_CaptionIsSupported", L"7"},
        {Op::GetInt, L"Model", "get_Model", L"7"},
        {Op::GetInt, L"SessionOpened", "get_SessionOpened", L"7"},
        {Op::GetDouble, L"Value", "get_Value", L"2.500000"},
        {Op::GetText, L"Caption", "get_Caption 16", L"abc"},
        {Op::GetText, L"CaptionName", "get_CaptionName 16", L"abc"},
        {Op::GetText, L"ValueName", "get_ValueName 16", L"abc"},
        {Op::GetText, L"ValueMapping", "get_ValueMapping 16", L"abc"},
        {Op::SetInt, L"Mode", "put_Mode 5", L""},
        {Op::SetInt, L"ValuePurpose", "put_ValuePurpose 5", L""},
        {Op::SetInt, L"CaptionPurpose", "put_CaptionPurpose 5", L""},
        {Op::SetDouble, L"Value", "put_Value 1.500000", L""},
        {Op::SetText, L"Caption", "put_Caption Чек", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A fresh recorder per row keeps the log to the single call of that row.
        RecordingSorn sorn;
        UnifiedDriver_Sorn adapter(&sorn);
        const Called called = invoke(adapter, c.op, c.name);
        EXPECT_EQ(called.result, 42);
        // The one-element vector checks two things at once: the right member was reached and no
        // other was.
        EXPECT_EQ(sorn.calls, std::vector<std::string>{c.call});
        if (!c.written.empty()) {
            EXPECT_EQ(called.text, c.written);
        }
    }
}

// Names match exactly and by kind. The rows try a wrong case ("getstatus"), a trailing space
// ("GetStatus "), a property of another type, a property that can be read but not set ("Model"),
// an empty name and null.
TEST(UnifiedDriverSorn, NamesOutsideTheirOwnListAnswerMinus12AndReachNoMember)
{
    struct Case {
        Op op;
        const wchar_t* name;
    };
    const Case cases[] = {
        {Op::Method, L"getstatus"},    {Op::Method, L"GetStatus "},    {Op::Method, L"Mode"},
        {Op::GetInt, L"Value"},        {Op::GetInt, L"model"},         {Op::GetDouble, L"value"},
        {Op::GetDouble, L"Mode"},      {Op::GetText, L"Model"},        {Op::GetText, L"captionName"},
        {Op::SetInt, L"Model"},        {Op::SetInt, L"SessionOpened"}, {Op::SetDouble, L"ValuePurpose"},
        {Op::SetText, L"CaptionName"}, {Op::SetText, L"Value"},        {Op::Method, L""},
        {Op::GetInt, nullptr},         {Op::SetText, nullptr},
    };
    for (const Case& c : cases) {
        // A null name has no text to convert, so the trace shows the word "null" for it.
        SCOPED_TRACE(c.name ? Lum::Utils::Encodings::to_char(c.name, Lum::Utils::Encodings::ENC_UTF8) : "null");
        RecordingSorn sorn;
        UnifiedDriver_Sorn adapter(&sorn);
        const Called called = invoke(adapter, c.op, c.name);
        EXPECT_EQ(called.result, -12);
        EXPECT_TRUE(sorn.calls.empty());
        // Text getters are the kind where a partial write could show, as the buffer held
        // "untouched" before the call; not even a terminator may be put in it.
        if (c.op == Op::GetText) {
            EXPECT_EQ(called.text, L"untouched");
        }
    }
}

// The -12 for an unknown name is an answer to the caller and not a driver error. A failure
// recorded earlier must still be readable afterwards.
TEST(UnifiedDriverSorn, AnUnknownNameLeavesTheErrorRecordAlone)
{
    SornPtr sorn = makeSorn();
    // Puts a known error in the record first: the call returns -1 while the record holds -6. With
    // an empty record the last check could not tell "left alone" from "cleared".
    ASSERT_EQ(sorn->put_DeviceSingleSetting(nullptr, 1), -1);
    ASSERT_EQ(resultCode(*sorn), -6);
    UnifiedDriver_Sorn adapter(sorn.get());

    double value = -1;
    EXPECT_EQ(adapter.ExecuteGetter(L"value", &value), -12);
    EXPECT_EQ(adapter.ExecuteMethod(L"Beep"), -12);
    // The name is looked up before the size matters: with no buffer, a known form would answer the
    // length it needs, while this one answers -12.
    EXPECT_EQ(adapter.GetFormData(L"settings", nullptr, 0), -12);
    EXPECT_EQ(resultCode(*sorn), -6);
}

// Null and the empty name stand for the settings form, so three spellings give one text. That text
// is compared with what prepareSettings produces, widened from UTF-8.
TEST(UnifiedDriverSorn, TheSettingsFormIsServedPreparedForTheNullEmptyAndExactName)
{
    SornPtr sorn = makeSorn();
    UnifiedDriver_Sorn adapter(sorn.get());

    const std::wstring byNull = formOf(adapter, nullptr);
    EXPECT_EQ(formOf(adapter, L""), byNull);
    EXPECT_EQ(formOf(adapter, L"Settings"), byNull);
    std::string prepared;
    // An ASSERT, because after a failed preparation the comparison below would say nothing about
    // the adapter.
    ASSERT_TRUE(Lum::Sorn::SettingsForms::prepareSettings(prepared));
    EXPECT_EQ(byNull, widened(prepared));
    // Prepared, not as stored: the desktop form drops the Bluetooth address and keeps the device file.
    EXPECT_EQ(byNull.find(L"\"MACAddress\""), std::wstring::npos);
    EXPECT_NE(byNull.find(L"\"TTYSuffix\""), std::wstring::npos);
    EXPECT_NE(byNull.find(L"<KLV_GUI"), std::wstring::npos);
}

// Unlike the settings form, these three pass through without preparation, so the adapter's text
// has to equal the stored one after widening.
TEST(UnifiedDriverSorn, TheOtherFormsAreServedAsStoredAndWidened)
{
    SornPtr sorn = makeSorn();
    UnifiedDriver_Sorn adapter(sorn.get());
    for (const char* name : {"ECRParams", "SearchPage", "ServicePage"}) {
        SCOPED_TRACE(name);
        const std::string* stored = Lum::Sorn::SettingsForms::stored(name);
        // Must stop the test here, as the pointer is dereferenced below.
        ASSERT_NE(stored, nullptr);
        // The temporary wide string lives until the end of the full expression, so its c_str()
        // stays valid for the whole call to formOf.
        const std::wstring form = formOf(adapter, widened(name).c_str());
        EXPECT_EQ(form, widened(*stored));
        // Characters, not bytes: each form has Cyrillic captions.
        EXPECT_LT(form.size(), stored->size());
    }
}

// The answer is the full size with the terminator, whatever size was passed, so a caller can ask
// with a null buffer first and allocate after. A short buffer gets the part that fits, still
// terminated.
TEST(UnifiedDriverSorn, FormsFollowTheCallerBufferRule)
{
    SornPtr sorn = makeSorn();
    UnifiedDriver_Sorn adapter(sorn.get());
    const std::wstring service = widened(*Lum::Sorn::SettingsForms::stored("ServicePage"));
    const int full = static_cast<int>(service.size()) + 1;

    EXPECT_EQ(adapter.GetFormData(L"ServicePage", nullptr, 0), full);

    // Two elements more than the size passed below, so a write past the stated 10 lands on a '#'
    // and is seen.
    std::vector<wchar_t> buffer(12, L'#');
    EXPECT_EQ(adapter.GetFormData(L"ServicePage", buffer.data(), 10), full);
    // Size 10 leaves room for 9 characters and the terminator at index 9; index 10 must stay '#'.
    EXPECT_EQ(std::wstring(buffer.data()), service.substr(0, 9));
    EXPECT_EQ(buffer[10], L'#');

    // An unknown name writes nothing, not even the terminator.
    EXPECT_EQ(adapter.GetFormData(L"settings", buffer.data(), 12), -12);
    EXPECT_EQ(buffer[0], service[0]);
}

// The line is "[code] text". For -6 the description of the parameter error follows in brackets,
// since the code alone does not tell which parameter was refused.
TEST(UnifiedDriverSorn, StatusDescriptionShowsCodeTextAndForMinus6TheBadParameter)
{
    SornPtr sorn = makeSorn();
    UnifiedDriver_Sorn adapter(sorn.get());

    // The call itself answers -1 for a device that is not enabled; the detailed code -11 is read
    // from the record.
    ASSERT_EQ(sorn->GetStatus(), -1);
    EXPECT_EQ(status(adapter), L"[-11] Устройство не включено");
    // Despite its name this returns the numeric code, the same one the status line shows in
    // brackets.
    EXPECT_EQ(adapter.deviceErrorString(), -11);

    ASSERT_EQ(sorn->put_DeviceSingleSetting(nullptr, 1), -1);
    EXPECT_EQ(status(adapter), L"[-6] Недопустимое значение (Ошибок в параметрах нет)");
}

// DoTest leaves the enabled state as it found it when the test succeeds. A closed device is
// opened, queried and closed again; an open one is only queried.
TEST(UnifiedDriverSorn, DoTestOpensADisabledDeviceOnlyForTheTest)
{
    // Declared before the driver object, so it is destroyed after it: locals go in reverse order.
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSettings(deviceSettings(*sorn).c_str()), 0);
    UnifiedDriver_Sorn adapter(sorn.get());
    // Applying the settings may leave entries of its own; clearing the log here leaves only those
    // of DoTest.
    driverCalls().calls.clear();

    EXPECT_EQ(adapter.DoTest(), 0);
    EXPECT_EQ(driverCalls().calls, (std::vector<std::string>{"enable 1", "info", "enable 0"}));
    EXPECT_EQ(enabledState(*sorn), 0);

    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    driverCalls().calls.clear();
    EXPECT_EQ(adapter.DoTest(), 0);
    // No "enable 0" here: closing a device that the caller had opened would end the caller's
    // session.
    EXPECT_EQ(driverCalls().calls, std::vector<std::string>{"info"});
    EXPECT_EQ(enabledState(*sorn), 1);
}

TEST(UnifiedDriverSorn, DoTestAnswersTheCodeOfTheStepThatFailed)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSettings(deviceSettings(*sorn).c_str()), 0);
    UnifiedDriver_Sorn adapter(sorn.get());

    // Names the one driver step that fails, and failCode is the code it fails with. DoTest must
    // hand on that code itself, not the general -1 that driver calls return.
    driverCalls().failing = "enable";
    driverCalls().failCode = -3;
    EXPECT_EQ(adapter.DoTest(), -3);
    // The opening step failed, so there was nothing to undo.
    EXPECT_EQ(enabledState(*sorn), 0);

    // The register stops answering once open: the device stays as the failed test left it.
    driverCalls().failing = "info";
    driverCalls().failCode = -21;
    EXPECT_EQ(adapter.DoTest(), -21);
    EXPECT_EQ(enabledState(*sorn), 1);
}
