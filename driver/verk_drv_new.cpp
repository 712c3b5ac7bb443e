/*
 * Extends the base driver for registers that use fiscal document formats (FFD), with newer
 * position commands, tax registers, attributes and a data relay. Opening a receipt opens the shift
 * if needed and learns the FFD, which decides name length and tax numbering. The first
 * registration probes which of two command sets the register takes and keeps the answer in
 * m_commandSet. Tags queued in m_fiscalProperties go out between the start of a position and the
 * position itself. The relay shares the protocol with ordinary commands, so it is stopped before
 * the link closes or its proxy is destroyed.
 */
#include "driver/verk_drv_new.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/verk_answer.h"
#include "driver/verk_bcd_field.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "facade/money_count.h"
#include "foundation/byte_codecs.h"
#include "foundation/error.h"
#include "foundation/number.h"
#include "foundation/text_conversions.h"
#include "link/protocol/verk_code_page.h"
#include "link/protocol/verk_protocol.h"
#include "link/tunnel/verk_ofd_soft_port.h"
#include "link/tunnel/verk_ofd_usb_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const unsigned char CommandFiscalStorage = 0xA4;
const unsigned char FiscalStorageExchangeStatus = 0x20;
const unsigned char CommandBeginPosition = 0xEA;
const unsigned char CommandPosition = 0xEB;
const unsigned char CommandOldPosition = 0xE6;
const unsigned char CommandOldStorno = 0xE7;
const unsigned char CommandSerialNumber = 0x61;
const unsigned char CommandDiscount = 0x43;
const unsigned char CommandSummTax = 0xB8;
const unsigned char CommandFormattedText = 0x87;
const unsigned char CommandSystemOperation = 0xEF;

const int ExchangeStatusTimeoutMs = 1000;
const int PositionTimeoutMs = 50000;

const int RegisterFfdVersions = 0x36;
const int RegisterModes = 0x3B;
const int RegisterRequisites = 27;
const int RegisterTaxTurnover = 31;
const int RegisterFfd = 54;
const int RegisterTaxSum = 60;
const int RegisterTaxTotal = 61;

const int ErrorBadRegister = -3901;

// The negative numbers named Param are passed along with an error, so that the host can tell which
// argument was refused.
const int ParamPrice = -5;
const int ParamQuantity = -7;
const int ParamDepartment = -8;
const int ParamSumm = -9;
const int ParamSerialNumber = -32;
const int ParamDestination = -34;
const int ParamTaxNumber = -40;
const int ParamReceiptBrightness = -76;
const int ParamReceiptFontHeight = -77;
const int ParamReceiptLinespacing = -79;
const int ParamDiscountType = -111;
const int ParamSystemOperationData = -208;

// Registers that take positions without answering them.
const Model ModelWithoutPositionAnswer = 77;
// Keeps the FFD it told once: the receipt opening does not ask again.
const Model ModelWithSteadyFfd = 77;

const int DefaultFirmwareDate = 20000101;
// Firmware after this date prints position names of up to 128 bytes whatever its FFD.
const int LastShortNameFirmware = 20170320;
// The versions in use here are 100, 105 and 110, so the limit of 104 separates 1.0 from all the
// later ones.
const int LastShortNameFfd = 104;
const int ShortNameBytes = 64;
const int LongNameBytes = 128;

const int OldPositionSize = 104;
const int OldNameAt = 2;
const int OldNameBytes = 64;

const int SerialNumberDigits = 14;
// Two digits go into a BCD byte, so 14 digits fill these 7 bytes exactly.
const int SerialNumberWidth = 7;
const int MoneyWidth = 7;
const int QuantityWidth = 5;
const int OldPriceWidth = 6;
const int OldDifferenceWidth = 6;
const int DiscountSumWidth = 5;
const int DiscountPercentWidth = 3;

const int TagBuyerContact = 1008;
// Full sizes of the data block for the two kinds of write. The host may give less; the block is
// filled up with zeros.
const int SystemOperationWriteSize = 101;
const int SystemOperationLongWriteSize = 252;
const int RegisterDataAt = 2;

CmdBuf bytes(std::initializer_list<unsigned char> list)
{
    CmdBuf command;
    for (unsigned char b : list)
        command.push_back(b);
    return command;
}

// The FFD of a version byte: 1 is 1.0, 2 is 1.05, anything else 1.1.
int ffdCode(int version)
{
    switch (version) {
    case 1:
        return 100;
    case 2:
        return 105;
    default:
        return 110;
    }
}

