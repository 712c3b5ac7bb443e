// ProcessCheck: one complete fiscal receipt from 1C's CheckPackage, its positions with their own tags, the lines
// printed between them, the payments, the closing and the numbers that identify the receipt.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "addin1c/fiscal_helpers_1c.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/number.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace {

using Lum::RegularErrorException;
using Lum::Utils::safeAttribute;
using Lum::Utils::Encodings::ENC_UTF8;

std::wstring wide(const std::string& text)
{
    return Lum::Utils::Encodings::to_wchar(text, ENC_UTF8);
}

// Every amount of the document read as money before the register is asked anything: a bad one refuses the whole
// receipt with nothing of it sent.
void checkAmounts(const tinyxml2::XMLElement* positions, const tinyxml2::XMLElement* payments)
{
    // The parsed values are dropped; the calls matter only for the error a bad text raises. The
    // fallbacks are the same as in processReceipt, so what is checked here is what is sent later.
    // TextString and Barcode lines carry no amounts and are skipped.
    for (const tinyxml2::XMLElement* line = positions->FirstChildElement("FiscalString"); line != nullptr;
         line = line->NextSiblingElement("FiscalString")) {
        Lum::Sorn::goodsQuantity(safeAttribute(line, "Quantity", "1.0"));
        for (const char* name : {"PriceWithDiscount", "SumWithDiscount", "DiscountSum", "TaxSum"})
            Lum::Sorn::money(safeAttribute(line, name, "0.0"));
    }
    Lum::Sorn::checkPaymentAmounts(payments);
}

// Maps the document's tax text to the number put_TaxNumber takes, for example "10/110" to 5. A
// text outside the map, the empty one included, gets 4, the same as "none".
int taxNumber(const std::string& tax)
{
    static const std::map<std::string, int> numbers = {{"none", 4}, {"0", 1},      {"10", 2},
                                                       {"18", 3},   {"10/110", 5}, {"18/118", 6}};
    const auto found = numbers.find(tax);
    return found == numbers.end() ? 4 : found->second;
}

struct AgentTag {
    const char* attribute;
    int number;
};

// Used twice: for the whole receipt in processReceipt and for a single position in
// printFiscalString. The tags are sent in this order.
const AgentTag agentTags[] = {
    {"PayingAgentOperation", 1044},       {"PayingAgentPhone", 1073},          {"ReceivePaymentsOperatorPhone", 1074},
    {"MoneyTransferOperatorPhone", 1075}, {"MoneyTransferOperatorName", 1026}, {"MoneyTransferOperatorAddress", 1005},
    {"MoneyTransferOperatorVATIN", 1016},
};

// The operator's INN, tag 1016, goes through prepareINN; the other values are sent as they stand.
std::string agentValue(const tinyxml2::XMLElement* agent, const AgentTag& tag)
{
    const std::string value = safeAttribute(agent, tag.attribute, "");
    return tag.number == 1016 ? Lum::Sorn::Sorn1C::prepareINN(value) : value;
}

// The goods code of tag 1162 and its print line from GoodCodeData; no bytes for a stamp type it does not know.
struct GoodsCode {
    // Empty means that there is no code to send in tag 1162.
    std::vector<unsigned char> bytes;
    // May hold a line break, when the print line is too narrow for the code and the stamp
    // together.
    std::wstring line;
};

