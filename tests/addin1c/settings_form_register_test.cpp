// The settings form of libsorn1c.so over libsorn.so: the driver's own values and choice lists reach 1C through the
// linked entry table. No register is needed: the form only reads a driver object's settings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/addin_host.h"
#include "tests/addin1c/settings_form_reader.h"

using namespace SornTest;

namespace {

// Built on first use and kept until the process ends, so it outlives every host that refers to it.
AddinLibrary& addin()
{
    static AddinLibrary library(SORN1C_LIBRARY_PATH);
    return library;
}

// Its checks do not stop the test; a failed call shows up again as a wrong parameter count in the
// caller.
std::vector<FormParameter> form(AddinHost& host)
{
    const Call got = host.call("GetParameters");
    EXPECT_TRUE(got.returned);
    EXPECT_TRUE(got.result.boolValue);
    std::string page;
    std::vector<FormParameter> parameters = parseForm(utf8(got.params[0].text), &page);
    EXPECT_EQ(page, "Параметры");
    return parameters;
}

// The form is read twice from one add-in object, with SetParameter calls in between, to tell
// values taken from the driver from those the add-in keeps.
TEST(AddinFormOverDriver, ListsTheDriversChoicesAndKeepsShowingItsDefaultsAfterSetParameter)
{
    AddinHost host(addin());
    ASSERT_TRUE(host.create());
    const std::vector<FormParameter> first = form(host);

    struct Expected {
        const char* group;
        const char* name;
        const char* type;
        bool choices;
    };
    // The order is part of the expectation, as entries are compared by position.
    const std::vector<Expected> expected = {
        {"Устройство", "Model", "String", true},
        {"Устройство", "Protocol", "String", true},
        {"Устройство", "AccessPassword", "String", false},
        {"Устройство", "UserPassword", "String", false},
        {"Параметры подключения", "Port", "String", true},
        {"Параметры подключения", "BaudRate", "String", true},
        {"Параметры подключения", "TTYSuffix", "String", false},
        {"Параметры подключения", "IPAddress", "String", false},
        {"Параметры подключения", "IPPort", "Number", false},
        // No host application offers Bluetooth devices here.
        {"Параметры подключения", "MACAddress", "String", false},
        {"Параметры подключения", "OfdPort", "String", true},
        {"Параметры печати", "PrintBarcodeText", "Boolean", false},
        {"Параметры печати", "EanBarcodeScale", "Number", false},
        {"Параметры печати", "QRBarcodeScale", "Number", false},
        {"Параметры печати", "PrintNomenclature", "Boolean", false},
    };
    ASSERT_EQ(first.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(first[i].group, expected[i].group);
        EXPECT_EQ(first[i].name, expected[i].name);
        EXPECT_EQ(first[i].type, expected[i].type);
        EXPECT_EQ(first[i].hasChoices, expected[i].choices);
        // Which choices the driver offers is left open; a list only has to have items, each with a
        // value and a caption.
        if (expected[i].choices) {
            EXPECT_FALSE(first[i].items.empty());
        }
        for (const FormItem& item : first[i].items) {
            EXPECT_FALSE(item.value.empty());
            EXPECT_FALSE(item.text.empty()) << item.value;
        }
    }
    EXPECT_EQ(findParameter(first, "Model")->def, "63");
    // The defaults of the four print settings in form order. They begin at index 11, after four
    // device and seven connection parameters.
    const std::vector<std::string> printDefaults = {"0", "100", "300", "0"};
    for (size_t i = 0; i < printDefaults.size(); ++i)
        EXPECT_EQ(first[11 + i].def, printDefaults[i]) << first[11 + i].name;

    // Another port for 1C; the form goes on showing the driver's.
    const FormParameter* port = findParameter(first, "Port");
    ASSERT_NE(port, nullptr);
    std::string other;
    for (const FormItem& item : port->items) {
        // Without a break the last choice that differs from the default is taken. Any such value
        // will do.
        if (item.value != port->def)
            other = item.value;
    }
    // With fewer than two distinct choices there would be no other port to set, and the comparison
    // below would prove nothing.
    ASSERT_FALSE(other.empty());
    EXPECT_TRUE(host.call("SetParameter", {host.string("Port"), host.string(other)}).result.boolValue);
    EXPECT_TRUE(host.call("SetParameter", {host.string("EanBarcodeScale"), AddinHost::integer(150)}).result.boolValue);
    const std::vector<FormParameter> second = form(host);
    // The port that was set is different by construction, so equality here means the value came
    // from the driver.
    EXPECT_EQ(findParameter(second, "Port")->def, port->def);
    // The print setting does follow SetParameter: the integer 150 comes back as text.
    EXPECT_EQ(findParameter(second, "EanBarcodeScale")->def, "150");
}

} // namespace