// Two error codes both say that the register asked for does not exist. Callers take it as a sign
// of an older device and use default values; other errors they pass on.
bool isMissingRegister(const Lum::Exception& e)
{
    return e.code() == ErrorNotSupported || e.code() == ErrorBadRegister;
}

// Types 1, 2, 4, 5 and 7 to 10: sales, purchases, their returns and corrections. Annulments are no 54-FZ operation.
bool isPositionType(int type)
{
    return type >= RegistrationSale && type <= RegistrationPurchaseReturnCorrection &&
           type != RegistrationSaleAnnulment && type != RegistrationPurchaseAnnulment;
}

// One character takes one byte, so maxBytes also limits the characters: of a 90-character name
// with a limit of 64 the first 64 are sent. An empty name adds nothing, and padding is left to the
// caller.
void appendName(CmdBuf& command, const std::wstring& name, int maxBytes, int language)
{
    const int size = std::min(static_cast<int>(name.size()), maxBytes);
    if (size == 0)
        return;
    std::vector<char> encoded(static_cast<std::size_t>(size));
    wideToVerk(name, encoded.data(), size, language, true);
    command.append(reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<unsigned int>(size));
}

// An unsigned amount of the bag in the register's smallest units; a negative one would go out as 0: refused.
long long unsignedMoney(Properties& p, unsigned long id, int param)
{
    // With the point position at 2, an amount of 12.34 becomes 1234. The position comes from the
    // properties, so the same amount gives another count when it changes.
    const long long count = moneyCount(p(id).toDouble(0.0), p(P::SummPointPosition).toInt(0), param);
    if (count < 0)
        Lum::raiseError(ErrorBadValue, param);
    return count;
}

std::vector<unsigned char> systemOperationData(Properties& p, std::size_t size)
{
    std::vector<unsigned char> data;
    // The host gives the bytes as hexadecimal text separated by spaces. A negative result means
    // the text could not be read, and it is refused before any command is built.
    if (Lum::Utils::String::hexStringToBuff(std::wstring(p(P::SystemOperationData).toWString(L"")), data, L" ") < 0)
        Lum::raiseError(ErrorBadValue, ParamSystemOperationData);
    // Brings the block to its full size: "01 02" with size 101 becomes these two bytes and 99
    // zeros, while bytes beyond the size are dropped.
    data.resize(size, 0);
    return data;
}

} // namespace

// The values of a position that come from the properties, already converted to what the commands
// carry. Reading them in one go means a bad value raises before anything is sent. summ keeps its
// sign here, and nonPositive carries that sign into the command, whose amount field has none.
struct VerkDrvNew::PositionArguments {
    std::wstring name;
    long long positionSum = 0;
    long long taxSum = 0;
    long long summ = 0;
    bool nonPositive = true;
    int department = 0;
    int positionType = 0;
    int paymentType = 0;
    int taxNumber = 0;
};

VerkDrvNew::VerkDrvNew(Model model, int flags, const Tables* tables, VerkProtocol* protocol)
    : VerkDrv(model, flags, tables, protocol)
{
    this->protocol()->setDriverType(DriverTypeVerkNew);
}

VerkDrvNew::~VerkDrvNew()
{
    // The relay first: its query gives way to the stop, where the protocol would wait for that query.
    m_ofd.stop();
    // The protocol outlives this part of the driver: its thread must not hand data to a deleted proxy.
    if (m_ofdProxy)
        protocol()->stopWaitAsync();
    // Takes the proxy away from both of its users before it is destroyed.
    releaseOfdProxy();
}

// The order matters: the relay stops, then the relay and the protocol both drop their pointers,
// and only then is the proxy deleted. Deleting it sooner would leave them pointing at freed
// memory. Without a proxy the call does nothing, so it can be repeated.
void VerkDrvNew::releaseOfdProxy()
{
    if (!m_ofdProxy)
        return;
    m_ofd.stop();
    m_ofd.setTransport(nullptr);
    protocol()->setOfdProxy(nullptr);
    m_ofdProxy.reset();
}

int VerkDrvNew::enable(int state)
{
    // The relay stops before the protocol closes: its query gives way to the stop, where the close would wait for
    // that query to recover the link.
    if (state == 0)
        m_ofd.stop();
    // An exception from the base class leaves here, so the relay is not started over a link that
    // failed to open.
    const int result = VerkDrv::enable(state);
    // A negative state only asks whether the device is enabled.
    if (state > 0)
        m_ofd.start();
    return result;
}

