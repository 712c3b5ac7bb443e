#pragma once

// Pieces the add-in's fiscal methods share that need no driver object: format version texts, one-byte power-of-two
// tags, the decoding of the fiscal storage's answers into output attributes, and the parsing of 1C's documents.
// The members that reach the driver (tag helpers, the cashier step, the storage queries) are Sorn1C's.

#include <cstdint>
#include <string>
#include <vector>

#include "addin1c/values_1c.h"
#include "facade/fiscal_property.h"
#include "foundation/error.h"
#include "foundation/number.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

namespace Lum {
namespace Sorn {

// "1.0" for 1 or 100, "1.0.5" for 2 or 105, "1.1" for 3 or 110, "???" for anything else.
std::string ffdString(int version);

// 2 to the power of the integer in exponent, as decimal text, for a one-byte tag (1055, 1057, 1222). A text that is
// not a number counts as 0; an exponent outside 0..7 cannot fit the tag and raises RegularErrorException -6.
std::string powerOfTwoTag(const std::string& exponent);

// The answer bytes of a raw storage command from the driver's AnswerBuffer text; malformed hexadecimal text gives no
// bytes, so the readers below refuse it as too short.
std::vector<unsigned char> answerBytes(const std::wstring& answerBuffer);

// UrgentReplacementFN, MemoryOverflowFN, ResourcesExhaustionFN, OFDTimeout ("true"/"false") from byte 4 of the
// storage's status answer. An answer of fewer than 5 bytes raises RegularErrorException -15 and writes nothing.
void writeFNWarnings(tinyxml2::XMLElement* output, const std::vector<unsigned char>& answer);

// The count of documents not yet sent (bytes 2 to 3 of the exchange status answer). An answer of fewer than 13
// bytes raises RegularErrorException -15.
unsigned backlogCount(const std::vector<unsigned char>& answer);
// BacklogDocumentsCounter, and for a count other than 0 BacklogDocumentFirstNumber and BacklogDocumentFirstDateTime,
// from the exchange status answer; an answer of fewer than 13 bytes raises -15 and writes nothing.
void writeOFDBacklog(tinyxml2::XMLElement* output, const std::vector<unsigned char>& answer);

// The serial number of the fiscal storage: bytes 10 to 25 of its status answer, one character a byte. An answer of
// fewer than 26 bytes raises RegularErrorException -15.
std::string fnSerialNumber(const std::vector<unsigned char>& answer);

// The fiscal sign of a document from the driver's Value: its whole part as decimal text, or empty text (logged) for
// a value that no unsigned 32-bit integer holds (NaN included).
std::wstring fiscalSignText(double value);

// Parses 1C's document text, converted to UTF-8, into document (made with entities processed and whitespace kept:
// tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE)). A parse error raises RegularErrorException -6 "Ошибка
// разбора XML [%d] [%ls] [%ls]".
void parseDocument(tinyxml2::XMLDocument& document, const std::wstring& text);
// The first child element of parent named name; RegularErrorException -6 "Не найден тег \"name\"" without one.
const tinyxml2::XMLElement* requireChild(const tinyxml2::XMLNode* parent, const char* name);

// Money and quantities of 1C's documents: a text that is not a number with a finite double would reach the driver
// as NaN, an infinity or 0 (or, for a tax sum, be stored unchecked), and one beyond the register's fields (money
// above 99999999.99, a quantity above 9999999.999, either sign) cannot be registered, so each raises
// RegularErrorException -6.
Number money(const std::string& text);
Number goodsQuantity(const std::string& text);
// The double the driver takes for a value read by the two above; a value without a finite double raises -6.
double driverDouble(const Number& value);
// Every payment amount of a Payments element read as money, so a bad one is refused before the receipt opens.
void checkPaymentAmounts(const tinyxml2::XMLElement* payments);

// The driver's receipt type for 1C's PaymentType "1" to "4": sale, return of a sale, purchase, return of a purchase,
// or the correction of each. Anything else raises RegularErrorException -3932.
int receiptType(const std::string& paymentType, bool correction);

// A step whose failure leaves its outputs out: an error of the add-in or of the driver ends only the step.
template <typename Step> void guarded(Step&& step)
{
    try {
        step();
    } catch (const RegularErrorException&) {
    } catch (const Lum::Exception&) {
    }
}

} // namespace Sorn
} // namespace Lum
