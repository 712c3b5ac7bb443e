/*
 * Checks the property getters and setters of the C API through an opaque handle. Each test makes
 * its own object, calls the exported functions on it and reads back the value, the result code,
 * the bad parameter and its description. The initial values are checked twice: against a table
 * generated from the property definition list, and against literals written out here, so a wrong
 * entry in the list can't vouch for itself. The setter tests are tables of function pointers and
 * arguments, with a new object for each case so that no error state leaks from one case into the
 * next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bindings/sorn_api.h"

namespace {

// One object made and released through the exports, reached only through its handle.
class Handle {
public:
    // Creation isn't checked here; a test that depends on it asserts on get().
    Handle() : m_object(CreateSornInterface(15)) {}
    ~Handle() { ReleaseSornInterface(&m_object); }
    // A copy would release the same object a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void* get() const { return m_object; }

private:
    SornInterface* m_object;
};

// Reads a text property the way a host does: one call without a buffer for the size, a second to
// fill a buffer of just that size. An error or a zero size gives an empty string, so a failed
// getter looks the same as an empty property.
std::wstring textOf(const std::function<int(wchar_t*, int)>& get)
{
    const int length = get(nullptr, 0);
    if (length < 1)
        return std::wstring();
    // The size already counts the terminator, so nothing is added. The filler is not zero, so the
    // buffer doesn't pass for an empty string before the getter has written to it.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'#');
    get(buffer.data(), length);
    return std::wstring(buffer.data());
}

int resultCode(void* handle)
{
    // Starts at 1, not 0, so that a getter that wrote nothing isn't taken for "no error".
    int code = 1;
    get_ResultCode(handle, &code);
    return code;
}

int badParameter(void* handle)
{
    // 1 is neither "no bad parameter" (0) nor one of the negative numbers expected below, so an
    // untouched output shows.
    int param = 1;
    get_BadParam(handle, &param);
    return param;
}

// What a getter gave, in one shape for all kinds of property: textual tells whether text or number
// holds the value, the other one being left empty or zero.
struct Reading {
    bool textual;
    double number;
    std::wstring text;
};

// One property of the definition list. The kind of getter is kept as text because it decides how
// the initial value is turned into the expected one.
struct Row {
    const char* name;
    std::string get;
    // Used for the bit kinds alone: the position of the property's bit within the initial value.
    int bit;
    // Text whatever the type of the property, parsed by the test; null where there is no initial
    // value to check.
    const wchar_t* initial;
    // Empty for a property without a getter, which the test must skip before calling it.
    std::function<Reading(void*)> read;
};

// Makes a reader for a numeric getter. The odd start value makes an output left unwritten fail the
// comparison, and widening to double lets int and double properties share one Reading.
#define C_READ_NUMBER(type, name)                                                                                      \
    [](void* h) {                                                                                                      \
        type v = -7777;                                                                                                \
        EXPECT_EQ(get_##name(h, &v), 0);                                                                               \
        return Reading{false, static_cast<double>(v), std::wstring()};                                                 \
    }
// Becomes an empty std::function in the row, which is what the test looks for.
#define C_READ_none(name) nullptr
#define C_READ_int(name) C_READ_NUMBER(int, name)
#define C_READ_flag(name) C_READ_NUMBER(int, name)
#define C_READ_bit(name) C_READ_NUMBER(int, name)
#define C_READ_inverted_bit(name) C_READ_NUMBER(int, name)
#define C_READ_sensor_bit(name) C_READ_NUMBER(int, name)
#define C_READ_double(name) C_READ_NUMBER(double, name)
// The inner lambda binds the handle, leaving the buffer and size that textOf supplies on its two
// calls.
#define C_READ_text(name)                                                                                              \
    [](void* h) { return Reading{true, 0.0, textOf([h](wchar_t* b, int n) { return get_##name(h, b, n); })}; }
#define C_READ_bare_text(name) C_READ_text(name)

// Expands the definition list into rows. The getter kind is pasted onto C_READ_ to choose the
// reader, so a new kind in the list needs a C_READ_ macro here, and a branch in the test below if
// its value isn't the plain integer.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
#define SORN_PROPERTY(name, id, get, put, bit, initial, lowest, highest, badParam)                                     \
    {#name, #get, bit, initial, C_READ_##get(name)},
#include "facade/sorn_properties.def"
    };
    return table;
}

} // namespace

// The register models of the model table all have paper sensors, so the paper views show their (clear) bits.
TEST(CApiProperties, NewObjectShowsTheInitialValueOfEveryProperty)
{
    Handle handle;
    ASSERT_NE(handle.get(), nullptr);
    for (const Row& row : rows()) {
        if (!row.read || !row.initial)
            continue;
        SCOPED_TRACE(row.name);
        const Reading reading = row.read(handle.get());
        if (reading.textual) {
            EXPECT_EQ(reading.text, row.initial);
            continue;
        }
        // wcstol stops at a decimal point, so the "double" kind parses the text again below. The
        // bit kinds take one bit of the whole: an initial value of 5 with bit 2 gives (5 >> 2) & 1
        // = 1, and 0 for an inverted bit.
        const long v = std::wcstol(row.initial, nullptr, 10);
        double expected = static_cast<double>(v);
        if (row.get == "flag")
            expected = v != 0 ? 1 : 0;
        else if (row.get == "double")
            expected = std::wcstod(row.initial, nullptr);
        else if (row.get == "bit" || row.get == "sensor_bit")
            expected = (v >> row.bit) & 1;
        else if (row.get == "inverted_bit")
            expected = 1 - ((v >> row.bit) & 1);
        EXPECT_DOUBLE_EQ(reading.number, expected);
    }
}

TEST(CApiProperties, DefaultsOfANewObject)
{
    Handle handle;
    void* h = handle.get();
    struct Case {
        const char* name;
        int (*get)(void*, int*);
        int expected;
    };
    const std::vector<Case> cases = {
        {"TimeoutENQ", &get_TimeoutENQ, 5000},
        {"TimeoutACK", &get_TimeoutACK, 500},
        {"Height", &get_Height, 32},
        {"TextWrap", &get_TextWrap, 1},
        {"ReportType", &get_ReportType, 1},
        {"ClearFlag", &get_ClearFlag, 1},
        {"PinPadMode", &get_PinPadMode, 2},
        {"ModemMode", &get_ModemMode, 2},
        {"WiFiMode", &get_WiFiMode, 2},
        {"BarcodePrintType", &get_BarcodePrintType, 2},
        {"PrintCheck", &get_PrintCheck, 1},
        {"SummPointPosition", &get_SummPointPosition, 2},
        {"SlotNumber", &get_SlotNumber, 1},
        {"LogicalNumber", &get_LogicalNumber, 1},
        {"NeedResultFlag", &get_NeedResultFlag, 1},
        {"ModemConnectionType", &get_ModemConnectionType, 1},
        {"WiFiConnectionType", &get_WiFiConnectionType, 1},
        {"DrawerOpened", &get_DrawerOpened, 1},
        {"ScannerMode", &get_ScannerMode, 0},
        {"DiscountNumber", &get_DiscountNumber, 0},
        {"BarcodeVersion", &get_BarcodeVersion, 0},
    };
    for (const Case& c : cases) {
        // No default in the table is -1, so an output never written fails.
        int value = -1;
        EXPECT_EQ(c.get(h, &value), 0) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
    double scale = 0;
    EXPECT_EQ(get_Scale(h, &scale), 0);
    EXPECT_DOUBLE_EQ(scale, 100.0);
    int day = 0;
    int month = 0;
    int year = 0;
    EXPECT_EQ(get_Date(h, &day, &month, &year), 0);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(year, 1998);
    // Starting from -1 each, untouched outputs would add up to -3 and fail the sum check.
    int hour = -1;
    int minute = -1;
    int second = -1;
    EXPECT_EQ(get_Time(h, &hour, &minute, &second), 0);
    EXPECT_EQ(hour + minute + second, 0);
    EXPECT_EQ(textOf([h](wchar_t* b, int n) { return get_WiFiAddress(h, b, n); }), L"");
}

TEST(CApiProperties, DateAndTimeSettersRefuseTheFirstPartOutOfRangeAndStoreNothing)
{
    struct Case {
        const char* what;
        int (*put)(void*, int, int, int);
        int (*get)(void*, int*, int*, int*);
        int a;
        int b;
        int c;
        int badParam; // 0: accepted
        const wchar_t* description;
    };
    const std::vector<Case> cases = {
        {"Time 23:59:59", &put_Time, &get_Time, 23, 59, 59, 0, L"Ошибок в параметрах нет"},
        {"Time 24:60:60", &put_Time, &get_Time, 24, 60, 60, -14, L"Ошибка в свойстве Hour"},
        {"Time -1:0:0", &put_Time, &get_Time, -1, 0, 0, -14, L"Ошибка в свойстве Hour"},
        {"Time 0:60:0", &put_Time, &get_Time, 0, 60, 0, -13, L"Ошибка в свойстве Minute"},
        {"Time 0:0:60", &put_Time, &get_Time, 0, 0, 60, -12, L"Ошибка в свойстве Second"},
        {"TimeEnd 24:0:0", &put_TimeEnd, &get_TimeEnd, 24, 0, 0, -14, L"Ошибка в свойстве Hour"},
        {"TimeEnd 1:2:3", &put_TimeEnd, &get_TimeEnd, 1, 2, 3, 0, L"Ошибок в параметрах нет"},
        {"Date 0.13.1997", &put_Date, &get_Date, 0, 13, 1997, -17, L"Ошибка в свойстве Year"},
        {"Date 0.13.2020", &put_Date, &get_Date, 0, 13, 2020, -16, L"Ошибка в свойстве Month"},
        {"Date 0.12.2020", &put_Date, &get_Date, 0, 12, 2020, -15, L"Ошибка в свойстве Day"},
        {"Date 31.2.2021", &put_Date, &get_Date, 31, 2, 2021, 0, L"Ошибок в параметрах нет"},
        {"Date 31.12.2089", &put_Date, &get_Date, 31, 12, 2089, 0, L"Ошибок в параметрах нет"},
        {"Date 1.1.2090", &put_Date, &get_Date, 1, 1, 2090, -17, L"Ошибка в свойстве Year"},
        {"DateEnd 0.13.2020", &put_DateEnd, &get_DateEnd, 0, 13, 2020, -16, L"Ошибка в свойстве Month"},
        {"DateEnd 1.1.1998", &put_DateEnd, &get_DateEnd, 1, 1, 1998, 0, L"Ошибок в параметрах нет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle handle;
        void* h = handle.get();
        int before[3] = {-1, -1, -1};
        c.get(h, &before[0], &before[1], &before[2]);
        // The return value says just that the call failed; the reason is kept in the object:
        // result code -6 for a bad parameter, then which parameter it was.
        EXPECT_EQ(c.put(h, c.a, c.b, c.c), c.badParam ? -1 : 0);
        EXPECT_EQ(resultCode(h), c.badParam ? -6 : 0);
        EXPECT_EQ(badParameter(h), c.badParam);
        EXPECT_EQ(textOf([h](wchar_t* b, int n) { return get_BadParamDescription(h, b, n); }), c.description);
        int after[3] = {-1, -1, -1};
        c.get(h, &after[0], &after[1], &after[2]);
        // A refusal keeps all three old parts, including those that were valid by themselves, so a
        // date or time is never half replaced.
        const int expected[3] = {c.badParam ? before[0] : c.a, c.badParam ? before[1] : c.b,
                                 c.badParam ? before[2] : c.c};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(after[i], expected[i]) << i;
    }
}

// Unlike the date setters, these report a result code of their own (-3803 for amounts, -3804 for
// quantities) and leave the bad parameter at 0. The limit of a price follows the point position:
// 10000000 is refused with three decimals, while 9999999999 is accepted with none.
TEST(CApiProperties, MoneySettersRefuseAmountsOutOfRangeAndKeepTheOldOne)
{
    // Comparisons with NaN are false, so a check that merely asks whether the value is above or
    // below a limit would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int (*put)(void*, double);
        int (*get)(void*, double*);
        int pointPosition; // -1: as the object starts
        double value;
        int code; // 0: accepted
        const wchar_t* description;
    };
    const wchar_t* none = L"Ошибок нет";
    const wchar_t* amount = L"Неверная цена (сумма)";
    const wchar_t* quantity = L"Неверное количество";
    const std::vector<Case> cases = {
        {"Summ 100000000", &put_Summ, &get_Summ, -1, 100000000, -3803, amount},
        {"Summ -100000000", &put_Summ, &get_Summ, -1, -100000000, -3803, amount},
        {"Summ -99999999.99", &put_Summ, &get_Summ, -1, -99999999.99, 0, none},
        {"Summ 99999999.99", &put_Summ, &get_Summ, -1, 99999999.99, 0, none},
        {"Price 10000000 at 3", &put_Price, &get_Price, 3, 10000000, -3803, amount},
        {"Price 9999999999 at 0", &put_Price, &get_Price, 0, 9999999999, 0, none},
        {"Price -0.01", &put_Price, &get_Price, -1, -0.01, -3803, amount},
        {"PositionSum 100000000", &put_PositionSum, &get_PositionSum, -1, 100000000, -3803, amount},
        {"PositionSum 99999999.99", &put_PositionSum, &get_PositionSum, -1, 99999999.99, 0, none},
        {"Quantity 10000000", &put_Quantity, &get_Quantity, -1, 10000000, -3804, quantity},
        {"Quantity 9999999.999", &put_Quantity, &get_Quantity, -1, 9999999.999, 0, none},
        {"Summ NaN", &put_Summ, &get_Summ, -1, nan, -3803, amount},
        {"Summ infinity", &put_Summ, &get_Summ, -1, inf, -3803, amount},
        {"Price -infinity", &put_Price, &get_Price, -1, -inf, -3803, amount},
        {"Quantity NaN", &put_Quantity, &get_Quantity, -1, nan, -3804, quantity},
        {"PositionSum infinity", &put_PositionSum, &get_PositionSum, -1, inf, -3803, amount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle handle;
        void* h = handle.get();
        // Has to come before the amount, which is checked against the point position in force when
        // it is put.
        if (c.pointPosition != -1) {
            ASSERT_EQ(put_SummPointPosition(h, c.pointPosition), 0);
        }
        // Stores a known valid amount first, so a refusal can be seen to keep it and not to reset
        // it to zero.
        ASSERT_EQ(c.put(h, 2.5), 0);
        EXPECT_EQ(c.put(h, c.value), c.code ? -1 : 0);
        EXPECT_EQ(resultCode(h), c.code);
        EXPECT_EQ(badParameter(h), 0);
        EXPECT_EQ(textOf([h](wchar_t* b, int n) { return get_ResultDescription(h, b, n); }), c.description);
        double now = 0;
        c.get(h, &now);
        // The old amount must come back exactly; an accepted one may differ by less than a unit in
        // the sixth decimal.
        if (c.code)
            EXPECT_DOUBLE_EQ(now, 2.5);
        else
            EXPECT_NEAR(now, c.value, 0.0000005);
    }
}