int VerkDrvNew::setSettings(const Settings& settings)
{
    const std::wstring port = settings.value(L"OfdPort").toWString(L"NONE");
    if (port == L"USB") {
        // The old proxy is detached and destroyed before its successor is stored; assigning over
        // it would delete an object that the relay and the protocol still point to.
        releaseOfdProxy();
        m_ofdProxy.reset(new VerkOfdUsbPort(settings));
    } else if (port == L"COM" || port == L"BLUETOOTH" || port == L"PROTO") {
        // These three port names share one kind of proxy, which works through the protocol object
        // itself; the USB kind is built from the settings instead.
        releaseOfdProxy();
        m_ofdProxy.reset(new VerkOfdSoftPort(protocol()));
    }
    const int result = VerkDrv::setSettings(settings);
    // The new proxy is connected only after the base class has accepted the settings. If that
    // fails, the proxy exists but neither the relay nor the protocol knows of it.
    if (result == 0 && m_ofdProxy) {
        m_ofd.setTransport(m_ofdProxy->proxyDevice());
        protocol()->setOfdProxy(m_ofdProxy.get());
    }
    return result;
}

// Learns the FFD version, the firmware date and the kind of tax numbering, and keeps them for
// later calls. Version 0 means not asked yet; after that the register is asked again only with
// force.
void VerkDrvNew::updateDeviceFfd(bool force)
{
    if (!force && m_deviceFfdVersion != 0)
        return;
    try {
        const VerkAnswer answer(getReg(RegisterFfdVersions, 0, 0));
        // Bytes 5 to 7 hold the firmware date and are used only when the answer has at least 8
        // bytes. Values 17, 3 and 21 give 20170321, the first date past the short-name limit.
        m_deviceFfdVersion = ffdCode(answer.byte(2));
        // Binary year, month and day here, unlike the BCD date getRegister shows.
        m_firmwareDate = answer.size() > 7 ? (2000 + answer.byte(5)) * 10000 + answer.byte(6) * 100 + answer.byte(7)
                                           : DefaultFirmwareDate;
    } catch (const Lum::Exception& e) {
        if (!isMissingRegister(e))
            throw;
        // A device without this register is treated as FFD 1.0 with the default date, which also
        // keeps it to short position names.
        m_deviceFfdVersion = 100;
        m_firmwareDate = DefaultFirmwareDate;
    }

    // Any version but 1.0 settles the tax numbering at once. Only a 1.0 device is asked for its
    // mode flags, where bit 0x04 decides; if it lacks that register too, the flag stays false.
    m_taxNumeration = m_deviceFfdVersion != 100;
    if (m_taxNumeration)
        return;
    try {
        const VerkAnswer answer(getReg(RegisterModes, 0, 0));
        m_taxNumeration = (answer.byte(2) & 0x04) != 0;
    } catch (const Lum::Exception& e) {
        if (!isMissingRegister(e))
            throw;
    }
}

bool VerkDrvNew::canPrintLongName() const
{
    // Either condition is enough: a 1.05 device with old firmware and a 1.0 device with firmware
    // from 20170321 on both take 128 bytes.
    return m_deviceFfdVersion > LastShortNameFfd || m_firmwareDate > LastShortNameFirmware;
}

// Sends the question with a time-out of one second, so that a silent fiscal storage holds up the
// document only briefly. The answer is not used.
void VerkDrvNew::askExchangeStatus()
{
    try {
        query(bytes({CommandFiscalStorage, FiscalStorageExchangeStatus}), FlagsDefault, ExchangeStatusTimeoutMs);
    } catch (const Lum::Exception&) {
        // Only a question to the fiscal storage; the document goes ahead whatever it answers.
    }
}

int VerkDrvNew::openCheque(int flags, ChequeType type, Properties& p)
{
    askExchangeStatus();
    // The shift has to be open before the receipt. It is opened here with no flags and no text if
    // the register reports it closed, and a failure to open it stops the receipt.
    if (!isSessionOpened())
        openSession(0, std::wstring(), p);
    // Most models are asked for their FFD anew with each receipt, so a change in the register is
    // noticed; the steady model is asked only while the version is unknown.
    updateDeviceFfd(!isModel(ModelWithSteadyFfd));
    return VerkDrv::openCheque(flags, type, p);
}

int VerkDrvNew::report(ReportType type, Properties& p)
{
    askExchangeStatus();
    // These two reports are made from the journal and not by the base class.
    if (type == ReportJournalByNumbers || type == ReportJournalBySessions)
        return reportFromJournal(type, p);
    return VerkDrv::report(type, p);
}

