/*
 * Keeps, for each thread, the lists and counters that decide how a log dump shows a byte: as hex,
 * as "**", or not at all. Scope objects add their entry when constructed and take it back when
 * destroyed, so a scope has to end on the thread that opened it. appendHex and shownCount both ask
 * dumpedAs about each byte, which keeps the count and the text in step. The command scopes are
 * looked up by the first byte of a command.
 */
#include "foundation/log_secrets.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/log_format.h"

namespace {

using Lum::Utils::LogFormat::HexDigits;

struct SecretRange {
    const unsigned char* begin;
    const unsigned char* end;
    // Bytes from here to end are left out of dumps.
    const unsigned char* shownEnd;
};
thread_local std::vector<SecretRange> secretRanges;
thread_local std::vector<const ScopedSecretFields*> secretFields;
thread_local int hiddenDumps = 0;
thread_local int escapeTails = 0;

enum class DumpedAs { Hex, Hidden, Left };

// Works on the address of the byte, not its value, so a copy of a secret elsewhere in memory is
// not covered by the range of the original.
DumpedAs dumpedAs(const unsigned char* byte)
{
    // std::less gives a total order even for pointers into unrelated buffers, where the built-in <
    // does not promise one.
    const std::less<const unsigned char*> before;
    bool hidden = hiddenDumps > 0;
    for (const SecretRange& range : secretRanges)
        if (!before(byte, range.begin) && before(byte, range.end)) {
            if (!before(byte, range.shownEnd))
                return DumpedAs::Left;
            // No early return here: a later range that overlaps this one may still leave the byte
            // out, and Left wins over Hidden.
            hidden = true;
        }
    return hidden ? DumpedAs::Hidden : DumpedAs::Hex;
}

} // namespace

namespace Lum {
namespace Utils {
namespace LogSecrets {

int shownCount(const unsigned char* data, int len)
{
    // Without ranges no byte can be Left. Hidden bytes still count as shown, since they appear as
    // "**", so hiddenDumps plays no part here.
    if (secretRanges.empty() || len < 0 || !data)
        return len;
    int shown = 0;
    for (int i = 0; i < len; ++i)
        if (dumpedAs(data + i) != DumpedAs::Left)
            ++shown;
    return shown;
}

// The mask is counted in positions of the data, left-out bytes included, while maxShown counts
// just the bytes that show. With maskOffset 2 and maskLength 3 the bytes 2, 3 and 4 become "**".
template <typename Text>
bool appendHex(Text& text, const unsigned char* data, int len, int maskOffset, int maskLength, int maxShown)
{
    if (len < 0 || !data)
        return true;
    int shown = 0;
    for (int i = 0; i < len; ++i) {
        const DumpedAs as = dumpedAs(data + i);
        if (as == DumpedAs::Left)
            continue;
        // Reached only by a byte that would show, so left-out bytes after the last permitted one
        // do not turn the result into false.
        if (shown++ == maxShown)
            return false;
        // Comparing i - maskOffset with the length avoids forming maskOffset + maskLength, which
        // could overflow an int.
        if ((maskLength > 0 && i >= maskOffset && i - maskOffset < maskLength) || as == DumpedAs::Hidden) {
            text.push_back('*');
            text.push_back('*');
        } else {
            text.push_back(HexDigits[data[i] >> 4]);
            text.push_back(HexDigits[data[i] & 0x0F]);
        }
        text.push_back(' ');
    }
    return true;
}

// The template body is visible only in this file, so each text type that callers use needs an
// instantiation here or the program does not link.
template bool appendHex<std::string>(std::string& text, const unsigned char* data, int len, int maskOffset,
                                     int maskLength, int maxShown);
template bool appendHex<std::wstring>(std::wstring& text, const unsigned char* data, int len, int maskOffset,
                                      int maskLength, int maxShown);

bool dumpsLeftOut()
{
    return escapeTails > 0 && hiddenDumps > 0;
}

} // namespace LogSecrets
} // namespace Utils
} // namespace Lum