// Lays the code out as a zero byte, the stamp type, six bytes of GTIN and the stamp from byte 8
// on. The length is therefore 8 plus the stamp: 28 for the 20 characters of type "02", 21 for the
// 13 of type "03". For other types both fields come back empty.
GoodsCode goodsCode(const tinyxml2::XMLElement* data, int lineLength)
{
    GoodsCode code;
    const std::string stampType = safeAttribute(data, "StampType", "");
    std::size_t length = 0;
    std::size_t stampLength = 0;
    int breakBelow = 0;
    if (stampType == "02") {
        length = 28;
        stampLength = 20;
        breakBelow = 42;
    } else if (stampType == "03") {
        length = 21;
        stampLength = 13;
        breakBelow = 35;
    } else {
        return code;
    }
    const std::wstring gtin = wide(safeAttribute(data, "GTIN", ""));
    // A longer stamp is cut to its type's length, in the bytes as well as in the printed line; a
    // shorter one is kept as it is.
    const std::wstring stamp = wide(safeAttribute(data, "Stamp", "")).substr(0, stampLength);

    code.bytes.assign(length, 0);
    code.bytes[1] = static_cast<unsigned char>(stampType == "02" ? 0x02 : 0x03);
    // As a number the GTIN loses its leading zeros; the printed line below uses the text and keeps
    // them. Fourteen digits stay below 2^48, so six bytes are enough.
    const unsigned long long number = static_cast<unsigned long long>(Lum::Utils::String::fromWString<long long>(gtin));
    // The lowest byte goes to position 7 and the highest to position 2, so the number reads
    // big-endian. For 258, which is 0x0102, byte 7 becomes 2, byte 6 becomes 1 and bytes 2 to 5
    // stay 0.
    for (int i = 0; i < 6; ++i)
        code.bytes[7 - i] = static_cast<unsigned char>((number >> (8 * i)) & 0xFF);
    const std::string stampBytes = Lum::Utils::Encodings::to_char(stamp, Lum::Utils::Encodings::ENC_CP866);
    // CP866 has one byte per character. The second condition keeps the stamp inside the array, and
    // a short stamp leaves the zeros of assign behind it.
    for (std::size_t i = 0; i < stampBytes.size() && 8 + i < length; ++i)
        code.bytes[8 + i] = static_cast<unsigned char>(stampBytes[i]);

    code.line = L" КТН " + wide(stampType) + L" " + gtin;
    // On a line of 40 characters type "02" breaks, since 40 is below 42, and the stamp goes to a
    // line of its own; type "03" with its limit of 35 stays on one line.
    if (lineLength < breakBelow)
        code.line += L"\n";
    code.line += L" " + stamp;
    return code;
}

} // namespace