int VerkDrvNew::cancelCheque(Properties& p)
{
    // Cleared before the command, so tags queued for the cancelled receipt cannot pass to the next
    // one even if cancelling raises an error.
    m_fiscalProperties.clear();
    return VerkDrv::cancelCheque(p);
}

// Gathers the flag byte of a position. The test bit comes from the caller, because the probe must
// set it whatever ModeWord says; bit 0x02 is copied from ModeWord and the other three come from
// properties of their own. testBit 0, ModeWord 3 and TaxMode 1 give 0x06.
int VerkDrvNew::positionFlags(int testBit, Properties& p) const
{
    int flags = (testBit & 0x01) | (p(P::ModeWord).toInt(0) & 0x02);
    if (p(P::TaxMode).toInt(0) == 1)
        flags |= 0x04;
    if (p(P::UseOnlyTaxNumber).toBool(false))
        flags |= 0x08;
    if (p(P::PositionQuantityType).toInt(0) == 1)
        flags |= 0x10;
    return flags;
}

VerkDrvNew::PositionArguments VerkDrvNew::readPositionArguments(Properties& p) const
{
    PositionArguments a;
    a.name = p(P::Name).toWString(L"");
    // These two sums may not be negative, since their fields have no sign. Their errors carry
    // parameter 0, so they name no particular argument.
    a.positionSum = unsignedMoney(p, P::PositionSum, 0);
    a.taxSum = unsignedMoney(p, P::TaxSum, 0);
    const double summ = p(P::Summ).toDouble(0.0);
    // This sum may be negative, hence the plain conversion.
    a.summ = moneyCount(summ, p(P::SummPointPosition).toInt(0), ParamSumm);
    // Zero counts as not positive: 0 and -5.00 both set the flag, and 5.00 clears it.
    a.nonPositive = double_compare(summ, 0.0) <= 0;
    a.department = p(P::Department).toInt(0);
    a.positionType = p(P::PositionType).toInt(0);
    a.paymentType = p(P::PositionPaymentType).toInt(0);
    // Both callers run updateDeviceFfd first, so the kind of tax numbering is settled before this
    // conversion.
    a.taxNumber = convertTaxNumber(p(P::TaxNumber).toInt(0));
    return a;
}

// Finds the command set by sending the position with the test bit set: first the newer commands,
// then the older ones if the register does not support those. The choice stays in m_commandSet for
// later registrations.
int VerkDrvNew::registrationTest(RegistrationType type, long long price, long long quantity, Properties& p)
{
    updateDeviceFfd(false);
    const int flags = positionFlags(0x01, p);
    try {
        // Set before the attempt and left in place when the error is anything but not supported: a
        // register that objects to a value does know the command.
        m_commandSet = CommandSetNew;
        const PositionArguments a = readPositionArguments(p);
        executeNewRegCommand(type, flags, a.name, price, quantity, a.positionSum, a.taxNumber, a.taxSum, a.department,
                             a.positionType, a.paymentType, a.nonPositive, a.summ);
        return 0;
    } catch (const Lum::Exception& e) {
        if (e.code() != ErrorNotSupported)
            throw;
    }
    // The register does not know the newer commands, or they refuse the type: the older set until the next probe.
    m_commandSet = CommandSetOld;
    const PositionArguments a = readPositionArguments(p);
    executeOldRegCommand(type, flags, a.name, price, quantity, a.positionSum, a.taxNumber, a.department);
    return 0;
}

int VerkDrvNew::registration(RegistrationType type, long long price, long long quantity, Properties& p)
{
    // The probe runs only while the set is unknown. If it raises an error, the real position is
    // not sent.
    if (m_commandSet == CommandSetUnknown)
        registrationTest(type, price, quantity, p);
    updateDeviceFfd(false);
    const int flags = positionFlags(p(P::ModeWord).toInt(0) & 0x01, p);
    // Read before any tag goes out, so a refused argument leaves the queue as it was.
    const PositionArguments a = readPositionArguments(p);
    if (m_commandSet == CommandSetNew) {
        // Checked before the buyer's contact is sent, so an unsupported type puts no tag into the
        // receipt.
        if (!isPositionType(type))
            Lum::raiseError(ErrorNotSupported);
        // The entry that find_1008 matches is sent on its own, ahead of the start of the position,
        // and then taken out of the queue so that the loop in executeNewRegCommand does not send
        // it a second time. It is removed only after the write has succeeded.
        const auto buyerContact = std::find_if(m_fiscalProperties.begin(), m_fiscalProperties.end(), find_1008);
        if (buyerContact != m_fiscalProperties.end()) {
            doWriteFiscalProperty(buyerContact->second);
            m_fiscalProperties.erase(buyerContact);
        }
        executeNewRegCommand(type, flags, a.name, price, quantity, a.positionSum, a.taxNumber, a.taxSum, a.department,
                             a.positionType, a.paymentType, a.nonPositive, a.summ);
    } else {
        executeOldRegCommand(type, flags, a.name, price, quantity, a.positionSum, a.taxNumber, a.department);
    }
    // Reached only after the position went through. On an exception the remaining tags stay in the
    // queue.
    resetFiscalProperties(p);
    return 0;
}

