// Non-fiscal text documents: text lines and barcodes from 1C's Document, ended by the register's footer. The two
// line printers also serve the text and barcode lines of a fiscal receipt.
#include <cstring>
#include <string>

#include <tinyxml2.h>

#include "addin1c/fiscal_helpers_1c.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/encodings.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {

namespace {

const wchar_t* const noError = L"Ошибок нет";

// tinyxml2 hands out UTF-8 bytes while the driver's text setters take wide strings, so text from
// the document passes through here.
std::wstring wide(const std::string& utf8)
{
    return Utils::Encodings::to_wchar(utf8, Utils::Encodings::ENC_UTF8);
}

// Compares the whole name with regard to case, so "textstring" is not taken for "TextString".
bool named(const tinyxml2::XMLElement* element, const char* name)
{
    return std::strcmp(element->Name(), name) == 0;
}

} // namespace

// Finds the device, checks the document's structure and only then prints, so a missing tag puts
// nothing on paper.
void Sorn1C::PrintTextDocument(tVariant* result, tVariant* params)
{
    try {
        const std::wstring id = Utils::getString(params[0]);
        log()->write_log(2, L"ИДУстройства - [%ls]", id.c_str());
        void* handle = device(id);
        // Cancels a receipt that may still be open. The result is not checked, so a refusal by the
        // driver does not stop the document.
        lib().CancelCheck(handle);

        const std::wstring data = Utils::getString(params[1]);
        log()->write_log(2, L"ДанныеДокумента - [%ls]", data.c_str());
        // The first argument turns on entity handling, so an escaped quote in an attribute is
        // printed as a quote.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        parseDocument(document, data);
        const tinyxml2::XMLElement* root = document.FirstChildElement("Document");
        if (root == nullptr)
            throw RegularErrorException(-6, L"Не найден тег \"Document\"");
        const tinyxml2::XMLElement* positions = root->FirstChildElement("Positions");
        if (positions == nullptr)
            throw RegularErrorException(-6, L"Не найден тег \"Positions\"");
        processNonFiscalDoc(handle, positions);

        *result = Utils::setBool(true);
        resetError(0, noError);
    } catch (const RegularErrorException& e) {
        resetError(e.code(), e.wwhat());
        *result = Utils::setBool(false);
    } catch (const std::exception& e) {
        // Not the driver's or the add-in's report: the platform raises it in the 1C code.
        log()->write_log(2, L"exception - %ls", wide(e.what()).c_str());
        *result = Utils::setBool(false);
        throw CriticalErrorException();
    }
}

// Prints the elements in document order and skips unknown names without an error. An exception
// stops the loop and the footer is not reached, but lines already printed stay on the paper.
void Sorn1C::processNonFiscalDoc(void* handle, const tinyxml2::XMLElement* positions)
{
    for (const tinyxml2::XMLElement* line = positions->FirstChildElement(); line != nullptr;
         line = line->NextSiblingElement()) {
        // A missing Text is still sent as an empty line, whereas a missing BarcodeType matches no
        // known type and raises -3887.
        if (named(line, "TextString"))
            printNonFiscalString(handle, Utils::safeAttribute(line, "Text", ""));
        else if (named(line, "Barcode"))
            printBarcode(handle, Utils::safeAttribute(line, "BarcodeType", ""),
                         Utils::safeAttribute(line, "Barcode", ""));
    }
    // put_Mode only stores the number and SetMode applies it, so the order matters. Both come
    // after the last line and before the footer.
    checkResult(handle, lib().put_Mode(handle, 2));
    checkResult(handle, lib().SetMode(handle));
    checkResult(handle, lib().PrintFooter(handle));
}

// The setters fill properties of the driver object and PrintString then uses them, so the print
// call must come last. Wrap and alignment are set each time because printBarcode leaves another
// alignment behind.
void Sorn1C::printNonFiscalString(void* handle, const std::string& text)
{
    checkResult(handle, lib().put_Caption(handle, wide(text)));
    checkResult(handle, lib().put_TextWrap(handle, 2));
    checkResult(handle, lib().put_Alignment(handle, 0));
    checkResult(handle, lib().PrintString(handle));
}

void Sorn1C::printBarcode(void* handle, const std::string& type, const std::string& value)
{
    // The numbers are the driver's own and have a gap: CODE39 is 3, not 2. An unknown type throws
    // before any property is changed.
    int driverType = 0;
    if (type == "EAN8")
        driverType = 0;
    else if (type == "EAN13")
        driverType = 1;
    else if (type == "CODE39")
        driverType = 3;
    else if (type == "QR")
        driverType = 4;
    else
        throw RegularErrorException(-3887, L"Неверный тип штрихкода");

    checkResult(handle, lib().put_Barcode(handle, wide(value)));
    checkResult(handle, lib().put_BarcodeType(handle, driverType));
    checkResult(handle, lib().put_Alignment(handle, 1));
    checkResult(handle, lib().put_PrintBarcodeText(handle, m_printOptions.printBarcodeText ? 1 : 0));
    checkResult(handle, lib().put_BottomMargin(handle, 7));
    // QR codes and linear codes need different properties and take their scale from separate
    // options. Each branch sets its own print type, so a value left by the other kind of barcode
    // does not carry over.
    if (driverType == 4) {
        checkResult(handle, lib().put_Scale(handle, m_printOptions.qrBarcodeScale));
        checkResult(handle, lib().put_BarcodePrintType(handle, 2));
        checkResult(handle, lib().put_BarcodeEncoding(handle, 1));
        checkResult(handle, lib().put_BarcodeVersion(handle, 0));
        checkResult(handle, lib().put_BarcodeCorrection(handle, 0));
    } else {
        // A value one digit short of the full EAN code comes without its check digit (byte length of the UTF-8).
        const std::size_t withoutCheckDigit = driverType == 0 ? 7 : driverType == 1 ? 12 : 0;
        // An EAN13 value of 12 bytes gives 0 and one of 13 gives 1; for EAN8 the lengths are 7 and
        // 8. CODE39 has no such length, and the test for 0 keeps it at 1 even when the value is
        // empty.
        const int controlCode = withoutCheckDigit != 0 && value.size() == withoutCheckDigit ? 0 : 1;
        checkResult(handle, lib().put_BarcodePrintType(handle, 0));
        checkResult(handle, lib().put_Scale(handle, m_printOptions.eanBarcodeScale));
        checkResult(handle, lib().put_BarcodeControlCode(handle, controlCode));
        checkResult(handle, lib().put_Height(handle, 32));
    }
    checkResult(handle, lib().PrintBarcode(handle));
}

} // namespace Sorn
} // namespace Lum
