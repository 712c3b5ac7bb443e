// The shared fiscal pieces of the add-in: taxpayer and registration number texts, list masks, format version texts,
// power-of-two tags, the storage answers' attributes, and the tag helpers and storage queries over the stand-in.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "addin1c/fiscal_helpers_1c.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "tests/addin1c/fake_c_api.h"
#include "tests/addin1c/fake_call_trace.h"

using Lum::RegularErrorException;
using Lum::Sorn::Sorn1C;
using namespace SornTest;

namespace {

// The code of the RegularErrorException that body raises; 0 when it raises none.
template <typename F> int raisedCode(F body)
{
    // Another exception type is not caught here and fails the test in gtest itself. The codes the
    // tests expect are all negative, so 0 cannot be mistaken for one of them.
    try {
        body();
    } catch (const RegularErrorException& e) {
        return e.code();
    }
    return 0;
}

// The attributes of an element as "name=value" in order.
std::vector<std::string> attributes(const tinyxml2::XMLElement* element)
{
    std::vector<std::string> lines;
    // tinyxml2 keeps attributes in the order they were first set, so comparing this list checks
    // the order of writing as well as the values. An element without attributes gives an empty
    // list.
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
        lines.push_back(std::string(a->Name()) + "=" + a->Value());
    return lines;
}

// A storage answer of size bytes, all 0 but the ones given.
std::vector<unsigned char> answer(std::size_t size, std::vector<std::pair<std::size_t, unsigned char>> bytes)
{
    std::vector<unsigned char> data(size, 0);
    // at() throws for an index outside the answer, so a wrong position in a test's table ends that
    // test instead of writing past the buffer.
    for (const auto& b : bytes)
        data.at(b.first) = b.second;
    return data;
}

} // namespace

// A taxpayer number is cut or padded with blanks on the right to 12 characters. A registration
// number is first brought to 16 digits, with zeros on the left or by dropping what follows the
// 16th, then gets 4 blanks: "7700" becomes 12 zeros, 7700 and 4 blanks. An empty number stays
// empty, which matters because the tag helpers write nothing for an empty value.
TEST(FiscalTexts, TaxpayerAndRegistrationNumbersKeepTheirWidths)
{
    const struct {
        const char* in;
        const char* inn;
        const char* rnm;
    } cases[] = {
        {"", "", ""},
        {"7700", "7700        ", "0000000000007700    "},
        {"123", "123         ", "0000000000000123    "},
        {"1234567890123", "123456789012", "0001234567890123    "},
        {"12345678901234567", "123456789012", "1234567890123456    "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sorn1C::prepareINN(c.in), c.inn) << c.in;
        EXPECT_EQ(Sorn1C::prepareRNM(c.in), c.rnm) << c.in;
    }
}

TEST(FiscalTexts, CommaListsBecomeBitMasks)
{
    // Each code n sets bit n: "0,2" gives 1 + 4 = 5. Bits are combined, not added, so "1,1" stays
    // 2. Empty parts are skipped; were they read as 0, ",3," would give 9 and not 8. Codes outside
    // the width are dropped: "8" is 0 in eight bits but 256 in thirty-two, and "0,31,32" keeps 1 +
    // 2147483648. An empty list gives empty text, not "0", so no mask can be told from a mask
    // without bits.
    const struct {
        const char* in;
        const char* eightBits;
        const char* thirtyTwoBits;
    } cases[] = {
        {"", "", ""},
        {"0,2", "5", "5"},
        {",3,", "8", "8"},
        {"8", "0", "256"},
        {"1,1", "2", "2"},
        {"x,1", "3", "3"}, // a part that is not a number counts as code 0
        {"-1,31", "0", "2147483648"},
        {"0,31,32", "1", "2147483649"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sorn1C::vatFrom1C(c.in), c.eightBits) << c.in;
        EXPECT_EQ(Sorn1C::agentFrom1C(c.in), c.eightBits) << c.in;
        EXPECT_EQ(Sorn1C::infoChangeReasonsFrom1C(c.in), c.thirtyTwoBits) << c.in;
    }
}

TEST(FiscalTexts, FormatVersionNames)
{
    const std::pair<int, const char*> cases[] = {{1, "1.0"},  {100, "1.0"}, {2, "1.0.5"}, {105, "1.0.5"},
                                                 {3, "1.1"},  {110, "1.1"}, {4, "???"},   {0, "???"},
                                                 {-1, "???"}, {101, "???"}};
    for (const auto& c : cases)
        EXPECT_EQ(Lum::Sorn::ffdString(c.first), c.second) << c.first;
}

