/*
 * Writes and reads tagged fiscal properties block by block, converts tax numbers and passes raw
 * commands to the fiscal storage. The methods that take a property bag unpack it and leave the
 * exchange to doWriteFiscalProperty or doReadFiscalProperty, which send one query per block of up
 * to 100 bytes. While a tag is being written its number is held in the driver, where the recovery
 * behind query finds it when it has to name the failing tag. Added properties only gather in
 * m_fiscalProperties and send nothing by themselves.
 */
#include "driver/verk_drv_new.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

const int ParameterTaxNumber = -40;

const unsigned char WriteTagCommand = 0xE8;
const unsigned char ReadTagCommand = 0xE9;
const unsigned char FiscalStorageCommand = 0xA4;

const int TagBlockSize = 100;
// The block count and index travel in one byte each.
const int MaxTagBlocks = 255;
const int TagHeaderSize = 4;
// Integer tags are read as one signed 64-bit number.
const int MaxIntegerTagSize = 8;
const int RegisterDataStart = 3;
const int AnswerDataStart = 2;

// The buyer's telephone number or e-mail address: written before the position opens.
const int BuyerContactTag = 1008;

// Keeps the tag being written known to the recovery of query until the last block is done.
class TagInWriting {
public:
    // Zero means that no tag is being written. The destructor also runs when a block fails, so the
    // number can't end up in the error text of a later command.
    TagInWriting(VerkDrv& driver, int tag) : m_driver(driver) { m_driver.setTagInWriting(tag); }
    ~TagInWriting() { m_driver.setTagInWriting(0); }
    TagInWriting(const TagInWriting&) = delete;
    TagInWriting& operator=(const TagInWriting&) = delete;

private:
    VerkDrv& m_driver;
};

// Appends what follows the first from bytes; an answer no longer than that adds nothing.
void appendTail(CmdBuf& data, const CmdBuf& answer, int from)
{
    if (answer.size() > from)
        data += answer.mid(from, answer.size() - from);
}

// Expects the value without its tag header. A type that passes isKnownType but has no case here
// still raises.
std::wstring decodeTag(const CmdBuf& value, FiscalPropertyType type)
{
    switch (type) {
    case FiscalPropertyBytes: {
        std::wstring text;
        Lum::Utils::String::buffToHexString(std::vector<unsigned char>(value.begin(), value.end()), text,
                                            std::wstring(L" "));
        return text;
    }
    case FiscalPropertyByte:
    case FiscalPropertyWord:
    case FiscalPropertyDWord:
    case FiscalPropertyNumber: {
        // More than eight bytes would not fit the long long below. Low byte first: the bytes 10 27
        // (hex) are 0x2710, that is 10000.
        if (value.size() > MaxIntegerTagSize)
            Lum::raiseError(ErrorBadValue);
        const long long number = Lum::Utils::Ints::fromBuffByOrder<long long>(
            value.const_data(), value.size(), Lum::Utils::LittleEndian, Lum::Utils::hostByteOrder);
        return Lum::Utils::String::toWString(number);
    }
    case FiscalPropertyText:
        return Lum::Utils::Encodings::to_wchar(std::string(value.begin(), value.end()),
                                               Lum::Utils::Encodings::ENC_CP866);
    default:
        Lum::raiseError(ErrorBadValue);
    }
    return std::wstring();
}

// Relies on the order of the enumeration: a type declared outside the span from Bytes to Text is
// refused before decodeTag sees it.
bool isKnownType(FiscalPropertyType type)
{
    return type >= FiscalPropertyBytes && type <= FiscalPropertyText;
}

} // namespace

// With m_taxNumeration set, 1 becomes 5 and 3 becomes 1; otherwise the number stays as it is. The
// table is not its own inverse (1 gives 5, but 5 gives 4), so convert a number once only.
int VerkDrvNew::convertTaxNumber(int taxNumber) const
{
    // The alternative numbering of the registers that number their rates as the newer fiscal data formats do.
    static const int Alternative[] = {0, 5, 2, 1, 6, 4, 3};
    // Also keeps the index inside the seven entries of the table.
    if (taxNumber < 0 || taxNumber > 6)
        Lum::raiseError(ErrorBadValue, ParameterTaxNumber);
    return m_taxNumeration ? Alternative[taxNumber] : taxNumber;
}

void VerkDrvNew::doWriteFiscalProperty(const FiscalProperty& property)
{
    const CmdBuf bytes = property.toArrayVerk();
    // Rounds up: 250 bytes give (250 + 99) / 100 = 3 blocks, of 100, 100 and 50 bytes.
    const int blocks = (bytes.size() + TagBlockSize - 1) / TagBlockSize;
    if (blocks > MaxTagBlocks)
        Lum::raiseError(ErrorBadValue);
    // Bit 0 is print and bit 1 is user, so both together give 3.
    const unsigned char flag = static_cast<unsigned char>((property.print ? 1 : 0) | (property.user ? 2 : 0));
    // Has to outlive the loop: the blocks after the first don't carry the tag number, so recovery
    // could not tell it from the command.
    TagInWriting writing(*this, property.number);
    for (int i = 0; i < blocks; ++i) {
        CmdBuf command;
        command.push_back(WriteTagCommand);
        command.push_back(flag);
        command.push_back(static_cast<unsigned char>(blocks));
        command.push_back(static_cast<unsigned char>(i));
        const int from = i * TagBlockSize;
        command += bytes.mid(from, std::min(TagBlockSize, bytes.size() - from));
        query(command, FlagsDefault, DefaultTimeout);
    }
}