namespace Lum {
namespace Sorn {

// params[0] to params[2] are the device, the electronic flag and the XML; the four results go to
// params[3] to params[6]. The document is parsed and its elements looked up before a receipt is
// opened, so a malformed package does not start one.
void Sorn1C::ProcessCheck(tVariant* result, tVariant* params)
{
    receiptMethodBlock(result, [&] {
        const std::wstring id = Utils::getString(params[0]);
        log()->write_log(2, L"ИДУстройства - [%ls]", id.c_str());
        void* handle = device(id);
        // A receipt some earlier failure left open on the register is dropped first.
        lib().CancelCheck(handle);
        const bool electronic = Utils::getBool(params[1]);
        log()->write_log(2, L"Электронно - [%ls]", electronic ? L"да" : L"нет");
        const std::wstring data = Utils::getString(params[2]);
        log()->write_log(2, L"ДанныеЧека - [%ls]", data.c_str());

        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        parseDocument(document, data);
        const tinyxml2::XMLElement* package = requireChild(&document, "CheckPackage");
        const tinyxml2::XMLElement* parameters = requireChild(package, "Parameters");
        const tinyxml2::XMLElement* positions = requireChild(package, "Positions");
        const tinyxml2::XMLElement* payments = requireChild(package, "Payments");

        // Filled by processReceipt through its reference parameter and handed to the host only
        // after the receipt is closed.
        std::wstring address;
        cancelOnFailure(handle, [&] { processReceipt(handle, electronic, parameters, positions, payments, address); });
        // Stands outside cancelOnFailure: the receipt is already closed here, so an error in
        // reading its numbers must not lead to CancelCheck.
        receiptOutputs(handle, params + 3, address);
    });
}

// Turns the body's outcome into the method's result and last error. A regular error becomes false
// with its code and text, and the call itself ends normally. A critical error passes through
// untouched. Any other standard exception is logged, sets false and leaves as a critical error.
void Sorn1C::receiptMethodBlock(tVariant* result, const std::function<void()>& body)
{
    try {
        body();
        *result = Utils::setBool(true);
        // Clears the error an earlier call may have left, and only once the body has run to its
        // end.
        resetError(0, L"Ошибок нет");
    } catch (const RegularErrorException& e) {
        resetError(e.code(), e.wwhat());
        *result = Utils::setBool(false);
    } catch (const CriticalErrorException&) {
        // Caught ahead of the general handler so that it is neither logged nor replaced by a new
        // exception.
        throw;
    } catch (const std::exception& e) {
        log()->write_log(2, L"exception - %ls", wide(e.what()).c_str());
        *result = Utils::setBool(false);
        throw CriticalErrorException();
    }
}

// Drops the open receipt when the work fails with a regular error; other exceptions pass without a
// cancel.
void Sorn1C::cancelOnFailure(void* handle, const std::function<void()>& work)
{
    try {
        work();
    } catch (const RegularErrorException& e) {
        // After a lost link the register may still finish the receipt: it is left to it.
        if (!isErrorConnection(e.code()))
            lib().CancelCheck(handle);
        // The caller gets the original error in both cases. The result of CancelCheck is not
        // checked, so a failed cancel does not take its place.
        throw;
    }
}

// The outputs are filled in the order the registers supply them, not by position: register 52
// gives the receipt number and the fiscal sign, register 53 the shift number. If register 53
// fails, outputs 0 and 2 are already set.
void Sorn1C::receiptOutputs(void* handle, tVariant* outputs, const std::wstring& address)
{
    checkResult(handle, lib().put_RegisterNumber(handle, 52));
    checkResult(handle, lib().GetRegister(handle));
    const int docNumber = lib().get_DocNumber(handle);
    outputs[0] = Utils::setInt(docNumber);
    log()->write_log(2, L"НомерЧека - [%d]", docNumber);
    const std::wstring sign = fiscalSignText(lib().get_Value(handle));
    outputs[2] = text(sign);
    log()->write_log(2, L"ФискальныйПризнак - [%ls]", sign.c_str());

    checkResult(handle, lib().put_RegisterNumber(handle, 53));
    checkResult(handle, lib().GetRegister(handle));
    const int session = lib().get_Session(handle);
    outputs[1] = Utils::setInt(session);
    log()->write_log(2, L"НомерСмены - [%d]", session);

    outputs[3] = text(address);
    // Only the logged text is trimmed; the host gets the address as it was read.
    log()->write_log(2, L"АдресСайтаПроверки - [%ls]", Utils::String::trim(address, true, true, L" \t").c_str());
}

// Runs the receipt from the check of the amounts to its closing. Mode 1 and the receipt's type
// come before OpenCheck, the tags of the whole receipt before the positions, and the payments
// after the last position. An error thrown on the way reaches cancelOnFailure, which decides
// whether to cancel.
void Sorn1C::processReceipt(void* handle, bool electronic, const tinyxml2::XMLElement* parameters,
                            const tinyxml2::XMLElement* positions, const tinyxml2::XMLElement* payments,
                            std::wstring& address)
{
    checkAmounts(positions, payments);
    cashierStep(handle, parameters);
    // Has to come before mode 1 is set: when the tag gives no site, the lookup switches the
    // register to mode 4 to read the caption.
    address = getAddressSiteInspections(handle);
    checkResult(handle, lib().put_Mode(handle, 1));
    checkResult(handle, lib().SetMode(handle));
    const int type = receiptType(safeAttribute(parameters, "PaymentType", ""), false);
    // An electronic receipt is registered in the same way but with printing switched off.
    checkResult(handle, lib().put_PrintCheck(handle, electronic ? 0 : 1));
    checkResult(handle, lib().put_CheckType(handle, type));
    checkResult(handle, lib().OpenCheck(handle));

    const std::string email = safeAttribute(parameters, "CustomerEmail", "");
    const std::string phone = safeAttribute(parameters, "CustomerPhone", "");
    // Tag 1008 holds a single contact text: the email and phone joined by a comma when both are
    // given, otherwise the one that is present. With neither it is empty, and the tag is still
    // written.
    const std::string contact = email.empty() ? phone : (phone.empty() ? email : email + "," + phone);
    writeFiscalProperty(handle, 1008, FiscalPropertyText, contact);
    writeFiscalProperty(handle, 1117, FiscalPropertyText, safeAttribute(parameters, "SenderEmail", ""));
    // Only -3837 is passed over. Any other refusal is rethrown and so ends the receipt.
    try {
        writeFiscalProperty(handle, 1187, FiscalPropertyText, safeAttribute(parameters, "PlaceSettle", ""));
    } catch (const RegularErrorException& e) {
        // Some registers take the place of settlement only before the shift is opened.
        if (e.code() != -3837)
            throw;
    }
    // The tax system and the agent sign are written only when the document names them, unlike the
    // contact, sender and place tags above.
    const std::string taxVariant = safeAttribute(parameters, "TaxVariant", "");
    if (!taxVariant.empty())
        writeFiscalProperty(handle, 1055, FiscalPropertyByte, powerOfTwoTag(taxVariant));
    const std::string agentSign = safeAttribute(parameters, "AgentSign", "");
    if (!agentSign.empty())
        writeFiscalProperty(handle, 1057, FiscalPropertyByte, powerOfTwoTag(agentSign));

    // When AgentData is present, all the tags of the table are written, those with no attribute as
    // empty text.
    if (const tinyxml2::XMLElement* agent = parameters->FirstChildElement("AgentData")) {
        for (const AgentTag& tag : agentTags)
            writeFiscalProperty(handle, tag.number, FiscalPropertyText, agentValue(agent, tag));
    }
    if (const tinyxml2::XMLElement* purveyor = parameters->FirstChildElement("PurveyorData")) {
        writeFiscalProperty(handle, 1171, FiscalPropertyText, safeAttribute(purveyor, "PurveyorPhone", ""));
        const std::pair<int, std::string> tolerant[] = {
            {1225, safeAttribute(purveyor, "PurveyorName", "")},
            {1226, prepareINN(safeAttribute(purveyor, "PurveyorVATIN", ""))},
        };
        for (const auto& tag : tolerant) {
            // The try is inside the loop so that a refusal of the name in 1225 does not keep the
            // INN in 1226 from being tried.
            try {
                writeFiscalProperty(handle, tag.first, FiscalPropertyText, tag.second);
            } catch (const RegularErrorException& e) {
                // Registers of older formats do not take the supplier's name and INN on the receipt.
                if (e.code() != -4025 && e.code() != -3841)
                    throw;
            }
        }
    }

    // Walks the elements in document order, so texts and barcodes are printed exactly where they
    // stand between the positions. Elements with other names are skipped.
    for (const tinyxml2::XMLElement* line = positions->FirstChildElement(); line != nullptr;
         line = line->NextSiblingElement()) {
        const std::string name = line->Name();
        if (name == "FiscalString") {
            printFiscalString(handle, safeAttribute(line, "Name", ""), safeAttribute(line, "Quantity", "1.0"),
                              safeAttribute(line, "PriceWithDiscount", "0.0"),
                              safeAttribute(line, "SumWithDiscount", "0.0"), safeAttribute(line, "DiscountSum", "0.0"),
                              safeAttribute(line, "Tax", "none"), safeAttribute(line, "TaxSum", "0.0"),
                              Utils::String::fromString<int>(safeAttribute(line, "Department", "0")), line);
        } else if (name == "TextString") {
            printNonFiscalString(handle, safeAttribute(line, "Text", ""));
        } else if (name == "Barcode") {
            printBarcode(handle, safeAttribute(line, "BarcodeType", ""), safeAttribute(line, "Barcode", ""));
        }
    }

    // Payments have to follow the last position and come before the closing, which completes the
    // receipt.
    payReceipt(handle, payments);
    closeReceipt(handle);
}

// Adds the position's own tags first, then sets its amounts and properties, and finally registers
// it. Without an element there are no tags and no extra print line, and both signs stay 0.
void Sorn1C::printFiscalString(void* handle, const std::string& name, const std::string& quantity,
                               const std::string& price, const std::string& sum, const std::string& discount,
                               const std::string& tax, const std::string& taxSum, int department,
                               const tinyxml2::XMLElement* element)
{
    int methodSign = 0;
    int objectSign = 0;
    std::wstring printLine;
    if (element != nullptr) {
        std::wstring agentCompound;
        if (const tinyxml2::XMLElement* agent = element->FirstChildElement("AgentData")) {
            // Tags added between Begin and End are gathered into one compound value instead of
            // going to the position one by one. The result is taken out at once because the
            // supplier's block below delivers its own compound through the same property.
            checkResult(handle, lib().BeginFormFiscalProperty(handle));
            for (const AgentTag& tag : agentTags)
                addFiscalProperty(handle, tag.number, FiscalPropertyText, agentValue(agent, tag));
            checkResult(handle, lib().EndFormFiscalProperty(handle));
            agentCompound = lib().get_FiscalPropertyValue(handle);
        }
        std::wstring purveyorCompound;
        if (const tinyxml2::XMLElement* purveyor = element->FirstChildElement("PurveyorData")) {
            checkResult(handle, lib().BeginFormFiscalProperty(handle));
            addFiscalProperty(handle, 1171, FiscalPropertyText, safeAttribute(purveyor, "PurveyorPhone", ""));
            addFiscalProperty(handle, 1225, FiscalPropertyText, safeAttribute(purveyor, "PurveyorName", ""));
            checkResult(handle, lib().EndFormFiscalProperty(handle));
            purveyorCompound = lib().get_FiscalPropertyValue(handle);
            // Added after End on purpose of the structure: the supplier's INN is a tag of the
            // position itself, while the phone and name travel inside compound 1224.
            addFiscalProperty(handle, 1226, FiscalPropertyText,
                              prepareINN(safeAttribute(purveyor, "PurveyorVATIN", "")));
        }
        // Both compounds are added here, after their Begin and End pairs; inside a pair they would
        // become part of that compound. Without AgentData or PurveyorData the text passed is
        // empty.
        addFiscalProperty(handle, 1223, FiscalPropertyBytes, agentCompound);
        addFiscalProperty(handle, 1224, FiscalPropertyBytes, purveyorCompound);
        addFiscalProperty(handle, 1197, FiscalPropertyText, safeAttribute(element, "MeasurementUnit", ""));
        if (const tinyxml2::XMLElement* data = element->FirstChildElement("GoodCodeData")) {
            const GoodsCode code = goodsCode(data, lib().get_RcpCharLineLength(handle));
            // For an unknown stamp type tag 1162 is not added and nothing is printed.
            // NomenclatureCode does not step in either, since it is used only when GoodCodeData is
            // absent.
            if (!code.bytes.empty()) {
                std::wstring hex;
                // The bytes travel as hexadecimal text separated by spaces; for stamp type "02" it
                // starts with 00 and 02.
                Utils::String::buffToHexString(code.bytes, hex, L" ");
                addFiscalProperty(handle, 1162, FiscalPropertyBytes, hex);
            }
            printLine = code.line;
        } else {
            addFiscalProperty(handle, 1162, FiscalPropertyText, safeAttribute(element, "NomenclatureCode", ""));
        }
        const std::string agentSubject = safeAttribute(element, "SignSubjectCalculationAgent", "");
        if (!agentSubject.empty())
            addFiscalProperty(handle, 1222, FiscalPropertyByte, powerOfTwoTag(agentSubject));
        objectSign = Utils::String::fromString<int>(safeAttribute(element, "SignCalculationObject", "0"));
        methodSign = Utils::String::fromString<int>(safeAttribute(element, "SignMethodCalculation", "0"));
    }

    const Number quantityValue = goodsQuantity(quantity);
    const Number priceValue = money(price);
    const Number sumValue = money(sum);
    const Number discountValue = money(discount);
    // Not const like the others, because the tax rate may force it to zero below.
    Number taxSumValue = money(taxSum);

    checkResult(handle, lib().put_Name(handle, wide(name)));
    checkResult(handle, lib().put_Quantity(handle, driverDouble(quantityValue)));
    checkResult(handle, lib().put_Price(handle, driverDouble(priceValue)));
    checkResult(handle, lib().put_PositionSum(handle, driverDouble(sumValue)));
    checkResult(handle, lib().put_Department(handle, department));
    // For a position the Summ property carries the discount; payReceipt later uses the same
    // property for the amount paid.
    checkResult(handle, lib().put_Summ(handle, driverDouble(discountValue)));
    checkResult(handle, lib().put_PositionPaymentType(handle, methodSign));
    checkResult(handle, lib().put_PositionType(handle, objectSign));
    checkResult(handle, lib().put_EnableCheckSumm(handle, 0));
    checkResult(handle, lib().put_TaxNumber(handle, taxNumber(tax)));
    // With no tax or a zero rate the tax sum is sent as zero, whatever TaxSum holds: "none" with
    // "5.00" still sends 0.
    if (tax == "0" || tax == "none")
        taxSumValue.setZero();
    checkResult(handle, lib().put_TaxSum(handle, driverDouble(taxSumValue)));
    // Takes the position into the receipt from the properties set above, so all of them have to be
    // in place by now.
    checkResult(handle, lib().Registration(handle));

    // The line is printed once the position is registered. These results are not checked, so a
    // line that fails to print does not cancel the receipt.
    if (!printLine.empty() && m_printOptions.printNomenclature) {
        lib().put_Caption(handle, printLine);
        lib().put_Alignment(handle, 0);
        lib().put_TextWrap(handle, 0);
        lib().PrintString(handle);
    }
}

// All amounts are read before the first payment is sent. The map's keys are the numbers
// put_TypeClose takes, and its ascending order is the order of sending. With ElectronicPayment
// "100.00" and Cash "50.00", type 1 is paid with 100 and then type 0 with 50.
void Sorn1C::payReceipt(void* handle, const tinyxml2::XMLElement* payments)
{
    std::map<int, Number> nonCash;
    nonCash[1] = money(safeAttribute(payments, "ElectronicPayment", "0.0"));
    nonCash[2] = money(safeAttribute(payments, "AdvancePayment", "0.0"));
    nonCash[3] = money(safeAttribute(payments, "Credit", "0.0"));
    nonCash[4] = money(safeAttribute(payments, "CashProvision", "0.0"));
    // Cash is kept out of the map because its type is 0: as a key it would be sorted first, while
    // it is to be sent last.
    const Number cash = money(safeAttribute(payments, "Cash", "0.0"));
    for (const auto& payment : nonCash) {
        // Absent kinds fall back to "0.0" and end here too, so no empty payment is sent.
        if (payment.second.isZero())
            continue;
        checkResult(handle, lib().put_Summ(handle, driverDouble(payment.second)));
        checkResult(handle, lib().put_TypeClose(handle, payment.first));
        checkResult(handle, lib().Payment(handle));
    }
    if (!cash.isZero()) {
        checkResult(handle, lib().put_Summ(handle, driverDouble(cash)));
        checkResult(handle, lib().put_TypeClose(handle, 0));
        checkResult(handle, lib().Payment(handle));
    }
}

// Compares receipt numbers to tell a failed closing from a lost answer. If 41 was read before and
// the closing reports an error, a second reading of 42 counts as success, while 41 rethrows the
// error. When the second reading fails it gives -1, which never equals the expected number, so the
// error is rethrown as well.
void Sorn1C::closeReceipt(void* handle)
{
    // Has to be read before CloseCheck, since afterwards there would be nothing to compare with.
    const int before = getReceiptNumber(handle);
    try {
        checkResult(handle, lib().CloseCheck(handle));
    } catch (const RegularErrorException&) {
        // The register may have finished the document and lost only its answer: a receipt number that moved on by
        // exactly one tells so. Without a first number nothing can be told.
        if (before < 0 || getReceiptNumber(handle) != before + 1)
            throw;
    }
}

// Returns -1 instead of raising a regular error, so that closeReceipt can call it while handling
// another error and still rethrow that one.
int Sorn1C::getReceiptNumber(void* handle)
{
    try {
        checkResult(handle, lib().put_RegisterNumber(handle, 51));
        checkResult(handle, lib().GetRegister(handle));
        return lib().get_DocNumber(handle);
    } catch (const RegularErrorException&) {
        return -1;
    }
}

// Looks for the site in tag 1060 first and then in caption 296, where registerFiscalStorage puts
// it when the tag is refused. The result may be empty. The caption is read in mode 4, so a caller
// that needs another mode has to set it afterwards.
std::wstring Sorn1C::getAddressSiteInspections(void* handle)
{
    std::wstring address;
    // Any error of the tag only leads on to the caption, a lost link included: if the link is
    // still down, the calls below meet it again and raise it.
    try {
        address = readFiscalProperty(handle, 1060, FiscalPropertyText);
    } catch (const RegularErrorException&) {
        address.clear();
    } catch (const Exception&) {
        address.clear();
    }
    // A tag that was read but is empty counts as not found, and the caption is tried as well.
    if (!address.empty())
        return address;
    try {
        checkResult(handle, lib().put_Mode(handle, 4));
        checkResult(handle, lib().SetMode(handle));
        checkResult(handle, lib().put_CaptionPurpose(handle, 296));
        checkResult(handle, lib().GetCaption(handle));
        address = lib().get_Caption(handle);
    } catch (const RegularErrorException& e) {
        // The site is only handed back to the host: a register that keeps it nowhere must not stop the receipt.
        // A lost link is no answer about the site, and the receipt could not go on over it anyway.
        if (isErrorConnection(e.code()))
            throw;
        log()->write_log(2,
                         L"Адрес сайта проверки не прочитан ни из тега 1060, ни из заголовка 296 (%d, %ls): он "
                         L"остаётся пустым",
                         e.code(), e.wwhat().c_str());
        // Out of the programming mode the caption was to be read in.
        lib().ResetMode(handle);
        address.clear();
    }
    return address;
}

} // namespace Sorn
} // namespace Lum