// The exponent must lie in 0 to 7, since 2 to the 7th is 128 and the next power, 256, no longer
// fits a byte. Text that is not a number counts as 0 and so gives "1", while a number out of range
// raises -6.
TEST(FiscalTexts, PowerOfTwoFitsOneByteOrIsRefused)
{
    const std::pair<const char*, const char*> good[] = {{"0", "1"}, {"2", "4"}, {"7", "128"}, {"x", "1"}};
    for (const auto& c : good)
        EXPECT_EQ(Lum::Sorn::powerOfTwoTag(c.first), c.second) << c.first;
    // No wrap-around "modulo 32" and no shift by a negative amount: the tag could not hold the value.
    for (const char* bad : {"8", "31", "32", "33", "-1", "-32"})
        EXPECT_EQ(raisedCode([&] { Lum::Sorn::powerOfTwoTag(bad); }), -6) << bad;
}

TEST(StorageAnswers, WarningFlagsOfByteFour)
{
    // 0x05 sets bits 0 and 2 and turns on the first two attributes; 0x0A sets bits 1 and 3 and
    // turns on the last two. The attributes therefore do not follow the order of the bits. 0xF0
    // shows that the upper four bits are ignored.
    const struct {
        unsigned char flags;
        std::vector<std::string> expected;
    } cases[] = {
        {0x05,
         {"UrgentReplacementFN=true", "MemoryOverflowFN=true", "ResourcesExhaustionFN=false", "OFDTimeout=false"}},
        {0x0F, {"UrgentReplacementFN=true", "MemoryOverflowFN=true", "ResourcesExhaustionFN=true", "OFDTimeout=true"}},
        {0x0A,
         {"UrgentReplacementFN=false", "MemoryOverflowFN=false", "ResourcesExhaustionFN=true", "OFDTimeout=true"}},
        {0xF0,
         {"UrgentReplacementFN=false", "MemoryOverflowFN=false", "ResourcesExhaustionFN=false", "OFDTimeout=false"}},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* output = document.NewElement("Parameters");
        // Five bytes are the shortest answer that contains byte 4; one byte less raises -15.
        Lum::Sorn::writeFNWarnings(output, answer(5, {{4, c.flags}}));
        EXPECT_EQ(attributes(output), c.expected) << int(c.flags);
    }
}

TEST(StorageAnswers, BacklogAttributesOnlyForDocumentsLeft)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* output = document.NewElement("Parameters");
    // The numbers are stored low byte first: bytes 2 and 3 give 0x0102 = 258, bytes 4 to 7 give
    // 0x01020304 = 16909060. Bytes 8 to 12 are year after 2000, month, day, hour and minute; the
    // answer has no seconds, so the text ends in ":00".
    Lum::Sorn::writeOFDBacklog(output, answer(13, {{2, 0x02},
                                                   {3, 0x01},
                                                   {4, 0x04},
                                                   {5, 0x03},
                                                   {6, 0x02},
                                                   {7, 0x01},
                                                   {8, 17},
                                                   {9, 3},
                                                   {10, 9},
                                                   {11, 8},
                                                   {12, 5}}));
    EXPECT_EQ(attributes(output),
              (std::vector<std::string>{"BacklogDocumentsCounter=258", "BacklogDocumentFirstNumber=16909060",
                                        "BacklogDocumentFirstDateTime=2017-03-09T08:05:00"}));

    // With a count of 0 the number and date bytes are ignored even when they are filled, as here,
    // and the counter is the sole attribute.
    tinyxml2::XMLElement* none = document.NewElement("Parameters");
    Lum::Sorn::writeOFDBacklog(none, answer(13, {{4, 0x04}, {8, 17}}));
    EXPECT_EQ(attributes(none), std::vector<std::string>{"BacklogDocumentsCounter=0"});

    // All bits set checks that neither number passes through a signed type, where the first
    // document number would come out as -1.
    const std::vector<unsigned char> largest =
        answer(13, {{2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}});
    EXPECT_EQ(Lum::Sorn::backlogCount(largest), 65535u);
    tinyxml2::XMLElement* unsignedNumber = document.NewElement("Parameters");
    Lum::Sorn::writeOFDBacklog(unsignedNumber, largest);
    EXPECT_STREQ(unsignedNumber->Attribute("BacklogDocumentFirstNumber"), "4294967295");
}