// Sends a position as one command of 104 bytes. It has no fields for the tax sum, position type or
// payment type, so those arguments are not passed in. Here a storno is accepted, which the newer
// command refuses.
void VerkDrvNew::executeOldRegCommand(int type, int flags, const std::wstring& name, long long price,
                                      long long quantity, long long positionSum, int taxNumber, int department)
{
    if (type != RegistrationStorno && !isPositionType(type))
        Lum::raiseError(ErrorNotSupported);

    // What the position comes to beyond its sum: price × quantity, both at two decimals, less the sum.
    Number total = Number(price) / Number(100) * (Number(quantity) / Number(1000));
    // Prices have two decimals and quantities three: price 1000 with quantity 2500 is 10.00 ×
    // 2.500 = 25.00.
    total.round(2);
    Number sum = Number(positionSum) / Number(100);
    sum.round(2);
    // With a total of 25.00, a position sum of 24.00 leaves 1.00 and is sent as 100 with flag 0; a
    // sum of 26.00 leaves -1.00 and is sent as 100 with flag 1.
    const Number difference = total - sum;
    // The status flags of the decimal library add up over operations, so they are cleared first:
    // the check below must see only an error from this conversion, such as a result too large for
    // 64 bits.
    Number::clearStatus();
    const long long differenceCount = Number::floor(difference * Number(100)).toInt64();
    if ((Number::status() & DEC_Invalid_operation) != 0)
        Lum::raiseError(ErrorBadValue, ParamSumm);

    CmdBuf command;
    command.push_back(type == RegistrationStorno ? CommandOldStorno : CommandOldPosition);
    // Just the test bit and the bit from ModeWord reach the older command; the tax and quantity
    // flags are cut off.
    command.push_back(static_cast<unsigned char>(flags & 0x03));
    appendName(command, name, OldNameBytes, language());
    // The name field always has 64 bytes, filled up with zeros, so the price starts at byte 66 for
    // any name.
    while (command.size() < OldNameAt + OldNameBytes)
        command.push_back(0);
    appendBcd(command, price, OldPriceWidth, ParamPrice);
    appendBcd(command, quantity, QuantityWidth, ParamQuantity);
    command.push_back(1);
    command.push_back(difference <= Number(0) ? 1 : 0);
    // BCD holds no sign, so the amount goes out as its absolute value and the byte before it tells
    // the direction.
    appendBcd(command, differenceCount < 0 ? -differenceCount : differenceCount, OldDifferenceWidth, ParamSumm);
    appendBcd(command, taxNumber, 1, ParamTaxNumber);
    appendBcd(command, department, 1, ParamDepartment);
    // These bytes do not depend on any argument; they and the zero after them bring the command to
    // its full length.
    for (int i = 0; i < 16; ++i)
        command.push_back(0x30);
    command.push_back(0);
    static_assert(OldNameAt + OldNameBytes + OldPriceWidth + QuantityWidth + 2 + OldDifferenceWidth + 2 + 16 + 1 ==
                      OldPositionSize,
                  "the older position command has 104 bytes");
    query(command, FlagsDefault, PositionTimeoutMs);
}