// A null pointer or a size of 0 or less gives an empty range that matches no byte. With size 16
// and shownAs 4, the first 4 bytes show as "**" and the other 12 are left out; a negative shownAs,
// or one of at least size, shows all of them as "**". The later members are computed from m_begin,
// so the class must declare it first.
ScopedSecretBytes::ScopedSecretBytes(const void* data, int size, int shownAs)
    : m_begin(static_cast<const unsigned char*>(data)), m_end(m_begin + (size > 0 && data ? size : 0)),
      m_shownEnd(shownAs >= 0 && m_begin + shownAs < m_end ? m_begin + shownAs : m_end)
{
    secretRanges.push_back({m_begin, m_end, m_shownEnd});
}

ScopedSecretBytes::~ScopedSecretBytes()
{
    // Searches from the newest entry, so of two scopes over the same bytes the inner one goes
    // first, and scopes may also end out of order.
    for (auto it = secretRanges.rbegin(); it != secretRanges.rend(); ++it)
        if (it->begin == m_begin && it->end == m_end) {
            // erase needs a forward iterator; the base() of the next reverse position points at
            // the very element that it refers to.
            secretRanges.erase(std::next(it).base());
            break;
        }
}

ScopedSecretFields::ScopedSecretFields(unsigned char commandCode, int offset, int length, int answerOffset)
    : m_commandCode(commandCode), m_offset(offset), m_length(length), m_answerOffset(answerOffset)
{
    // The list holds the address of this object, which therefore has to stay in place until its
    // destructor runs.
    secretFields.push_back(this);
}

ScopedSecretFields::~ScopedSecretFields()
{
    const auto it = std::find(secretFields.rbegin(), secretFields.rend(), this);
    if (it != secretFields.rend())
        secretFields.erase(std::next(it).base());
}

const ScopedSecretFields* ScopedSecretFields::find(const unsigned char* command, int size)
{
    if (!command || size < 1)
        return nullptr;
    // Newest first: an inner scope overrides an outer one for the same command code.
    for (auto it = secretFields.rbegin(); it != secretFields.rend(); ++it)
        if ((*it)->m_commandCode == command[0])
            return *it;
    return nullptr;
}

// Gives the start and length of the secret part, clamped to the command. Offset 4 and length 8 in
// a command of 10 bytes give {4, 6}; an offset of 12 gives {10, 0}.
std::pair<int, int> ScopedSecretFields::commandPart(const unsigned char* command, int size)
{
    const ScopedSecretFields* fields = find(command, size);
    if (!fields)
        return {0, 0};
    const int first = std::max(0, std::min(fields->m_offset, size));
    const int last = std::max(first, std::min(fields->m_offset + std::max(0, fields->m_length), size));
    return {first, last - first};
}

// -1 means that there is nothing to hide in the answer; 0 is a real offset and hides it from its
// first byte.
int ScopedSecretFields::answerFrom(const unsigned char* command, int size)
{
    const ScopedSecretFields* fields = find(command, size);
    return fields && fields->m_answerOffset >= 0 ? fields->m_answerOffset : -1;
}

// A counter rather than a flag, so that the end of a nested scope does not uncover the dumps of
// the outer one. m_active lets the destructor undo just what was counted.
ScopedSecretFields::HiddenDumps::HiddenDumps(bool active) : m_active(active)
{
    if (m_active)
        ++hiddenDumps;
}

ScopedSecretFields::HiddenDumps::~HiddenDumps()
{
    if (m_active)
        --hiddenDumps;
}

ScopedSecretFields::EscapeTail::EscapeTail()
{
    ++escapeTails;
}

ScopedSecretFields::EscapeTail::~EscapeTail()
{
    --escapeTails;
}

std::wstring lutHexString(const unsigned char* data, int len)
{
    std::wstring text;
    // Three characters a byte: two digits or stars and a space. The cast comes before the product
    // so that it is not computed in int.
    if (len > 0)
        text.reserve(static_cast<size_t>(len) * 3);
    Lum::Utils::LogSecrets::appendHex(text, data, len, 0, 0);
    return text;
}

namespace Lum {
namespace Utils {

// The result is the same for any input, so not even the length of the secret shows.
std::wstring maskSecret(const std::wstring&)
{
    return L"***";
}

} // namespace Utils
} // namespace Lum
