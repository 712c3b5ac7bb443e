/*
 * Tests the conversions between the platform's tVariant and C++ values in both directions, and the
 * error objects thrown beside them. Small helpers build variants by hand, including ones that the
 * writers would not produce, and the readers must either give the exact value or throw
 * CriticalErrorException. Strings going to the platform are allocated by a memory manager that
 * counts its blocks, so the tests can tell who allocated, how often, and whether a block is left
 * over.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin1c/values_1c.h"
#include "tests/addin1c/addin_host.h"

using namespace Lum::Utils;
using SornTest::AddinHost;
using SornTest::CountingMemoryManager;

namespace {

// The variant borrows the bytes without copying them. The length counts bytes and need not match
// the text, which lets a case pass 0 or a shorter length.
tVariant narrow(const char* bytes, uint32_t length)
{
    tVariant v = AddinHost::empty(VTYPE_PSTR);
    v.pstrVal = const_cast<char*>(bytes);
    v.strLen = length;
    return v;
}

// The variant points into the string passed in, so that string has to live as long as the text is
// to be read. The length counts UTF-16 units.
tVariant wide(const std::u16string& units, uint32_t length)
{
    tVariant v = AddinHost::empty(VTYPE_PWSTR);
    v.pwstrVal = reinterpret_cast<WCHAR_T*>(const_cast<char16_t*>(units.c_str()));
    v.wstrLen = length;
    return v;
}

// Keeps a length of 3 beside the null pointer, so a reader that trusts the length alone would read
// from null.
tVariant wideNull()
{
    tVariant v = AddinHost::empty(VTYPE_PWSTR);
    v.wstrLen = 3;
    return v;
}

// Copies the value to the start of the variant, where its value members lie, and writes no more
// than the size of T, so the type set by empty() stays. This allows pairs of type and value that
// no writer gives, such as a VTYPE_BOOL holding 2.
template <typename T> tVariant typed(uint16_t type, T value)
{
    tVariant v = AddinHost::empty(type);
    std::memcpy(&v, &value, sizeof value);
    return v;
}

// Takes one unit more than the length, so the comparison covers the terminating zero, which must
// therefore exist.
std::vector<WCHAR_T> unitsOf(const WCHAR_T* text, uint32_t length)
{
    return std::vector<WCHAR_T>(text, text + length + 1);
}

} // namespace

TEST(Values1C, ReadsStringsOfBothTypes)
{
    const char* utf8 = "Ошибок нет";
    const std::u16string smile = u"a\U0001F600b";
    const std::u16string loneHigh = {0xD83D, u'A'};
    // A length of 0 means that the text is measured up to its zero. Narrow lengths are bytes:
    // "Ошибок нет" has 10 characters but 19 bytes. The wide smile has 4 units, a, D83D, DE00 and
    // b, and becomes 3 characters. Cut to 2 units it ends in the lone D83D, which is kept as it
    // is.
    const struct {
        const char* what;
        tVariant variant;
        std::wstring expected;
    } cases[] = {
        {"narrow with its byte length", narrow(utf8, static_cast<uint32_t>(std::strlen(utf8))), L"Ошибок нет"},
        {"narrow with length 0 reads to the zero byte", narrow(utf8, 0), L"Ошибок нет"},
        {"narrow takes only its length", narrow("abc", 2), L"ab"},
        {"narrow null", narrow(nullptr, 5), L""},
        {"wide null", wideNull(), L""},
        {"wide pair joined", wide(smile, 4), L"a\U0001F600b"},
        {"wide with length 0 measured", wide(smile, 0), L"a\U0001F600b"},
        {"wide lone surrogate kept", wide(loneHigh, 2), std::wstring{wchar_t(0xD83D), L'A'}},
        {"wide pair not cut by its length", wide(smile, 2), std::wstring{L'a', wchar_t(0xD83D)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getString(c.variant), c.expected) << c.what;
}

TEST(Values1C, ReadersRefuseOtherTypes)
{
    const tVariant text = wide(u"12", 2);
    const tVariant number = setInt(12);
    const tVariant flag = setBool(true);
    const tVariant empty = AddinHost::empty();
    // Refused as text and as a number although it holds 12. It is missing from the getPtr loop
    // because setPtr uses this same type for pointers.
    const tVariant unsigned32 = typed<uint32_t>(VTYPE_UI4, 12);
    // A date is stored as a double, yet the number readers go by the type and refuse it.
    const tVariant date = typed<double>(VTYPE_DATE, 1.0);

    for (const tVariant* v : {&number, &flag, &empty, &unsigned32})
        EXPECT_THROW(getString(*v), Lum::CriticalErrorException) << v->vt;
    for (const tVariant* v : {&text, &flag, &empty, &unsigned32, &date})
        EXPECT_THROW(getInt(*v), Lum::CriticalErrorException) << v->vt;
    for (const tVariant* v : {&text, &flag, &empty, &date})
        EXPECT_THROW(getDouble(*v), Lum::CriticalErrorException) << v->vt;
    for (const tVariant* v : {&text, &number, &empty})
        EXPECT_THROW(getBool(*v), Lum::CriticalErrorException) << v->vt;
    for (const tVariant* v : {&text, &number, &flag})
        EXPECT_THROW(getPtr(*v), Lum::CriticalErrorException) << v->vt;
}

TEST(Values1C, ReadsNumbersByTheirType)
{
    const struct {
        tVariant variant;
        int asInt;
        double asDouble;
    } cases[] = {
        {typed<int16_t>(VTYPE_I2, -300), -300, -300.0},    {typed<int32_t>(VTYPE_I4, -70000), -70000, -70000.0},
        {typed<int>(VTYPE_INT, 123456), 123456, 123456.0}, {typed<float>(VTYPE_R4, 2.75f), 2, 2.75},
        {typed<double>(VTYPE_R8, -2.7), -2, -2.7},         {typed<uint8_t>(VTYPE_I1, 200), -56, -56.0},
        {typed<uint8_t>(VTYPE_UI1, 200), 200, 200.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getInt(c.variant), c.asInt) << c.variant.vt;
        EXPECT_DOUBLE_EQ(getDouble(c.variant), c.asDouble) << c.variant.vt;
    }
}

TEST(Values1C, FloatingValueNoIntHoldsIsRefused)
{
    for (double value : {3e9, -3e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(getInt(typed<double>(VTYPE_R8, value)), Lum::CriticalErrorException) << value;
    // The fraction goes before the range counts: 2147483647.9 is above the largest int but is cut
    // to exactly that value, so it is accepted.
    EXPECT_EQ(getInt(typed<double>(VTYPE_R8, 2147483647.9)), 2147483647);
}

TEST(Values1C, BooleanIsAnyNonZeroByte)
{
    EXPECT_TRUE(getBool(setBool(true)));
    EXPECT_FALSE(getBool(setBool(false)));
    EXPECT_TRUE(getBool(typed<uint8_t>(VTYPE_BOOL, 2)));
}

TEST(Values1C, WritersGiveTheirTypes)
{
    EXPECT_EQ(setInt(-5).vt, VTYPE_I4);
    EXPECT_EQ(setInt(-5).lVal, -5);
    EXPECT_EQ(setDouble(1.5).vt, VTYPE_R8);
    EXPECT_EQ(setDouble(1.5).dblVal, 1.5);
    EXPECT_EQ(setBool(true).vt, VTYPE_BOOL);
    int target = 0;
    EXPECT_EQ(setPtr(&target).vt, VTYPE_UI4);
    // The pointer must come back whole, even where it is wider than the 32 bits that its type tag
    // suggests.
    EXPECT_EQ(getPtr(setPtr(&target)), &target);
}

TEST(Values1C, StringsForThePlatformComeFromItsManager)
{
    CountingMemoryManager memory;
    // U+1F600 leaves 0xF600 after subtracting 0x10000; the upper ten bits, 0x3D, give D83D and the
    // lower ten, 0x200, give DE00. The value 0x110000 lies one above the last code point and
    // becomes the replacement character FFFD.
    const struct {
        std::wstring text;
        std::vector<WCHAR_T> units;
    } cases[] = {
        {L"ККТ", {0x041A, 0x041A, 0x0422, 0}},
        {L"\U0001F600", {0xD83D, 0xDE00, 0}},
        {std::wstring{L'x', wchar_t(0x110000)}, {u'x', 0xFFFD, 0}},
    };
    for (const auto& c : cases) {
        const tVariant v = setString(&memory, c.text);
        EXPECT_EQ(v.vt, VTYPE_PWSTR);
        // Fatal, because the checks below read through the pointer.
        ASSERT_TRUE(memory.owns(v.pwstrVal));
        EXPECT_EQ(v.wstrLen, c.units.size() - 1);
        EXPECT_EQ(unitsOf(v.pwstrVal, v.wstrLen), c.units);
        // Takes the block back as the platform would; otherwise the count of live blocks at the
        // end would not be zero.
        memory.take(v.pwstrVal, v.wstrLen);
    }
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

TEST(Values1C, EmptyTextIsNullWithoutAllocation)
{
    CountingMemoryManager memory;
    const tVariant v = setString(&memory, L"");
    EXPECT_EQ(v.vt, VTYPE_PWSTR);
    EXPECT_EQ(v.pwstrVal, nullptr);
    EXPECT_EQ(v.wstrLen, 0u);
    EXPECT_EQ(memory.allocations(), 0);
    // Starts at 7 so that the 0 below must have been written. An empty text needs no memory, which
    // is why a null manager is accepted here but refused for "ККТ" in the next test.
    uint32_t length = 7;
    EXPECT_EQ(wchar_to_short_alloc(nullptr, L"", &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(Values1C, TextWithoutAManagerOrRefusedIsRefused)
{
    EXPECT_THROW(setString(nullptr, L"ККТ"), Lum::CriticalErrorException);
    CountingMemoryManager memory;
    memory.refuse(true);
    uint32_t length = 7;
    EXPECT_THROW(wchar_to_short_alloc(&memory, L"ККТ", &length), Lum::CriticalErrorException);
    // The refused request is counted too, so 1 means that the manager was asked once and not
    // again.
    EXPECT_EQ(memory.allocations(), 1);
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

TEST(Values1C, UnitConversionsCountAndTerminate)
{
    EXPECT_EQ(wchar_to_short(L"ab", 0), (std::vector<WCHAR_T>{u'a', u'b', 0}));
    // With a length given, exactly that many units come back and no zero is added; the length 0
    // above measures the text and adds one.
    EXPECT_EQ(wchar_to_short(L"abc", 2), (std::vector<WCHAR_T>{u'a', u'b'}));
    const std::u16string units = u"ab\0c";
    EXPECT_EQ(short_get_len(reinterpret_cast<const WCHAR_T*>(units.c_str())), 2u);
    EXPECT_EQ(short_get_len(nullptr), 0u);
    EXPECT_EQ(short_to_wchar(nullptr, 3), L"");
}

TEST(Values1C, ErrorsCarryCodeAndBothTexts)
{
    const Lum::DeviceNotFoundException notFound;
    EXPECT_EQ(notFound.code(), -9);
    EXPECT_EQ(notFound.wwhat(), L"Устройство не найдено");
    EXPECT_STREQ(notFound.what(), "Устройство не найдено");

    const Lum::RegularErrorException error(-6, L"Недопустимое значение");
    EXPECT_EQ(error.code(), -6);
    EXPECT_STREQ(error.what(), "Недопустимое значение");
}