// Sends a position in steps: the start, the queued tags and then the position itself. Tags belong
// to the position that has been started, so the order must stay.
void VerkDrvNew::executeNewRegCommand(int type, int flags, const std::wstring& name, long long price,
                                      long long quantity, long long positionSum, int taxNumber, long long taxSum,
                                      int department, int positionType, int paymentType, bool nonPositive,
                                      long long summ)
{
    if (!isPositionType(type))
        Lum::raiseError(ErrorNotSupported);

    // Built first: a field that does not fit is refused before the position is begun.
    CmdBuf position = bytes({CommandPosition, static_cast<unsigned char>(flags)});
    appendBcd(position, price, MoneyWidth, ParamPrice);
    appendBcd(position, quantity, QuantityWidth, ParamQuantity);
    appendBcd(position, positionSum, MoneyWidth, 0);
    appendBcd(position, taxNumber, 1, ParamTaxNumber);
    appendBcd(position, taxSum, MoneyWidth, 0);
    appendBcd(position, department, 1, ParamDepartment);
    appendBcd(position, positionType, 1, 0);
    appendBcd(position, paymentType, 1, 0);
    // 1 marks a sum of zero or below; the field after it carries the sum without its sign.
    position.push_back(nonPositive ? 1 : 0);
    appendBcd(position, summ < 0 ? -summ : summ, MoneyWidth, ParamSumm);
    position.push_back(0);
    position.push_back(0);
    // The name comes last because its length varies. The fields before it take 42 bytes, so it
    // starts at byte 42 and runs to the end of the command, with no padding.
    appendName(position, name, canPrintLongName() ? LongNameBytes : ShortNameBytes, language());

    // For the model that does not answer positions, both the start and the position are sent
    // without waiting for a reply.
    const int queryFlags = isModel(ModelWithoutPositionAnswer) ? FlagsNoAnswer : FlagsDefault;
    const bool test = (flags & 0x01) != 0;
    query(bytes({CommandBeginPosition, static_cast<unsigned char>(test ? 1 : 0), 0x01, 0x00}), queryFlags,
          DefaultTimeout);
    // A test sends no tags, so they stay queued for the real position.
    if (!test) {
        for (const auto& entry : m_fiscalProperties)
            doWriteFiscalProperty(entry.second);
    }
    query(position, queryFlags, PositionTimeoutMs);
}

