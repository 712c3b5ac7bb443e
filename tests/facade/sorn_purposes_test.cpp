/*
 * Checks facade members of ISorn that are views of other stored values: the mode switches and the
 * double height over words of the property bag, and the caption and value purposes with their
 * names, support queries and choice lists. PurposeBuilder installs itself in the factory, so an
 * object made after it gets a PurposeDriver that writes its questions and the bag's address back
 * into the builder. The builder therefore has to be declared before the object and outlive it. The
 * last two tests read the name tables directly, without an object.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/sorn_tables.h"
#include "facade/purpose_names.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;

namespace {

// A register driver that knows caption purposes 0 and 6 and value purpose 2 (with three choices), records what it
// is asked and keeps the property bag it is handed, so a test can look at words that have no accessor.
class PurposeDriver : public Lum::Sorn::Testing::NullDriver {
public:
    // The driver takes over protocol in a unique_ptr, but asked and bag refer into the
    // PurposeBuilder that made it, so that builder must live as long as the driver.
    PurposeDriver(Lum::Sorn::Verk::VerkProtocol* protocol, std::vector<std::string>& asked, Properties*& bag)
        : m_protocol(protocol), m_asked(asked), m_bag(bag)
    {
    }

    bool isCaptionSupported(int purpose, Properties& p) const override
    {
        // Allowed in a const method, because constness of the driver does not extend to what its
        // reference members refer to.
        m_bag = &p;
        m_asked.push_back("caption " + std::to_string(purpose));
        return purpose == 0 || purpose == 6;
    }
    bool isValueSupported(int purpose, Properties& p) const override
    {
        m_bag = &p;
        m_asked.push_back("value " + std::to_string(purpose));
        return purpose == 2;
    }
    int valueMapping(std::wstring& mapping, int purpose, Properties& p) override
    {
        m_bag = &p;
        m_asked.push_back("mapping " + std::to_string(purpose));
        // The failure is reported through raiseError, not the return value: -6 ends up as the
        // object's result code and -2 as its bad parameter.
        if (purpose != 2) {
            mapping.clear();
            Lum::raiseError(-6, -2);
        }
        mapping = L"0:Тип оплаты запрещён;1:Контроль отключать нельзя;2:Контроль отключать можно;";
        return 0;
    }

private:
    std::unique_ptr<Lum::Sorn::Verk::VerkProtocol> m_protocol;
    std::vector<std::string>& m_asked;
    Properties*& m_bag;
};

class PurposeBuilder : public Lum::Sorn::Factory::Builder {
public:
    // setBuilder returns the builder that was active before, and the destructor puts it back, so
    // later tests are not served by a destroyed object.
    PurposeBuilder() : m_previous(Lum::Sorn::Factory::setBuilder(this)) {}
    ~PurposeBuilder() override { Lum::Sorn::Factory::setBuilder(m_previous); }
    // A copy would hold the same m_previous and restore that builder while the original is still
    // in use.
    PurposeBuilder(const PurposeBuilder&) = delete;
    PurposeBuilder& operator=(const PurposeBuilder&) = delete;

    Lum::Sorn::Verk::VerkProtocol* makeProtocol(Lum::Sorn::Factory::ProtocolKind) override
    {
        return new Lum::Sorn::Verk::Verk20Protocol();
    }
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass, const Lum::Sorn::Factory::DriverDesc&,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        return new PurposeDriver(protocol, asked, bag);
    }

    // Questions in the order asked, each as a kind and a purpose number, such as "value 2".
    std::vector<std::string> asked;
    // The bag of the driver object, known once the driver has been asked something.
    Properties* bag = nullptr;

private:
    Lum::Sorn::Factory::Builder* m_previous;
};

// Property number of the mode word. Bit 0 is test mode; bit 1 is set while the sum check is off,
// so put_EnableCheckSumm writes it inverted.
const int ModeWord = 64;
// Property number of the receipt font height: 1 reads as double, and put_FontDblHeight(0) stores
// 2.
const int ReceiptFontHeight = 98;

// The bag of a driver object made on a PurposeDriver, reached through a purpose query.
Properties& bagOf(Lum::Sorn::ISorn& sorn, PurposeBuilder& builder)
{
    int supported = -1;
    // Made for its side effect: the driver stores the bag's address in builder.bag. The answer
    // itself is ignored.
    EXPECT_EQ(sorn.get_ValueIsSupported(&supported), 0);
    EXPECT_NE(builder.bag, nullptr);
    return *builder.bag;
}

// Without a model row the object keeps no register driver.
SornPtr sornWithoutDriver()
{
    SornPtr sorn = makeSorn();
    // The unknown model number is accepted here and refused when the settings are applied.
    EXPECT_EQ(sorn->put_DeviceSingleSetting(L"Model", 89), 0);
    EXPECT_EQ(sorn->ApplySingleSettings(), -1);
    return sorn;
}

// A fresh object whose error record holds -6 (a refused setting name).
void recordAnError(Lum::Sorn::ISorn& sorn)
{
    EXPECT_EQ(sorn.put_DeviceSingleSetting(nullptr, 1), -1);
    EXPECT_EQ(resultCode(sorn), -6);
}

std::wstring captionName(Lum::Sorn::ISorn& sorn)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_CaptionName(b, s); });
}

std::wstring valueName(Lum::Sorn::ISorn& sorn)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_ValueName(b, s); });
}

} // namespace

TEST(SornViews, TestModeAndSumCheckShareTheModeWord)
{
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    Properties& bag = bagOf(*sorn, builder);
    // The word has no value yet, so the first setter has to start from 0 for the result to be 1.
    EXPECT_FALSE(bag(ModeWord).isSet());

    EXPECT_EQ(sorn->put_TestMode(1), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 1);
    // Turning the check off sets bit 1, so 1 becomes 3. Leaving test mode gives 2, and the nonzero
    // 5 clears bit 1 again, giving 0.
    EXPECT_EQ(sorn->put_EnableCheckSumm(0), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 3);
    EXPECT_EQ(sorn->put_TestMode(0), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 2);
    EXPECT_EQ(sorn->put_EnableCheckSumm(5), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 0);
}

TEST(SornViews, ModeBitSettersKeepTheOtherBitsOfTheWord)
{
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    Properties& bag = bagOf(*sorn, builder);
    // Bits 2, 3 and 8, 0x10C together, belong to neither setter. Bit 0 makes it 0x10D and bit 1
    // 0x10F, and clearing both must give 0x10C again.
    bag(ModeWord) = 4 | 8 | 0x100;

    EXPECT_EQ(sorn->put_TestMode(-3), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 0x10D);
    EXPECT_EQ(sorn->put_EnableCheckSumm(0), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 0x10F);
    EXPECT_EQ(sorn->put_TestMode(0), 0);
    EXPECT_EQ(sorn->put_EnableCheckSumm(1), 0);
    EXPECT_EQ(bag(ModeWord).toInt(-1), 0x10C);
}

TEST(SornViews, DoubleHeightIsAViewOfTheReceiptFontHeight)
{
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    Properties& bag = bagOf(*sorn, builder);

    int on = -1;
    EXPECT_EQ(sorn->get_FontDblHeight(&on), 0);
    EXPECT_EQ(on, 0);

    EXPECT_EQ(sorn->put_FontDblHeight(-1), 0);
    EXPECT_EQ(bag(ReceiptFontHeight).toInt(-1), 1);
    EXPECT_EQ(sorn->get_FontDblHeight(&on), 0);
    EXPECT_EQ(on, 1);

    EXPECT_EQ(sorn->put_FontDblHeight(0), 0);
    EXPECT_EQ(bag(ReceiptFontHeight).toInt(-1), 2);
    EXPECT_EQ(sorn->get_FontDblHeight(&on), 0);
    EXPECT_EQ(on, 0);

    // A height of 3 is not double and reads as 0. Setting on to -1 first shows that the getter
    // wrote that 0.
    bag(ReceiptFontHeight) = 3;
    on = -1;
    EXPECT_EQ(sorn->get_FontDblHeight(&on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(sorn->get_FontDblHeight(nullptr), 0);
}

TEST(SornViews, SettersResetTheRecordAndGettersKeepIt)
{
    SornPtr sorn = makeSorn();
    recordAnError(*sorn);
    int out = 0;
    EXPECT_EQ(sorn->get_FontDblHeight(&out), 0);
    EXPECT_EQ(sorn->get_CaptionPurpose(&out), 0);
    EXPECT_EQ(sorn->get_ValuePurpose(&out), 0);
    EXPECT_EQ(captionName(*sorn), L"1 строка клише");
    EXPECT_EQ(valueName(*sorn), L"Номер ККТ в магазине");
    // Five getters have succeeded since the error, and the record still holds it.
    EXPECT_EQ(resultCode(*sorn), -6);

    const std::vector<std::function<int(Lum::Sorn::ISorn&)>> setters = {
        [](Lum::Sorn::ISorn& s) { return s.put_TestMode(1); },
        [](Lum::Sorn::ISorn& s) { return s.put_EnableCheckSumm(1); },
        [](Lum::Sorn::ISorn& s) { return s.put_FontDblHeight(1); },
        [](Lum::Sorn::ISorn& s) { return s.put_CaptionPurpose(7); },
        [](Lum::Sorn::ISorn& s) { return s.put_ValuePurpose(7); },
    };
    for (std::size_t i = 0; i < setters.size(); ++i) {
        // Recorded anew for each setter, because the one before has already brought the code back
        // to 0.
        recordAnError(*sorn);
        EXPECT_EQ(setters[i](*sorn), 0) << i;
        EXPECT_EQ(resultCode(*sorn), 0) << i;
    }
}

TEST(SornViews, MembersWriteTheirEntryLines)
{
    SornPtr sorn = makeSorn();
    LogCapture log;
    sorn->put_TestMode(1);
    sorn->put_EnableCheckSumm(0);
    // The entry line carries the argument as passed, -4, not the height stored for it.
    sorn->put_FontDblHeight(-4);
    sorn->put_ValuePurpose(1000);
    captionName(*sorn);
    const std::vector<std::string> messages = log.messages();
    for (const char* line : {">> put_TestMode() 1", ">> put_EnableCheckSumm() 0", ">> put_FontDblHeight() -4",
                             ">> put_ValuePurpose() 1000", ">> get_CaptionName()"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
}

TEST(SornPurposes, PurposesStartAtZeroAndStoreAnyNumber)
{
    SornPtr sorn = makeSorn();
    int purpose = -1;
    EXPECT_EQ(sorn->get_CaptionPurpose(&purpose), 0);
    EXPECT_EQ(purpose, 0);
    EXPECT_EQ(sorn->get_ValuePurpose(&purpose), 0);
    EXPECT_EQ(purpose, 0);

    // An unknown purpose is no error for the setter; it shows later as an empty name or a support
    // answer of 0.
    EXPECT_EQ(sorn->put_ValuePurpose(1000), 0);
    EXPECT_EQ(sorn->put_CaptionPurpose(-5), 0);
    EXPECT_EQ(sorn->get_ValuePurpose(&purpose), 0);
    EXPECT_EQ(purpose, 1000);
    EXPECT_EQ(sorn->get_CaptionPurpose(&purpose), 0);
    EXPECT_EQ(purpose, -5);
    EXPECT_EQ(sorn->get_CaptionPurpose(nullptr), 0);
}

TEST(SornPurposes, NamesFollowThePurposesWithoutARegisterDriver)
{
    SornPtr sorn = sornWithoutDriver();
    struct Case {
        int purpose;
        const wchar_t* caption;
        const wchar_t* value;
    };
    // The cases sit at the ends of the tables: 298 still has a caption and 299 none, 394 still has
    // a value name and 395 none.
    const Case cases[] = {
        {0, L"1 строка клише", L"Номер ККТ в магазине"},
        {201, L"Символ разделителя", L"Множитель шрифта ЧЛ по горизонтали"},
        {202, L"Наименование 1 налога", L"Период печати технологического прогона, сек"},
        {298, L"Время снятия отчета с гашением",
         L"Печатать блоки продажи, возврата продажи, покупки, возврата покупки в Z-отчете"},
        {299, L"", L"Печатать нулевые суммы в Z-отчете"},
        {394, L"", L"Работа в режиме ФР"},
        {395, L"", L""},
        {-1, L"", L""},
    };
    for (const Case& c : cases) {
        sorn->put_CaptionPurpose(c.purpose);
        sorn->put_ValuePurpose(c.purpose);
        EXPECT_EQ(captionName(*sorn), c.caption) << c.purpose;
        EXPECT_EQ(valueName(*sorn), c.value) << c.purpose;
    }
}

TEST(SornPurposes, NameIsCopiedUnderTheBufferRule)
{
    SornPtr sorn = makeSorn();
    sorn->put_ValuePurpose(1);
    // "Тип ККТ": seven characters.
    EXPECT_EQ(sorn->get_ValueName(nullptr, 0), 8);
    wchar_t buffer[5] = {L'#', L'#', L'#', L'#', L'#'};
    // The result is the size needed with the terminator, 7 + 1 = 8, not the size copied. Room for
    // 4 takes three characters and the terminator.
    EXPECT_EQ(sorn->get_ValueName(buffer, 4), 8);
    EXPECT_EQ(std::wstring(buffer), L"Тип");

    sorn->put_ValuePurpose(395);
    buffer[0] = L'#';
    // An empty name still needs one place, and its terminator overwrites the marker.
    EXPECT_EQ(sorn->get_ValueName(buffer, 5), 1);
    EXPECT_EQ(buffer[0], L'\0');
}

TEST(SornPurposes, SupportIsAskedOfTheRegisterDriverForTheCurrentPurpose)
{
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    builder.asked.clear();
    int supported = -1;
    EXPECT_EQ(sorn->get_CaptionIsSupported(&supported), 0);
    EXPECT_EQ(supported, 1);
    sorn->put_CaptionPurpose(201);
    EXPECT_EQ(sorn->get_CaptionIsSupported(&supported), 0);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(sorn->get_ValueIsSupported(&supported), 0);
    EXPECT_EQ(supported, 0);
    sorn->put_ValuePurpose(2);
    EXPECT_EQ(sorn->get_ValueIsSupported(&supported), 0);
    EXPECT_EQ(supported, 1);
    // Four queries give four entries, so the purpose setters ask the driver nothing and each query
    // reaches it.
    EXPECT_EQ(builder.asked, (std::vector<std::string>{"caption 0", "caption 201", "value 0", "value 2"}));
}

TEST(SornPurposes, SupportQueriesWithoutADriverOrAPlaceForTheResult)
{
    {
        SornPtr sorn = sornWithoutDriver();
        int supported = -1;
        // Without a driver the query succeeds and writes 0 over the -1.
        EXPECT_EQ(sorn->get_CaptionIsSupported(&supported), 0);
        EXPECT_EQ(supported, 0);
        supported = -1;
        EXPECT_EQ(sorn->get_ValueIsSupported(&supported), 0);
        EXPECT_EQ(supported, 0);
    }
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    recordAnError(*sorn);
    builder.asked.clear();
    // A null pointer is refused before the driver is asked, and no new error is recorded: the
    // earlier -6 stays.
    EXPECT_EQ(sorn->get_ValueIsSupported(nullptr), -1);
    EXPECT_EQ(sorn->get_CaptionIsSupported(nullptr), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_TRUE(builder.asked.empty());
}

TEST(SornPurposes, ValueMappingIsTheDriversChoiceList)
{
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    sorn->put_ValuePurpose(2);
    const std::wstring mapping = textOf([&](wchar_t* b, int s) { return sorn->get_ValueMapping(b, s); });
    EXPECT_EQ(mapping, L"0:Тип оплаты запрещён;1:Контроль отключать нельзя;2:Контроль отключать можно;");
    EXPECT_EQ(resultCode(*sorn), 0);
}

TEST(SornPurposes, ValueMappingOfAPurposeWithoutChoicesFailsOnValuePurpose)
{
    PurposeBuilder builder;
    SornPtr sorn = makeSorn();
    sorn->put_ValuePurpose(1000);
    wchar_t buffer[8] = {L'#', L'\0'};
    EXPECT_EQ(sorn->get_ValueMapping(buffer, 8), -1);
    // The marker survives, so a failed query must not touch the caller's buffer.
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -2);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); }),
              L"Ошибка в свойстве ValuePurpose");
}

TEST(SornPurposes, ValueMappingWithoutADriverIsZeroAndLeavesTheBuffer)
{
    SornPtr sorn = sornWithoutDriver();
    wchar_t buffer[8] = {L'#', L'\0'};
    // This 0 cannot be mistaken for a text size, since even an empty name counts 1 for its
    // terminator.
    EXPECT_EQ(sorn->get_ValueMapping(buffer, 8), 0);
    EXPECT_EQ(buffer[0], L'#');
}

TEST(PurposeNames, LookupTakesTheFirstRowAndKnowsTwoKinds)
{
    EXPECT_EQ(params_get_name(0, 0), captionNames[0].name);
    EXPECT_EQ(params_get_name(201, 0), captionNames[201].name);
    // Purpose 202 is found in row 203, so a table index cannot stand in for a search by purpose.
    EXPECT_EQ(params_get_name(202, 0), captionNames[203].name);
    EXPECT_EQ(params_get_name(394, 1), valueNames[394].name);
    // Kind 0 means captions and kind 1 values; 2 and -1 give nullptr. The facade turns a missing
    // name into empty text.
    EXPECT_EQ(params_get_name(5, 2), nullptr);
    EXPECT_EQ(params_get_name(0, -1), nullptr);
    EXPECT_EQ(params_get_name(299, 0), nullptr);
    EXPECT_EQ(params_get_name(395, 1), nullptr);
    EXPECT_EQ(params_get_name(-1, 0), nullptr);
    EXPECT_EQ(params_get_name(-1, 1), nullptr);
}

TEST(PurposeNames, PasswordAndPinCaptionsAreSecret)
{
    for (int purpose : {6, 20, 33, 34, 35, 121, 255, 260, 295})
        EXPECT_TRUE(Lum::Sorn::isSecretCaptionPurpose(captionNames, purpose)) << purpose;
    // Direct neighbours of secret numbers, such as 5, 36, 259 and 261, must stay out, and so must
    // 299 and -1, which have no caption.
    for (int purpose : {0, 5, 36, 89, 117, 119, 254, 259, 261, 299, -1})
        EXPECT_FALSE(Lum::Sorn::isSecretCaptionPurpose(captionNames, purpose)) << purpose;
}
