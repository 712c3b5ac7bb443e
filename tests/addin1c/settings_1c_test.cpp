// The add-in's settings through its exports, over the stand-in of the C API: what SetParameter keeps, what Open
// writes into each new driver object, the print options, and the settings form GetParameters hands to 1C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "addin1c/sorn1c.h"
#include "tests/addin1c/addin_host.h"
#include "tests/addin1c/fake_c_api.h"
#include "tests/addin1c/settings_form_reader.h"

namespace {

using SornTest::AddinHost;
using SornTest::findParameter;
using SornTest::FormItem;
using SornTest::FormParameter;
using SornTest::parseForm;
using SornTest::u16;

const char* const ComponentId = "VERK_KKT_1C83_V9";

// One library object serves the whole program. It is built on the first call and stays until the
// process ends, so every host in these tests works on the same loaded add-in.
SornTest::AddinLibrary& library()
{
    static SornTest::AddinLibrary addin(SORN1C_TEST_LIBRARY_PATH);
    return addin;
}

// A setting as Open wrote it into its driver object: the name and the value (ints in decimal).
using Written = std::pair<std::wstring, std::wstring>;

// The settings of the driver keys a new driver object reports, as the driver's defaults.
const std::vector<Written> DriverDefaults = {
    {L"Model", L"67"},
    {L"Protocol", L"0"},
    {L"AccessPassword", L"30"},
    {L"UserPassword", L"1"},
    {L"Port", L"TCPIP"},
    {L"BaudRate", L"115200"},
    {L"Bits", L"8"},
    {L"StopBits", L"0"},
    {L"Parity", L"0"},
    {L"TTYSuffix", L"ttyS0"},
    {L"IPAddress", L"10.0.0.7"},
    {L"IPPort", L"7778"},
    {L"MACAddress", L"01:02:03:04:05:06"},
    {L"OfdPort", L"NONE"},
};

// Tests with several cases call SetUp and TearDown by hand around each case, and gtest still runs
// its own pair around the whole test. Both must therefore stand being run twice in a row: after
// such a loop the host is destroyed once by the last case and once more by gtest.
class AddinSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the defaults, and both come before host.create(), since a new
        // add-in object reads the driver's defaults while it is being created.
        FakeCApi::reset();
        for (const Written& setting : DriverDefaults)
            FakeCApi::setDefaultSetting(setting.first, setting.second);
    }

    void TearDown() override
    {
        // The order matters. Destroying the host lets it give back the driver object that Open
        // made, only then can the live count be expected to be zero, and the last reset leaves
        // nothing for the next case.
        host.destroy();
        EXPECT_EQ(FakeCApi::liveObjects(), 0);
        EXPECT_EQ(FakeCApi::foreignReleases(), 0);
        FakeCApi::reset();
    }

    // Returns the whole call, because tests tell two kinds of failure apart: `returned` is false
    // when the method itself fails, while a refused value comes back as a false result of a method
    // that did return.
    SornTest::Call set(const std::string& name, const tVariant& value)
    {
        return host.call("SetParameter", {host.string(name), value});
    }

    // What the last driver object made received: its settings in order, "ApplySingleSettings" marking the apply.
    static std::vector<Written> writtenByLastObject()
    {
        // Creating the add-in object already makes and releases one driver object, so the call
        // list holds more than one creation. Only the calls after the last one belong to the
        // newest object.
        const std::vector<FakeCApi::Call> calls = FakeCApi::calls();
        size_t start = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            // There is no break on purpose: each later creation overwrites `start`. With no
            // creation in the list it stays 0 and the whole list is scanned.
            if (calls[i].function == "CreateSornInterface")
                start = i;
        }
        std::vector<Written> written;
        for (size_t i = start; i < calls.size(); ++i) {
            const FakeCApi::Call& call = calls[i];
            // Both functions put the name in args[0] and the value in args[1], so text and integer
            // settings land in one list in the order they were made.
            if (call.function == "put_DeviceSingleSettingAsBuff" || call.function == "put_DeviceSingleSettingAsInt")
                written.emplace_back(call.args[0], call.args[1]);
            else if (call.function == "ApplySingleSettings")
                written.emplace_back(L"ApplySingleSettings", L"");
        }
        return written;
    }

    // The value the last Open wrote for a setting; "(not written)" when it wrote none.
    static std::wstring writtenValue(const std::wstring& name)
    {
        // If a name was written more than once, the first value is the one returned.
        for (const Written& setting : writtenByLastObject()) {
            if (setting.first == name)
                return setting.second;
        }
        // A marker and not an empty string, because an empty value is something Open really
        // writes, as it does when no driver object could be had at creation.
        return L"(not written)";
    }

    // Only a call that does not return fails here. The result goes back to the test, so the same
    // helper serves tests where Open is expected to give false.
    bool open()
    {
        const SornTest::Call opened = host.call("Open");
        EXPECT_TRUE(opened.returned);
        return opened.result.boolValue;
    }

    // The cast is unchecked and reads the object directly, so call this only between host.create()
    // and the host's destruction.
    const Lum::Sorn::Sorn1C::PrintOptions& printOptions() const
    {
        // The test copy is built from the very objects this program links, so the layout is one.
        return static_cast<const Lum::Sorn::Sorn1C*>(host.object)->printOptions();
    }

    // GetLastError gives the code as its result and the text through its first parameter. The pair
    // lets a test compare both at once.
    std::pair<int, std::u16string> lastError()
    {
        const SornTest::Call error = host.call("GetLastError");
        return {error.result.intValue, error.params[0].text};
    }

    AddinHost host{library()};
};

