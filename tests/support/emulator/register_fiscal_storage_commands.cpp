/*
 * Decodes the 54-FZ position commands and the raw fiscal storage commands, and changes the
 * register state to match. The newer position takes two steps: 0xEA sets a flag and 0xEB consumes
 * it, while the older 0xE6 and 0xE7 stand alone. Both forms end in a FiscalPosition handed to
 * take(), the one place here where the open receipt, the book and the position list change. The
 * 0xA4 and 0xEF handlers interpret no storage data: they log requests and answer from bytes held
 * in the state. The register readers at the end only format state fields for 0x91.
 */
#include "tests/support/emulator/register_model.h"

namespace SornTest::Emu {

namespace {

// Register error bytes of the 54-FZ position commands.
namespace Error {
constexpr std::uint8_t BadPrice = 0x08;
constexpr std::uint8_t BadQuantity = 0x0A;
constexpr std::uint8_t BadDepartment = 0x7D;
constexpr std::uint8_t StornoOverTotal = 0x96;
constexpr std::uint8_t ReceiptClosed = 0x9A;
} // namespace Error

constexpr std::uint8_t kBegin = 0xEA;
constexpr std::uint8_t kPosition = 0xEB;
constexpr std::uint8_t kOldPosition = 0xE6;
constexpr std::uint8_t kOldStorno = 0xE7;
// Everything in 0xEB before the name, command code included: the two zero bytes stand at 40 and
// 41, so the name starts at 42.
constexpr std::size_t kPositionHeader = 42;
// The whole command: code and flags (2), name (64), then 38 bytes from the price at 66 to the
// closing zero at 103.
constexpr std::size_t kOldPositionSize = 104;
constexpr std::size_t kOldNameAt = 2;
constexpr std::size_t kOldNameBytes = 64;
// Both write sizes count only the data after the code and the operation byte, so whole commands
// are 103 and 254 bytes long.
constexpr std::size_t kSystemWrite = 101;
constexpr std::size_t kSystemLongWrite = 252;

// Bit 0 of the byte after the code marks a test. A command with no such byte counts as a real one.
bool isTest(const Command& c)
{
    return c.bytes.size() > 1 && (c.bytes[1] & 0x01) != 0;
}

// Multiplies a price by a quantity in thousandths and rounds half up. Price 1999 and quantity 1500
// (1.5 units) give 2998500; the remainder 500 rounds the sum up to 2999.
std::uint64_t times(std::uint64_t price, std::uint64_t quantity)
{
    const std::uint64_t product = price * quantity;
    return product / 1000 + (product % 1000 >= 500 ? 1 : 0);
}

// Takes a checked position into the open receipt; a test position is checked only, and may come with no receipt.
Reply take(RegisterState& s, const Command& c, FiscalPosition position, bool storno)
{
    // With no receipt open only a test can succeed, and only in mode 1. There is no receipt sum to
    // compare then, so even a test storno skips the total check.
    if (s.receipt.state == 0) {
        if (!isTest(c))
            return answerError(Error::ReceiptClosed);
        return s.mode == 1 ? Reply::success() : answerError(RegisterError::NotInThisMode);
    }
    // Comes before the test exit so that a test storno is refused just as a real one would be. It
    // also keeps the subtraction below from wrapping under zero; a storno equal to the receipt's
    // sum passes and leaves 0.
    if (storno && position.sum > s.receipt.sum)
        return answerError(Error::StornoOverTotal);
    if (isTest(c))
        return Reply::success();
    position.receipt = s.receipt.number;
    s.receipt.sum = storno ? s.receipt.sum - position.sum : s.receipt.sum + position.sum;
    s.book.lastPositionSum = position.sum;
    // Only an added position counts as the last position; after a storno there is none. The
    // pending discount undo is dropped in both cases, since it was stored before this position
    // changed the sum.
    s.book.hasPosition = !storno;
    s.book.undoDiscount.reset();
    // The move comes last because the sum and the book above still read the position.
    s.fiscalStorage.positions.push_back(std::move(position));
    return Reply::success();
}

// 0xEA [test] 0x01 0x00.
Reply beginPosition(RegisterState& s, const Command& c)
{
    if (!s.fiscalStorage.newPositionCommands)
        return answerError(RegisterError::Unsupported);
    // Only the length is checked; the values of the three bytes after the code are not looked at.
    if (c.bytes.size() != 4)
        return answerError(RegisterError::BadLength);
    // Nothing enters the receipt yet. Sending 0xEA twice has the effect of sending it once, as
    // this is a flag and not a counter.
    s.fiscalStorage.positionBegun = true;
    return Reply::success();
}

// 0xEB [flags] [price: 7] [quantity: 5] [sum: 7] [tax: 1] [tax sum: 7] [department] [type] [payment] [sign]
// [summ: 7] 0 0 [name], all BCD.
Reply position(RegisterState& s, const Command& c)
{
    if (!s.fiscalStorage.newPositionCommands)
        return answerError(RegisterError::Unsupported);
    const Bytes& b = c.bytes;
    if (b.size() < kPositionHeader)
        return answerError(RegisterError::BadLength);
    if (!s.fiscalStorage.positionBegun)
        return answerError(RegisterError::BadValue);
    // The flag is spent before the fields are checked, so a 0xEB refused for a bad field needs a
    // new 0xEA before it can be repeated. A command that is too short returns earlier and leaves
    // the flag set.
    s.fiscalStorage.positionBegun = false;
    const std::optional<std::uint64_t> price = bcdValue(b, 2, 7);
    if (!price)
        return answerError(Error::BadPrice);
    const std::optional<std::uint64_t> quantity = bcdValue(b, 9, 5);
    if (!quantity)
        return answerError(Error::BadQuantity);
    const std::optional<std::uint64_t> sum = bcdValue(b, 14, 7);
    const std::optional<std::uint64_t> tax = bcdValue(b, 21, 1);
    // The tax sum, the type, payment and sign bytes and the second sum must decode as BCD, but
    // their values are not kept.
    if (!sum || !tax || !bcdValue(b, 22, 7) || !bcdValue(b, 30, 3) || !bcdValue(b, 33, 7))
        return answerError(RegisterError::BadValue);
    // Checked after the group above, so a command with several bad fields reports price first,
    // then quantity, then the general error, then department.
    const std::optional<std::uint64_t> department = bcdValue(b, 29, 1);
    if (!department)
        return answerError(Error::BadDepartment);
    FiscalPosition p;
    p.command = b[0];
    p.flags = b[1];
    p.price = *price;
    p.quantity = *quantity;
    // The host's sum is taken as sent and not compared with price times quantity; the older
    // command computes its sum instead.
    p.sum = *sum;
    p.tax = static_cast<int>(*tax);
    p.department = static_cast<int>(*department);
    // The name is whatever follows the header, with no terminator looked for. A command of exactly
    // 42 bytes gives an empty name.
    p.name.assign(b.begin() + kPositionHeader, b.end());
    return take(s, c, std::move(p), false);
}

// 0xE6, 0xE7: [flags] [name: 64] [price: BCD 6] [quantity: BCD 5] 1 [sign] [difference: BCD 6] [tax: BCD 1]
// [department: BCD 1] sixteen 0x30, 0.
Reply oldPosition(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    // The exact size makes every fixed offset below valid, so no later read needs its own bounds
    // check.
    if (b.size() != kOldPositionSize)
        return answerError(RegisterError::BadLength);
    const std::optional<std::uint64_t> price = bcdValue(b, 66, 6);
    if (!price)
        return answerError(Error::BadPrice);
    const std::optional<std::uint64_t> quantity = bcdValue(b, 72, 5);
    if (!quantity)
        return answerError(Error::BadQuantity);
    const std::optional<std::uint64_t> difference = bcdValue(b, 79, 6);
    const std::optional<std::uint64_t> tax = bcdValue(b, 85, 1);
    const std::optional<std::uint64_t> department = bcdValue(b, 86, 1);
    // Byte 78 is the sign of the difference and may only be 0 (subtract) or 1 (add).
    if (!difference || !tax || b[78] > 1)
        return answerError(RegisterError::BadValue);
    if (!department)
        return answerError(Error::BadDepartment);
    const std::uint64_t total = times(*price, *quantity);
    const bool notAbove = b[78] == 1;
    // Keeps the unsigned subtraction below from wrapping. A difference equal to the total is
    // allowed and gives a sum of 0.
    if (!notAbove && *difference > total)
        return answerError(RegisterError::BadValue);
    FiscalPosition p;
    p.command = b[0];
    p.flags = b[1];
    p.price = *price;
    p.quantity = *quantity;
    // With a total of 2000 and a difference of 100, sign 0 gives 1900 and sign 1 gives 2100.
    p.sum = notAbove ? total + *difference : total - *difference;
    p.tax = static_cast<int>(*tax);
    p.department = static_cast<int>(*department);
    // The name field has a fixed width: the name stops at the first zero byte, or takes all 64
    // bytes when there is none.
    auto nameEnd = b.begin() + kOldNameAt;
    while (nameEnd != b.begin() + kOldNameAt + kOldNameBytes && *nameEnd != 0)
        ++nameEnd;
    p.name.assign(b.begin() + kOldNameAt, nameEnd);
    // 0xE6 and 0xE7 share this layout and handler, so the command code alone decides between
    // adding and storno.
    return take(s, c, std::move(p), b[0] == kOldStorno);
}

Reply fiscalStorageCommand(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    const Bytes request(c.bytes.begin() + 1, c.bytes.end());
    // Logged before the answer is looked up, without the leading 0xA4, so requests with no
    // prepared answer are recorded too.
    s.fiscalStorage.commands.push_back(request);
    if (request == Bytes{0x20})
        return answerOk(s.fiscalStorage.exchangeStatus);
    // The whole request is the key, so it must match byte for byte. No match gives empty data,
    // which answerOk() turns into a plain success rather than an error.
    auto it = s.fiscalStorage.answers.find(request);
    return answerOk(it == s.fiscalStorage.answers.end() ? Bytes() : it->second);
}

Reply systemOperation(RegisterState& s, const Command& c)
{
    const Bytes& b = c.bytes;
    if (b.size() < 2)
        return answerError(RegisterError::BadLength);
    switch (b[1]) {
    case 0x04:
    case 0x06:
        if (b.size() != 2 + (b[1] == 0x04 ? kSystemWrite : kSystemLongWrite))
            return answerError(RegisterError::BadLength);
        // Only writes of the right length are logged, as whole commands with the code and
        // operation byte. Reading the result with 0x05 leaves no trace.
        s.fiscalStorage.systemOperations.push_back(b);
        return Reply::success();
    case 0x05:
        return answerOk(s.fiscalStorage.systemOperationResult);
    default:
        return answerError(RegisterError::BadValue);
    }
}

} // namespace

void addFiscalStorageCommands(RegisterModel& model)
{
    model.handle(kBegin, beginPosition);
    model.handle(kPosition, position);
    model.handle(kOldPosition, oldPosition);
    model.handle(kOldStorno, oldPosition);
    model.handle(0xA4, fiscalStorageCommand);
    model.handle(0xEF, systemOperation);

    model.handleRegister(0x36, [](const RegisterState& s, int, int) -> std::optional<Bytes> {
        const FiscalStorage& f = s.fiscalStorage;
        // Returning none makes 0x91 answer as if the register did not exist.
        if (!f.ffdRegister)
            return std::nullopt;
        Bytes data{f.deviceFfd, f.storageFfd, f.documentFfd};
        data.insert(data.end(), f.firmwareDate.begin(), f.firmwareDate.end());
        return data;
    });
    model.handleRegister(
        0x3B, [](const RegisterState& s, int, int) { return std::optional<Bytes>(Bytes{s.fiscalStorage.modes}); });
    model.handleRegister(0x2F, [](const RegisterState& s, int, int) {
        Bytes data(s.fiscalStorage.number.begin(), s.fiscalStorage.number.end());
        // Pads a short number with spaces, or cuts a long one, so the state byte always follows 16
        // characters.
        data.resize(16, ' ');
        data.push_back(s.fiscalStorage.state);
        return std::optional<Bytes>(data);
    });
    model.handleRegister(0x34, [](const RegisterState& s, int, int) {
        const FiscalStorage& f = s.fiscalStorage;
        Bytes data = bcd(static_cast<std::uint64_t>(f.lastDocumentNumber), 5);
        // Each part becomes one BCD byte, so the year keeps two digits: 2024 is sent as 0x24. With
        // five bytes of number before and five of sign after, the data is 15 bytes long.
        for (int part : {f.lastDocumentAt.day, f.lastDocumentAt.month, f.lastDocumentAt.year % 100,
                         f.lastDocumentAt.hour, f.lastDocumentAt.minute})
            data.push_back(bcd(static_cast<std::uint64_t>(part), 1)[0]);
        const Bytes sign = bcd(f.lastDocumentSign, 5);
        data.insert(data.end(), sign.begin(), sign.end());
        return std::optional<Bytes>(data);
    });
    // Register 0x35: the shift's receipt count in [2..4] and its number in [5..7].
    model.handleRegister(0x35, [](const RegisterState& s, int, int) {
        // The positions above count from the start of the answer, where answerOk() puts two bytes
        // before this data.
        Bytes data = bcd(static_cast<std::uint64_t>(s.fiscalStorage.shiftReceipts), 3);
        const Bytes shift = bcd(static_cast<std::uint64_t>(s.shift.number), 3);
        data.insert(data.end(), shift.begin(), shift.end());
        return std::optional<Bytes>(data);
    });
    // Register 0x3A: the settlement documents in [2..6] and the shift's fiscal documents in [7..11].
    model.handleRegister(0x3A, [](const RegisterState& s, int, int) {
        Bytes data = bcd(static_cast<std::uint64_t>(s.fiscalStorage.settlementDocuments), 5);
        const Bytes shift = bcd(static_cast<std::uint64_t>(s.fiscalStorage.shiftDocuments), 5);
        data.insert(data.end(), shift.begin(), shift.end());
        return std::optional<Bytes>(data);
    });
}

} // namespace SornTest::Emu
