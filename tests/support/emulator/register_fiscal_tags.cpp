/*
 * Stores fiscal tags that arrive in numbered blocks and hands them back in blocks of a
 * configurable size. writeTag() gathers bytes in the shared FiscalTagStore until the last block,
 * checks the tag's own length field and then files it by number; readTag() cuts the stored bytes
 * up again. Blocks must come in order from 0, and one tag is collected at a time. Storage failures
 * go through storageError(), which leaves a record for RegisterModel::observe() to move into
 * register 0x37.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>

namespace SornTest::Emu {

namespace {

constexpr std::uint8_t kWriteTag = 0xE8;
constexpr std::uint8_t kReadTag = 0xE9;
constexpr std::uint16_t kTagProgrammingError = 0x0201;
constexpr std::size_t kTagHeader = 4;

// The caller must make sure two bytes exist at this offset. Bytes F0 03 give 0x03F0, which is
// 1008.
int littleEndian16(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8;
}

// The command fails with 0xEE; register 0x37 then shows the storage's word and the tag (big-endian) it names.
Reply storageError(RegisterState& s, std::uint16_t word, int tag)
{
    // The command code is not known here; observe() fills it in when it takes the record over.
    LastCommand record;
    record.outcome = word;
    record.data = {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag), 0, 0};
    s.storageErrorRecord = record;
    return answerError(RegisterError::FiscalStorage);
}

Reply writeTag(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 4)
        return answerError(RegisterError::BadLength);
    FiscalTagStore& store = s.fiscalTags;
    const std::uint8_t flag = c.bytes[1];
    const int count = c.bytes[2];
    const int index = c.bytes[3];
    // Block 0 starts afresh, dropping whatever an unfinished tag had left.
    if (index == 0) {
        store.collecting.clear();
        store.nextBlock = 0;
    }
    // A block out of order is refused, but the bytes collected so far stay, so the host can still
    // send the expected one.
    if (count == 0 || index >= count || index != store.nextBlock)
        return answerError(RegisterError::BadValue);
    // The refusal fires once, when its block arrives in order. It is copied before the reset
    // because the answer still needs its word and tag, and the partial tag is thrown away.
    if (store.refusal && store.refusal->block == index) {
        const FiscalTagStore::Refusal refusal = *store.refusal;
        store.refusal.reset();
        store.collecting.clear();
        store.nextBlock = 0;
        return storageError(s, refusal.word, refusal.tag);
    }
    store.collecting.insert(store.collecting.end(), c.bytes.begin() + 4, c.bytes.end());
    store.nextBlock = index + 1;
    if (index + 1 < count)
        return Reply::success();

    Bytes tag;
    // Emptying the shared buffer before the checks means a tag refused below leaves nothing behind
    // for the next one.
    tag.swap(store.collecting);
    store.nextBlock = 0;
    // Too short to hold a number and a length, so the error names tag 0.
    if (tag.size() < kTagHeader)
        return storageError(s, kTagProgrammingError, 0);
    const int number = littleEndian16(tag, 0);
    // For F0 03 02 00 41 42 the length field says 2 and 6 - 4 bytes follow the header, so tag 1008
    // is accepted.
    if (static_cast<std::size_t>(littleEndian16(tag, 2)) != tag.size() - kTagHeader)
        return storageError(s, kTagProgrammingError, number);
    // The log keeps the value without its header and the flag of the last block. It must copy
    // before the move below, which stores the whole tag in place of any earlier one with that
    // number.
    store.written.push_back({number, flag, Bytes(tag.begin() + kTagHeader, tag.end())});
    store.tags[number] = std::move(tag);
    return Reply::success();
}

Reply readTag(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 4)
        return answerError(RegisterError::BadLength);
    const int number = littleEndian16(c.bytes, 1);
    const std::size_t index = c.bytes[3];
    const FiscalTagStore& store = s.fiscalTags;
    auto it = store.tags.find(number);
    if (it == store.tags.end())
        return storageError(s, kTagProgrammingError, number);
    const Bytes& tag = it->second;
    // A configured size of 0 is treated as 1 to avoid dividing by zero below.
    const std::size_t blockSize = std::max<std::size_t>(store.readBlockSize, 1);
    // Rounds up: 10 bytes in blocks of 4 make 3 blocks, and index 2 then answers only bytes 8 and
    // 9.
    const std::size_t count = std::max<std::size_t>((tag.size() + blockSize - 1) / blockSize, 1);
    if (index >= count)
        return answerError(RegisterError::BadValue);
    Bytes answer{0x55, 0x00, static_cast<std::uint8_t>(count)};
    const std::size_t from = index * blockSize;
    const std::size_t to = std::min(tag.size(), from + blockSize);
    answer.insert(answer.end(), tag.begin() + static_cast<std::ptrdiff_t>(from),
                  tag.begin() + static_cast<std::ptrdiff_t>(to));
    return Reply::with(std::move(answer));
}

} // namespace

void addFiscalTagCommands(RegisterModel& model)
{
    model.handle(kWriteTag, writeTag);
    model.handle(kReadTag, readTag);
}

} // namespace SornTest::Emu