// Follows one object from creation to Open: the defaults are read from a first driver object, then
// written into a second one.
TEST_F(AddinSettings, NewObjectTakesTheDriverDefaultsAndOpenWritesThemInOrderBeforeApplying)
{
    ASSERT_TRUE(host.create());
    // The defaults come from a driver object that is given back at once.
    std::vector<std::wstring> read;
    for (const FakeCApi::Call& call : FakeCApi::callsOf("get_DeviceSingleSettingAsBuff"))
        read.push_back(call.args[0]);
    std::vector<std::wstring> keys;
    for (const Written& setting : DriverDefaults)
        keys.push_back(setting.first);
    // Comparing whole lists checks the names, their order, and that no other setting was asked
    // for.
    EXPECT_EQ(read, keys);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);

    ASSERT_TRUE(open());
    // SearchDir leads, the 14 driver keys follow in the order they were read, and the apply closes
    // the list, which makes 16 entries.
    std::vector<Written> expected = {{L"SearchDir", L"/opt/VERK/suite9/bin"}};
    expected.insert(expected.end(), DriverDefaults.begin(), DriverDefaults.end());
    expected.emplace_back(L"ApplySingleSettings", L"");
    EXPECT_EQ(writtenByLastObject(), expected);
    // Then the object is enabled.
    const std::vector<std::string> functions = FakeCApi::functions();
    // std::find stops at the first apply in the whole call list, creation included. As the next
    // call must enable the device, this also requires that creation applied nothing before it.
    const auto applied = std::find(functions.begin(), functions.end(), "ApplySingleSettings");
    ASSERT_NE(applied, functions.end());
    EXPECT_EQ(*(applied + 1), "put_DeviceEnabled");

    // The print options of a new object: nothing printed under barcodes, scales 100 and 300.
    EXPECT_FALSE(printOptions().printBarcodeText);
    EXPECT_EQ(printOptions().eanBarcodeScale, 100);
    EXPECT_EQ(printOptions().qrBarcodeScale, 300);
    EXPECT_FALSE(printOptions().printNomenclature);
}

