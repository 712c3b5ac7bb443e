/*
 * Emulates the register's SD card commands on an in-memory map of files. addSdCardCommands ties
 * each command code to a small function through handleCard, which puts the shared card and length
 * checks in front of it. The functions work on s.sdCard: opening a directory or a file leaves
 * state there that the later read and write commands need, so a read without its open is refused.
 * Reads and writes bring their own offset, so no file position is kept between them.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>

namespace SornTest::Emu {

namespace {

// Counts the command code too, as handleCard compares it with the size of the whole command.
constexpr std::size_t NameCommandSize = 123;

// Models 52 and 53 carry the card.
bool hasCard(const RegisterState& s)
{
    return s.identity.model == 52 || s.identity.model == 53;
}

std::string nameAt(const Bytes& c, std::size_t from)
{
    // A field without a zero byte ends where the command does.
    std::string name;
    for (std::size_t i = from; i < c.size() && c[i] != 0; ++i)
        name.push_back(static_cast<char>(c[i]));
    return name;
}

void appendLittleEndian(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does no bounds check: the four bytes must exist, which the minimum sizes given to handleCard
// ensure. The bytes 00 01 00 00 give 256.
std::uint32_t littleEndianAt(const Bytes& c, std::size_t from)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(c[from + i]) << (8 * i);
    return value;
}

Reply withPosition(std::uint32_t position, const Bytes& data = {})
{
    Bytes answer{0x55, 0x00};
    appendLittleEndian(answer, position);
    answer.insert(answer.end(), data.begin(), data.end());
    return Reply::with(answer);
}

using Handler = Reply (*)(RegisterState&, const Command&);

// Every card command: unsupported without a card, too short for its fields 0x14.
void handleCard(RegisterModel& model, std::uint8_t code, std::size_t minimum, Handler handler)
{
    model.handle(code, [minimum, handler](RegisterState& s, const Command& c) {
        // The card is checked first, so a short command to a model without one gets Unsupported,
        // not BadLength.
        if (!hasCard(s))
            return answerError(RegisterError::Unsupported);
        if (c.bytes.size() < minimum)
            return answerError(RegisterError::BadLength);
        return handler(s, c);
    });
}

Reply openDirectory(RegisterState& s, const Command& c)
{
    s.sdCard.listedDirectory = nameAt(c.bytes, 1);
    s.sdCard.listing.emplace();
    // The listing is a snapshot in the map's name order: files written or deleted later do not
    // change it. The directory name is only recorded and filters nothing.
    for (const auto& file : s.sdCard.files)
        s.sdCard.listing->emplace_back(file.first, static_cast<std::uint32_t>(file.second.size()));
    s.sdCard.nextEntry = 0;
    return Reply::success();
}

Reply readDirectory(RegisterState& s, const Command&)
{
    if (!s.sdCard.listing || s.sdCard.nextEntry >= s.sdCard.listing->size())
        return answerError(RegisterError::SdCard);
    const auto& entry = (*s.sdCard.listing)[s.sdCard.nextEntry++];
    return withPosition(entry.second, Bytes(entry.first.begin(), entry.first.end()));
}

Reply closeDirectory(RegisterState& s, const Command&)
{
    // Succeeds with no listing open too, unlike closeFile.
    s.sdCard.listing.reset();
    return Reply::success();
}

Reply openFile(RegisterState& s, const Command& c)
{
    const std::uint8_t bits = c.bytes[1];
    const std::string name = nameAt(c.bytes, 2);
    if ((bits & 0x03) == 0 || name.empty())
        return answerError(RegisterError::BadValue);
    // Bit 0x08 creates the file or empties an existing one, so the size answered is then 0;
    // without it the file must exist.
    if (bits & 0x08)
        s.sdCard.files[name] = Bytes();
    else if (s.sdCard.files.find(name) == s.sdCard.files.end())
        return answerError(RegisterError::SdCard);
    s.sdCard.openFile = name;
    s.sdCard.openBits = bits;
    return withPosition(static_cast<std::uint32_t>(s.sdCard.files[name].size()));
}

Reply readFile(RegisterState& s, const Command& c)
{
    if (!s.sdCard.openFile || !(s.sdCard.openBits & 0x01))
        return answerError(RegisterError::SdCard);
    const Bytes& file = s.sdCard.files[*s.sdCard.openFile];
    // With a 10-byte file, offset 8 and count 5 give from 8, count 2 and the answered position 10.
    // An offset past the end is pulled back to it and reads nothing.
    const std::size_t from = std::min<std::size_t>(littleEndianAt(c.bytes, 1), file.size());
    const std::size_t count = std::min<std::size_t>(c.bytes[5], file.size() - from);
    return withPosition(static_cast<std::uint32_t>(from + count),
                        Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                              file.begin() + static_cast<std::ptrdiff_t>(from + count)));
}

Reply writeFile(RegisterState& s, const Command& c)
{
    if (!s.sdCard.openFile || !(s.sdCard.openBits & 0x02))
        return answerError(RegisterError::SdCard);
    Bytes& file = s.sdCard.files[*s.sdCard.openFile];
    const std::size_t from = littleEndianAt(c.bytes, 1);
    // Cannot wrap below zero, since handleCard has required at least 5 bytes; exactly 5 means no
    // data.
    const std::size_t count = c.bytes.size() - 5;
    // The file only grows, and a gap is filled with zeros: two bytes written at offset 6 of a
    // 4-byte file make it 8 bytes long, bytes 4 and 5 being zero.
    if (file.size() < from + count)
        file.resize(from + count, 0);
    std::copy(c.bytes.begin() + 5, c.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(from));
    return withPosition(static_cast<std::uint32_t>(from + count));
}

Reply closeFile(RegisterState& s, const Command&)
{
    if (!s.sdCard.openFile)
        return answerError(RegisterError::SdCard);
    s.sdCard.openFile.reset();
    return Reply::success();
}

Reply deleteFile(RegisterState& s, const Command& c)
{
    const std::string name = nameAt(c.bytes, 1);
    if (s.sdCard.files.erase(name) == 0)
        return answerError(RegisterError::SdCard);
    s.sdCard.deleted.push_back(name);
    return Reply::success();
}

} // namespace

void addSdCardCommands(RegisterModel& model)
{
    handleCard(model, 0xCB, NameCommandSize, openDirectory);
    handleCard(model, 0xCC, 1, readDirectory);
    handleCard(model, 0xCD, 1, closeDirectory);
    handleCard(model, 0xC6, NameCommandSize, openFile);
    handleCard(model, 0xC7, 6, readFile);
    handleCard(model, 0xC8, 5, writeFile);
    handleCard(model, 0xC9, 1, closeFile);
    handleCard(model, 0xCA, NameCommandSize, deleteFile);
}

} // namespace SornTest::Emu
