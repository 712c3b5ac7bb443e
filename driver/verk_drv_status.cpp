/*
 * Reads the register's state into the properties and sends its service commands: sound, drawer,
 * cutter, clock, factory number and raw data. info() gathers the whole picture by calling the
 * single readers in turn, and where two answers carry the same property the later one stays. The
 * processEcr methods turn two-digit dates and times into properties, for the register and report
 * code as well. Several commands check or limit their arguments first, because a value too large
 * for its field would reach the register as a different one.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "driver/verk_answer.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "driver/verk_table_fields.h"
#include "foundation/byte_codecs.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/text_conversions.h"
#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const int ErrorNotEnabled = -11;
const int ErrorNoAnswer = -20;
// setDateTime answers this code by sending the same date once more.
const int ErrorDateNeedsConfirmation = -3893;

const int ParamSerialNumber = -32;
const int ParamDrawerOnTimeout = -62;
const int ParamDrawerOffTimeout = -63;
const int ParamDrawerOnQuantity = -64;
const int ParamFrequency = -72;
const int ParamDuration = -73;

const int RegisterReceiptState = 19;
const int RegisterSerialNumber = 22;
const int RegisterLineWidths = 24;

// The model whose beeper and drawer count in their own units.
const Model ModelOwnUnits = 30;
const int RawDataBlock = 38;
const int SerialNumberDigits = 8;
// The largest value a BCD field of that many bytes carries.
const int MaxBcd2 = 9999;
// The tone length byte: the longest tone the command carries.
const int MaxToneLength = 255;
// No drawer's pulses keep the register longer; the formula alone reaches hours for the largest counts.
const long long MaxDrawerTimeoutMs = 10LL * 60LL * 1000LL;

CmdBuf command(std::initializer_list<unsigned char> bytes)
{
    CmdBuf buf;
    for (unsigned char b : bytes)
        buf.push_back(b);
    return buf;
}

// The width is in bytes and must not exceed the eight of the local buffer. No range is checked
// here, so callers whose values may not fit limit them first.
void pushBcd(CmdBuf& buf, long long value, int width)
{
    unsigned char bytes[8] = {};
    int_to_bcd_bytes(bytes, width, value);
    buf.append(bytes, static_cast<unsigned int>(width));
}

int flag(int byte, int bit)
{
    return (byte >> bit) & 1;
}

// The cap applies to the estimated timeout in advancedOpenDrawer, not to the pulse time that is
// sent.
bool capsDrawerPulse(Model model)
{
    static const Model models[] = {47, 52, 53, 57, 62, 63, 69, 76, 77, 80, 81, 86, 89, 90};
    return std::find(std::begin(models), std::end(models), model) != std::end(models);
}

// Accepts just the characters 0 to 9. An empty text with length 0 passes, which is why
// setSerialNumber tests for emptiness itself.
bool isDigits(const std::wstring& text, std::size_t length)
{
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

} // namespace

// Expects a two-digit year and splits the centuries after 89: 89 becomes 2089 and 90 becomes 1990.
void VerkDrv::processEcrDateToProps(long long day, long long month, long long year, Properties& p)
{
    p(P::DateYear) = year + (year <= 89 ? 2000 : 1900);
    p(P::DateMonth) = month;
    p(P::DateDay) = day;
}

void VerkDrv::processEcrTimeToProps(long long hour, long long minute, long long second, Properties& p)
{
    p(P::TimeHour) = hour;
    p(P::TimeMinute) = minute;
    p(P::TimeSecond) = second;
}

// Uses the same century split as processEcrDateToProps; the two have to change together, or the
// ends of one range would land in different centuries.
void VerkDrv::processEcrDateEndToProps(long long day, long long month, long long year, Properties& p)
{
    p(P::DateEndYear) = year + (year <= 89 ? 2000 : 1900);
    p(P::DateEndMonth) = month;
    p(P::DateEndDay) = day;
}

void VerkDrv::processEcrTimeEndToProps(long long hour, long long minute, long long second, Properties& p)
{
    p(P::TimeEndHour) = hour;
    p(P::TimeEndMinute) = minute;
    p(P::TimeEndSecond) = second;
}

// The order decides which values stay: currentStatus overwrites the mode from currentMode and the
// model from deviceMetrics, and register 19 then overwrites the receipt number and state from
// currentStatus.
int VerkDrv::info(Properties& p)
{
    // Tested first, so a disabled link leaves the properties untouched.
    if (!m_protocol->isEnabled())
        Lum::raiseError(ErrorNotEnabled);
    p(P::QuantityPointPosition) = 3;
    p(P::INN) = L"";
    deviceMetrics(p);
    currentMode(p);
    currentStatus(p);

    const VerkAnswer receipt(getReg(RegisterReceiptState, 0, 0));
    // The document number in bytes 6 to 9 is the last field read.
    receipt.require(10);
    p(P::CheckState) = receipt.bcd(3, 1);
    p(P::CheckNumber) = receipt.bcd(4, 2);
    p(P::DocNumber) = receipt.bcd(6, 4);

    updateChequeLineWidth(p);
    return 0;
}

int VerkDrv::deviceMetrics(Properties& p)
{
    const VerkAnswer answer(query(command({0xA5}), FlagsDefault, DefaultTimeout));
    // An answer that does not begin with zero is not decoded: the properties keep their values,
    // and 0 is returned so that info() goes on.
    if (answer.byte(0) != 0)
        return 0;
    answer.require(11);
    p(P::VerHi) = answer.bcd(6, 1);
    p(P::VerLo) = answer.bcd(7, 1);
    p(P::Build) = answer.bcd(9, 2);
    p(P::Codepage) = answer.bcd(8, 1);
    p(P::Model) = answer.byte(3);
    // The fixed fields end with the build number in bytes 9 and 10; the rest of the answer is the
    // description.
    const CmdBuf description = answer.tail(11);
    p(P::DeviceDescription) = Lum::Utils::Encodings::to_wchar(std::string(description.begin(), description.end()), 10);
    return 0;
}

int VerkDrv::currentStatus(Properties& p)
{
    const VerkAnswer answer(query(command({0x3F}), FlagsDefault, DefaultTimeout));
    answer.require(30);
    p(P::Operator) = answer.bcd(1, 1);
    p(P::LogicalNumber) = answer.byte(2);
    // The answer holds year, month and day in bytes 3 to 5, so they are handed over in reverse.
    processEcrDateToProps(answer.bcd(5, 1), answer.bcd(4, 1), answer.bcd(3, 1), p);
    processEcrTimeToProps(answer.bcd(6, 1), answer.bcd(7, 1), answer.bcd(8, 1), p);
    const int status = answer.byte(9);
    p(P::StatusWord) = status;
    // Single bits of the status word: 0x42 has bits 1 and 6 set, so both properties become 1.
    p(P::SessionOpened) = flag(status, 1);
    p(P::FNFiscal) = flag(status, 6);
    p(P::Model) = answer.byte(14);
    // One byte packs both modes: 0x31 gives Mode 1 and AdvancedMode 3.
    p(P::Mode) = answer.byte(17) & 0x0F;
    p(P::AdvancedMode) = answer.byte(17) >> 4;
    p(P::Session) = answer.bcd(20, 2);
    p(P::CheckNumber) = answer.bcd(18, 2);
    p(P::CheckState) = answer.bcd(22, 1);
    const int pointPosition = answer.byte(28);
    p(P::SummPointPosition) = pointPosition;
    p(P::SlotNumber) = answer.byte(29);
    // A count of 12345 with position 2 becomes 123.45.
    p(P::Summ) = answer.bcdAsDouble(23, 5) * std::pow(0.1, pointPosition);

    // decodeRegister takes the money unit from SummPointPosition, so it is called after that
    // property has been set above.
    decodeRegister(RegisterSerialNumber, getReg(RegisterSerialNumber, 0, 0), p);
    return 0;
}

int VerkDrv::currentMode(Properties& p)
{
    const VerkAnswer answer(query(command({0x45}), FlagsDefault, DefaultTimeout));
    answer.require(3);
    p(P::Mode) = answer.byte(1) & 0x0F;
    p(P::AdvancedMode) = answer.byte(1) >> 4;
    // Each low bit reports one printer fault, so several of these properties can be 1 at once.
    const int printer = answer.byte(2);
    p(P::OutOfPaper) = flag(printer, 0);
    p(P::PrinterConnectionFailed) = flag(printer, 1);
    p(P::PrinterMechanismError) = flag(printer, 2);
    p(P::PrinterCutMechanismError) = flag(printer, 3);
    p(P::PrinterOverheatError) = flag(printer, 4);
    return 0;
}

// Decoding the register fills the receipt widths and the driver's own copy; the general line
// widths are then set equal to the receipt's.
int VerkDrv::updateChequeLineWidth(Properties& p)
{
    decodeRegister(RegisterLineWidths, getReg(RegisterLineWidths, 0, 0), p);
    const Value chars = p(P::RcpCharLineLength);
    const Value pixels = p(P::RcpPixelLineLength);
    p(P::CharLineLength) = chars;
    p(P::PixelLineLength) = pixels;
    return 0;
}

int VerkDrv::setPointPosition(int position, Properties&)
{
    query(command({0x69, static_cast<unsigned char>(position)}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::beep(Properties&)
{
    try {
        // The register sends no answer to the beeper command.
        query(command({0x47}), FlagsNoAnswer, DefaultTimeout);
    } catch (const Lum::Exception& e) {
        // Silence is the expected outcome here, so just that error is swallowed; a failure of
        // another kind still reaches the caller.
        if (e.code() != ErrorNoAnswer)
            throw;
    }
    return 0;
}

int VerkDrv::sound(int frequency, int duration, Properties&)
{
    // The lower limit also rules out a division by zero below and keeps the quotient at 9216 or
    // less, within the two divider bytes.
    if (frequency < 100 || frequency > 2500)
        Lum::raiseError(ErrorBadValue, ParamFrequency);
    // A negative length would go out wrapped.
    if (duration < 0 || duration > 65535)
        Lum::raiseError(ErrorBadValue, ParamDuration);

    CmdBuf cmd = command({0x88, 0x00, 0x00, 0x00});
    // The length byte would wrap for long tones; the longest one the command carries is played instead.
    if (isModel(ModelOwnUnits)) {
        // This model gets no pitch: bytes 1 and 2 stay 0. Its length counts in hundreds, so 1500
        // goes as 15 and not as 150.
        cmd[3] = static_cast<unsigned char>(std::min(duration / 100, MaxToneLength));
    } else {
        // The pitch goes as 65536 minus the quotient, high byte first: for 1000 the quotient is
        // 921, and 64615 is sent as 0xFC 0x67.
        const unsigned int divider = (65536U - static_cast<unsigned int>(921600 / frequency)) % 65536U;
        cmd[1] = static_cast<unsigned char>(divider >> 8);
        cmd[2] = static_cast<unsigned char>(divider & 0xFF);
        cmd[3] = static_cast<unsigned char>(std::min(duration / 10, MaxToneLength));
    }
    // The timeout grows with the requested tone, so a duration of 3000 allows 6000 for the answer.
    query(cmd, FlagsDefault, 2 * duration);
    return 0;
}

int VerkDrv::openDrawer(Properties&)
{
    query(command({0x80}), FlagsDefault, DefaultTimeout);
    return 0;
}

// Sends the pulse times and the count, and estimates from them how long the register may stay
// busy. Times above 9999 are accepted but sent as 9999.
int VerkDrv::advancedOpenDrawer(Properties& p)
{
    const int on = p(P::DrawerOnTimeout).toInt(0);
    const int off = p(P::DrawerOffTimeout).toInt(0);
    const int count = p(P::DrawerOnQuantity).toInt(0);
    // Negative times and counts have no BCD form.
    if (count < 0 || count > 99)
        Lum::raiseError(ErrorBadValue, ParamDrawerOnQuantity);
    if (on < 0 || on > 65535)
        Lum::raiseError(ErrorBadValue, ParamDrawerOnTimeout);
    if (off < 0 || off > 65535)
        Lum::raiseError(ErrorBadValue, ParamDrawerOffTimeout);

    // Four BCD digits carry the pulse times: a longer time is sent as the longest one, not as its last digits.
    CmdBuf cmd = command({0x85});
    pushBcd(cmd, std::min(on, MaxBcd2), 2);
    pushBcd(cmd, std::min(off, MaxBcd2), 2);
    pushBcd(cmd, count, 1);

    const bool ownUnits = isModel(ModelOwnUnits);
    // On time 50, off time 100 and count 3 give (500 + 1000) * 3 * 1.5 = 6750. On a model with the
    // cap the 500 becomes 120, and the result is 5040.
    double onTime = ownUnits ? on * 200.0 : on * 10.0;
    const double offTime = ownUnits ? off * 20.0 : off * 10.0;
    if (capsDrawerPulse(m_model))
        onTime = std::min(onTime, 120.0);
    const long long timeout = std::min(static_cast<long long>((onTime + offTime) * count * 1.5), MaxDrawerTimeoutMs);
    // With a count of 0 or both times 0 the estimate is 0, and the default timeout is used
    // instead.
    query(cmd, FlagsDefault, timeout > 0 ? static_cast<int>(timeout) : DefaultTimeout);
    return 0;
}

int VerkDrv::cut(int type, Properties&)
{
    // Just type 1 sends 1; other values all go as 0.
    query(command({0x75, static_cast<unsigned char>(type == 1 ? 1 : 0)}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::testConnector(int connector, Properties&)
{
    query(command({0x01, static_cast<unsigned char>(connector)}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::setDate(int day, int month, int year, Properties&)
{
    CmdBuf cmd = command({0x64});
    pushBcd(cmd, day, 1);
    pushBcd(cmd, month, 1);
    // The register gets two digits, so 2024 goes as 24.
    pushBcd(cmd, year % 100, 1);
    query(cmd, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::setTime(int hour, int minute, int second, Properties&)
{
    CmdBuf cmd = command({0x4B});
    pushBcd(cmd, hour, 1);
    pushBcd(cmd, minute, 1);
    pushBcd(cmd, second, 1);
    query(cmd, FlagsDefault, DefaultTimeout);
    return 0;
}

// Tries the combined command first. Just ErrorNotSupported leads to the separate commands; another
// error means the combined one failed and goes to the caller.
int VerkDrv::setDateTime(int day, int month, int year, int hour, int minute, int second, Properties& p)
{
    CmdBuf cmd = command({0xED});
    // The order of this list is the order on the wire, one BCD byte for each part.
    for (int part : {day, month, year % 100, hour, minute, second})
        pushBcd(cmd, part, 1);
    try {
        query(cmd, FlagsDefault, DefaultTimeout);
        return 0;
    } catch (const Lum::Exception& e) {
        if (e.code() != ErrorNotSupported)
            throw;
    }

    // A register without the combined command takes the time and the date one by one; a time it refuses before
    // the date is tried once more after it.
    bool timeRefused = false;
    try {
        setTime(hour, minute, second, p);
    } catch (const Lum::Exception&) {
        // The error itself is dropped: the time is sent again after the date, and if that fails
        // too, the caller gets the second error.
        timeRefused = true;
    }
    try {
        setDate(day, month, year, p);
    } catch (const Lum::Exception& e) {
        if (e.code() != ErrorDateNeedsConfirmation)
            throw;
        // The repeat stands outside the try, so a date refused twice is reported.
        setDate(day, month, year, p);
    }
    if (timeRefused)
        setTime(hour, minute, second, p);
    return 0;
}

int VerkDrv::setSerialNumber(const std::wstring& number, Properties&)
{
    // The factory number is written once for the register's life: a text that is no number, or one the eight BCD
    // digits cannot hold, is refused rather than sent as 0 or cut. Leading zeros change nothing.
    if (number.empty() || !isDigits(number, number.size()))
        Lum::raiseError(ErrorBadValue, ParamSerialNumber);
    // For a text of zeros alone the search gives npos; min turns that into the length, which keeps
    // substr within range.
    const std::size_t first = std::min(number.find_first_not_of(L'0'), number.size());
    // Counts significant digits only: 0012345678 passes with eight, while 123456789 is refused.
    if (number.size() - first > static_cast<std::size_t>(SerialNumberDigits))
        Lum::raiseError(ErrorBadValue, ParamSerialNumber);
    CmdBuf cmd = command({0x61});
    pushBcd(cmd, Lum::Utils::String::fromWString<long long>(number.substr(first)), 4);
    query(cmd, FlagsDefault, DefaultTimeout);
    return 0;
}

// Writes the same version properties as deviceMetrics, so the unit's values replace those of the
// device.
int VerkDrv::getUnitVersion(int unit, Properties& p)
{
    const VerkAnswer answer(query(command({0x9D, static_cast<unsigned char>(unit)}), FlagsDefault, DefaultTimeout));
    answer.require(7);
    p(P::VerHi) = answer.bcd(2, 1);
    p(P::VerLo) = answer.bcd(3, 1);
    p(P::Codepage) = answer.bcd(4, 1);
    p(P::Build) = answer.bcd(5, 2);
    return 0;
}

int VerkDrv::poweroff(Properties&)
{
    query(command({0xCE, 0x00}), FlagsDefault, DefaultTimeout);
    return 0;
}

// Sends the data in blocks of up to 38 bytes: 100 bytes go as 38, 38 and 24. Missing data or a
// size of 0 or less counts as done, with nothing sent.
int VerkDrv::writeRawData(const void* data, int size, Properties& p)
{
    if (size <= 0 || !data)
        return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int offset = 0; offset < size; offset += RawDataBlock) {
        const int length = std::min(RawDataBlock, size - offset);
        // The code and the slot take two bytes, so the data starts at index 2 of each command.
        CmdBuf cmd = command({0x8F, static_cast<unsigned char>(p(P::SlotNumber).toInt(0))});
        cmd.append(bytes + offset, static_cast<unsigned int>(length));
        // The bytes may be a register command that carries a password; they show as it would.
        std::optional<ScopedSecretFields> hidden;
        // Gets the whole data and the offset, not just the block, so the block can be placed
        // within the command it belongs to. The variable hidden lives until the end of the loop
        // body and so covers the query below.
        hideRawCommandPassword(m_tables, bytes, size, offset, cmd, 2, hidden);
        query(cmd, FlagsDefault, DefaultTimeout);
    }
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