// Each case first stores a known port, then sets the value under test and opens. What Open writes
// shows whether the new value was kept or the earlier one survived.
TEST_F(AddinSettings, SetParameterKeepsNumbersBooleansAndTextsAsTheirTextAndRefusesValuesWithoutOne)
{
    struct Case {
        const char* what;
        tVariant value;
        const wchar_t* stored; // null: refused, the earlier value kept
    };
    // Builds a variant with the given type tag and lets the lambda fill the matching union member.
    // Tag and member must agree, since the add-in can tell only from the tag which member to read.
    auto of = [](uint16_t type, auto assign) {
        tVariant v = AddinHost::empty(type);
        assign(v);
        return v;
    };
    // The values are picked so that reading the wrong member or width shows. The 8-bit cases -56
    // and 200 are the same byte, 0xC8; 65535 read as signed 16-bit is -1; 4000000000 read as
    // signed 32-bit is -294967296. 1e20 fits no 64-bit integer, so it cannot pass through a cast
    // to one. A float 0.1 widened to double is about 0.100000001490116, so it needs formatting
    // with float precision to give "0.1". Negative zero must lose its sign.
    const std::vector<Case> cases = {
        {"16-bit", of(VTYPE_I2, [](tVariant& v) { v.shortVal = -300; }), L"-300"},
        {"32-bit", AddinHost::integer(4711), L"4711"},
        {"true", AddinHost::boolean(true), L"1"},
        {"false", AddinHost::boolean(false), L"0"},
        {"8-bit", of(VTYPE_I1, [](tVariant& v) { v.i8Val = -56; }), L"-56"},
        {"8-bit unsigned", of(VTYPE_UI1, [](tVariant& v) { v.ui8Val = 200; }), L"200"},
        {"16-bit unsigned", of(VTYPE_UI2, [](tVariant& v) { v.ushortVal = 65535; }), L"65535"},
        {"32-bit unsigned", of(VTYPE_UI4, [](tVariant& v) { v.ulVal = 4000000000u; }), L"4000000000"},
        {"64-bit", of(VTYPE_I8, [](tVariant& v) { v.llVal = -9000000000LL; }), L"-9000000000"},
        {"64-bit unsigned", of(VTYPE_UI8, [](tVariant& v) { v.ullVal = 18000000000000000000ULL; }),
         L"18000000000000000000"},
        {"int", of(VTYPE_INT, [](tVariant& v) { v.intVal = -7; }), L"-7"},
        {"unsigned int", of(VTYPE_UINT, [](tVariant& v) { v.uintVal = 3000000000u; }), L"3000000000"},
        {"result code", of(VTYPE_HRESULT, [](tVariant& v) { v.hRes = -2147467259L; }), L"-2147467259"},
        // 1C passes its Number as a double: a whole one has no fraction, any other the digits that keep it.
        {"whole double", AddinHost::real(7778.0), L"7778"},
        {"double", AddinHost::real(1.5), L"1.5"},
        {"negative double", AddinHost::real(-0.25), L"-0.25"},
        {"tenth", AddinHost::real(0.1), L"0.1"},
        {"negative zero", AddinHost::real(-0.0), L"0"},
        {"large double", AddinHost::real(1e20), L"100000000000000000000"},
        {"float", of(VTYPE_R4, [](tVariant& v) { v.fltVal = 2.5f; }), L"2.5"},
        {"float tenth", of(VTYPE_R4, [](tVariant& v) { v.fltVal = 0.1f; }), L"0.1"},
        {"empty", AddinHost::empty(), L""},
        {"infinite double", AddinHost::real(std::numeric_limits<double>::infinity()), nullptr},
        {"not a number", AddinHost::real(std::numeric_limits<double>::quiet_NaN()), nullptr},
        {"date", of(VTYPE_DATE, [](tVariant& v) { v.date = 45000.5; }), nullptr},
        {"error", of(VTYPE_ERROR, [](tVariant& v) { v.errCode = 1; }), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case an empty call list and its own add-in object, so a value kept by one
        // case cannot show up in the next.
        SetUp();
        ASSERT_TRUE(host.create());
        // The value a refused case must leave in place. It differs from the text of every accepted
        // case, so the check after Open cannot pass by chance.
        ASSERT_TRUE(set("IPPort", host.string("5555")).result.boolValue);
        const SornTest::Call stored = set("IPPort", c.value);
        // SetParameter returns for refused values too; only its boolean result says no.
        EXPECT_TRUE(stored.returned);
        EXPECT_EQ(stored.result.boolValue, c.stored != nullptr);
        if (c.stored) {
            // An accepted value must leave error 0 with its "no errors" text, and a refused one
            // code -6.
            EXPECT_EQ(lastError(), std::make_pair(0, u16("Ошибок нет")));
        } else {
            EXPECT_EQ(lastError().first, -6);
        }
        ASSERT_TRUE(open());
        // Read from what the driver received, so the test covers the whole path from SetParameter
        // through the kept text to Open.
        EXPECT_EQ(writtenValue(L"IPPort"), c.stored ? c.stored : L"5555");
        TearDown();
    }
    // Texts: a 1C string, and a narrow string, taken as UTF-8.
    SetUp();
    ASSERT_TRUE(host.create());
    EXPECT_TRUE(set("IPAddress", host.string("192.168.0.10")).result.boolValue);
    // A writable array, because pstrVal is a non-const pointer. It lives to the end of the test,
    // well past the call that reads it.
    char bytes[] = "10.0.0.1";
    tVariant narrow = AddinHost::empty(VTYPE_PSTR);
    narrow.pstrVal = bytes;
    // The eight characters without the closing zero.
    narrow.strLen = 8;
    // Stored under another key than the first text, so one Open shows both. That an address is
    // accepted here also shows that the text is not checked against the key's meaning.
    EXPECT_TRUE(set("TTYSuffix", narrow).result.boolValue);
    ASSERT_TRUE(open());
    EXPECT_EQ(writtenValue(L"IPAddress"), L"192.168.0.10");
    EXPECT_EQ(writtenValue(L"TTYSuffix"), L"10.0.0.1");
}

TEST_F(AddinSettings, SetParameterWithANameThatIsNoStringIsRefusedAndKeepsNothing)
{
    ASSERT_TRUE(host.create());
    // Here `returned` itself is false, unlike a refused value, where the method returns and its
    // result is false.
    const SornTest::Call refused = host.call("SetParameter", {AddinHost::integer(1), host.string("USB")});
    EXPECT_FALSE(refused.returned);
    ASSERT_TRUE(open());
    // The second argument was a valid port, so the unchanged default proves that it was not stored
    // under Port by mistake.
    EXPECT_EQ(writtenValue(L"Port"), L"TCPIP");
}

TEST_F(AddinSettings, UnknownNamesAreKeptButNeverReachTheDriver)
{
    ASSERT_TRUE(host.create());
    // Vid is a name Open does write when Port is "USB". With the default port TCPIP, a value set
    // by the caller must not get through either.
    EXPECT_TRUE(set("Vid", AddinHost::integer(1)).result.boolValue);
    EXPECT_TRUE(set("Speed", host.string("9600")).result.boolValue);
    ASSERT_TRUE(open());
    EXPECT_EQ(writtenValue(L"Speed"), L"(not written)");
    EXPECT_EQ(writtenValue(L"Vid"), L"(not written)");
}

TEST_F(AddinSettings, BluetoothAddressWithDashesReachesTheDriverWithColons)
{
    // Each dash is swapped for one colon and nothing else is touched. The last case shows that the
    // address is neither validated nor tidied: the double dash becomes a double colon and four
    // groups stay four.
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"00-11-22-33-44-55", L"00:11:22:33:44:55"},
        {"00:11:22:33:44:55", L"00:11:22:33:44:55"},
        {"AA-BB:CC--DD", L"AA:BB:CC::DD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        SetUp();
        ASSERT_TRUE(host.create());
        set("MACAddress", host.string(c.first));
        ASSERT_TRUE(open());
        EXPECT_EQ(writtenValue(L"MACAddress"), c.second);
        TearDown();
    }
}

