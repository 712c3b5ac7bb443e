// PrintTextDocument over the stand-in of the C API: the driver calls of each line, the barcode settings, and how a
// failing line ends the document.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/fake_addin_fixture.h"
#include "tests/addin1c/fake_call_trace.h"

using namespace SornTest;

namespace {

// The id that Open is expected to give the device. SetUp checks this, so a changed id fails there
// and not in each test.
const char* const deviceId = "VERK_KKT_1C83_V9#0";

class TextDocument : public FakeAddinTest {
protected:
    void SetUp() override
    {
        FakeAddinTest::SetUp();
        // Just the first pair spells out its type. The type of the list is deduced from it, and
        // the bare braces that follow could not supply one.
        for (const auto& setting : {std::pair<const char*, const char*>{"PrintBarcodeText", "1"},
                                    {"EanBarcodeScale", "250"},
                                    {"QRBarcodeScale", "400"}}) {
            // These values come back in the barcode calls expected below: 1 in
            // put_PrintBarcodeText, 250 in put_Scale for EAN13 and 400 in put_Scale for QR.
            const Call set = host.call("SetParameter", {host.string(setting.first), host.string(setting.second)});
            ASSERT_TRUE(set.result.boolValue) << setting.first;
        }
        const Call opened = host.call("Open");
        ASSERT_TRUE(opened.result.boolValue);
        // Open is called without arguments here and writes the id into its first parameter.
        ASSERT_EQ(opened.params[0].text, u16(deviceId));
        // Taken last, so that the driver calls made while opening stay out of calls().
        mark = FakeCApi::calls().size();
    }

    // The Call tells two things apart: returned says whether the add-in call itself succeeded, and
    // result holds the Boolean that the method gave.
    Call print(const std::string& document, const char* id = deviceId)
    {
        return host.call("PrintTextDocument", {host.string(id), host.string(document)});
    }

    // The calls made since the device was opened.
    std::vector<std::string> calls() const { return trace(mark); }

    std::size_t mark = 0;
};

// Adds the wrapping that a valid document needs, so tests of a broken structure write their XML
// out in full.
std::string document(const std::string& lines)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document><Positions>" + lines + "</Positions></Document>";
}

// The driver calls for a TextString with nothing but a Text attribute, so the wrap of 2 and the
// alignment of 0 are what a line gets when it names neither.
const std::vector<std::string> textLine = {"put_Caption(Добрый день)", "put_TextWrap(2)", "put_Alignment(0)",
                                           "PrintString()"};
