/*
 * Checks the texts that get_DeviceSingleSettingMapping gives for a setting name: a run of
 * "value:caption;" pairs listing the choices. The tests fetch a text through mappingOf and either
 * compare it whole or reduce it with valuesOf to the values before the colons. The later ones
 * cover the call itself: its length result, a short buffer, an unknown name and the line it logs.
 * Each test makes its own driver object, so no state passes between them.
 */
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string_utils.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;

namespace {

std::wstring mappingOf(Lum::Sorn::ISorn& sorn, const wchar_t* name)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_DeviceSingleSettingMapping(name, b, s); });
}

// The values of a mapping text, in order.
std::vector<std::wstring> valuesOf(const std::wstring& mapping)
{
    // The text ends in ";", and the exact lists and counts expected below hold only if split
    // yields no empty pair after it.
    std::vector<std::wstring> pairs;
    Lum::Utils::String::split(mapping, pairs, L";", false);
    std::vector<std::wstring> values;
    // Cuts at the first colon, so "1200:1200 бод" gives "1200"; a pair without a colon would be
    // kept whole.
    for (const std::wstring& pair : pairs)
        values.push_back(pair.substr(0, pair.find(L':')));
    return values;
}

} // namespace

TEST(SornMapping, FixedListsGiveTheirChoicesInOrder)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* text;
    };
    const std::vector<Case> cases = {
        {L"Protocol", L"0:По умолчанию;1:ВЭРК 2;2:ВЭРК 3;"},
        {L"OfdPort", L"NONE:Нет;USB:USB;PROTO:EthernetOverTransport;"},
        {L"Port", L"BLUETOOTH:Bluetooth;UDPIP:UDP/IP;TCPIP:TCP/IP;USB:USB;TTY:Файл устройства;"},
        {L"Bits", L"7:7 бит;8:8 бит;"},
        {L"Parity", L"0:Нет;1:Нечетность;2:Четность;3:Установлен;4:Сброшен;"},
        {L"StopBits", L"0:1 бит;2:2 бита;"},
        {L"ConnectionType", L"1:Обычное;2:Небезопасное;3:Альтернативное;"},
    };
    SornPtr sorn = makeSorn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        EXPECT_EQ(mappingOf(*sorn, c.name), c.text);
    }
    wchar_t buffer[100];
    // The result counts the terminating null: 15 + 9 + 9 characters for the three pairs, plus 1.
    EXPECT_EQ(sorn->get_DeviceSingleSettingMapping(L"Protocol", buffer, 100), 34);
}

TEST(SornMapping, BaudRateListsThePlatformSpeeds)
{
    SornPtr sorn = makeSorn();
    const std::wstring text = mappingOf(*sorn, L"BaudRate");
    const std::vector<std::wstring> expected = {L"1200",  L"2400",   L"4800",   L"9600",   L"19200", L"38400",
                                                L"57600", L"115200", L"230400", L"460800", L"921600"};
    EXPECT_EQ(valuesOf(text), expected);
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(text.rfind(L"1200:1200 бод;", 0), 0u);
}

TEST(SornMapping, ModelListsFollowTheModelTable)
{
    SornPtr sorn = makeSorn();
    struct Case {
        const wchar_t* name;
        std::size_t count;
    };
    for (const Case& c : {Case{L"Model", 30}, Case{L"Model54", 19}, Case{L"Model1C", 12}}) {
        const std::vector<std::wstring> values = valuesOf(mappingOf(*sorn, c.name));
        EXPECT_EQ(values.size(), c.count);
        // 89 and 90 must be absent from all three lists, not just from the full one.
        for (const std::wstring& value : values) {
            EXPECT_NE(value, L"89");
            EXPECT_NE(value, L"90");
        }
    }
    EXPECT_EQ(valuesOf(mappingOf(*sorn, L"Model")).front(), L"30");
    EXPECT_EQ(valuesOf(mappingOf(*sorn, L"Model")).back(), L"76");
}

TEST(SornMapping, TextFollowsTheCallerBufferRule)
{
    SornPtr sorn = makeSorn();
    const std::wstring text = mappingOf(*sorn, L"Port");
    const int length = static_cast<int>(text.size()) + 1;
    EXPECT_EQ(sorn->get_DeviceSingleSettingMapping(L"Port", nullptr, 0), length);
    // Filled with no null, so the terminator read below has to come from the call: four characters
    // and the null fill the five places.
    wchar_t small[5] = {L'#', L'#', L'#', L'#', L'#'};
    // A cut text still returns the full length, which tells the caller what size to allocate.
    EXPECT_EQ(sorn->get_DeviceSingleSettingMapping(L"Port", small, 5), length);
    EXPECT_EQ(std::wstring(small), L"BLUE");
}

TEST(SornMapping, AnUnknownNameAnswersMinusOneAndKeepsTheRecord)
{
    SornPtr sorn = makeSorn();
    // Beep on a device that is not enabled leaves -11 in the record.
    ASSERT_EQ(sorn->Beep(), -1);
    // "model" differs from a known name only in case and "Model55" only in its last digit, so the
    // match must be exact.
    for (const wchar_t* name : {L"model", L"Speed", L"Model55"}) {
        wchar_t buffer[4] = {L'#', L'#', L'#', L'#'};
        EXPECT_EQ(sorn->get_DeviceSingleSettingMapping(name, buffer, 4), -1);
        EXPECT_EQ(buffer[0], L'#');
        EXPECT_EQ(resultCode(*sorn), -11);
    }
}

TEST(SornMapping, EntryLineNamesTheSettingBufferAndSize)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    wchar_t buffer[100];
    sorn->get_DeviceSingleSettingMapping(L"Protocol", buffer, 100);
    const std::vector<std::string> lines = log.messages();
    ASSERT_FALSE(lines.empty());
    // The buffer's address changes from run to run, so only the text before it and the size after
    // it are compared.
    EXPECT_EQ(lines[0].rfind(">> get_DeviceSingleSettingMapping() Protocol 0x", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " 100");
}