TEST_F(AddinSettings, PortUsbAloneAddsTheMakersVendorIdAndProductFiveAfterTheOfdPort)
{
    ASSERT_TRUE(host.create());
    set("Port", host.string("USB"));
    ASSERT_TRUE(open());
    const std::vector<Written> written = writtenByLastObject();
    // Guards the iterator arithmetic on the next line, which needs at least four entries.
    ASSERT_GE(written.size(), 4u);
    // The last four entries are compared as a block, which fixes that the two USB numbers come
    // straight after OfdPort and right before the apply.
    const std::vector<Written> tail(written.end() - 4, written.end());
    EXPECT_EQ(tail, (std::vector<Written>{
                        {L"OfdPort", L"NONE"}, {L"Vid", L"10514"}, {L"Pid", L"5"}, {L"ApplySingleSettings", L""}}));
    // Only the two USB numbers go through the integer function; the driver keys go as text.
    EXPECT_EQ(FakeCApi::count("put_DeviceSingleSettingAsInt"), 2);
    // The host still holds the driver object opened above. It has to be given back before the
    // SetUp in the loop resets the fake's records.
    host.destroy();

    // Only the exact text "USB" counts. Lower case, a trailing space, a suffix, another port and
    // an empty text must all leave the two numbers out.
    for (const char* port : {"usb", "USB ", "USB:1-1.2", "TCPIP", ""}) {
        SCOPED_TRACE(port);
        SetUp();
        ASSERT_TRUE(host.create());
        set("Port", host.string(port));
        ASSERT_TRUE(open());
        EXPECT_EQ(writtenValue(L"Vid"), L"(not written)");
        EXPECT_EQ(writtenValue(L"Pid"), L"(not written)");
        TearDown();
    }
}

