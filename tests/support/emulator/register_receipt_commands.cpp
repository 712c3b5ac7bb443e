/*
 * Models the life of a receipt: opening, positions, discounts, taxes, payments, then closing or
 * cancelling, along with cash moves, fiscalization and the resets. Handlers check fields and state
 * first and change s.receipt and s.book afterwards, so a refusal alters nothing. The running total
 * is in s.receipt.sum, while the book keeps payments by type, the drawer and logs for tests. A
 * receipt must be open for adjustments and payments, and closed for cash moves and resets. Money
 * goes out as packed decimal through the bcd helper.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>

namespace SornTest::Emu {

namespace {

// Register error bytes of the receipt commands.
namespace Error {
constexpr std::uint8_t BadPrice = 0x08;
constexpr std::uint8_t BadQuantity = 0x0A;
constexpr std::uint8_t NoDiscountOnLast = 0x10;
constexpr std::uint8_t StornoOverPaid = 0x70;
constexpr std::uint8_t NonCashOverTotal = 0x71;
constexpr std::uint8_t NotPaid = 0x72;
constexpr std::uint8_t BadDiscount = 0x7B;
constexpr std::uint8_t BadDepartment = 0x7D;
constexpr std::uint8_t BadPaymentType = 0x7E;
constexpr std::uint8_t Overflow = 0x7F;
constexpr std::uint8_t TotalOverflow = 0x81;
constexpr std::uint8_t AnnulmentReceiptOpen = 0x82;
constexpr std::uint8_t ReturnReceiptOpen = 0x87;
constexpr std::uint8_t SaleReceiptOpen = 0x89;
constexpr std::uint8_t ShiftClosed = 0x8F;
constexpr std::uint8_t StornoOverTotal = 0x96;
constexpr std::uint8_t NoCash = 0x98;
constexpr std::uint8_t ReceiptClosed = 0x9A;
constexpr std::uint8_t NoDiscountToCancel = 0xB2;
} // namespace Error

constexpr std::uint8_t kSale = 0x52;
constexpr std::uint8_t kReturn = 0x57;
constexpr std::uint8_t kAnnulment = 0x41;
constexpr std::uint8_t kStorno = 0x4E;
constexpr int kCashType = 1;
constexpr int kLastPaymentType = 16;
// Ten decimal digits, the largest amount that a five-byte BCD field can carry.
constexpr std::uint64_t kTotalLimit = 9999999999ULL;

// Bit 0 of the flags byte asks for the checks without the effect. The size test lets it be called
// on a command that is only a code.
bool isTest(const Command& c)
{
    return c.bytes.size() > 1 && (c.bytes[1] & 0x01) != 0;
}

Reply fail(std::uint8_t code)
{
    return answerError(code);
}

// Two amounts of five BCD bytes one after the other, the form in which payments answer the
// remainder and the change.
Reply withMoney(std::uint64_t first, std::uint64_t second)
{
    Bytes data = bcd(first, 5);
    const Bytes more = bcd(second, 5);
    data.insert(data.end(), more.begin(), more.end());
    return answerOk(data);
}

// Receipt kinds whose money goes into the drawer: sale, purchase return and annulment, income and expense-return
// corrections.
bool bringsCash(int kind)
{
    return kind == 1 || kind == 5 || kind == 6 || kind == 7 || kind == 10;
}

// The error a position command gets in a receipt of this kind; 0 when it is taken.
std::uint8_t refusalIn(int kind, std::uint8_t code)
{
    if (code == kStorno)
        return 0;
    const bool isReturn = kind == 2 || kind == 5;
    const bool isAnnulment = kind == 3 || kind == 6;
    if (isReturn)
        return code == kReturn ? 0 : Error::ReturnReceiptOpen;
    if (isAnnulment)
        return code == kAnnulment ? 0 : Error::AnnulmentReceiptOpen;
    return code == kSale ? 0 : Error::SaleReceiptOpen;
}

std::uint64_t paidTotal(const ReceiptBook& book)
{
    std::uint64_t total = 0;
    for (const auto& [type, sum] : book.paid)
        total += sum;
    return total;
}

std::uint64_t paidOtherThanCash(const ReceiptBook& book)
{
    auto cash = book.paid.find(kCashType);
    // Cash is part of the total it is taken from, so the subtraction can't go below zero.
    return paidTotal(book) - (cash == book.paid.end() ? 0 : cash->second);
}

// The open receipt's remainder and change when paid is what its payments come to.
std::uint64_t remainderOf(const RegisterState& s, std::uint64_t paid)
{
    return paid >= s.receipt.sum ? 0 : s.receipt.sum - paid;
}

std::uint64_t changeOf(const RegisterState& s, std::uint64_t paid)
{
    return paid <= s.receipt.sum ? 0 : paid - s.receipt.sum;
}

void endReceipt(RegisterState& s, bool cancelled)
{
    // Must come first, since the number, kind and total are overwritten below. A cancelled receipt
    // is logged too, with the total it had reached.
    s.book.closed.push_back({s.receipt.number, s.receipt.state, s.receipt.sum, cancelled});
    // Only a properly closed receipt replaces the last summary.
    if (!cancelled)
        s.book.lastSummary = s.receipt.sum;
    s.receipt.state = 0;
    s.receipt.sum = 0;
    // Both numbers move on after a cancellation as well, so a receipt number is not used again for
    // the next receipt.
    ++s.receipt.number;
    ++s.receipt.documentNumber;
    s.book.paid.clear();
    s.book.undoDiscount.reset();
    s.book.hasPosition = false;
    s.book.lastPositionSum = 0;
}

Reply openReceipt(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    if (b.size() != 3)
        return fail(RegisterError::BadLength);
    // The kind is a BCD byte, so kind 10 is sent as 0x10.
    const std::optional<std::uint64_t> kind = bcdValue(b, 2, 1);
    if (!kind || *kind < 1 || *kind > 10)
        return fail(RegisterError::BadValue);
    if (s.receipt.state != 0)
        return fail(RegisterError::ReceiptOpen);
    if (s.mode != 1)
        return fail(RegisterError::NotInThisMode);
    if (!s.shift.open)
        return fail(Error::ShiftClosed);
    // With bit 2 set the receipt isn't printed and may be opened without paper.
    const bool printed = (b[1] & 0x04) == 0;
    if (printed && s.paperOut())
        return fail(RegisterError::NoPaper);
    if (isTest(c))
        return Reply::success();
    s.receipt.state = static_cast<int>(*kind);
    s.receipt.sum = 0;
    s.book.printed = printed;
    // Starts the receipt with no payments, no discount to undo and no last position, whatever the
    // book held before.
    s.book.paid.clear();
    s.book.undoDiscount.reset();
    s.book.hasPosition = false;
    s.book.lastPositionSum = 0;
    return Reply::success();
}

// 0x52, 0x57, 0x41 and 0x4E: [code] [flags] [price: BCD 5] [quantity: BCD 5] and, for 0x52 and 0x4E, an optional
// [department: BCD 1]. A test with no receipt open checks the fields only.
Reply position(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    const std::uint8_t code = b[0];
    const bool mayHaveDepartment = code == kSale || code == kStorno;
    // Twelve bytes are the code, the flags and two five-byte fields; only sale and storno may add
    // the department byte.
    if (b.size() < 12 || b.size() > (mayHaveDepartment ? 13u : 12u))
        return fail(RegisterError::BadLength);
    const std::optional<std::uint64_t> price = bcdValue(b, 2, 5);
    if (!price)
        return fail(Error::BadPrice);
    const std::optional<std::uint64_t> quantity = bcdValue(b, 7, 5);
    if (!quantity)
        return fail(Error::BadQuantity);
    int department = -1;
    if (b.size() == 13) {
        const std::optional<std::uint64_t> d = bcdValue(b, 12, 1);
        if (!d)
            return fail(Error::BadDepartment);
        department = static_cast<int>(*d);
    }
    std::uint64_t product = 0;
    // Two ten-digit numbers can multiply to nearly 10^20, more than 64 bits hold, so the product
    // is checked before use.
    if (__builtin_mul_overflow(*price, *quantity, &product))
        return fail(Error::Overflow);
    // Quantity is in thousandths: price 333 and quantity 1500 give 499500, so 499 with remainder
    // 500, which rounds up to 500. Looking at the remainder avoids adding to a product that may
    // already be near the 64-bit limit.
    const std::uint64_t sum = product / 1000 + (product % 1000 >= 500 ? 1 : 0);

    const int kind = s.receipt.state;
    if (kind == 0) {
        if (!isTest(c))
            return fail(Error::ReceiptClosed);
        // Outside a receipt a test passes in mode 1 only, the mode in which a receipt can be
        // opened.
        return s.mode == 1 ? Reply::success() : fail(RegisterError::NotInThisMode);
    }
    if (const std::uint8_t refusal = refusalIn(kind, code))
        return fail(refusal);
    // Keeps the unsigned total from dropping below zero in the subtraction further down.
    if (code == kStorno && sum > s.receipt.sum)
        return fail(Error::StornoOverTotal);
    if (code != kStorno && s.receipt.sum + sum > kTotalLimit)
        return fail(Error::TotalOverflow);
    if (isTest(c))
        return Reply::success();

    s.receipt.sum = code == kStorno ? s.receipt.sum - sum : s.receipt.sum + sum;
    s.book.positions.push_back({code, s.receipt.number, *price, *quantity, department, sum});
    s.book.lastPositionSum = sum;
    // After a storno there is no position that a discount on the last one could apply to.
    s.book.hasPosition = code != kStorno;
    // A new position ends the chance to cancel the previous discount with 0x78.
    s.book.undoDiscount.reset();
    return Reply::success();
}

// Applies a discount (negative effect) or charge, after the checks every kind shares.
Reply adjust(RegisterState& s, const Command& c, ReceiptAdjustment adjustment, std::uint64_t amount)
{
    // Destination 0 works on the receipt total and 1 on the last position's sum as it was taken.
    const std::uint64_t base = adjustment.destination == 0 ? s.receipt.sum : s.book.lastPositionSum;
    if (adjustment.destination == 1 && !s.book.hasPosition)
        return fail(Error::NoDiscountOnLast);
    // A discount may use up its base completely but not exceed it; a charge is held only by the
    // total limit.
    if (!adjustment.charge && amount > base)
        return fail(Error::BadDiscount);
    if (adjustment.charge && s.receipt.sum + amount > kTotalLimit)
        return fail(Error::TotalOverflow);
    if (isTest(c))
        return Reply::success();
    adjustment.receipt = s.receipt.number;
    adjustment.effect = adjustment.charge ? static_cast<std::int64_t>(amount) : -static_cast<std::int64_t>(amount);
    s.receipt.sum = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.receipt.sum) + adjustment.effect);
    // Kept with its sign so that 0x78 can add the opposite. Each new discount or charge replaces
    // it, so only the latest can be cancelled.
    s.book.undoDiscount = adjustment.effect;
    s.book.adjustments.push_back(adjustment);
    return Reply::success();
}

// 0x43 [flags] [destination] [kind: 1 sum, 0 percent] [charge] [value: BCD 5 for a sum, BCD 3 for a percent].
Reply discount(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    if (b.size() < 5)
        return fail(RegisterError::BadLength);
    // The kind byte has to be valid before the full length can be checked, because it decides
    // whether three or five value bytes follow.
    if (b[2] > 1 || b[3] > 1 || b[4] > 1)
        return fail(RegisterError::BadValue);
    const bool percent = b[3] == 0;
    if (b.size() != (percent ? 8u : 10u))
        return fail(RegisterError::BadLength);
    if (s.receipt.state == 0)
        return fail(Error::ReceiptClosed);
    const std::optional<std::uint64_t> value = bcdValue(b, 5, percent ? 3 : 5);
    if (!value)
        return fail(Error::BadDiscount);
    ReceiptAdjustment adjustment;
    adjustment.command = b[0];
    adjustment.destination = b[2];
    adjustment.percent = percent;
    adjustment.charge = b[4] == 1;
    adjustment.value = *value;
    std::uint64_t amount = *value;
    if (percent) {
        const std::uint64_t base = adjustment.destination == 0 ? s.receipt.sum : s.book.lastPositionSum;
        // The value is in hundredths of a percent, so 10 percent is 1000. On a base of 12345 that
        // gives 12345000, plus 5000 is 12350000, and dividing by 10000 gives 1235, which is 1234.5
        // rounded half up.
        amount = (base * *value + 5000) / 10000;
    }
    return adjust(s, c, adjustment, amount);
}

// 0xBA [flags] [destination] [number: 1 to 16] [value: BCD 5]: a programmed discount, taken as one of that amount.
Reply discountByNumber(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    if (b.size() != 9)
        return fail(RegisterError::BadLength);
    if (b[2] > 1 || b[3] < 1 || b[3] > 16)
        return fail(RegisterError::BadValue);
    if (s.receipt.state == 0)
        return fail(Error::ReceiptClosed);
    const std::optional<std::uint64_t> value = bcdValue(b, 4, 5);
    if (!value)
        return fail(Error::BadDiscount);
    // The charge flag stays false, so a programmed entry can only lower the total, and the amount
    // sent is used as it is.
    ReceiptAdjustment adjustment;
    adjustment.command = b[0];
    adjustment.destination = b[2];
    adjustment.number = b[3];
    adjustment.value = *value;
    return adjust(s, c, adjustment, *value);
}

Reply cancelLastDiscount(RegisterState& s, const Command& c)
{
    if (s.receipt.state == 0)
        return fail(Error::ReceiptClosed);
    // Empty when there was no discount, when a position followed it, or when it was already
    // cancelled.
    if (!s.book.undoDiscount)
        return fail(Error::NoDiscountToCancel);
    ReceiptAdjustment undo;
    undo.command = c.bytes[0];
    undo.receipt = s.receipt.number;
    // A discount of 200 was stored as -200, so its cancellation adds 200; a charge is taken off in
    // the same way. The log gets its own entry, and the original one stays.
    undo.effect = -*s.book.undoDiscount;
    s.receipt.sum = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.receipt.sum) + undo.effect);
    s.book.undoDiscount.reset();
    s.book.adjustments.push_back(undo);
    return Reply::success();
}

// 0xB8 [flags] [destination] [tax: BCD 1] [sum: BCD 5]; 0xB9 [flags] [tax: BCD 1] [sum: BCD 5]. A 54-FZ register
// takes the sum of 0xB8 as BCD 7.
Reply tax(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    const bool withDestination = b[0] == 0xB8;
    const std::size_t at = withDestination ? 3 : 2;
    // The length picks the width. For 0xB8 the sum starts at byte 4, so 11 bytes mean a seven-byte
    // sum and 9 bytes a five-byte one; other lengths fall to width 5 and fail the next check. For
    // 0xB9 only 8 bytes pass.
    const std::size_t sumWidth = withDestination && b.size() == at + 8 ? 7 : 5;
    if (b.size() != at + 1 + sumWidth)
        return fail(RegisterError::BadLength);
    if (s.receipt.state == 0)
        return fail(Error::ReceiptClosed);
    const std::optional<std::uint64_t> number = bcdValue(b, at, 1);
    const std::optional<std::uint64_t> sum = bcdValue(b, at + 1, sumWidth);
    if (!number || !sum)
        return fail(RegisterError::BadValue);
    if (isTest(c))
        return Reply::success();
    // Taxes are only recorded: effect stays 0 and the receipt total doesn't change.
    ReceiptAdjustment entry;
    entry.command = b[0];
    entry.receipt = s.receipt.number;
    entry.destination = withDestination ? b[2] : 0;
    entry.number = static_cast<int>(*number);
    entry.value = *sum;
    s.book.adjustments.push_back(entry);
    return Reply::success();
}

// [code] [flags] [type: BCD 1] [sum: BCD 5], the payment commands' common fields.
struct PaymentFields {
    int type = 0;
    std::uint64_t sum = 0;
};

// Returns the refusal, or nothing when the fields are good. Only in the second case is out filled,
// so callers must return the refusal before using it.
std::optional<Reply> readPayment(const RegisterState& s, const Command& c, PaymentFields& out)
{
    const Bytes& b = c.bytes;
    if (b.size() != 8)
        return fail(RegisterError::BadLength);
    if (s.receipt.state == 0)
        return fail(Error::ReceiptClosed);
    const std::optional<std::uint64_t> type = bcdValue(b, 2, 1);
    // The type is BCD, so the highest one, 16, is sent as 0x16.
    if (!type || *type < 1 || *type > kLastPaymentType)
        return fail(Error::BadPaymentType);
    const std::optional<std::uint64_t> sum = bcdValue(b, 3, 5);
    if (!sum)
        return fail(Error::BadPrice);
    out.type = static_cast<int>(*type);
    out.sum = *sum;
    return std::nullopt;
}

// Answers the remainder and the change after the payment; a test payment answers them as if it were taken.
Reply payment(RegisterState& s, const Command& c)
{
    PaymentFields f;
    if (std::optional<Reply> refused = readPayment(s, c, f))
        return *refused;
    // Change is given from cash alone, so the other types together may not exceed the total. A
    // cash payment has no such limit and simply raises the change.
    if (f.type != kCashType && paidOtherThanCash(s.book) + f.sum > s.receipt.sum)
        return fail(Error::NonCashOverTotal);
    const std::uint64_t paid = paidTotal(s.book) + f.sum;
    if (!isTest(c)) {
        // Several payments of one type add up in a single map entry, while the log keeps each of
        // them.
        s.book.paid[f.type] += f.sum;
        s.book.payments.push_back({c.bytes[0], s.receipt.number, f.type, f.sum});
    }
    return withMoney(remainderOf(s, paid), changeOf(s, paid));
}

Reply stornoPayment(RegisterState& s, const Command& c)
{
    PaymentFields f;
    if (std::optional<Reply> refused = readPayment(s, c, f))
        return *refused;
    auto ofType = s.book.paid.find(f.type);
    // Money can be taken back only from the type it was paid with. A type not used in this receipt
    // has no entry and gives the same error as too large a sum.
    if (ofType == s.book.paid.end() || ofType->second < f.sum)
        return fail(Error::StornoOverPaid);
    const std::uint64_t paid = paidTotal(s.book) - f.sum;
    if (!isTest(c)) {
        ofType->second -= f.sum;
        // Logged as a positive amount; the command byte is what tells a storno from a payment.
        s.book.payments.push_back({c.bytes[0], s.receipt.number, f.type, f.sum});
    }
    return withMoney(remainderOf(s, paid), changeOf(s, paid));
}

// 0x4A [flags] [type: BCD 1] [sum: BCD 5]: the sum is paid with the type, then the receipt must be paid in full.
Reply closeReceipt(RegisterState& s, const Command& c)
{
    PaymentFields f;
    if (std::optional<Reply> refused = readPayment(s, c, f))
        return *refused;
    const bool byCash = f.type == kCashType;
    const std::uint64_t total = s.receipt.sum;
    // The closing sum counts as one more payment. It isn't written to the map, because endReceipt
    // clears that anyway.
    const std::uint64_t paid = paidTotal(s.book) + f.sum;
    // Comes before the change is worked out, as paid - total would wrap if too little had been
    // paid.
    if (paid < total)
        return fail(Error::NotPaid);
    if (paidOtherThanCash(s.book) + (byCash ? 0 : f.sum) > total)
        return fail(Error::NonCashOverTotal);
    auto cashPaid = s.book.paid.find(kCashType);
    // The cash that really moves is the cash paid less the change. For a total of 1000 with 400
    // paid by type 2 and 1000 in cash at closing, paid is 1400, the change 400 and the cash 600.
    // The non-cash check above guarantees that the change isn't larger than the cash.
    const std::uint64_t cash =
        (cashPaid == s.book.paid.end() ? 0 : cashPaid->second) + (byCash ? f.sum : 0) - (paid - total);
    const bool income = bringsCash(s.receipt.state);
    // Receipts that pay out, such as a sale return, need that much in the drawer; the others add
    // to it.
    if (!income && s.book.cash < cash)
        return fail(Error::NoCash);
    if (isTest(c))
        return Reply::success();
    // A closing with sum 0, after full payment by 0x99, leaves no entry in the log.
    if (f.sum > 0)
        s.book.payments.push_back({c.bytes[0], s.receipt.number, f.type, f.sum});
    s.book.cash = income ? s.book.cash + cash : s.book.cash - cash;
    // Has to be the last step: it advances the receipt number used in the log entry and wipes the
    // kind and the total.
    endReceipt(s, false);
    return Reply::success();
}

Reply cancelReceipt(RegisterState& s, const Command&)
{
    if (s.receipt.state == 0)
        return fail(Error::ReceiptClosed);
    // The drawer needs no correction, because payments reach it only at closing.
    endReceipt(s, true);
    return Reply::success();
}

// 0x49 income, 0x4F outcome: [flags] [sum: BCD 5], in mode 1 with the shift open and no receipt.
Reply moveCash(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    if (b.size() != 7)
        return fail(RegisterError::BadLength);
    const bool income = b[0] == 0x49;
    if (s.receipt.state != 0)
        return fail(RegisterError::ReceiptOpen);
    if (s.mode != 1)
        return fail(RegisterError::NotInThisMode);
    if (!s.shift.open)
        return fail(Error::ShiftClosed);
    const std::optional<std::uint64_t> sum = bcdValue(b, 2, 5);
    if (!sum)
        return fail(Error::BadPrice);
    // An outcome may empty the drawer exactly. This is checked for a test command too, so a test
    // tells whether the real one would pass.
    if (!income && s.book.cash < *sum)
        return fail(Error::NoCash);
    if (isTest(c))
        return Reply::success();
    if (income) {
        s.book.cash += *sum;
        s.book.incomeSum += *sum;
        ++s.book.incomeCount;
    } else {
        s.book.cash -= *sum;
        s.book.outcomeSum += *sum;
        ++s.book.outcomeCount;
    }
    // Receipt 0 and type 0 mark the entry as a cash move, not a receipt's payment.
    s.book.payments.push_back({b[0], 0, 0, *sum});
    // A cash move uses up a document number but not a receipt number.
    ++s.receipt.documentNumber;
    return Reply::success();
}

// 0x62 [machine number: BCD 5] [taxpayer number: BCD 6] [tax inspector's password: BCD 4].
Reply fiscalize(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    if (b.size() != 16)
        return fail(RegisterError::BadLength);
    // These two fields only have to be readable as BCD; their values aren't compared with
    // anything.
    if (!bcdValue(b, 1, 5) || !bcdValue(b, 6, 6))
        return fail(RegisterError::BadValue);
    const std::optional<std::uint64_t> password = bcdValue(b, 12, 4);
    // A field that can't be read as BCD counts as a wrong password. With no password set in the
    // book, any readable one is accepted.
    if (!password || (s.book.taxPassword && *s.book.taxPassword != *password))
        return fail(RegisterError::WrongPassword);
    if (s.receipt.state != 0)
        return fail(RegisterError::ReceiptOpen);
    s.fiscal = true;
    // Keeps all fifteen bytes after the code as they were sent, replacing those of an earlier
    // fiscalization.
    s.book.fiscalization.assign(b.begin() + 1, b.end());
    return Reply::success();
}

// Clears the money and the counters as a new register has them; the logs stay for the tests.
Reply techZero(RegisterState& s, const Command&)
{
    if (s.receipt.state != 0)
        return fail(RegisterError::ReceiptOpen);
    ReceiptBook& book = s.book;
    book.cash = 0;
    book.incomeSum = 0;
    book.outcomeSum = 0;
    book.incomeCount = 0;
    book.outcomeCount = 0;
    book.lastSummary = 0;
    ++book.techZeros;
    s.receipt.number = 1;
    s.receipt.documentNumber = 1;
    // Puts the whole shift back to its default state along with the numbering, even if a shift was
    // open, which resetSummary would refuse.
    s.shift = ShiftState();
    return Reply::success();
}

Reply resetSummary(RegisterState& s, const Command&)
{
    if (s.receipt.state != 0)
        return fail(RegisterError::ReceiptOpen);
    if (s.shift.open)
        return fail(RegisterError::ShiftOpen);
    // Clears the income and outcome figures only; the cash in the drawer, the last summary and the
    // receipt numbers stay.
    s.book.incomeSum = 0;
    s.book.outcomeSum = 0;
    s.book.incomeCount = 0;
    s.book.outcomeCount = 0;
    ++s.book.summaryResets;
    return Reply::success();
}

// Seven BCD bytes, so fourteen digits. The optional is the type the register handlers return, and
// here it always holds a value.
std::optional<Bytes> moneyRegister(std::uint64_t value)
{
    return bcd(value, 7);
}

// Two BCD bytes, so a counter is shown with four digits.
std::optional<Bytes> countRegister(int value)
{
    return bcd(static_cast<std::uint64_t>(value), 2);
}

} // namespace

void addReceiptCommands(RegisterModel& model)
{
    model.handle(0x92, openReceipt);
    // All four share one handler, which tells them apart by the command's own code byte.
    for (std::uint8_t code : {kSale, kReturn, kAnnulment, kStorno})
        model.handle(code, position);
    model.handle(0x43, discount);
    model.handle(0xBA, discountByNumber);
    model.handle(0x78, cancelLastDiscount);
    model.handle(0xB8, tax);
    model.handle(0xB9, tax);
    model.handle(0x99, payment);
    model.handle(0x9B, stornoPayment);
    model.handle(0x4A, closeReceipt);
    model.handle(0x59, cancelReceipt);
    model.handle(0x49, moveCash);
    model.handle(0x4F, moveCash);
    // Builds its whole answer by hand, the byte 0x4D followed directly by the drawer's seven BCD
    // bytes, whereas 0x58 below leaves the framing to answerOk.
    model.handle(0x4D, [](RegisterState& s, const Command&) {
        Bytes answer{0x4D};
        const Bytes cash = bcd(s.book.cash, 7);
        answer.insert(answer.end(), cash.begin(), cash.end());
        return Reply::with(std::move(answer));
    });
    model.handle(0x58, [](RegisterState& s, const Command&) { return answerOk(bcd(s.book.lastSummary, 7)); });
    // Does nothing but count, so a test can see how often a document was begun.
    model.handle(0xB0, [](RegisterState& s, const Command&) {
        ++s.book.documentsBegun;
        return Reply::success();
    });
    model.handle(0x62, fiscalize);
    model.handle(0x6B, techZero);
    model.handle(0x77, resetSummary);

    model.handleRegister(4, [](const RegisterState& s, int, int) { return moneyRegister(s.book.incomeSum); });
    model.handleRegister(5, [](const RegisterState& s, int, int) { return moneyRegister(s.book.outcomeSum); });
    model.handleRegister(8, [](const RegisterState& s, int, int) { return countRegister(s.book.incomeCount); });
    model.handleRegister(9, [](const RegisterState& s, int, int) { return countRegister(s.book.outcomeCount); });
    model.handleRegister(10, [](const RegisterState& s, int, int) { return moneyRegister(s.book.cash); });
    // Fifteen bytes: the receipt's sum, the remainder and the change, five each, worked out from
    // the payments taken so far. Once a receipt has ended, its sum and payments are cleared and
    // all three read zero.
    model.handleRegister(20, [](const RegisterState& s, int, int) {
        Bytes d = bcd(s.receipt.sum, 5);
        for (const Bytes& more : {bcd(remainderOf(s, paidTotal(s.book)), 5), bcd(changeOf(s, paidTotal(s.book)), 5)})
            d.insert(d.end(), more.begin(), more.end());
        return std::optional<Bytes>(d);
    });
}

} // namespace SornTest::Emu