// Warnings need 5 bytes and the backlog 13. The length has to be checked before the first
// attribute is set, because all the calls share one element and it must end up without attributes.
TEST(StorageAnswers, ShortAnswersAreBadDeviceDataAndWriteNothing)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* output = document.NewElement("Parameters");
    EXPECT_EQ(raisedCode([&] { Lum::Sorn::writeFNWarnings(output, answer(4, {{3, 0x0F}})); }), -15);
    EXPECT_EQ(raisedCode([&] { Lum::Sorn::writeFNWarnings(output, {}); }), -15);
    EXPECT_EQ(raisedCode([&] { Lum::Sorn::writeOFDBacklog(output, answer(12, {{2, 1}})); }), -15);
    EXPECT_EQ(raisedCode([&] { Lum::Sorn::backlogCount(answer(12, {{2, 1}})); }), -15);
    EXPECT_EQ(output->FirstAttribute(), nullptr);
    try {
        Lum::Sorn::backlogCount({});
        ADD_FAILURE() << "no error";
    } catch (const RegularErrorException& e) {
        EXPECT_EQ(e.wwhat(), L"Некорректные данные от устройства");
    }
}

// Bytes are pairs of hex digits in either case, parted by blanks. One bad pair empties the whole
// result, and the readers above answer an empty vector with -15, so a damaged answer becomes a
// device data error.
TEST(StorageAnswers, AnswerBufferTextToBytes)
{
    EXPECT_EQ(Lum::Sorn::answerBytes(L"00 1F A0 ff"), (std::vector<unsigned char>{0x00, 0x1F, 0xA0, 0xFF}));
    EXPECT_EQ(Lum::Sorn::answerBytes(L""), std::vector<unsigned char>{});
    // Malformed text must not pass as the bytes before the fault.
    EXPECT_EQ(Lum::Sorn::answerBytes(L"00 01 02 03 0G 05"), std::vector<unsigned char>{});
}

TEST(FiscalTexts, FiscalSignIsAnUnsignedThirtyTwoBitNumberOrEmpty)
{
    // The fraction is cut, not rounded: 3522207165.9 gives 3522207165. The bound is 2 to the 32nd
    // less one. NaN has a case of its own because each ordered comparison with it is false, so a
    // test for "too small or too large" alone would let it through to the conversion.
    const std::pair<double, const wchar_t*> cases[] = {
        {0.0, L"0"},
        {3522207165.9, L"3522207165"},
        {4294967295.0, L"4294967295"},
        {4294967296.0, L""},
        {-1.0, L""},
        {std::numeric_limits<double>::quiet_NaN(), L""},
        {std::numeric_limits<double>::infinity(), L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lum::Sorn::fiscalSignText(c.first), c.second) << c.first;
}

TEST(FiscalTexts, DocumentParseErrorIsMinusSixWithTheParserTexts)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    try {
        Lum::Sorn::parseDocument(document, L"<CheckPackage><Parameters></CheckPackage>");
        ADD_FAILURE() << "no error";
    } catch (const RegularErrorException& e) {
        EXPECT_EQ(e.code(), -6);
        // rfind from position 0 can match at the start alone, so this compares the prefix. The
        // parser's own detail text after the last bracket is left open.
        EXPECT_EQ(e.wwhat().rfind(L"Ошибка разбора XML [" + std::to_wstring(document.ErrorID()) + L"] [" +
                                      std::wstring(L"XML_ERROR_MISMATCHED_ELEMENT") + L"] [",
                                  0),
                  0u)
            << Lum::Utils::Encodings::to_char(e.wwhat(), 101);
    }

    // With PRESERVE_WHITESPACE the blanks around and inside the text survive, while the entity in
    // the attribute is still decoded.
    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    Lum::Sorn::parseDocument(parsed, L"<a t=\"Ёж &amp; ко\"> x  y </a>");
    EXPECT_STREQ(parsed.FirstChildElement("a")->Attribute("t"), "Ёж & ко");
    EXPECT_STREQ(parsed.FirstChildElement("a")->GetText(), " x  y ");
}

namespace {

// The helpers that reach the driver, on an object of the stand-in.
class ExposedSorn1C : public Sorn1C {
public:
    ExposedSorn1C() : Sorn1C(L"VERK_KKT_1C83_V9") {}
    using Sorn1C::addFiscalProperty;
    using Sorn1C::queryFNStatus;
    using Sorn1C::queryOFDBacklog;
    using Sorn1C::readFiscalProperty;
    using Sorn1C::writeFiscalProperty;
};

// The helpers take the driver handle as an argument, so the fixture makes one of its own through
// the library and hands it to them.
class DriverHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record and scripts belong to the shared library, not to the fixture, so they are
        // cleared before the handle is made. The mark is taken last and keeps the creation out of
        // the compared calls.
        FakeCApi::reset();
        handle = Sorn1C::lib().create();
        ASSERT_NE(handle, nullptr);
        mark = FakeCApi::calls().size();
    }

    void TearDown() override
    {
        // Release comes before reset, because reset frees the objects still alive and the slot
        // would then hold a pointer the fake no longer knows.
        Sorn1C::lib().release(&handle);
        FakeCApi::reset();
    }

    ExposedSorn1C object;
    void* handle = nullptr;
    std::size_t mark = 0;
};

} // namespace