// The two switches get the same text in each case, so one column of the table covers both.
TEST_F(AddinSettings, PrintOptionsTakeOnlyOneAsSetAndTheLeadingNumberOfAScale)
{
    struct Case {
        const char* barcodeText;
        const char* eanScale;
        const char* qrScale;
        bool printed;
        int ean;
        int qr;
    };
    // A scale is the number its text starts with: "150mm" gives 150 and "+40" gives 40. Zero, or
    // text with no leading number, falls back to 100 for EAN and 300 for QR, so "0" in the EAN
    // column yields 100. A negative number is not replaced: "-20" stays -20. For the switches only
    // "1" is true; even "true" is not.
    const std::vector<Case> cases = {
        {"1", "150mm", "500", true, 150, 500}, {"true", "0", "x", false, 100, 300}, {"Да", "", "0", false, 100, 300},
        {"2", "abc", "250", false, 100, 250},  {"", "-20", "+40", false, -20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.barcodeText);
        SetUp();
        ASSERT_TRUE(host.create());
        set("PrintBarcodeText", host.string(c.barcodeText));
        set("PrintNomenclature", host.string(c.barcodeText));
        set("EanBarcodeScale", host.string(c.eanScale));
        set("QRBarcodeScale", host.string(c.qrScale));
        // The options are checked after Open, which is where the kept texts are turned into them.
        ASSERT_TRUE(open());
        EXPECT_EQ(printOptions().printBarcodeText, c.printed);
        EXPECT_EQ(printOptions().printNomenclature, c.printed);
        EXPECT_EQ(printOptions().eanBarcodeScale, c.ean);
        EXPECT_EQ(printOptions().qrBarcodeScale, c.qr);
        // The print options never reach the driver.
        EXPECT_EQ(writtenValue(L"PrintBarcodeText"), L"(not written)");
        EXPECT_EQ(writtenValue(L"EanBarcodeScale"), L"(not written)");
        TearDown();
    }
    // A boolean true is kept as "1" and sets the option.
    SetUp();
    ASSERT_TRUE(host.create());
    set("PrintBarcodeText", AddinHost::boolean(true));
    ASSERT_TRUE(open());
    EXPECT_TRUE(printOptions().printBarcodeText);
}

// Shows how far Open gets when the driver turns a setting down, and that the driver's own error
// code and text reach the caller unchanged.
TEST_F(AddinSettings, FirstRefusedSettingStopsTheOpenAfterThePrintOptionsAreTaken)
{
    ASSERT_TRUE(host.create());
    set("EanBarcodeScale", host.string("120"));
    // SearchDir and Model pass, Protocol is refused.
    FakeCApi::queueResults("put_DeviceSingleSettingAsBuff", {0, 0, -1});
    FakeCApi::setError(-24, L"Некорректные настройки");
    EXPECT_FALSE(open());
    EXPECT_EQ(lastError(), std::make_pair(-24, u16("Некорректные настройки")));
    // The refused call is on record as well, so three entries are expected: SearchDir, Model and
    // Protocol. Nothing later may follow.
    const std::vector<Written> written = writtenByLastObject();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].first, L"Protocol");
    EXPECT_EQ(FakeCApi::count("ApplySingleSettings"), 0);
    // The scale took its new value although Open failed, so the options do not depend on the
    // driver accepting its settings.
    EXPECT_EQ(printOptions().eanBarcodeScale, 120);
}

TEST_F(AddinSettings, WithoutADriverObjectAtCreationTheDriverKeysGoOutEmptyAndThePrintOptionsTakeTheirDefaults)
{
    // The refusal covers only the creation of the add-in object, which must succeed all the same.
    // It is lifted afterwards so that Open can get its driver object.
    FakeCApi::refuseCreate(true);
    ASSERT_TRUE(host.create());
    FakeCApi::refuseCreate(false);
    set("EanBarcodeScale", host.string("abc"));
    ASSERT_TRUE(open());
    for (const Written& setting : DriverDefaults) {
        SCOPED_TRACE(setting.first);
        // An empty string means the key was written with no value. Had Open skipped the key, the
        // helper would give "(not written)" and the check would fail.
        EXPECT_EQ(writtenValue(setting.first), L"");
    }
    EXPECT_FALSE(printOptions().printBarcodeText);
    // Two ways lead to a default here: the EAN scale was set to text without a number, and the QR
    // scale was never set at all.
    EXPECT_EQ(printOptions().eanBarcodeScale, 100);
    EXPECT_EQ(printOptions().qrBarcodeScale, 300);
}