const std::vector<std::string> footer = {"put_Mode(2)", "SetMode()", "PrintFooter()"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

TEST_F(TextDocument, PrintsTextAndBarcodeLinesInOrderThenTheFooter)
{
    // The FiscalString line has no counterpart in the expected calls: it is passed over without a
    // driver call and without an error.
    const Call call = print(document("<TextString Text=\"Добрый день\"/>"
                                     "<FiscalString Name=\"Хлеб\" Quantity=\"1\" Price=\"10\" Amount=\"10\"/>"
                                     "<Barcode BarcodeType=\"EAN13\" Barcode=\"4606272024003\"/>"
                                     "<Barcode BarcodeType=\"QR\" Barcode=\"https://x.ru/?a=1&amp;b=Ж\"/>"));
    ASSERT_TRUE(call.returned);
    EXPECT_TRUE(call.result.boolValue);
    EXPECT_EQ(lastError(), std::make_pair(0, u16("Ошибок нет")));

    // The scale is the EanBarcodeScale set in SetUp, and the control code is 1 because the value
    // has all 13 digits.
    const std::vector<std::string> ean = {"put_Barcode(4606272024003)",
                                          "put_BarcodeType(1)",
                                          "put_Alignment(1)",
                                          "put_PrintBarcodeText(1)",
                                          "put_BottomMargin(7)",
                                          "put_BarcodePrintType(0)",
                                          "put_Scale(250)",
                                          "put_BarcodeControlCode(1)",
                                          "put_Height(32)",
                                          "PrintBarcode()"};
    // The XML entity &amp; has to reach the driver as a plain &. QR takes its own scale, gets no
    // control code or height, and sets encoding, version and correction instead.
    const std::vector<std::string> qr = {"put_Barcode(https://x.ru/?a=1&b=Ж)",
                                         "put_BarcodeType(4)",
                                         "put_Alignment(1)",
                                         "put_PrintBarcodeText(1)",
                                         "put_BottomMargin(7)",
                                         "put_Scale(400)",
                                         "put_BarcodePrintType(2)",
                                         "put_BarcodeEncoding(1)",
                                         "put_BarcodeVersion(0)",
                                         "put_BarcodeCorrection(0)",
                                         "PrintBarcode()"};
    // The whole sequence is compared, so a change in the order of the setters fails the test as
    // well. CancelCheck comes once for the document, not once for each line.
    EXPECT_EQ(calls(), joined({{"CancelCheck()"}, textLine, ean, qr, footer}));
}

TEST_F(TextDocument, EmptyPositionsPrintOnlyTheFooter)
{
    EXPECT_TRUE(print(document("")).result.boolValue);
    EXPECT_EQ(calls(), joined({{"CancelCheck()"}, footer}));
}

TEST_F(TextDocument, ControlCodeTellsWhetherTheValueCarriesItsCheckDigit)
{
    // For the EAN types the length decides: 7 bytes for EAN8 or 12 for EAN13 give 0, one more
    // gives 1. The CODE39 values are 7 and 12 characters long, the very lengths that give 0 for
    // EAN, and still get 1.
    const struct {
        const char* type;
        const char* value;
        const char* driverType;
        const char* controlCode;
    } cases[] = {
        {"EAN8", "1234567", "0", "0"},
        {"EAN8", "12345670", "0", "1"},
        {"EAN13", "460627202400", "1", "0"},
        {"EAN13", "4606272024003", "1", "1"},
        // Twelve characters but thirteen bytes in UTF-8: the byte length decides.
        {"EAN13", "12345678901Ж", "1", "1"},
        {"CODE39", "ABC1234", "3", "1"},
        {"CODE39", "ABC123456789", "3", "1"},
    };
    for (const auto& c : cases) {
        // The log keeps growing through the loop, so each case reads its calls from its own
        // starting point.
        const std::size_t before = FakeCApi::calls().size();
        const Call call =
            print(document(std::string("<Barcode BarcodeType=\"") + c.type + "\" Barcode=\"" + c.value + "\"/>"));
        EXPECT_TRUE(call.result.boolValue) << c.type << " " << c.value;
        const std::vector<std::string> made = trace(before);
        // Guards the index 8 used below. The positions count from CancelCheck at 0 and put_Barcode
        // at 1, which puts the type at 2 and the control code at 8.
        ASSERT_GE(made.size(), 9u);
        EXPECT_EQ(made[2], std::string("put_BarcodeType(") + c.driverType + ")") << c.type << " " << c.value;
        EXPECT_EQ(made[8], std::string("put_BarcodeControlCode(") + c.controlCode + ")") << c.type << " " << c.value;
    }
}

TEST_F(TextDocument, FirstFailureEndsTheDocumentWithoutFooter)
{
    const std::string text = "<TextString Text=\"Добрый день\"/>";
    // The expected calls show where each check stands. An unknown device is refused before any
    // driver call, while a missing tag is noticed after CancelCheck. A wrong barcode type stops
    // the line before its first setter. With a refused driver function, the refused call itself is
    // still in the list. The document with two text lines stops after the first, so textLine
    // appears once.
    const struct {
        const char* what;
        const char* id;
        std::string document;
        const char* failing; // the driver function that fails, if any
        int code;
        const char* error;
        std::vector<std::string> calls;
    } cases[] = {
        {"type in lower case", deviceId, document(text + "<Barcode BarcodeType=\"ean13\" Barcode=\"4606272024003\"/>"),
         nullptr, -3887, "Неверный тип штрихкода", joined({{"CancelCheck()"}, textLine})},
        {"no type",
         deviceId,
         document("<Barcode Barcode=\"4606272024003\"/>" + text),
         nullptr,
         -3887,
         "Неверный тип штрихкода",
         {"CancelCheck()"}},
        {"no Positions",
         deviceId,
         "<Document><Lines>" + text + "</Lines></Document>",
         nullptr,
         -6,
         "Не найден тег \"Positions\"",
         {"CancelCheck()"}},
        {"no Document",
         deviceId,
         "<Doc><Positions>" + text + "</Positions></Doc>",
         nullptr,
         -6,
         "Не найден тег \"Document\"",
         {"CancelCheck()"}},
        {"unknown device", "VERK_KKT_1C83_V9#7", document(text), nullptr, -9, "Устройство не найдено", {}},
        {"driver refuses a line", deviceId, document(text + text), "PrintString", -3, "Нет связи",
         joined({{"CancelCheck()"}, textLine})},
        {"driver refuses the footer", deviceId, document(text), "PrintFooter", -3, "Нет связи",
         joined({{"CancelCheck()"}, textLine, footer})},
    };
    for (const auto& c : cases) {
        // Set in each case, though just the two with a failing driver function should report it.
        // In the others the add-in's own code, such as -3887 or -9, must win over the driver's -3.
        FakeCApi::setError(-3, L"Нет связи");
        if (c.failing)
            FakeCApi::setResult(c.failing, -1);
        const std::size_t before = FakeCApi::calls().size();
        const Call call = print(c.document, c.id);
        // A document that cannot be printed still counts as a completed call; the failure shows in
        // the false result and in the last error.
        EXPECT_TRUE(call.returned) << c.what;
        EXPECT_EQ(call.result.vt, VTYPE_BOOL) << c.what;
        EXPECT_FALSE(call.result.boolValue) << c.what;
        const std::vector<std::string> made = trace(before);
        EXPECT_EQ(made, c.calls) << c.what;
        EXPECT_EQ(lastError(), std::make_pair(c.code, u16(c.error))) << c.what;
        // The result stays set until it is changed. Left at -1, PrintString would stop the footer
        // case at its text line, before PrintFooter is reached.
        if (c.failing)
            FakeCApi::setResult(c.failing, 0);
    }
}

TEST_F(TextDocument, MalformedDocumentIsAParseError)
{
    // Positions is still open when Document is closed, so parsing itself fails, before any tag is
    // looked up.
    const Call call = print("<Document><Positions></Document>");
    EXPECT_FALSE(call.result.boolValue);
    // CancelCheck is there although the XML cannot be parsed, so it is made before the parsing.
    EXPECT_EQ(calls(), std::vector<std::string>{"CancelCheck()"});
    const auto error = lastError();
    EXPECT_EQ(error.first, -6);
    // rfind with position 0 finds a match only at the very start, which makes this a test for the
    // prefix. What follows the bracket is left open.
    EXPECT_EQ(error.second.rfind(u16("Ошибка разбора XML ["), 0), 0u)
        << std::string(error.second.begin(), error.second.end());
}

TEST_F(TextDocument, OtherExceptionFailsTheCallWithResultFalseAndKeepsTheRecord)
{
    // Puts a known error, -9, into the record without making a driver call, so the checks below
    // can tell whether the second call replaces it.
    ASSERT_FALSE(print(document(""), "VERK_KKT_1C83_V9#7").result.boolValue);
    // The document is passed as an integer, which cannot be read as a string. The trace below
    // shows that this comes out after CancelCheck.
    const Call call = host.call("PrintTextDocument", {host.string(deviceId), AddinHost::integer(5)});
    // Here the add-in call itself fails, unlike the document errors above, where returned stays
    // true.
    EXPECT_FALSE(call.returned);
    EXPECT_EQ(call.result.vt, VTYPE_BOOL);
    EXPECT_FALSE(call.result.boolValue);
    EXPECT_EQ(calls(), std::vector<std::string>{"CancelCheck()"});
    // Still the error of the first call: a failure of this kind does not write to the record.
    EXPECT_EQ(lastError(), std::make_pair(-9, u16("Устройство не найдено")));
}