std::wstring VerkDrvNew::doReadFiscalProperty(int tag, FiscalPropertyType type)
{
    // The tag goes low byte first: 1008 is 0x03F0 and is sent as F0 03.
    auto readBlock = [this, tag](int index) {
        CmdBuf command;
        command.push_back(ReadTagCommand);
        command.push_back(static_cast<unsigned char>(tag & 0xFF));
        command.push_back(static_cast<unsigned char>((tag >> 8) & 0xFF));
        command.push_back(static_cast<unsigned char>(index));
        return query(command, FlagsDefault, DefaultTimeout);
    };
    const CmdBuf first = readBlock(0);
    // Byte 2 of the first answer holds the number of blocks. If the answer is too short to have
    // it, the count is 0 and no further block is asked for.
    const int blocks = first.size() > 2 ? first[2] : 0;
    CmdBuf data;
    appendTail(data, first, RegisterDataStart);
    for (int i = 1; i < blocks; ++i)
        appendTail(data, readBlock(i), RegisterDataStart);

    // Stands before the header test, so an unknown type raises even when the register gave no
    // value.
    if (!isKnownType(type))
        Lum::raiseError(ErrorBadValue);
    // A register that answers less than the tag's header has given no value.
    if (data.size() < TagHeaderSize)
        return std::wstring();
    return decodeTag(data.mid(TagHeaderSize, data.size() - TagHeaderSize), type);
}

// Takes a whole map entry, so it fits a search with a predicate over entries like those of
// m_fiscalProperties.
bool VerkDrvNew::find_1008(const std::pair<const int, FiscalProperty>& entry)
{
    return entry.first == BuyerContactTag;
}

// Sends the property at once and leaves m_fiscalProperties alone.
int VerkDrvNew::writeFiscalProperty(Properties& p)
{
    doWriteFiscalProperty(FiscalProperty::fromProperties(p));
    return 0;
}

int VerkDrvNew::readFiscalProperty(Properties& p)
{
    const auto type = static_cast<FiscalPropertyType>(p(VerkProperty::FiscalPropertyType).toInt(0));
    const int number = p(VerkProperty::FiscalPropertyNumber).toInt(0);
    // Not assigned when the reading raises.
    p(VerkProperty::FiscalPropertyValue) = doReadFiscalProperty(number, type);
    return 0;
}

// The map is keyed by tag number, so adding the same tag again replaces the earlier property.
int VerkDrvNew::addFiscalProperty(Properties& p)
{
    const FiscalProperty property = FiscalProperty::fromProperties(p);
    m_fiscalProperties[property.number] = property;
    return 0;
}

int VerkDrvNew::resetFiscalProperties(Properties&)
{
    m_fiscalProperties.clear();
    return 0;
}

// Each character of command stands for one byte, its low eight bits, and the bytes go out behind
// the 0xA4 prefix. Returns 0, not the answer's length as runCommand does.
int VerkDrvNew::runFNCommand(const std::wstring& command, std::wstring& answer, Properties& p)
{
    CmdBuf bytes;
    bytes.push_back(FiscalStorageCommand);
    for (wchar_t c : command)
        bytes.push_back(static_cast<unsigned char>(static_cast<unsigned long>(c) & 0xFF));
    // The host's acknowledgement time holds for this command only, also when it fails.
    struct RestoredTimeouts {
        VerkProtocol& protocol;
        ~RestoredTimeouts() { protocol.restoreTimeouts(); }
    } restored{*protocol()};
    // Must come after restored is built, or a failure from here on would leave the changed time in
    // force.
    protocol()->setTimeout(1, p(VerkProperty::TimeoutACK).toInt(500));
    // Declared out here so that whatever the next call puts into it lasts until query is done. The
    // + 1, - 1 and 1 in that call step over the 0xA4 prefix.
    std::optional<ScopedSecretFields> hidden;
    hideRawCommandPassword(tables(), bytes.const_data() + 1, bytes.size() - 1, 0, bytes, 1, hidden);
    const CmdBuf reply = query(bytes, FlagsDefault, p(VerkProperty::TimeoutENQ).toInt(5000));

    answer.clear();
    // The first two bytes of the reply are left out; a reply of no more than two gives an empty
    // answer.
    for (int i = AnswerDataStart; i < reply.size(); ++i)
        answer.push_back(static_cast<wchar_t>(reply[i]));
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