// Inherits the scripted defaults and the leak checks, so each form test also verifies that
// GetParameters gave its driver object back.
class AddinForm : public AddinSettings {
protected:
    // GetParameters' form; fails the test when the call does not succeed.
    std::string form()
    {
        const SornTest::Call got = host.call("GetParameters");
        EXPECT_TRUE(got.returned);
        EXPECT_TRUE(got.result.boolValue);
        EXPECT_EQ(got.params[0].vt, VTYPE_PWSTR);
        // The form comes back through the first parameter as UTF-16 and is converted because the
        // XML parser takes UTF-8.
        return SornTest::utf8(got.params[0].text);
    }
};

TEST_F(AddinForm, ShowsTheDriverValuesAndChoicesAndTheAddInsPrintSettings)
{
    // An empty driver value must give a parameter without DefaultValue, which is why TTYSuffix is
    // expected with hasDefault false.
    FakeCApi::setDefaultSetting(L"TTYSuffix", L"");
    // The choices for the Model parameter are asked for under the name Model1C; the other lists go
    // by the parameter's own name. A list is made of "value:caption" pieces, each ended by a
    // semicolon.
    FakeCApi::setMapping(L"Model1C", L"63:ВЭРК: ККТ-63;67:ВЭРК: ККТ-67;");
    FakeCApi::setMapping(L"Protocol", L"0:По умолчанию;1:ВЭРК 2;2:ВЭРК 3;");
    FakeCApi::setMapping(L"Port", L"TCPIP:TCP/IP;USB:USB;");
    FakeCApi::setMapping(L"BaudRate", L"9600:9600;115200:115200;");
    FakeCApi::setMapping(L"OfdPort", L"NONE:Нет;USB:USB;");
    // A list the form does not ask for.
    FakeCApi::setMapping(L"IPAddress", L"1:x;");
    ASSERT_TRUE(host.create());
    // The map's values show for the print group only; the other groups show the driver's own values.
    set("Port", host.string("USB"));
    set("PrintBarcodeText", AddinHost::boolean(true));
    set("EanBarcodeScale", AddinHost::integer(150));
    // Marks where the calls of GetParameters begin. It must be taken after the creation and the
    // SetParameter calls, and before the form is requested.
    const size_t before = FakeCApi::calls().size();

    std::string pageCaption;
    const std::vector<FormParameter> parameters = parseForm(form(), &pageCaption);
    EXPECT_EQ(pageCaption, "Параметры");

    const std::string device = "Устройство", link = "Параметры подключения", print = "Параметры печати";
    // Fifteen parameters in form order: four for the device, seven for the connection, four for
    // printing. Port shows TCPIP although USB was set above, while the EAN scale shows the 150
    // that was set. Bits, StopBits and Parity are driver keys but have no place in the form.
    const std::vector<FormParameter> expected = {
        {device, "Model", "Модель", "String", true, "63", true, {{"63", "ВЭРК: ККТ-63"}, {"67", "ВЭРК: ККТ-67"}}},
        {device,
         "Protocol",
         "Протокол",
         "String",
         true,
         "0",
         true,
         {{"0", "По умолчанию"}, {"1", "ВЭРК 2"}, {"2", "ВЭРК 3"}}},
        {device, "AccessPassword", "Пароль доступа", "String", true, "30", false, {}},
        {device, "UserPassword", "Пароль пользователя", "String", true, "1", false, {}},
        {link, "Port", "Порт", "String", true, "TCPIP", true, {{"TCPIP", "TCP/IP"}, {"USB", "USB"}}},
        {link, "BaudRate", "Скорость", "String", true, "115200", true, {{"9600", "9600"}, {"115200", "115200"}}},
        {link, "TTYSuffix", "TTY-файл", "String", false, "", false, {}},
        {link, "IPAddress", "IP-адрес", "String", true, "10.0.0.7", false, {}},
        {link, "IPPort", "IP-порт", "Number", true, "7778", false, {}},
        {link, "MACAddress", "Bluetooth устройство", "String", true, "01:02:03:04:05:06", false, {}},
        {link,
         "OfdPort",
         "Отправка в ОФД средствами драйвера",
         "String",
         true,
         "NONE",
         true,
         {{"NONE", "Нет"}, {"USB", "USB"}}},
        {print,
         "PrintBarcodeText",
         "Печатать значение штрихкода для EAN8, EAN13 и CODE39",
         "Boolean",
         true,
         "1",
         false,
         {}},
        {print, "EanBarcodeScale", "Масштаб штрихкода EAN8, EAN13 и CODE39", "Number", true, "150", false, {}},
        {print, "QRBarcodeScale", "Масштаб штрихкода QR", "Number", true, "300", false, {}},
        {print, "PrintNomenclature", "Печатать КТН", "Boolean", true, "0", false, {}},
    };
    // Stops the test on a different count, since the loop indexes both lists by the same number.
    ASSERT_EQ(parameters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(parameters[i].group, expected[i].group);
        EXPECT_EQ(parameters[i].name, expected[i].name);
        EXPECT_EQ(parameters[i].caption, expected[i].caption);
        EXPECT_EQ(parameters[i].type, expected[i].type);
        EXPECT_EQ(parameters[i].hasDefault, expected[i].hasDefault);
        EXPECT_EQ(parameters[i].def, expected[i].def);
        EXPECT_EQ(parameters[i].hasChoices, expected[i].hasChoices);
        EXPECT_EQ(parameters[i].items, expected[i].items);
    }

    // The values were read from a driver object of their own, given the driver folder, applied and given back.
    const std::vector<FakeCApi::Call> calls = FakeCApi::calls();
    // At least four calls are needed: create, SearchDir, apply and release.
    ASSERT_GE(calls.size(), before + 4);
    EXPECT_EQ(calls[before].function, "CreateSornInterface");
    EXPECT_EQ(calls[before + 1].function, "put_DeviceSingleSettingAsBuff");
    EXPECT_EQ(calls[before + 1].args, (std::vector<std::wstring>{L"SearchDir", L"/opt/VERK/suite9/bin"}));
    EXPECT_EQ(calls[before + 2].function, "ApplySingleSettings");
    EXPECT_EQ(calls.back().function, "ReleaseSornInterface");
    // The same handle at both ends shows that the object released is the one made for this form.
    EXPECT_EQ(calls.back().handle, calls[before].handle);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
    EXPECT_EQ(lastError(), std::make_pair(0, u16("Ошибок нет")));
}

