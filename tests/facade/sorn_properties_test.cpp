/*
 * Checks the property accessors of ISorn: the slot each one uses, its initial value, its
 * conversion, its log line and its effect on the error record. The main table is built from
 * facade/sorn_properties.def, and shown() and stored() model what a getter or setter of a given
 * shape should do. To imitate a register's answer, a test fills the shared answers() record and
 * calls GetStatus, upon which AnsweringDriver::info() copies the slots into the object's property
 * bag, where the getters find them. Creating an AnsweringBuilder resets that record, so it has to
 * come before the test fills it. Ranges of plain properties are tested through checkedProperty on
 * a bag of its own, because the setters accept values outside them.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "facade/sorn_property_check.h"
#include "foundation/error.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// What the status refresh of the drivers below leaves in the bag, as a register's answers would.
struct Answers {
    // Pairs of slot number and text, written into the bag at a status refresh. They stay here
    // afterwards, so a later refresh writes them again unless a test replaces them.
    std::vector<std::pair<unsigned long, std::wstring>> slots;
    // Capability bits the model is taken to lack.
    int withoutFlags = 0;
    // The text of these slots as the refresh found them.
    std::vector<unsigned long> peek;
    // Filled by info() in the order of peek. It only grows, so a second refresh with peek still
    // set appends the same slots again.
    std::vector<std::wstring> peeked;
};

// The object makes its driver through the builder and the tests hold no pointer to it, so both
// sides exchange data through this one static record.
Answers& answers()
{
    static Answers value;
    return value;
}

// A driver that plays back answers() in place of a register and can lack chosen capability bits.
class AnsweringDriver : public FakeDriver {
public:
    // The missing bits are taken out once, at construction. Changing withoutFlags later affects
    // only drivers made after the change.
    AnsweringDriver(const Lum::Sorn::Factory::DriverDesc& row, Lum::Sorn::Verk::VerkProtocol* protocol)
        : FakeDriver(row, protocol), m_flags(row.flags & ~answers().withoutFlags)
    {
    }
    int info(Properties& p) override
    {
        // Reading comes before writing, so a slot listed in both peek and slots yields what the
        // object's setters left there, not the answer that overwrites it.
        for (unsigned long id : answers().peek)
            answers().peeked.push_back(static_cast<const std::wstring&>(static_cast<const Value&>(p(id))));
        for (const auto& slot : answers().slots)
            p(slot.first) = slot.second;
        return 0;
    }
    // True as soon as one bit of the mask is present, not only when the whole mask is.
    bool isFlag(int mask) const override { return (m_flags & mask) != 0; }

private:
    int m_flags;
};

class AnsweringBuilder : public FakeBuilder {
public:
    // Clears what an earlier test left in the static record. Fields of answers() set before this
    // point would be lost.
    AnsweringBuilder() { answers() = Answers(); }
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass,
                                              const Lum::Sorn::Factory::DriverDesc& row,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        return new AnsweringDriver(row, protocol);
    }
};

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. A failure here is recorded and the test goes on.
SornPtr enabledSorn()
{
    SornPtr sorn = makeSorn();
    EXPECT_EQ(sorn->put_DeviceSettings(deviceSettings(*sorn).c_str()), 0);
    EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
    return sorn;
}

// The object loses its register driver: no row of the model table carries model 89.
void dropDriver(ISorn& sorn)
{
    ASSERT_EQ(sorn.put_DeviceSingleSetting(L"Model", 89), 0);
    // The failure is the expected outcome: the call gives -1 because no driver can be made for the
    // new model.
    ASSERT_EQ(sorn.ApplySingleSettings(), -1);
}

// The register "answers" with these slot texts on the next status refresh.
void answer(ISorn& sorn, std::vector<std::pair<unsigned long, std::wstring>> slots)
{
    // Replaces the previous list as a whole, so an earlier answer's slots are not written again by
    // this refresh.
    answers().slots = std::move(slots);
    ASSERT_EQ(sorn.GetStatus(), 0);
}

// What one getter call gave: its return value, and either the number or the text, depending on the
// row's shape.
struct Reading {
    int result = 0;
    double number = 0.0;
    std::wstring text;
};

// One row of facade/sorn_properties.def with its members reached through the virtual table.
struct Row {
    const char* name;
    unsigned long slot;
    // The shape names from the table, kept as text. shown() and stored() compare them to choose
    // the expected conversion.
    std::string get;
    std::string put;
    // The bit's position in the status word. It matters only for the three bit shapes.
    int bit;
    // Null where the table gives no initial value to check. The test of new objects skips such
    // rows.
    const wchar_t* initial;
    // The bounds count only when badParam is not 0. Both ends belong to the accepted values.
    int lowest;
    int highest;
    // 0 means that the property has no set of values of its own, and the range tests skip the row.
    int badParam;
    // Null for a property without a getter, so a test has to look before calling it.
    std::function<Reading(ISorn&)> read;
    // Takes the value in all three types, and the row's setter uses the one that fits. Null for a
    // property without a setter.
    std::function<int(ISorn&, int, double, const wchar_t*)> write;

    // Either side is enough, so that a row which can only be written, or only be read, is still
    // classed by the accessor it has.
    bool textual() const { return get == "text" || get == "bare_text" || put == "text" || put == "gated_text"; }
    bool numeric() const { return !textual(); }
};

// The start value -7777 shows up in the reading if the getter returns without writing its result.
#define READ_NUMBER(type, name)                                                                                        \
    [](ISorn& s) {                                                                                                     \
        Reading r;                                                                                                     \
        type v = -7777;                                                                                                \
        r.result = s.get_##name(&v);                                                                                   \
        r.number = v;                                                                                                  \
        return r;                                                                                                      \
    }
// A row without a getter gets a null function instead of a lambda, and the tests test for that.
#define READ_none(name) nullptr
#define READ_int(name) READ_NUMBER(int, name)
#define READ_flag(name) READ_NUMBER(int, name)
#define READ_bit(name) READ_NUMBER(int, name)
#define READ_inverted_bit(name) READ_NUMBER(int, name)
#define READ_sensor_bit(name) READ_NUMBER(int, name)
#define READ_double(name) READ_NUMBER(double, name)
// Calls the getter once with a null buffer for the return value alone, and then lets textOf fetch
// the text.
#define READ_text(name)                                                                                                \
    [](ISorn& s) {                                                                                                     \
        Reading r;                                                                                                     \
        r.result = s.get_##name(nullptr, 0);                                                                           \
        r.text = textOf([&](wchar_t* b, int n) { return s.get_##name(b, n); });                                        \
        return r;                                                                                                      \
    }
#define READ_bare_text(name) READ_text(name)
#define WRITE_none(name) nullptr
// The three setter forms below share one signature, each using one argument and ignoring the other
// two, so rows of different types fit into one table.
#define WRITE_INT(name) [](ISorn& s, int i, double, const wchar_t*) { return s.put_##name(i); }
#define WRITE_DOUBLE(name) [](ISorn& s, int, double d, const wchar_t*) { return s.put_##name(d); }
#define WRITE_TEXT(name) [](ISorn& s, int, double, const wchar_t* t) { return s.put_##name(t); }
#define WRITE_int(name) WRITE_INT(name)
#define WRITE_flag(name) WRITE_INT(name)
#define WRITE_gated_int(name) WRITE_INT(name)
#define WRITE_driver(name) WRITE_INT(name)
#define WRITE_double(name) WRITE_DOUBLE(name)
#define WRITE_money(name) WRITE_DOUBLE(name)
#define WRITE_text(name) WRITE_TEXT(name)
#define WRITE_gated_text(name) WRITE_TEXT(name)

// Each table line becomes a Row: #name gives the text and READ_##get(name) picks the reader, so
// the shape flag leads to READ_flag. A new shape in the table needs a READ_ or WRITE_ macro here,
// and a branch in shown() or stored() if its conversion differs from a plain integer.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
#define SORN_PROPERTY(name, id, get, put, bit, initial, lowest, highest, badParam)                                     \
    {#name, id, #get, #put, bit, initial, lowest, highest, badParam, READ_##get(name), WRITE_##put(name)},
#include "facade/sorn_properties.def"
    };
    return table;
}

// What a getter of the row's shape shows for the text in its slot.
double shown(const Row& row, const std::wstring& slotText, bool paperSensors)
{
    const long v = std::wcstol(slotText.c_str(), nullptr, 10);
    // For 91, binary 1011011, bit 3 gives (91 >> 3) & 1 = 11 & 1 = 1, and bit 2 gives 22 & 1 = 0.
    const int bit = static_cast<int>((v >> row.bit) & 1);
    if (row.get == "flag")
        return v != 0 ? 1 : 0;
    if (row.get == "double")
        return std::wcstod(slotText.c_str(), nullptr);
    if (row.get == "bit")
        return bit;
    if (row.get == "inverted_bit")
        return 1 - bit;
    // Without paper sensors the bit says nothing, so the paper counts as present whatever the
    // status word holds.
    if (row.get == "sensor_bit")
        return paperSensors ? bit : 1;
    return static_cast<double>(v);
}

// The slot text a setter of the row's shape leaves for the value.
std::wstring stored(const Row& row, int i, double d, const wchar_t* t)
{
    // Text is stored as given. Callers pass the same SomeText to the setter and to this function.
    if (row.textual())
        return t;
    // Each nonzero value collapses to 1, so 7 and -5 leave the same text.
    if (row.put == "flag")
        return i != 0 ? L"1" : L"0";
    // std::to_wstring writes six decimals, so 12.5 is expected as 12.500000 and digits beyond the
    // sixth are lost.
    if (row.put == "double" || row.put == "money")
        return std::to_wstring(d);
    return std::to_wstring(i);
}

// Compares one reading with the slot text it should come from.
void expectShows(const Row& row, const Reading& reading, const std::wstring& slotText, bool paperSensors)
{
    if (row.numeric()) {
        EXPECT_EQ(reading.result, 0);
        EXPECT_DOUBLE_EQ(reading.number, shown(row, slotText, paperSensors));
    } else {
        // A text getter returns the buffer size it needs, including the terminator: 6 for the five
        // letters of "Касса".
        EXPECT_EQ(reading.result, static_cast<int>(slotText.size()) + 1);
        EXPECT_EQ(reading.text, slotText);
    }
}

const wchar_t SomeText[] = L"Касса №1";
// 12.5 is exact both in binary and in six decimals, so the trip through the slot text does not
// change it.
const double SomeAmount = 12.5;

// A value inside the row's set of values, and not 0 where any value goes.
int inside(const Row& row)
{
    // For a row with a set of values the upper bound is certain to belong to it. Otherwise 7 tells
    // a stored value from an empty slot and from a flag's 1.
    return row.badParam != 0 ? row.highest : 7;
}

// Offers the value in all three types at once, so a test need not know which one the row's setter
// takes.
int setterWrite(const Row& row, ISorn& sorn, int i)
{
    return row.write(sorn, i, SomeAmount, SomeText);
}

} // namespace

TEST(SornProperties, NewObjectShowsTheInitialValueOfEveryProperty)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    for (const Row& row : rows()) {
        // Rows that cannot be read or have no listed initial value have nothing to compare.
        if (!row.read || !row.initial)
            continue;
        SCOPED_TRACE(row.name);
        expectShows(row, row.read(*sorn), row.initial, true);
    }
}

TEST(SornProperties, EveryGetterShowsWhatAnOperationLeftInItsSlot)
{
    AnsweringBuilder builder;
    SornPtr sorn = enabledSorn();
    for (const Row& row : rows()) {
        if (!row.read)
            continue;
        // Names the row in every failure message below, since the same few lines run for the whole
        // table.
        SCOPED_TRACE(row.name);
        // 0x5B: bits 0, 1, 3, 4 and 6 of a status word.
        const std::wstring text = row.textual() ? L"Касса" : (row.get == "double" ? L"123.450000" : L"91");
        answer(*sorn, {{row.slot, text}});
        // Tells shown() that sensors exist, which fits here because withoutFlags is 0 after the
        // builder's reset.
        expectShows(row, row.read(*sorn), text, true);
    }
}

TEST(SornProperties, EverySetterStoresWhatItsGetterReadsBackAlsoOutsideTheReadersValues)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    for (const Row& row : rows()) {
        if (!row.write)
            continue;
        SCOPED_TRACE(row.name);
        std::vector<int> values = {inside(row)};
        // The setter must also take a value just below the set, such as -1 for a range of 0 to 15.
        // The refusal belongs to the operation that reads the property later.
        if (row.badParam != 0)
            values.push_back(row.lowest - 1);
        for (int value : values) {
            EXPECT_EQ(setterWrite(row, *sorn, value), 0);
            EXPECT_EQ(resultCode(*sorn), 0);
            // Reads back through the getter, so a flag written as 7 has to show 1, while a plain
            // number has to show 7.
            if (row.read)
                expectShows(row, row.read(*sorn), stored(row, value, SomeAmount, SomeText), true);
        }
    }
}

TEST(SornProperties, ReadersRefuseValuesOutsideThePropertysSetWithItsBadParameter)
{
    for (const Row& row : rows()) {
        if (row.badParam == 0)
            continue;
        SCOPED_TRACE(row.name);
        // checkedProperty works on a bag alone, so this test needs neither an object nor a driver.
        Properties bag(220);
        // Both bounds have to pass unchanged, while the loop below tries the values just outside
        // them. Together they fix the range exactly.
        for (int value : {row.lowest, row.highest}) {
            bag(row.slot) = value;
            EXPECT_EQ(Lum::Sorn::checkedProperty(bag, row.slot), value);
        }
        for (int value : {row.lowest - 1, row.highest + 1}) {
            bag(row.slot) = value;
            try {
                Lum::Sorn::checkedProperty(bag, row.slot);
                // Reached only when nothing was thrown. Without it a missing refusal would go
                // unnoticed, as the catch block would simply not run.
                ADD_FAILURE() << value << " passed";
            } catch (const Lum::Exception& e) {
                EXPECT_EQ(e.code(), -6);
                EXPECT_EQ(e.param(), row.badParam);
            }
        }
    }
}

TEST(SornProperties, GettersLeaveTheErrorRecordAndSettersClearIt)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        if (row.read) {
            // Plants a known error: hour 24 is refused with code -6 and parameter -14. The getter
            // must leave both as they are.
            ASSERT_EQ(sorn->put_Time(24, 0, 0), -1);
            row.read(*sorn);
            EXPECT_EQ(resultCode(*sorn), -6);
            EXPECT_EQ(badParam(*sorn), -14);
        }
        if (row.write) {
            // Planted again for the setter, which has to succeed and reset both the code and the
            // parameter.
            ASSERT_EQ(sorn->put_Time(24, 0, 0), -1);
            EXPECT_EQ(setterWrite(row, *sorn, inside(row)), 0);
            EXPECT_EQ(resultCode(*sorn), 0);
            EXPECT_EQ(badParam(*sorn), 0);
        }
    }
}

TEST(SornProperties, EachAccessorWritesOneEntryLineWithItsNameAndArgument)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        if (row.read) {
            // The capture is opened just before the call and ends with the block, so it holds only
            // this accessor's lines.
            LogCapture log;
            row.read(*sorn);
            const auto lines = log.lines();
            if (row.get == "bare_text") {
                // Getters of this shape write no entry line at all.
                EXPECT_TRUE(lines.empty());
            } else {
                // A text reading asks three times: the result, the length, the text.
                ASSERT_EQ(lines.size(), row.textual() ? 3u : 1u);
                for (const auto& line : lines) {
                    EXPECT_EQ(line.level, 'D'); // level 3
                    EXPECT_EQ(line.message, std::string(">> get_") + row.name + "()");
                }
            }
        }
        if (row.write) {
            LogCapture log;
            // The result is not looked at: only the log line matters here, and it shows the
            // argument as the caller gave it.
            setterWrite(row, *sorn, -5);
            std::string argument;
            if (row.textual())
                argument = std::string(row.name).find("Password") != std::string::npos ? "***" : "Касса №1";
            else if (row.put == "double" || row.put == "money")
                argument = "12.500000";
            else
                argument = "-5";
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines.front().level, 'D'); // level 3
            EXPECT_EQ(lines.front().message, std::string(">> put_") + row.name + "() " + argument);
        }
    }
}

// Rows whose values are copied from the descriptions of the properties, not from the table.
TEST(SornProperties, SampleOfPropertiesKeepsItsSlotInitialValueAndReadersValues)
{
    // Written out by hand so that a mistake in the property table shows up here. The tests driven
    // by that table would take the wrong value as the expected one.
    struct Sample {
        const char* name;
        unsigned long slot;
        std::function<double(ISorn&)> get;
        double initial;
        int lowest;
        int highest;
        int badParam;
    };
    // Wraps an int getter as a function returning double, so that it fits the same column as
    // get_Scale, which has its own lambda.
    auto number = [](int (ISorn::*getter)(int*)) {
        return [getter](ISorn& s) {
            int v = -7777;
            (s.*getter)(&v);
            return static_cast<double>(v);
        };
    };
    const std::vector<Sample> samples = {
        {"Frequency", 138, number(&ISorn::get_Frequency), 0, 100, 2500, -72},
        {"Duration", 139, number(&ISorn::get_Duration), 0, 0, 65535, -73},
        {"DrawerOnTimeout", 135, number(&ISorn::get_DrawerOnTimeout), 0, 0, 65535, -62},
        {"DrawerOnQuantity", 137, number(&ISorn::get_DrawerOnQuantity), 0, 0, 99, -64},
        {"PrintPurpose", 58, number(&ISorn::get_PrintPurpose), 0, 0, 2, -65},
        {"ReceiptFontHeight", 98, number(&ISorn::get_ReceiptFontHeight), 0, 0, 2, -77},
        {"JournalBrightness", 103, number(&ISorn::get_JournalBrightness), 0, 0, 15, -86},
        {"ReceiptLinespacing", 100, number(&ISorn::get_ReceiptLinespacing), 0, 0, 15, -79},
        {"FieldType", 73, number(&ISorn::get_FieldType), 0, 0, 4, -45},
        {"FileOpenMode", 141, number(&ISorn::get_FileOpenMode), 0, 0, 2, -120},
        {"FileOpenType", 142, number(&ISorn::get_FileOpenType), 0, 0, 1, -119},
        {"Alignment", 10, number(&ISorn::get_Alignment), 0, 0, 2, -99},
        {"ReceiptFont", 97, number(&ISorn::get_ReceiptFont), 0, 0, 7, -75},
        {"JournalFont", 101, number(&ISorn::get_JournalFont), 0, 0, 7, -88},
        {"TimeoutENQ", 184, number(&ISorn::get_TimeoutENQ), 5000, 0, 0, 0},
        {"TimeoutACK", 183, number(&ISorn::get_TimeoutACK), 500, 0, 0, 0},
        {"BarcodePrintType", 108, number(&ISorn::get_BarcodePrintType), 2, 0, 0, 0},
        {"SlotNumber", 117, number(&ISorn::get_SlotNumber), 1, 0, 0, 0},
        {"LogicalNumber", 118, number(&ISorn::get_LogicalNumber), 1, 0, 0, 0},
        {"SummPointPosition", 26, number(&ISorn::get_SummPointPosition), 2, 0, 0, 0},
        {"Height", 29, number(&ISorn::get_Height), 32, 0, 0, 0},
        {"WiFiConnectionType", 198, number(&ISorn::get_WiFiConnectionType), 1, 0, 0, 0},
        {"Scale", 30,
         [](ISorn& s) {
             double v = 0;
             s.get_Scale(&v);
             return v;
         },
         100.0, 0, 0, 0},
    };
    AnsweringBuilder builder;
    // Two objects: the fresh one still shows the initial values, while the enabled one takes the
    // answers of the status refresh.
    SornPtr fresh = makeSorn();
    SornPtr sorn = enabledSorn();
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        EXPECT_DOUBLE_EQ(sample.get(*fresh), sample.initial);
        // 9 lies outside several of these sets, for instance 0 to 2 for PrintPurpose, and the
        // getter still shows it: getters do not check.
        answer(*sorn, {{sample.slot, L"9"}});
        EXPECT_DOUBLE_EQ(sample.get(*sorn), 9);
        if (sample.badParam == 0)
            continue;
        Properties bag(220);
        // One above the top of the set, such as 16 for JournalBrightness. It must be refused with
        // that sample's own parameter.
        bag(sample.slot) = sample.highest + 1;
        try {
            Lum::Sorn::checkedProperty(bag, sample.slot);
            ADD_FAILURE() << "passed";
        } catch (const Lum::Exception& e) {
            EXPECT_EQ(e.param(), sample.badParam);
        }
    }
}

TEST(SornProperties, FontNumberAboveSevenIsRefusedBeforeItReachesTheSharedFontByte)
{
    Properties bag(220);
    // Slot 97 is the receipt font and slot 101 the journal font. Each is checked on its own, so
    // the bad 8 in one does not stop the other from being read below.
    bag(97) = 8;
    bag(101) = 0;
    try {
        Lum::Sorn::checkedProperty(bag, 97);
        ADD_FAILURE() << "ReceiptFont 8 passed";
    } catch (const Lum::Exception& e) {
        EXPECT_EQ(e.code(), -6);
        EXPECT_EQ(e.param(), -75);
    }
    EXPECT_EQ(Lum::Sorn::checkedProperty(bag, 101), 0);
    bag(101) = 15;
    EXPECT_THROW(Lum::Sorn::checkedProperty(bag, 101), Lum::Exception);
    // 7 is the highest font number and has to pass once it replaces the 8.
    bag(97) = 7;
    EXPECT_EQ(Lum::Sorn::checkedProperty(bag, 97), 7);
}

TEST(SornProperties, AcceptedValuesReadBackAsTheirShapeStoresThem)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    double scale = 0;
    // The seventh decimal is rounded away because the slot holds six: 12.3456789 comes back as
    // 12.345679.
    EXPECT_EQ(sorn->put_Scale(12.3456789), 0);
    sorn->get_Scale(&scale);
    EXPECT_DOUBLE_EQ(scale, 12.345679);

    int value = -1;
    // A flag property reads back 1 for each nonzero value, here 7 and further down -1.
    EXPECT_EQ(sorn->put_PrintCheck(7), 0);
    sorn->get_PrintCheck(&value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sorn->put_PrintCheck(0), 0);
    sorn->get_PrintCheck(&value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(sorn->put_FiscalPropertyPrint(-1), 0);
    sorn->get_FiscalPropertyPrint(&value);
    EXPECT_EQ(value, 1);
    // Not normalised like the flags above: the 5 comes back as 5, and BarcodeOverlay below behaves
    // the same.
    EXPECT_EQ(sorn->put_UseOnlyTaxNumber(5), 0);
    sorn->get_UseOnlyTaxNumber(&value);
    EXPECT_EQ(value, 5);
    // Only the getter turns this 5 into 1. The slot itself keeps the 5, as the next test shows.
    EXPECT_EQ(sorn->put_FiscalPropertyUser(5), 0);
    sorn->get_FiscalPropertyUser(&value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sorn->put_BarcodeOverlay(5), 0);
    sorn->get_BarcodeOverlay(&value);
    EXPECT_EQ(value, 5);

    ASSERT_EQ(sorn->put_Time(24, 0, 0), -1);
    // A negative height is stored and counts as success, which also clears the error planted in
    // the line before.
    EXPECT_EQ(sorn->put_Height(-1), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    sorn->get_Height(&value);
    EXPECT_EQ(value, -1);

    // A null text is accepted and leaves the property empty.
    EXPECT_EQ(sorn->put_INN(nullptr), 0);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_INN(b, s); }), L"");
}

TEST(SornProperties, FlagSettersLeaveOneOrZeroForTheOperations)
{
    AnsweringBuilder builder;
    SornPtr sorn = enabledSorn();
    ASSERT_EQ(sorn->put_PrintCheck(7), 0);
    ASSERT_EQ(sorn->put_FiscalPropertyPrint(-1), 0);
    ASSERT_EQ(sorn->put_FiscalPropertyUser(5), 0);
    // Peeks at the slots themselves during the refresh, because a getter that normalises its value
    // would hide what the setter stored.
    answers().peek = {166, 176, 196};
    ASSERT_EQ(sorn->GetStatus(), 0);
    // The first two setters store 1 for 7 and -1. FiscalPropertyUser stores its 5 unchanged.
    EXPECT_EQ(answers().peeked, (std::vector<std::wstring>{L"1", L"1", L"5"}));
}

TEST(SornProperties, StatusWordShowsThroughItsBitViews)
{
    AnsweringBuilder builder;
    SornPtr sorn = enabledSorn();
    struct View {
        const char* name;
        int (ISorn::*get)(int*);
        // The expected value before any status answer. DrawerOpened is 1 here because its bit is
        // inverted, so a clear bit reads as open.
        int unset;
        // The expected value for status 91, or 0x5B. Bit 2 is clear in it, so DrawerOpened stays
        // 1.
        int with5B;
    };
    const std::vector<View> views = {
        {"Fiscal", &ISorn::get_Fiscal, 0, 1},
        {"DrawerOpened", &ISorn::get_DrawerOpened, 1, 1},
        {"CheckPaperPresent", &ISorn::get_CheckPaperPresent, 0, 1},
        {"ControlPaperPresent", &ISorn::get_ControlPaperPresent, 0, 1},
        {"CoverOpened", &ISorn::get_CoverOpened, 0, 0},
        {"BatteryLow", &ISorn::get_BatteryLow, 0, 0},
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        int value = -1;
        EXPECT_EQ(((*sorn).*view.get)(&value), 0);
        EXPECT_EQ(value, view.unset);
    }
    answer(*sorn, {{8, L"91"}});
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        int value = -1;
        ((*sorn).*view.get)(&value);
        EXPECT_EQ(value, view.with5B);
    }
    // Bit 2 set: the drawer is closed.
    answer(*sorn, {{8, L"4"}});
    int drawer = -1;
    sorn->get_DrawerOpened(&drawer);
    EXPECT_EQ(drawer, 0);
}

TEST(SornProperties, PaperCountsAsPresentWithoutSensorsOrWithoutARegisterDriver)
{
    AnsweringBuilder builder;
    // Must be set before enabledSorn(), since the driver copies its capability bits when it is
    // made.
    answers().withoutFlags = 0x8;
    SornPtr withoutSensors = enabledSorn();
    // A status word of 0 would mean no paper, so the 1 read below can only come from the missing
    // sensor capability.
    answer(*withoutSensors, {{8, L"0"}});
    int paper = -1;
    withoutSensors->get_CheckPaperPresent(&paper);
    EXPECT_EQ(paper, 1);
    withoutSensors->get_ControlPaperPresent(&paper);
    EXPECT_EQ(paper, 1);

    // Gives the next object's driver its sensors back. The first object's driver keeps the flags
    // it was made with.
    answers().withoutFlags = 0;
    SornPtr sorn = enabledSorn();
    answer(*sorn, {{8, L"0"}});
    sorn->get_CheckPaperPresent(&paper);
    EXPECT_EQ(paper, 0);
    // The getter that has just shown 0 shows 1 as soon as the object has no driver.
    dropDriver(*sorn);
    sorn->get_CheckPaperPresent(&paper);
    EXPECT_EQ(paper, 1);
    sorn->get_ControlPaperPresent(&paper);
    EXPECT_EQ(paper, 1);
}

TEST(SornProperties, GatedSettersStoreOnlyWhileARegisterDriverExists)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    // Both values are stored while the object still has its driver, so the test can tell
    // afterwards whether a later write got through.
    ASSERT_EQ(sorn->put_DiscountType(1), 0);
    ASSERT_EQ(sorn->put_SerialNumber(L"0012345678"), 0);
    dropDriver(*sorn);

    ASSERT_EQ(sorn->put_Time(24, 0, 0), -1);
    // Without a driver this setter still reports success and clears the planted error, but it
    // leaves the stored 1 in place.
    EXPECT_EQ(sorn->put_DiscountType(0), 0);
    EXPECT_EQ(badParam(*sorn), 0);
    EXPECT_EQ(sorn->put_SerialNumber(L"99"), 0);
    // DiscountNumber and Name are not gated: they are stored without a driver too, in contrast to
    // DiscountType and SerialNumber.
    EXPECT_EQ(sorn->put_DiscountNumber(3), 0);
    EXPECT_EQ(sorn->put_Name(L"Молоко"), 0);
    int value = -1;
    sorn->get_DiscountType(&value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_SerialNumber(b, s); }), L"0012345678");
    sorn->get_DiscountNumber(&value);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_Name(b, s); }), L"Молоко");
}

TEST(SornProperties, ModeSettersHandTheModeToTheRegisterDriverAndStoreNothingWithoutOne)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    // The call record is shared between tests, so it is emptied before the exact comparison below.
    driverCalls().calls.clear();
    EXPECT_EQ(sorn->put_PinPadMode(1), 0);
    EXPECT_EQ(sorn->put_ModemMode(0), 0);
    EXPECT_EQ(sorn->put_ScannerMode(1), 0);
    EXPECT_EQ(driverCalls().calls, (std::vector<std::string>{"setPinPadMode 1", "setModemMode 0", "setScannerMode 1"}));
    int mode = -1;
    sorn->get_PinPadMode(&mode);
    EXPECT_EQ(mode, 1);

    // The push fails after the bag took the mode.
    driverCalls().failing = "setModemMode";
    driverCalls().failCode = -3;
    EXPECT_EQ(sorn->put_ModemMode(1), -1);
    EXPECT_EQ(resultCode(*sorn), -3);
    sorn->get_ModemMode(&mode);
    EXPECT_EQ(mode, 1);
    // Has to be undone before ApplySingleSettings, which hands the modes to the new driver and
    // would meet the same failure.
    driverCalls().failing.clear();

    // The next driver gets the stored modes.
    driverCalls().calls.clear();
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    // Looks for each call separately, because neither the order of the calls nor the absence of
    // others is fixed here.
    for (const char* call : {"setScannerMode 1", "setModemMode 1", "setPinPadMode 1"})
        EXPECT_NE(std::find(driverCalls().calls.begin(), driverCalls().calls.end(), call), driverCalls().calls.end())
            << call;

    dropDriver(*sorn);
    driverCalls().calls.clear();
    // Reports success although nothing happens: no driver call is made, and the getter below still
    // shows the earlier 1.
    EXPECT_EQ(sorn->put_ScannerMode(0), 0);
    EXPECT_EQ(sorn->put_PinPadMode(2), 0);
    EXPECT_TRUE(driverCalls().calls.empty());
    sorn->get_ScannerMode(&mode);
    EXPECT_EQ(mode, 1);
    sorn->get_PinPadMode(&mode);
    EXPECT_EQ(mode, 1);
    // The Wi-Fi mode goes the same way.
    EXPECT_EQ(sorn->put_WiFiMode(0), 0);
    sorn->get_WiFiMode(&mode);
    // The 0 was not stored. The test never set this mode before, so 2 is the value the object
    // already had.
    EXPECT_EQ(mode, 2);
}

TEST(SornProperties, TextGettersCutToTheBufferAndAlwaysGiveTheFullLength)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_Caption(L"abc"), 0);
    ASSERT_EQ(sorn->put_WiFiAddress(L"abc"), 0);
    // Plants an error record that the getter calls of the loop must not touch. It is checked after
    // the loop.
    ASSERT_EQ(sorn->put_Time(24, 0, 0), -1);
    for (auto get : {&ISorn::get_Caption, &ISorn::get_WiFiAddress}) {
        wchar_t buffer[8] = {L'#', L'#', L'#', L'#', L'#'};
        EXPECT_EQ(((*sorn).*get)(nullptr, 0), 4);
        // With size 0 the getter may not write even a terminator, so the first '#' has to survive.
        EXPECT_EQ(((*sorn).*get)(buffer, 0), 4);
        EXPECT_EQ(buffer[0], L'#');
        // Size 2 leaves room for one character and the terminator. The return value is still 4,
        // the size "abc" needs, so a caller can detect the cut.
        EXPECT_EQ(((*sorn).*get)(buffer, 2), 4);
        EXPECT_EQ(std::wstring(buffer), L"a");
        EXPECT_EQ(((*sorn).*get)(buffer, 4), 4);
        EXPECT_EQ(std::wstring(buffer), L"abc");
    }
    EXPECT_EQ(resultCode(*sorn), -6);
    SornPtr fresh = makeSorn();
    wchar_t buffer[4] = {L'#'};
    // An empty text needs 1, for the terminator alone, and the getter does write it.
    EXPECT_EQ(fresh->get_WiFiAddress(buffer, 4), 1);
    EXPECT_EQ(buffer[0], L'\0');
}

TEST(SornProperties, GetterWithANullPointerReadsNothingAndKeepsTheRecord)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_Time(24, 0, 0), -1);
    // A getter without a place for its result returns 0 instead of failing, and the planted error
    // stays in the record.
    EXPECT_EQ(sorn->get_Height(nullptr), 0);
    EXPECT_EQ(sorn->get_Scale(nullptr), 0);
    EXPECT_EQ(sorn->get_CheckPaperPresent(nullptr), 0);
    EXPECT_EQ(sorn->get_Time(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(resultCode(*sorn), -6);
}

TEST(SornProperties, SecretsAreMaskedInTheEntryLine)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    LogCapture log;
    EXPECT_EQ(sorn->put_UserPassword(L"271828"), 0);
    EXPECT_EQ(sorn->put_TaxPassword(L"31415926"), 0);
    // A name serves as the counterpart: its text must appear in full, so the masking is tied to
    // the secret properties.
    EXPECT_EQ(sorn->put_Name(L"Хлеб"), 0);
    EXPECT_TRUE(log.contains(">> put_UserPassword() ***"));
    EXPECT_TRUE(log.contains(">> put_TaxPassword() ***"));
    EXPECT_TRUE(log.contains(">> put_Name() Хлеб"));
    // Searches the whole capture, not just the entry line, so the digits may not turn up in any
    // other message either.
    EXPECT_FALSE(log.contains("271828"));
    EXPECT_FALSE(log.contains("31415926"));
    // The host reads its own secret back.
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_UserPassword(b, s); }), L"271828");
}

TEST(SornProperties, ACaptionIsMaskedWhileItsPurposeIsAPassword)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    // Purpose 6 is "Пароль кассира 1", 201 "Символ разделителя".
    ASSERT_EQ(sorn->put_CaptionPurpose(6), 0);
    EXPECT_EQ(sorn->put_Caption(L"4711"), 0);
    ASSERT_EQ(sorn->put_CaptionPurpose(201), 0);
    EXPECT_EQ(sorn->put_Caption(L";"), 0);
    EXPECT_TRUE(log.contains(">> put_Caption() ***"));
    EXPECT_TRUE(log.contains(">> put_Caption() ;"));
    EXPECT_FALSE(log.contains("4711"));
}

TEST(SornProperties, UserPasswordIsCopiedFromTheSettingsWheneverTheDriverIsMade)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    const std::wstring& fromSettings = currentSettings(*sorn).value(L"UserPassword");
    EXPECT_FALSE(fromSettings.empty());
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_UserPassword(b, s); }), fromSettings);
    // Overwritten below: ApplySingleSettings makes the driver anew and copies the password from
    // the settings, so 45 replaces this 12.
    ASSERT_EQ(sorn->put_UserPassword(L"12"), 0);
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"UserPassword", 45), 0);
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_UserPassword(b, s); }), L"45");
}

namespace {

// Hour, minute and second, or day, month and year, in the order of the accessors' parameters.
struct Triple {
    int first;
    int second;
    int third;
};

struct TripleMembers {
    const char* name;
    int (ISorn::*put)(int, int, int);
    int (ISorn::*get)(int*, int*, int*);
    // Tells the date members from the time members, so that each is run with the cases meant for
    // it.
    bool date;
};

// The order counts: expectTriples() matches its expected values to these members by index.
const std::vector<TripleMembers>& tripleMembers()
{
    static const std::vector<TripleMembers> members = {
        {"Time", &ISorn::put_Time, &ISorn::get_Time, false},
        {"Date", &ISorn::put_Date, &ISorn::get_Date, true},
        {"DateEnd", &ISorn::put_DateEnd, &ISorn::get_DateEnd, true},
        {"TimeEnd", &ISorn::put_TimeEnd, &ISorn::get_TimeEnd, false},
    };
    return members;
}

Triple readTriple(ISorn& sorn, const TripleMembers& m)
{
    // The -1 values show through if a getter leaves one of the parts unwritten.
    Triple t = {-1, -1, -1};
    EXPECT_EQ((sorn.*m.get)(&t.first, &t.second, &t.third), 0);
    return t;
}

} // namespace

TEST(SornProperties, DateAndTimeTriplesStoreAllPartsOrNone)
{
    struct Case {
        bool date;
        Triple value;
        // Shows which part is refused first. Times are checked from the hour down, so 24:60:60
        // names the hour. Dates are checked from the year down, so day 0 of month 13 in 1997 names
        // the year.
        int badParam; // 0: accepted
        const wchar_t* description;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {false, {23, 59, 59}, 0, L"Ошибок в параметрах нет"},
        {false, {0, 0, 0}, 0, L"Ошибок в параметрах нет"},
        {false, {24, 0, 0}, -14, L"Ошибка в свойстве Hour"},
        {false, {-1, 0, 0}, -14, L"Ошибка в свойстве Hour"},
        {false, {24, 60, 60}, -14, L"Ошибка в свойстве Hour"},
        {false, {0, 60, 60}, -13, L"Ошибка в свойстве Minute"},
        {false, {0, -1, 0}, -13, L"Ошибка в свойстве Minute"},
        {false, {0, 0, 60}, -12, L"Ошибка в свойстве Second"},
        {true, {0, 13, 1997}, -17, L"Ошибка в свойстве Year"},
        {true, {0, 13, 2020}, -16, L"Ошибка в свойстве Month"},
        {true, {0, 12, 2020}, -15, L"Ошибка в свойстве Day"},
        {true, {32, 1, 2020}, -15, L"Ошибка в свойстве Day"},
        {true, {1, 0, 2020}, -16, L"Ошибка в свойстве Month"},
        {true, {31, 2, 2021}, 0, L"Ошибок в параметрах нет"},
        {true, {1, 1, 1998}, 0, L"Ошибок в параметрах нет"},
        {true, {31, 12, 2089}, 0, L"Ошибок в параметрах нет"},
        {true, {1, 1, 2090}, -17, L"Ошибка в свойстве Year"},
    };
    // clang-format on
    AnsweringBuilder builder;
    // Days are limited to 1 to 31 whatever the month, so 31.2.2021 is accepted. Years run from
    // 1998 to 2089.
    for (const TripleMembers& m : tripleMembers()) {
        for (const Case& c : cases) {
            if (c.date != m.date)
                continue;
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.value.first) + " " +
                         std::to_string(c.value.second) + " " + std::to_string(c.value.third));
            // A new object for each case, so that the values read as before are the initial ones
            // and no earlier case can affect them.
            SornPtr sorn = makeSorn();
            const Triple before = readTriple(*sorn, m);
            EXPECT_EQ(((*sorn).*m.put)(c.value.first, c.value.second, c.value.third), c.badParam ? -1 : 0);
            EXPECT_EQ(resultCode(*sorn), c.badParam ? -6 : 0);
            EXPECT_EQ(badParam(*sorn), c.badParam);
            EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); }), c.description);
            const Triple after = readTriple(*sorn, m);
            // After a refusal all three parts must be the old ones, even those that were valid in
            // the call.
            const Triple expected = c.badParam ? before : c.value;
            EXPECT_EQ(after.first, expected.first);
            EXPECT_EQ(after.second, expected.second);
            EXPECT_EQ(after.third, expected.third);
        }
    }
}

namespace {

// Time, Date, DateEnd, TimeEnd as their getters give them.
void expectTriples(ISorn& sorn, const Triple (&expected)[4])
{
    // Stops after the last member, which matches the four entries of the expected array.
    for (std::size_t i = 0; i < tripleMembers().size(); ++i) {
        SCOPED_TRACE(tripleMembers()[i].name);
        const Triple t = readTriple(sorn, tripleMembers()[i]);
        EXPECT_EQ(t.first, expected[i].first);
        EXPECT_EQ(t.second, expected[i].second);
        EXPECT_EQ(t.third, expected[i].third);
    }
}

} // namespace

TEST(SornProperties, TriplesKeepToTheirOwnSlotsAndFillOnlyTheGivenPointers)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    // The start date alone has a valid initial value, 1.1.1998. The other three triples start as
    // zeros.
    expectTriples(*sorn, {{0, 0, 0}, {1, 1, 1998}, {0, 0, 0}, {0, 0, 0}});
    ASSERT_EQ(sorn->put_DateEnd(2, 3, 2024), 0);
    ASSERT_EQ(sorn->put_TimeEnd(4, 5, 6), 0);
    int day = -1;
    int year = -1;
    // A null pointer skips only its own part: the day and the year are still filled.
    EXPECT_EQ(sorn->get_Date(&day, nullptr, &year), 0);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(year, 1998);
    int hour = -1;
    int second = -1;
    EXPECT_EQ(sorn->get_Time(&hour, nullptr, &second), 0);
    EXPECT_EQ(hour, 0);
    EXPECT_EQ(second, 0);

    // The parts sit in the slots the operations read and the register's answers fill.
    answers().peek = {81, 80, 79, 216, 215, 214};
    answers().slots = {{81, L"7"},   {80, L"8"},  {79, L"2030"}, {216, L"9"}, {215, L"10"},
                       {214, L"11"}, {49, L"12"}, {48, L"13"},   {47, L"14"}};
    ASSERT_EQ(sorn->put_DeviceSettings(deviceSettings(*sorn).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    ASSERT_EQ(sorn->GetStatus(), 0);
    // An exact match also means that the refresh ran once, because info() appends the slots anew
    // on each run.
    EXPECT_EQ(answers().peeked, (std::vector<std::wstring>{L"2", L"3", L"2024", L"4", L"5", L"6"}));
    // Date was not among the answered slots and keeps its initial value, while the other three
    // show what the refresh wrote.
    expectTriples(*sorn, {{12, 13, 14}, {1, 1, 1998}, {7, 8, 2030}, {9, 10, 11}});
}

TEST(SornProperties, TripleSettersLogTheirParts)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    LogCapture log;
    sorn->put_Time(7, 5, 3);
    sorn->put_DateEnd(1, 2, 2024);
    // Hour 25 is refused, but the entry line appears anyway, with the value as it was given.
    sorn->put_TimeEnd(25, 0, 0);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    // Times are padded to two digits. The date below is not, so 1 February appears as 1.2.2024.
    EXPECT_EQ(messages.front(), ">> put_Time() 07:05:03");
    EXPECT_TRUE(log.contains(">> put_DateEnd() 1.2.2024"));
    EXPECT_TRUE(log.contains(">> put_TimeEnd() 25:00:00"));
}

namespace {

// One amount property with its accessors, so the same range check can run on all four.
struct MoneyMember {
    const char* name;
    int (ISorn::*put)(double);
    int (ISorn::*get)(double*);
};

const MoneyMember Summ = {"Summ", &ISorn::put_Summ, &ISorn::get_Summ};
const MoneyMember Price = {"Price", &ISorn::put_Price, &ISorn::get_Price};
const MoneyMember Quantity = {"Quantity", &ISorn::put_Quantity, &ISorn::get_Quantity};
const MoneyMember PositionSum = {"PositionSum", &ISorn::put_PositionSum, &ISorn::get_PositionSum};

} // namespace

TEST(SornProperties, MoneyAndQuantitySettersRefuseValuesOutOfRangeAndKeepTheOldOne)
{
    // Comparisons with NaN are false, so a plain test for being above the limit would let it pass.
    // The NaN cases pin the refusal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        MoneyMember member;
        // The price cases fit ten digits in all. With 2 decimals the largest is 99999999.99, with
        // 0 decimals 9999999999 passes, and with 3 decimals 10000000 is already too much.
        int pointPosition; // SummPointPosition; -1 leaves it as it is
        double value;
        // Amounts are refused with -3803 and quantities with -3804. A tiny negative such as
        // -0.000005 is still accepted where -0.01 or -0.001 is not.
        int code; // 0: accepted
    };
    const std::vector<Case> cases = {
        {Summ, -1, 99999999.99, 0},
        {Summ, -1, -99999999.99, 0},
        {Summ, -1, 100000000, -3803},
        {Summ, -1, -100000000, -3803},
        {Price, -1, 0, 0},
        {Price, -1, 99999999.99, 0},
        {Price, -1, 100000000, -3803},
        {Price, -1, -0.01, -3803},
        {Price, -1, -0.000005, 0},
        {Price, 0, 9999999999, 0},
        {Price, 3, 10000000, -3803},
        {PositionSum, -1, 0, 0},
        {PositionSum, -1, 99999999.99, 0},
        {PositionSum, -1, 100000000, -3803},
        {PositionSum, -1, -0.01, -3803},
        {Quantity, -1, 9999999.999, 0},
        {Quantity, -1, 10000000, -3804},
        {Quantity, -1, -0.000005, 0},
        {Quantity, -1, -0.001, -3804},
        {Summ, -1, nan, -3803},
        {Summ, -1, inf, -3803},
        {Summ, -1, -inf, -3803},
        {Price, -1, nan, -3803},
        {Price, -1, inf, -3803},
        {PositionSum, -1, nan, -3803},
        {PositionSum, -1, -inf, -3803},
        {Quantity, -1, nan, -3804},
        {Quantity, -1, inf, -3804},
        // A point position far out of range makes the limit infinite; infinity still does not pass.
        {Price, -400, inf, -3803},
        {Price, -400, nan, -3803},
        {PositionSum, -400, inf, -3803},
    };
    AnsweringBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member.name) + " " + std::to_string(c.value) + " at " +
                     std::to_string(c.pointPosition));
        SornPtr sorn = makeSorn();
        if (c.pointPosition != -1) {
            ASSERT_EQ(sorn->put_SummPointPosition(c.pointPosition), 0);
        }
        // An accepted value stored first, so that a refusal can be seen to keep 1.25 and not reset
        // it to 0.
        ASSERT_EQ(((*sorn).*c.member.put)(1.25), 0);
        LogCapture log;
        EXPECT_EQ(((*sorn).*c.member.put)(c.value), c.code ? -1 : 0);
        EXPECT_EQ(resultCode(*sorn), c.code);
        // Unlike the date and time setters, a refused amount names no bad parameter: the code
        // alone says what is wrong.
        EXPECT_EQ(badParam(*sorn), 0);
        double now = 0;
        ((*sorn).*c.member.get)(&now);
        if (c.code) {
            EXPECT_DOUBLE_EQ(now, 1.25);
            EXPECT_TRUE(log.contains("Ошибка " + std::to_string(c.code) + ".0 ()"));
        } else {
            // The slot keeps six decimals, so the value read back may differ by half a unit of the
            // sixth one.
            EXPECT_NEAR(now, c.value, 0.0000005);
        }
    }
}

TEST(SornProperties, RefusedAmountIsDescribedByItsCode)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    // Just past the limit with two decimals, so the code and its description are those of a
    // refused sum.
    EXPECT_EQ(sorn->put_Summ(100000000), -1);
    EXPECT_EQ(resultDescription(*sorn), L"Неверная цена (сумма)");
    EXPECT_EQ(sorn->put_Quantity(10000000), -1);
    EXPECT_EQ(resultDescription(*sorn), L"Неверное количество");
    // An accepted value clears the code that the refused quantity left.
    EXPECT_EQ(sorn->put_Summ(1), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
}

TEST(SornProperties, MoneySettersWorkWithoutARegisterDriver)
{
    AnsweringBuilder builder;
    SornPtr sorn = makeSorn();
    // Amounts and dates are not gated by a driver, unlike DiscountType, so the new price must
    // really be stored and not just reported as accepted.
    dropDriver(*sorn);
    EXPECT_EQ(sorn->put_Price(10.5), 0);
    EXPECT_EQ(sorn->put_Date(2, 2, 2022), 0);
    double price = 0;
    sorn->get_Price(&price);
    EXPECT_DOUBLE_EQ(price, 10.5);
}