TEST_F(DriverHelpers, TagHelpersSendNumberTypeValueThenTheOperation)
{
    // Type codes show up in the trace as numbers: text is 5, byte is 1. The two calls also cover
    // the narrow and the wide form of the value.
    object.addFiscalProperty(handle, 1197, Lum::Sorn::FiscalPropertyText, std::string("шт"));
    object.writeFiscalProperty(handle, 1055, Lum::Sorn::FiscalPropertyByte, std::wstring(L"4"));
    EXPECT_EQ(trace(mark), (std::vector<std::string>{"put_FiscalPropertyNumber(1197)", "put_FiscalPropertyType(5)",
                                                     "put_FiscalPropertyValue(шт)", "AddFiscalProperty()",
                                                     "put_FiscalPropertyNumber(1055)", "put_FiscalPropertyType(1)",
                                                     "put_FiscalPropertyValue(4)", "WriteFiscalProperty()"}));

    // The size of the whole record is compared, not trace(), so that a getter call would be
    // noticed too.
    const std::size_t empty = FakeCApi::calls().size();
    object.addFiscalProperty(handle, 1197, Lum::Sorn::FiscalPropertyText, std::string());
    object.writeFiscalProperty(handle, 1021, Lum::Sorn::FiscalPropertyText, std::wstring());
    EXPECT_EQ(FakeCApi::calls().size(), empty) << "an empty value calls nothing";
}

TEST_F(DriverHelpers, TagHelperStopsAtTheFailingCallWithTheDriversError)
{
    FakeCApi::setError(-3841, L"Неверный номер поля");
    // The setter itself returns -1, yet the exception must carry -3841, which the driver reports
    // through get_ResultCode.
    FakeCApi::queueResults("put_FiscalPropertyType", {-1});
    try {
        object.writeFiscalProperty(handle, 1203, Lum::Sorn::FiscalPropertyText, std::string("7700"));
        ADD_FAILURE() << "no error";
    } catch (const RegularErrorException& e) {
        EXPECT_EQ(e.code(), -3841);
        EXPECT_EQ(e.wwhat(), L"Неверный номер поля");
    }
    // The prefix "put_Fiscal" also matches the value setter, so a call made after the failure
    // would appear as an extra line.
    EXPECT_EQ(traceOf({"put_Fiscal", "WriteFiscal"}, mark),
              (std::vector<std::string>{"put_FiscalPropertyNumber(1203)", "put_FiscalPropertyType(5)"}));
}

TEST_F(DriverHelpers, ReadTagGivesTheValueText)
{
    FakeCApi::setText("get_FiscalPropertyValue", L"www.nalog.ru");
    EXPECT_EQ(object.readFiscalProperty(handle, 1060, Lum::Sorn::FiscalPropertyText), L"www.nalog.ru");
    // trace() leaves getters out, so the read of the value after ReadFiscalProperty is not listed.
    EXPECT_EQ(trace(mark), (std::vector<std::string>{"put_FiscalPropertyNumber(1060)", "put_FiscalPropertyType(5)",
                                                     "ReadFiscalProperty()"}));
}

TEST_F(DriverHelpers, StorageQueriesSendTheirCommandBytes)
{
    FakeCApi::setText("get_AnswerBuffer", L"00 00 01 00 0F");
    EXPECT_EQ(object.queryFNStatus(handle), (std::vector<unsigned char>{0, 0, 1, 0, 0x0F}));
    EXPECT_EQ(trace(mark), (std::vector<std::string>{"put_CommandBuffer(30)", "RunFNCommand()"}));

    const std::size_t second = FakeCApi::calls().size();
    // The five-byte answer scripted above is still in force and too short for a backlog, but the
    // query raises nothing: length is the concern of the functions that read the bytes.
    object.queryOFDBacklog(handle);
    EXPECT_EQ(trace(second),
              (std::vector<std::string>{"put_TimeoutENQ(1000)", "put_CommandBuffer(20)", "RunFNCommand()"}));

    const std::size_t third = FakeCApi::calls().size();
    FakeCApi::setError(-3, L"Порт недоступен");
    FakeCApi::queueResults("RunFNCommand", {-1});
    EXPECT_EQ(raisedCode([&] { object.queryOFDBacklog(handle); }), -3);
    // The count runs from the reset in SetUp, and the two queries that succeeded account for both
    // reads.
    EXPECT_EQ(FakeCApi::count("get_AnswerBuffer"), 2) << "no answer read after a failed command";
    EXPECT_EQ(trace(third).back(), "RunFNCommand()");
}