TEST_F(AddinForm, WithoutTheDriversListOfModelsOffersTheElevenBuiltInModels)
{
    // Compared as a list, so the order in which the models are offered is fixed too.
    const std::vector<std::string> builtIn = {"67", "78", "81", "63", "57", "61", "80", "64", "62", "75", "69"};
    // An empty list, and none at all.
    for (bool scripted : {true, false}) {
        SCOPED_TRACE(scripted);
        SetUp();
        // SetUp has just reset the fake, so in the second round no list is scripted at all. Both
        // rounds must lead to the same built-in models.
        if (scripted)
            FakeCApi::setMapping(L"Model1C", L"");
        ASSERT_TRUE(host.create());
        const std::vector<FormParameter> parameters = parseForm(form());
        const FormParameter* model = findParameter(parameters, "Model");
        ASSERT_NE(model, nullptr);
        std::vector<std::string> values;
        for (const FormItem& item : model->items) {
            values.push_back(item.value);
            // Only the presence of a caption is required; its wording is left open.
            EXPECT_FALSE(item.text.empty()) << item.value;
        }
        EXPECT_EQ(values, builtIn);
        TearDown();
    }
}

TEST_F(AddinForm, ChoiceListPiecesBecomeItemsWithTheirWholeCaptions)
{
    struct Case {
        const wchar_t* list;
        std::vector<FormItem> items;
    };
    // The list is cut at semicolons, then the value ends at the first colon. "1:a:b;;2" gives
    // value 1 with caption "a:b", an empty piece that is dropped, and value 2 with an empty
    // caption.
    const std::vector<Case> cases = {
        {L"1:a:b;;2", {{"1", "a:b"}, {"2", ""}}},
        {L";;3:Три;", {{"3", "Три"}}},
        // Empty parts drop out; a piece of colons alone has no value and gives no item.
        {L"4::x;:::;5", {{"4", "x"}, {"5", ""}}},
        {L";", {}},
    };
    for (const Case& c : cases) {
        // The expected items serve as the trace, printed through the stream operator of FormItem.
        SCOPED_TRACE(testing::PrintToString(c.items));
        SetUp();
        FakeCApi::setMapping(L"Protocol", c.list);
        ASSERT_TRUE(host.create());
        const std::vector<FormParameter> parameters = parseForm(form());
        const FormParameter* protocol = findParameter(parameters, "Protocol");
        ASSERT_NE(protocol, nullptr);
        // The list element stands even when no piece gave an item.
        EXPECT_TRUE(protocol->hasChoices);
        EXPECT_EQ(protocol->items, c.items);
        TearDown();
    }
}