int VerkDrvNew::setSerialNumber(const std::wstring& number, Properties&)
{
    // Written for good: anything but 1 to 14 digits is refused rather than sent as 0 or cut.
    if (number.empty() || number.size() > static_cast<std::size_t>(SerialNumberDigits) ||
        !std::all_of(number.begin(), number.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        Lum::raiseError(ErrorBadValue, ParamSerialNumber);
    CmdBuf command = bytes({CommandSerialNumber});
    // The check above makes this conversion certain to succeed: at most 14 digits fit a long long
    // and the 7-byte field.
    appendBcd(command, Lum::Utils::String::fromWString<long long>(number), SerialNumberWidth, ParamSerialNumber);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

// Answers five registers itself, where the newer devices differ, and leaves the others to the base
// class. In the tax registers the tax number must be converted before it is used as a parameter.
int VerkDrvNew::getRegister(Properties& p, int number, int parameter1, int parameter2)
{
    switch (number) {
    case RegisterRequisites:
        readRegister27(p, parameter1, parameter2);
        return 0;
    case RegisterTaxTurnover:
        // Width 0 tells readTaxRegister to take the amount from all the remaining bytes of the
        // answer.
        readTaxRegister(p, number, parameter1, convertTaxNumberAfterFfd(parameter2), 0);
        return 0;
    case RegisterTaxSum:
        readTaxRegister(p, number, parameter1, convertTaxNumberAfterFfd(parameter2), 6);
        return 0;
    case RegisterTaxTotal:
        // Here the tax number is the first parameter, while the two registers above take it as the
        // second.
        readTaxRegister(p, number, convertTaxNumberAfterFfd(parameter1), parameter2, 5);
        return 0;
    case RegisterFfd:
        readFfdRegister(p, parameter1, parameter2);
        return 0;
    default:
        return VerkDrv::getRegister(p, number, parameter1, parameter2);
    }
}

// The conversion depends on the kind of tax numbering, so the FFD must be known first. After the
// first time this costs no query.
int VerkDrvNew::convertTaxNumberAfterFfd(int taxNumber)
{
    updateDeviceFfd(false);
    return convertTaxNumber(taxNumber);
}

void VerkDrvNew::readTaxRegister(Properties& p, int number, int parameter1, int parameter2, int width)
{
    const VerkAnswer answer(getReg(number, parameter1, parameter2));
    // Width 0: every byte after the answer code and error byte.
    const int w = width > 0 ? width : answer.size() - RegisterDataAt;
    // At least one byte of amount is required, so an answer that ends after its two leading bytes
    // is not read as a sum of 0.
    answer.require(RegisterDataAt + std::max(w, 1));
    // Point position 2 gives a unit of 0.01, so the digits 12345 are stored as 123.45; position 0
    // leaves them whole.
    double unit = 1.0;
    for (int i = p(P::SummPointPosition).toInt(0); i > 0; --i)
        unit *= 0.1;
    p(P::Summ) = answer.bcdAsDouble(RegisterDataAt, w) * unit;
}

void VerkDrvNew::readFfdRegister(Properties& p, int parameter1, int parameter2)
{
    // Declared outside the try so that only the query is covered by the catch: a malformed answer
    // raises an error below and is not taken for a missing register.
    CmdBuf bytes;
    try {
        bytes = getReg(RegisterFfd, parameter1, parameter2);
    } catch (const Lum::Exception& e) {
        if (!isMissingRegister(e))
            throw;
        // A register without the register predates every later FFD.
        p(P::DeviceFfdVersion) = 100;
        p(P::FNFfdVersion) = 100;
        p(P::FfdVersion) = 100;
        processEcrDateToProps(1, 1, 0, p);
        return;
    }
    const VerkAnswer answer(bytes);
    // Three version bytes follow each other: the device's, the fiscal storage's and the one in
    // force.
    p(P::DeviceFfdVersion) = ffdCode(answer.byte(2));
    p(P::FNFfdVersion) = ffdCode(answer.byte(3));
    p(P::FfdVersion) = ffdCode(answer.byte(4));
    // The date needs bytes 5 to 7. A shorter answer stores day 1, month 1 and year 0, as for a
    // device without this register.
    if (answer.size() <= 7)
        processEcrDateToProps(1, 1, 0, p);
    else
        processEcrDateToProps(answer.bcd(5, 1), answer.bcd(6, 1), answer.bcd(7, 1), p);
}

// Chooses the source of the requisites. With bit 0x01 of the mode flags set, the base class reads
// them from the register; otherwise they come from the fiscal storage, with the base class as the
// fallback if that fails.
void VerkDrvNew::readRegister27(Properties& p, int parameter1, int parameter2)
{
    bool envd = false;
    try {
        // A failure to read the flags counts as the bit not being set, so the fiscal storage is
        // tried first.
        envd = (VerkAnswer(getReg(RegisterModes, 0, 0)).byte(2) & 0x01) != 0;
    } catch (const Lum::Exception&) {
        envd = false;
    }
    if (envd) {
        VerkDrv::getRegister(p, RegisterRequisites, parameter1, parameter2);
        return;
    }
    // Outside the imputed-income mode the fiscal storage has the taxpayer and machine numbers.
    try {
        // Both numbers are read before either is stored. If the second read fails, no half-filled
        // result is left behind and the fallback starts from unchanged properties.
        const std::wstring inn = doReadFiscalProperty(1018, FiscalPropertyText);
        const std::wstring machineNumber = doReadFiscalProperty(1037, FiscalPropertyText);
        p(P::INN) = inn;
        p(P::MachineNumber) = machineNumber;
        // This way of reading brings no shift number and no date, so fixed values replace whatever
        // an earlier call left there.
        p(P::Session) = 0;
        processEcrDateToProps(1, 1, 0, p);
    } catch (const Lum::Exception&) {
        VerkDrv::getRegister(p, RegisterRequisites, parameter1, parameter2);
    }
}

int VerkDrvNew::summTax(long long sum, DestinationType destination, int taxNumber, Properties& p)
{
    // Only the receipt as a whole can be given a tax sum; other destinations are refused before
    // anything is sent.
    if (destination != DestinationCheque)
        Lum::raiseError(ErrorNotSupported);
    // The second byte is the test bit from ModeWord; the other bits of that property are not
    // passed on.
    CmdBuf command = bytes({CommandSummTax, static_cast<unsigned char>(p(P::ModeWord).toInt(0) & 0x01),
                            static_cast<unsigned char>(destination)});
    appendBcd(command, convertTaxNumber(taxNumber), 1, ParamTaxNumber);
    appendBcd(command, sum, MoneyWidth, ParamSumm);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

// Applies a discount or charge to the whole receipt. A discount on the last position is a valid
// request that this driver does not support, while an unknown destination or type is a bad
// argument; the error codes keep these cases apart.
int VerkDrvNew::discount(int flags, int charge, long long value, DestinationType destination, DiscountType type,
                         Properties&)
{
    if (destination == DestinationLastPosition)
        Lum::raiseError(ErrorNotSupported);
    if (destination != DestinationCheque)
        Lum::raiseError(ErrorBadValue, ParamDestination);
    if (type != DiscountSum && type != DiscountPercent)
        Lum::raiseError(ErrorBadValue, ParamDiscountType);
    // The same switch sets the type byte and the width of the value: 1 with 5 bytes for a sum, 0
    // with 3 bytes for a percentage. The two must agree, because the command carries no other hint
    // of the length.
    const bool sum = type == DiscountSum;
    CmdBuf command = bytes({CommandDiscount, static_cast<unsigned char>(flags), 0, static_cast<unsigned char>(sum),
                            static_cast<unsigned char>(charge != 0 ? 1 : 0)});
    appendBcd(command, value, sum ? DiscountSumWidth : DiscountPercentWidth, ParamSumm);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

// Raises the error for any arguments; nothing is sent.
int VerkDrvNew::discountByType(int, long long, int, DestinationType, Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

// Writes the attribute to the register at once and does not put it into the queue of position
// tags.
int VerkDrvNew::addTextAttribute(Properties& p)
{
    doWriteFiscalProperty(FiscalProperty(p(P::CheckAttributeNumber).toInt(0), FiscalPropertyText,
                                         p(P::Caption).toWString(L""), true, true));
    return 0;
}

// Prints an attribute with a look of its own. Height, line spacing and brightness are all checked
// before the command is built, so a refused value sends nothing.
int VerkDrvNew::addFormattedTextAttribute(Properties& p)
{
    const std::wstring caption = p(P::Caption).toWString(L"");
    std::wstring text = caption.empty() ? std::wstring(L" ") : caption;
    if (p(P::FontDblWidth).toBool(false))
        text = textDoubleWidth(caption);

    unsigned char height = 0;
    // The property counts heights 0, 1 and 2, but the register's code for the last is 3, hence a
    // table and not a cast.
    switch (p(P::ReceiptFontHeight).toInt(0)) {
    case 0:
        height = 0x00;
        break;
    case 1:
        height = 0x01;
        break;
    case 2:
        height = 0x03;
        break;
    default:
        Lum::raiseError(ErrorBadValue, ParamReceiptFontHeight);
    }
    const int linespacing = p(P::ReceiptLinespacing).toInt(0);
    if (linespacing < 0 || linespacing > 15)
        Lum::raiseError(ErrorBadValue, ParamReceiptLinespacing);
    const int brightness = p(P::ReceiptBrightness).toInt(0);
    if (brightness < 0 || brightness > 15)
        Lum::raiseError(ErrorBadValue, ParamReceiptBrightness);

    const int tag = p(P::CheckAttributeNumber).toInt(0);
    // The tag number ends the fixed part with its low byte first: 1008 is 0x03F0 and goes out as
    // F0 03.
    CmdBuf command =
        bytes({CommandFormattedText, 0x00, 0x04, static_cast<unsigned char>(p(P::ReceiptFont).toInt(0)), height,
               static_cast<unsigned char>(linespacing), static_cast<unsigned char>(brightness), 0x01, 0x01, 0x00,
               static_cast<unsigned char>(tag & 0xFF), static_cast<unsigned char>((tag >> 8) & 0xFF)});
    // The limit is the length of the text itself, so nothing is cut here.
    appendName(command, text, static_cast<int>(text.size()), language());
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

// Types 1 and 3 write a block of data and type 2 reads one back; other types are not supported.
int VerkDrvNew::systemOperation(Properties& p)
{
    const int type = p(P::SystemOperationType).toInt(0);
    switch (type) {
    case 1:
    case 3: {
        const bool longWrite = type == 3;
        const std::vector<unsigned char> data =
            systemOperationData(p, longWrite ? SystemOperationLongWriteSize : SystemOperationWriteSize);
        // The second byte and the size go together: 0x04 with 101 bytes, 0x06 with 252.
        CmdBuf command = bytes({CommandSystemOperation, static_cast<unsigned char>(longWrite ? 0x06 : 0x04)});
        command.append(data.data(), static_cast<unsigned int>(data.size()));
        query(command, FlagsDefault, DefaultTimeout);
        return 0;
    }
    case 2: {
        const CmdBuf answer = query(bytes({CommandSystemOperation, 0x05}), FlagsDefault, DefaultTimeout);
        std::vector<unsigned char> data;
        // Skips the two leading bytes; an answer with nothing after them gives an empty result.
        for (int i = RegisterDataAt; i < answer.size(); ++i)
            data.push_back(answer[i]);
        std::wstring text;
        // Uses the same space-separated notation that systemOperationData reads, so a host handles
        // one format in both directions.
        Lum::Utils::String::buffToHexString(data, text, L" ");
        p(P::SystemOperationResult) = text;
        return 0;
    }
    default:
        throw Lum::Exception(ErrorNotSupported, 0);
    }
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