TEST_F(AddinForm, PrintSettingsMissingFromTheMapHaveNoDefaultAndTheFormAddsNone)
{
    // No driver object at creation: the map holds nothing.
    FakeCApi::refuseCreate(true);
    ASSERT_TRUE(host.create());
    FakeCApi::refuseCreate(false);
    // The second round asks the same object again. If building the first form had stored defaults
    // for the print settings, they would show up here.
    for (int round = 0; round < 2; ++round) {
        const std::vector<FormParameter> parameters = parseForm(form());
        for (const char* name : {"PrintBarcodeText", "EanBarcodeScale", "QRBarcodeScale", "PrintNomenclature"}) {
            SCOPED_TRACE(name);
            const FormParameter* parameter = findParameter(parameters, name);
            ASSERT_NE(parameter, nullptr);
            EXPECT_FALSE(parameter->hasDefault);
        }
    }
}

TEST_F(AddinForm, NoDriverObjectForTheFormFailsTheMethodWithItsError)
{
    ASSERT_TRUE(host.create());
    // Refused only after creation, so it is the form's own driver object that cannot be made.
    FakeCApi::refuseCreate(true);
    const SornTest::Call got = host.call("GetParameters");
    // The failure is reported through a false result and the last error, not by the method failing
    // to return.
    EXPECT_TRUE(got.returned);
    EXPECT_EQ(got.result.vt, VTYPE_BOOL);
    EXPECT_FALSE(got.result.boolValue);
    // The output parameter stays empty, so the caller gets no string along with the failure.
    EXPECT_EQ(got.params[0].vt, VTYPE_EMPTY);
    EXPECT_EQ(lastError(), std::make_pair(-7, u16("Не удалось создать объект драйвера")));
}

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Passwords come in from two sides, as driver defaults and through SetParameter, and both kinds
// are searched for. The calls between them take the values through creation, the form and Open.
TEST(AddinSettingsLog, PasswordsNeverReachTheLog)
{
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char folder[] = "/tmp/addin1c-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Before the add-in makes its log, so only this process's lines land there.
    ASSERT_EQ(setenv("KLV9_LOG_DIR", folder, 1), 0);
    FakeCApi::reset();
    FakeCApi::setDefaultSetting(L"AccessPassword", L"pw-0001");
    FakeCApi::setDefaultSetting(L"UserPassword", L"pw-0002");
    {
        // The inner block destroys the host before the fake is reset and before the log is read.
        AddinHost host(library());
        ASSERT_TRUE(host.create());
        host.call("SetParameter", {host.string("AccessPassword"), host.string("pw-4711")});
        // Passed as a number, so hiding has to go by the setting's name and not by the value's
        // type.
        host.call("SetParameter", {host.string("UserPassword"), AddinHost::integer(31415926)});
        host.call("SetParameter", {host.string("IPAddress"), host.string("10.1.2.3")});
        EXPECT_TRUE(host.call("GetParameters").result.boolValue);
        EXPECT_TRUE(host.call("Open").result.boolValue);
    }
    FakeCApi::reset();

    const std::string log = readAll(std::string(folder) + "/sorn_log.txt");
    for (const char* secret : {"pw-4711", "31415926", "pw-0001", "pw-0002"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    // These searches also keep the ones above honest: with a missing or empty log no password
    // would be found either, but the expected lines would be absent.
    EXPECT_NE(log.find("Имя - [AccessPassword]"), std::string::npos) << log;
    // The value is masked but its type is still logged: 22 for the string password, 3 for the
    // integer one.
    EXPECT_NE(log.find("Значение - [***] [тип = 22]"), std::string::npos) << log;
    EXPECT_NE(log.find("Значение - [***] [тип = 3]"), std::string::npos) << log;
    // Other values are shown.
    EXPECT_NE(log.find("Значение - [10.1.2.3] [тип = 22]"), std::string::npos) << log;
    EXPECT_NE(log.find("ТаблицаПараметров:"), std::string::npos) << log;
    // rmdir removes only an empty folder, so the log has to go first.
    unlink((std::string(folder) + "/sorn_log.txt").c_str());
    rmdir(folder);
}

} // namespace
