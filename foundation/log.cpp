#include "foundation/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/c_numbers.h"
#include "foundation/compress_jobs.h"
#include "foundation/encodings.h"
#include "foundation/log_file.h"
#include "foundation/log_names.h"
#include "foundation/logcat.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace {

const unsigned long DefaultRotationSize = 10485760UL;
const int LogcatPriorityInfo = 4;
const char LogcatTag[] = "KLV9_SORN";
// While the file is open its size is counted from the bytes written; the name is looked up again this often, since
// another process appending to the same log may have grown or moved it.
const unsigned long NameCheckIntervalMs = 100;
// After a failed opening of the log file: on Windows each try costs several system calls, and a viewer may hold the
// file for minutes.
const unsigned long OpenRetryPauseMs = 1000;
// A line buffer grown past this by a long line is given back after it.
const std::size_t KeptLineBytes = 64 * 1024;
// A message (a setting, a receipt's field) or a dump is cut past this, with a note of its length: one huge value
// would otherwise push the whole log through its rotations.
const std::size_t MaxMessageChars = 4096;
const int MaxDumpBytes = 1024;

std::string toUtf8(const std::wstring& text)
{
    return Lum::Utils::Encodings::to_char(text, static_cast<Lum::Utils::Encodings::Encoding>(101));
}

std::wstring fromUtf8(const std::string& text)
{
    return Lum::Utils::Encodings::to_wchar(text, static_cast<Lum::Utils::Encodings::Encoding>(101));
}

char levelLetter(int level)
{
    switch (level) {
    case 1:
        return 'N';
    case 2:
        return 'U';
    case 3:
        return 'D';
    case 4:
        return 'P';
    case 5:
        return 'I';
    default:
        return '?';
    }
}

std::atomic<Lum::Utils::AbstractLogcatSink*> g_logcatSink{nullptr};

Lum::Utils::AbstractLogcatSink* logcatSink()
{
    Lum::Utils::AbstractLogcatSink* sink = g_logcatSink.load();
    return sink ? sink : Lum::Utils::platformLogcatSink();
}

void toLogcat(const std::string& line)
{
    Lum::Utils::AbstractLogcatSink* sink = logcatSink();
    if (sink)
        sink->write(LogcatPriorityInfo, LogcatTag, line.c_str());
}

bool isSurrogate(std::uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Where wide characters are 16 bits, the pair of surrogates at text[i] (a character beyond U+FFFF), else 0.
std::uint32_t surrogatePair(const wchar_t* text, std::size_t i, std::size_t length)
{
    if (sizeof(wchar_t) != 2 || i + 1 >= length)
        return 0;
    const std::uint32_t high = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
    const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
        return 0;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The UTF-8 form of the text, stopping as the library's conversion does at a character UTF-8 cannot carry; false when
// it stopped there.
bool appendUtf8(std::string& out, const wchar_t* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        if (const std::uint32_t pair = surrogatePair(text, i, length)) {
            out.push_back(static_cast<char>(0xF0 | (pair >> 18)));
            out.push_back(static_cast<char>(0x80 | ((pair >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((pair >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (pair & 0x3F)));
            ++i;
            continue;
        }
        if (cp > 0x10FFFF || isSurrogate(cp))
            return false;
        char bytes[4];
        out.append(bytes, static_cast<std::size_t>(Lum::Utils::Encodings::wchar_to_utf8(bytes, text[i])));
    }
    return true;
}

// As "%0<width>d" would print it.
void appendDecimal(std::string& out, int value, int width)
{
    unsigned int magnitude = static_cast<unsigned int>(value);
    if (value < 0) {
        out.push_back('-');
        magnitude = 0U - magnitude;
        --width;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int i = count; i < width; ++i)
        out.push_back('0');
    while (count > 0)
        out.push_back(digits[--count]);
}

const char HexDigits[] = "0123456789ABCDEF";

// As "%08X" would print it.
void appendHex8(std::string& out, unsigned int value)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(HexDigits[(value >> shift) & 0x0F]);
}

// "\uXXXX" (or "\UXXXXXXXX" past U+FFFF) for a code point.
void appendCodeEscape(std::wstring& out, std::uint32_t cp)
{
    const int digits = cp > 0xFFFF ? 8 : 4;
    out.append(digits == 8 ? L"\\U" : L"\\u");
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(static_cast<wchar_t>(HexDigits[(cp >> shift) & 0x0F]));
}

// A text or character argument as the message shows it, escaped so that a value can neither pass for a line of its
// own nor cut the line short: control characters as \n, \r or \xNN (TAB stays, it breaks no line and XML and tables
// use it), the Unicode line and paragraph separators as \u2028 and \u2029, and a code point UTF-8 cannot carry (a
// lone surrogate, a number past U+10FFFF) as \uXXXX or \UXXXXXXXX; what follows it is written.
void appendEscaped(std::wstring& out, const wchar_t* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        if (cp == '\n') {
            out.append(L"\\n");
        } else if (cp == '\r') {
            out.append(L"\\r");
        } else if (cp != '\t' && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) {
            out.append(L"\\x");
            out.push_back(static_cast<wchar_t>(HexDigits[cp >> 4]));
            out.push_back(static_cast<wchar_t>(HexDigits[cp & 0x0F]));
        } else if (surrogatePair(text, i, length) != 0) {
            out.append(text + i, 2);
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029 || isSurrogate(cp) || cp > 0x10FFFF) {
            appendCodeEscape(out, cp);
        } else {
            out.push_back(text[i]);
        }
    }
}

// Prints into scratch, doubled until the text fits: print(buffer, size) answers as swprintf does. The length printed,
// or -1 on an encoding error (only errno tells it from a text that did not fit).
template <typename Print> int printGrowing(std::vector<wchar_t>& scratch, Print print)
{
    if (scratch.size() < 256)
        scratch.resize(256);
    for (;;) {
        errno = 0;
        const int written = print(scratch.data(), scratch.size());
        if (written >= 0)
            return written;
        if (errno == EILSEQ || scratch.size() > static_cast<std::size_t>(INT_MAX) / 2)
            return -1;
        scratch.resize(scratch.size() * 2);
    }
}

// One conversion of a message's format with its one value, as the C library writes it, appended to out (escaped when
// asked). False on an encoding error.
template <typename T>
bool appendConversion(std::wstring& out, std::vector<wchar_t>& scratch, const std::wstring& spec, T value, bool escape)
{
    const int written = printGrowing(
        scratch, [&](wchar_t* buffer, std::size_t size) { return std::swprintf(buffer, size, spec.c_str(), value); });
    if (written < 0)
        return false;
    if (escape)
        appendEscaped(out, scratch.data(), static_cast<std::size_t>(written));
    else
        out.append(scratch.data(), static_cast<std::size_t>(written));
    return true;
}

// A number's conversion in the C locale's form: a log read on another machine, or by a program, reads "12.50" whatever
// locale the host keeps. Only the fractions and the grouping flag "'" depend on the locale; other integers are
// printed as they are.
template <typename T>
bool appendNumber(std::wstring& out, std::vector<wchar_t>& scratch, const std::wstring& spec, T value)
{
    if (!std::is_floating_point<T>::value && spec.find(L'\'') == std::wstring::npos)
        return appendConversion(out, scratch, spec, value, false);
    const Lum::Utils::CNumbersScope cNumbers;
    return appendConversion(out, scratch, spec, value, false);
}

// The whole message at once, unescaped, for a format formatEscaped does not follow. False on an encoding error.
bool appendWhole(std::wstring& out, std::vector<wchar_t>& scratch, const wchar_t* format, va_list args)
{
    const int written = printGrowing(scratch, [&](wchar_t* buffer, std::size_t size) {
        va_list attempt;
        va_copy(attempt, args);
        const int result = std::vswprintf(buffer, size, format, attempt);
        va_end(attempt);
        return result;
    });
    if (written < 0)
        return false;
    out.append(scratch.data(), std::wcslen(scratch.data()));
    return true;
}

enum class Formatted { Done, EncodingError, Unknown };

// What a wide character passed through "..." arrives as: a 16-bit wint_t (Windows) is promoted to int.
using WideCharArgument = std::conditional<(sizeof(std::wint_t) < sizeof(int)), int, std::wint_t>::type;

// The message of a format and its arguments, as vswprintf makes it, but with the text and character arguments
// escaped. Unknown when the format holds a conversion this does not follow (then out is to be dropped).
Formatted formatEscaped(std::wstring& out, std::vector<wchar_t>& scratch, const wchar_t* format, va_list args)
{
    const wchar_t* p = format;
    while (*p) {
        if (*p != L'%') {
            const wchar_t* literal = p;
            while (*p && *p != L'%')
                ++p;
            out.append(literal, static_cast<std::size_t>(p - literal));
            continue;
        }
        ++p;
        if (*p == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        std::wstring spec = L"%";
        while (*p && std::wcschr(L"-+ #0'", *p))
            spec.push_back(*p++);
        if (*p == L'*') {
            // A negative width is the '-' flag and its size, as written.
            spec += std::to_wstring(va_arg(args, int));
            ++p;
        } else {
            while (*p >= L'0' && *p <= L'9')
                spec.push_back(*p++);
        }
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                // A negative precision counts as none.
                const int precision = va_arg(args, int);
                if (precision >= 0)
                    spec += L"." + std::to_wstring(precision);
                ++p;
            } else {
                spec.push_back(L'.');
                while (*p >= L'0' && *p <= L'9')
                    spec.push_back(*p++);
            }
        }
        // The length: "hh", "h", "l", "ll", "L", "j", "z" or "t".
        int longs = 0;
        wchar_t length = 0;
        while (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'j' || *p == L'z' || *p == L't') {
            if (*p == L'l')
                ++longs;
            else
                length = *p;
            spec.push_back(*p++);
        }
        const wchar_t conversion = *p;
        if (conversion == 0)
            return Formatted::Unknown;
        spec.push_back(*p++);
        bool ok = true;
        switch (conversion) {
        case L'd':
        case L'i':
            if (length == L'j')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::intmax_t));
            else if (length == L'z' || length == L't')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::ptrdiff_t));
            else if (longs >= 2)
                ok = appendNumber(out, scratch, spec, va_arg(args, long long));
            else if (longs == 1)
                ok = appendNumber(out, scratch, spec, va_arg(args, long));
            else
                ok = appendNumber(out, scratch, spec, va_arg(args, int));
            break;
        case L'o':
        case L'u':
        case L'x':
        case L'X':
            if (length == L'j')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::uintmax_t));
            else if (length == L'z' || length == L't')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::size_t));
            else if (longs >= 2)
                ok = appendNumber(out, scratch, spec, va_arg(args, unsigned long long));
            else if (longs == 1)
                ok = appendNumber(out, scratch, spec, va_arg(args, unsigned long));
            else
                ok = appendNumber(out, scratch, spec, va_arg(args, unsigned int));
            break;
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            if (length == L'L')
                ok = appendNumber(out, scratch, spec, va_arg(args, long double));
            else
                ok = appendNumber(out, scratch, spec, va_arg(args, double));
            break;
        case L'c':
            if (longs > 0)
                ok = appendConversion(out, scratch, spec, static_cast<std::wint_t>(va_arg(args, WideCharArgument)),
                                      true);
            else
                ok = appendConversion(out, scratch, spec, va_arg(args, int), true);
            break;
        case L's':
            if (longs > 0) {
                const wchar_t* text = va_arg(args, const wchar_t*);
                // The usual "%ls" needs no library call.
                if (text && spec.size() == 3)
                    appendEscaped(out, text, std::wcslen(text));
                else
                    ok = appendConversion(out, scratch, spec, text, true);
            } else {
                ok = appendConversion(out, scratch, spec, va_arg(args, const char*), true);
            }
            break;
        case L'p':
            ok = appendConversion(out, scratch, spec, va_arg(args, void*), false);
            break;
        default:
            // "%n", argument positions and the like: none of the library's messages has them.
            return Formatted::Unknown;
        }
        if (!ok)
            return Formatted::EncodingError;
    }
    return Formatted::Done;
}

unsigned long readRotationSize()
{
    const std::wstring text = Lum::Utils::getenv(L"KLV9_LOG_ROTATION_SIZE");
    std::wistringstream stream(text);
    unsigned long size = 0;
    if (text.empty() || !(stream >> size))
        return DefaultRotationSize;
    return size;
}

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

DumpedAs dumpedAs(const unsigned char* byte)
{
    const std::less<const unsigned char*> before;
    bool hidden = hiddenDumps > 0;
    for (const SecretRange& range : secretRanges)
        if (!before(byte, range.begin) && before(byte, range.end)) {
            if (!before(byte, range.shownEnd))
                return DumpedAs::Left;
            hidden = true;
        }
    return hidden ? DumpedAs::Hidden : DumpedAs::Hex;
}

// How many of the len bytes at data a dump shows.
int shownCount(const unsigned char* data, int len)
{
    if (secretRanges.empty() || len < 0 || !data)
        return len;
    int shown = 0;
    for (int i = 0; i < len; ++i)
        if (dumpedAs(data + i) != DumpedAs::Left)
            ++shown;
    return shown;
}

// Each byte as two upper-case hex digits and a space; masked and secret bytes as "**". At most maxShown bytes show;
// false when more were left out.
template <typename Text>
bool appendHex(Text& text, const unsigned char* data, int len, int maskOffset, int maskLength, int maxShown = INT_MAX)
{
    if (len < 0 || !data)
        return true;
    int shown = 0;
    for (int i = 0; i < len; ++i) {
        const DumpedAs as = dumpedAs(data + i);
        if (as == DumpedAs::Left)
            continue;
        if (shown++ == maxShown)
            return false;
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

} // namespace

// The reused line of the log, or a line of its own for a line written while another is being made on this thread
// (a logcat sink that logs).
class formatted_log_t::LineBuffer {
public:
    explicit LineBuffer(formatted_log_t& owner) : m_owner(owner), m_reused(!owner.m_lineInUse)
    {
        if (m_reused) {
            m_owner.m_lineInUse = true;
            m_owner.m_line.clear();
        }
    }
    ~LineBuffer()
    {
        if (!m_reused)
            return;
        m_owner.m_lineInUse = false;
        if (m_owner.m_line.capacity() > KeptLineBytes)
            std::string().swap(m_owner.m_line);
        if (m_owner.m_wide.size() * sizeof(wchar_t) > KeptLineBytes)
            std::vector<wchar_t>().swap(m_owner.m_wide);
        if (m_owner.m_message.capacity() * sizeof(wchar_t) > KeptLineBytes)
            std::wstring().swap(m_owner.m_message);
    }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    std::string& text() { return m_reused ? m_owner.m_line : m_own; }

private:
    formatted_log_t& m_owner;
    bool m_reused;
    std::string m_own;
};

formatted_log_t::formatted_log_t(const std::wstring& baseName)
    : m_lock(AbstractCriticalSection::create()), m_compress(Lum::Utils::getenv(L"KLV9_LOG_NO_COMPRESS") != L"1"),
      m_level(0), m_startLevel(0), m_rotationSize(readRotationSize()), m_baseName(baseName)
{
    setFileName(Lum::Utils::logFolderName() + toUtf8(m_baseName));
    m_startLevel = Lum::Utils::get_log_level();
    m_level = m_startLevel.load();
}

formatted_log_t::~formatted_log_t()
{
    delete m_lock;
}

void formatted_log_t::setFileName(const std::string& name)
{
    // The system's bytes are the name used; the wide one only shows it.
    m_fileNameUtf8 = name;
    m_fileName = fromUtf8(name);
    m_retryAbove = 0;
}

bool formatted_log_t::isLineWanted(int level) const
{
    // Without logcat (the desktop) a line above the current level would be formatted for nobody.
    return isLogLevelActive(level) || (level <= 4 && logcatSink() != nullptr);
}

void formatted_log_t::setLogLvl(int level)
{
    m_level = level;
}

void formatted_log_t::resetLogLvl()
{
    m_level = m_startLevel.load();
}

std::wstring formatted_log_t::fileName() const
{
    CriticalSectionLocker lock(m_lock);
    return m_fileName;
}

void formatted_log_t::reloadConfig()
{
    CriticalSectionLocker lock(m_lock);
    const std::string name = Lum::Utils::logFolderName() + toUtf8(m_baseName);
    // Another file is not missing the lines the old one could not take.
    if (name != m_fileNameUtf8)
        m_unwritten = 0;
    setFileName(name);
    m_file.close();
    // The folder may have been made meanwhile: the next line tries at once.
    m_openPaused = false;
    m_startLevel = Lum::Utils::get_log_level();
    m_level = m_startLevel.load();
}

std::size_t formatted_log_t::beginLine(std::string& line, int level)
{
    const Lum::Utils::DateTime now = Lum::Utils::DateTime::localDateTime();
    line.push_back('[');
    appendDecimal(line, now.year, 1);
    line.push_back('.');
    appendDecimal(line, now.month, 2);
    line.push_back('.');
    appendDecimal(line, now.day, 2);
    line.push_back(' ');
    appendDecimal(line, now.hour, 2);
    line.push_back(':');
    appendDecimal(line, now.minute, 2);
    line.push_back(':');
    appendDecimal(line, now.second, 2);
    line.push_back('+');
    appendDecimal(line, now.millisecond, 3);
    line.push_back(' ');
    line.push_back(levelLetter(level));
    line.append(" T:");
    appendDecimal(line, Lum::Utils::get_current_pid(), 10);
    line.push_back(':');
    appendHex8(line, static_cast<unsigned int>(Lum::Utils::get_current_thread_id()));
    line.append("] ");
    return line.size();
}

void formatted_log_t::appendFormatted(std::string& line, const wchar_t* format, va_list args)
{
    // Into buffers kept from line to line.
    m_message.clear();
    va_list escaped;
    va_copy(escaped, args);
    const Formatted result = formatEscaped(m_message, m_wide, format, escaped);
    va_end(escaped);
    // An encoding error gives an empty message, as it does in Lum::Utils::String::_format.
    if (result == Formatted::EncodingError)
        return;
    if (result == Formatted::Unknown) {
        m_message.clear();
        va_list whole;
        va_copy(whole, args);
        const bool formatted = appendWhole(m_message, m_wide, format, whole);
        va_end(whole);
        if (!formatted)
            return;
    }
    const std::size_t length = m_message.size();
    if (length <= MaxMessageChars) {
        appendUtf8(line, m_message.data(), length);
        return;
    }
    std::size_t kept = MaxMessageChars;
    // Where wide characters are 16 bits, a pair is not split.
    if (sizeof(wchar_t) == 2 && m_message[kept - 1] >= 0xD800 && m_message[kept - 1] <= 0xDBFF)
        --kept;
    if (appendUtf8(line, m_message.data(), kept)) {
        line.append(" ... (");
        line.append(std::to_string(length));
        line.append(" characters in all)");
    }
}

void formatted_log_t::endLine(std::string& line, std::size_t messageStart, int level, bool toFile)
{
    if (toFile) {
        if (m_openPaused && !m_file.isOpen() && Lum::Utils::stop_wait(m_openFailedAt, OpenRetryPauseMs)) {
            ++m_unwritten;
        } else {
            moveLogFileIfNeeded();
            if (m_file.isOpen() || openFile()) {
                // One write per line: nothing is buffered across lines, and lines of other processes never cut into
                // it.
                const bool endsWithNewline = line.size() > messageStart && line.back() == '\n';
                if (!endsWithNewline)
                    line.push_back('\n');
                m_file.append(line.data(), line.size());
                if (!endsWithNewline)
                    line.pop_back();
            } else {
                ++m_unwritten;
            }
        }
    }
    if (level <= 4)
        toLogcat(line);
}

bool formatted_log_t::openFile()
{
    if (!m_file.open(m_fileNameUtf8)) {
        m_openPaused = true;
        m_openFailedAt = Lum::Utils::get_tick_count();
        return false;
    }
    m_openPaused = false;
    m_nameCheckedAt = Lum::Utils::get_tick_count();
    if (m_unwritten > 0) {
        std::string note;
        beginLine(note, 2);
        note += "Не записано строк журнала: " + std::to_string(m_unwritten) + "\n";
        m_file.append(note.data(), note.size());
        m_unwritten = 0;
    }
    return true;
}

void formatted_log_t::write_log(int level, const wchar_t* format, ...)
{
    const bool active = isLogLevelActive(level);
    if (!active && !isLineWanted(level))
        return;

    CriticalSectionLocker lock(m_lock);
    LineBuffer buffer(*this);
    std::string& line = buffer.text();
    const std::size_t messageStart = beginLine(line, level);
    va_list args;
    va_start(args, format);
    appendFormatted(line, format, args);
    va_end(args);
    endLine(line, messageStart, level, active);
}

void formatted_log_t::write_dump(int level, const wchar_t* title, std::size_t titleLength, const void* data, int size,
                                 int total, int maskOffset, int maskLength)
{
    const bool active = isLogLevelActive(level);
    if ((!active && !isLineWanted(level)) || (escapeTails > 0 && hiddenDumps > 0))
        return;

    CriticalSectionLocker lock(m_lock);
    LineBuffer buffer(*this);
    std::string& line = buffer.text();
    const std::size_t messageStart = beginLine(line, level);
    if (appendUtf8(line, title, titleLength)) {
        line.push_back(' ');
        // The count that follows tells how many bytes a cut dump had.
        if (!appendHex(line, static_cast<const unsigned char*>(data), size, maskOffset, maskLength, MaxDumpBytes))
            line.append("... ");
        line.append(" (");
        appendDecimal(line, shownCount(static_cast<const unsigned char*>(data), size), 1);
        if (total < 0) {
            line.append(" bytes total)");
        } else {
            line.push_back('/');
            appendDecimal(line, shownCount(static_cast<const unsigned char*>(data), total), 1);
            line.append(" bytes)");
        }
    }
    endLine(line, messageStart, level, active);
}

unsigned long long formatted_log_t::rotationLimit()
{
    if (m_retryAbove == 0)
        return m_rotationSize;
    // Only the file that could not be moved waits for another rotation size of lines.
    Lum::Utils::FileIdentity now;
    if (Lum::Utils::ownRegularFileIdentity(m_fileNameUtf8, now) && now == m_retryFile)
        return m_retryAbove;
    m_retryAbove = 0;
    return m_rotationSize;
}

bool formatted_log_t::fileAboveRotationSize()
{
    unsigned long long size = 0;
    if (!m_file.isOpen()) {
        m_file.sizeByName(m_fileNameUtf8, size);
        return size > m_rotationSize && size > rotationLimit();
    }
    const unsigned long long limit = m_retryAbove > m_rotationSize ? m_retryAbove : m_rotationSize;
    if (m_file.size() <= limit && Lum::Utils::stop_wait(m_nameCheckedAt, NameCheckIntervalMs))
        return false;
    m_nameCheckedAt = Lum::Utils::get_tick_count();
    switch (m_file.sizeByName(m_fileNameUtf8, size)) {
    case Lum::Utils::LogFile::NameHolds::OpenFile:
        return size > m_rotationSize && size > rotationLimit();
    case Lum::Utils::LogFile::NameHolds::OtherFile:
    case Lum::Utils::LogFile::NameHolds::Nothing:
        // Another process moved the file aside (or it was removed): the next line goes to the file under the name.
        m_file.close();
        return size > m_rotationSize && size > rotationLimit();
    case Lum::Utils::LogFile::NameHolds::OtherUsersFile:
        // Not the user's log: never moved aside, and never written (the next line's open refuses it).
        m_file.close();
        return false;
    case Lum::Utils::LogFile::NameHolds::Unknown:
        break;
    }
    return false;
}

bool formatted_log_t::moveStamped(const std::string& folder, const std::string& stamped, const std::string& extension,
                                  std::string& moved)
{
    // Later moves within the same second take counted names, which sort after the second's first one and before the
    // next second's: the alphabetical order stays the order of age. Other processes (and other copies of the library)
    // moved their logs into the same folder, and a pruning may have removed the second's first names since: a move
    // continues after the highest name of the second found there, or after this log's own last one. A name whose
    // compressed copy exists is taken too.
    const std::string first = folder + stamped;
    int number = first == m_lastStamped ? m_lastCounter + 1 : 0;
    number = std::max(number, Lum::Utils::highestCounterIn(folder, stamped, extension) + 1);
    for (int tried = 0; tried < Lum::Utils::CountedNamesTried && number <= Lum::Utils::MaxCounter; ++tried, ++number) {
        if (number == 0) {
            moved = first + extension;
        } else {
            char counter[16];
            std::snprintf(counter, sizeof counter, "_%0*d", Lum::Utils::CounterDigits, number);
            moved = first + counter + extension;
        }
        if (Lum::Utils::nameTaken(moved + ".gz"))
            continue;
        switch (Lum::Utils::moveToFreshName(m_fileNameUtf8, moved)) {
        case Lum::Utils::FreshMove::Moved:
            m_lastStamped = first;
            m_lastCounter = number;
            return true;
        case Lum::Utils::FreshMove::Taken:
            break;
        case Lum::Utils::FreshMove::Failed:
            return false;
        }
    }
    return Lum::Utils::moveToRandomName(m_fileNameUtf8, first, extension, moved);
}

void formatted_log_t::moveLogFileIfNeeded()
{
    CriticalSectionLocker lock(m_lock);
    if (!fileAboveRotationSize())
        return;
    m_file.close();
    // The compression is told which file was moved, so that no other put under the moved name is read or removed. A
    // file of another user under the log's name is not the user's log: it is left alone.
    Lum::Utils::FileIdentity identity;
    if (!Lum::Utils::ownRegularFileIdentity(m_fileNameUtf8, identity))
        return;
    // A log already above the size is moved before this process ever opens it, so the opening's mode change has not
    // run: the moved log, which outlives the move, is made the user's alone first.
    Lum::Utils::restrictToOwner(m_fileNameUtf8, identity);

    const std::string folder = Lum::Utils::logFolderName();
    const std::string base = toUtf8(m_baseName);
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    Lum::Utils::removeDeadParts(folder, stem, extension);

    // A compression of an earlier moved log looks at its name and then replaces its compressed copy and removes it:
    // no move into that name comes in between.
    Lum::Utils::SystemFile folderHeld = Lum::Utils::lockLogFolder(folder);
    std::string moved;
    bool done;
    if (!needFullLog()) {
        // Each rotation replaces the last one's moved log; when that name cannot take it (a folder made there), a
        // random one does.
        moved = folder + stem + ".old" + extension;
        done = Lum::Utils::renameFileNamed(m_fileNameUtf8, moved) ||
               Lum::Utils::moveToRandomName(m_fileNameUtf8, folder + stem + ".old", extension, moved);
    } else {
        bool ok = false;
        int count = Lum::Utils::String::fromWString<int>(Lum::Utils::getenv(L"KLV9_LOG_ROTATION_COUNT"), &ok);
        if (!ok)
            count = -1;
        const Lum::Utils::DateTime now = Lum::Utils::DateTime::localDateTime();
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "_%d%02d%02d_%02d%02d%02d", now.year, now.month, now.day, now.hour,
                      now.minute, now.second);
        if (count >= 0)
            Lum::Utils::pruneMovedLogs(
                folder, [&](const std::string& name) { return Lum::Utils::isRotatedLogName(name, stem, extension); },
                count - 1LL, std::string());
        done = moveStamped(folder, stem + stamp, extension, moved);
    }

    if (!done) {
        // The file cannot be moved (a viewer holds it, the folder refuses): the next try comes after another rotation
        // size of lines, not at every line.
        unsigned long long size = 0;
        m_file.sizeByName(m_fileNameUtf8, size);
        const unsigned long long after = size + m_rotationSize;
        m_retryAbove = after < size ? ~0ULL : after;
        m_retryFile = identity;
        return;
    }
    m_retryAbove = 0;
    // The last one's moved log under a random name is replaced too.
    if (!needFullLog())
        Lum::Utils::pruneMovedLogs(
            folder, [&](const std::string& name) { return Lum::Utils::isRandomOldName(name, stem, extension); }, 0,
            moved.substr(folder.size()));
    folderHeld.close();
    if (m_compress)
        Lum::Utils::startLogCompression(moved, identity);
}

void formatted_log_t::closeFile(bool mayWait)
{
    if (mayWait) {
        CriticalSectionLocker lock(m_lock);
        m_file.close();
    } else if (m_lock->tryEnter()) {
        m_file.close();
        m_lock->leave();
    }
}

namespace {

std::atomic<const wchar_t*> s_processLogName{L"sorn_log.txt"};
std::atomic<formatted_log_t*> s_processLog{nullptr};

// Made when the library is loaded, so that it goes after the static objects made later: when a host unloads the
// library or the process ends, the compressions stop and the log's file is closed (a line written after that opens it
// again). The log object itself stays: a host thread may still log. A process forked from the one that loaded the
// library does not wait for the log's lock: a thread that stayed behind may hold it.
struct LibraryStatics {
    const int loadedBy = Lum::Utils::get_current_pid();

    ~LibraryStatics()
    {
        Lum::Utils::closeLogCompressions(Lum::Utils::teardownMayWait());
        if (formatted_log_t* made = s_processLog.load())
            made->closeFile(Lum::Utils::teardownMayWait() && Lum::Utils::get_current_pid() == loadedBy);
    }
} s_libraryStatics;

} // namespace

void setProcessLogName(const wchar_t* name)
{
    s_processLogName = name;
}

formatted_log_t* log()
{
    // Never destroyed: static objects may still log while the process exits. Each line is written as it comes.
    static formatted_log_t* instance = [] {
        formatted_log_t* made = new formatted_log_t(s_processLogName.load());
        s_processLog = made;
        return made;
    }();
    return instance;
}

void write_dmp(int level, const std::wstring& title, const void* data, int size, int total)
{
    log()->write_dump(level, title.data(), title.size(), data, size, total, 0, 0);
}

void write_dmp(int level, const wchar_t* title, const void* data, int size, int total)
{
    log()->write_dump(level, title ? title : L"", title ? std::wcslen(title) : 0, data, size, total, 0, 0);
}

void write_dmp_dbg(const std::wstring& title, const void* data, int size, int total)
{
    write_dmp(3, title, data, size, total);
}

void write_dmp_masked(int level, const std::wstring& title, const void* data, int size, int total, int maskOffset,
                      int maskLength)
{
    log()->write_dump(level, title.data(), title.size(), data, size, total, maskOffset, maskLength);
}

void write_dmp_masked(int level, const wchar_t* title, const void* data, int size, int total, int maskOffset,
                      int maskLength)
{
    log()->write_dump(level, title ? title : L"", title ? std::wcslen(title) : 0, data, size, total, maskOffset,
                      maskLength);
}

ScopedSecretBytes::ScopedSecretBytes(const void* data, int size, int shownAs)
    : m_begin(static_cast<const unsigned char*>(data)), m_end(m_begin + (size > 0 && data ? size : 0)),
      m_shownEnd(shownAs >= 0 && m_begin + shownAs < m_end ? m_begin + shownAs : m_end)
{
    secretRanges.push_back({m_begin, m_end, m_shownEnd});
}

ScopedSecretBytes::~ScopedSecretBytes()
{
    for (auto it = secretRanges.rbegin(); it != secretRanges.rend(); ++it)
        if (it->begin == m_begin && it->end == m_end) {
            secretRanges.erase(std::next(it).base());
            break;
        }
}

ScopedSecretFields::ScopedSecretFields(unsigned char commandCode, int offset, int length, int answerOffset)
    : m_commandCode(commandCode), m_offset(offset), m_length(length), m_answerOffset(answerOffset)
{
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
    for (auto it = secretFields.rbegin(); it != secretFields.rend(); ++it)
        if ((*it)->m_commandCode == command[0])
            return *it;
    return nullptr;
}

std::pair<int, int> ScopedSecretFields::commandPart(const unsigned char* command, int size)
{
    const ScopedSecretFields* fields = find(command, size);
    if (!fields)
        return {0, 0};
    const int first = std::max(0, std::min(fields->m_offset, size));
    const int last = std::max(first, std::min(fields->m_offset + std::max(0, fields->m_length), size));
    return {first, last - first};
}

int ScopedSecretFields::answerFrom(const unsigned char* command, int size)
{
    const ScopedSecretFields* fields = find(command, size);
    return fields && fields->m_answerOffset >= 0 ? fields->m_answerOffset : -1;
}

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
    if (len > 0)
        text.reserve(static_cast<size_t>(len) * 3);
    appendHex(text, data, len, 0, 0);
    return text;
}

scoped_logger::scoped_logger(int level, const char* function, const wchar_t* format, ...)
    : m_function(fromUtf8(function ? function : "")), m_level(level)
{
    formatted_log_t* target = log();
    if (!target->isLineWanted(m_level))
        return;
    va_list args;
    va_start(args, format);
    const std::wstring arguments = Lum::Utils::String::_format(format, args);
    va_end(args);
    target->write_log(m_level, L">> %ls() %ls", m_function.c_str(), arguments.c_str());
}

scoped_logger::~scoped_logger()
{
    formatted_log_t* target = log();
    if (!target->isLineWanted(m_level))
        return;
    target->write_log(m_level, L"<< %ls()", m_function.c_str());
}

bool needFullLog()
{
    static const bool full = Lum::Utils::getenv(L"KLV9_LOG_ROTATION") == L"FULL";
    return full;
}

bool removeInvalidLogs(const std::wstring& name)
{
    return !Lum::Utils::isRotatedLogName(toUtf8(name), "sorn_log", ".txt");
}

bool alphabetical(const std::wstring& a, const std::wstring& b)
{
    return a < b;
}

namespace Lum {
namespace Utils {

void logSystemInfo()
{
    const char* const names[] = {"ro.product.board", "ro.product.cpu.abi",       "ro.product.manufacturer",
                                 "ro.product.model", "ro.build.version.release", "ro.build.version.sdk"};
    std::wstring values[6];
    for (int i = 0; i < 6; ++i) {
        char value[SystemPropertyValueSize] = "";
        // An unreadable property shows as an empty value.
        if (klv_system_property_get(names[i], value) < 0)
            value[0] = '\0';
        values[i] = fromUtf8(value);
    }
#if defined(__i386__) || defined(__x86_64__)
    const wchar_t* family = L"x86";
#elif defined(__aarch64__)
    const wchar_t* family = L"arm64";
#elif defined(__arm__)
    const wchar_t* family = L"arm";
#else
    const wchar_t* family = L"unknown";
#endif
    formatted_log_t* target = log();
    target->write_log(2, L"%ls", L"Информация о системе");
    target->write_log(2, L"Библиотека: %ls", family);
    target->write_log(2, L"Устройство: %ls", (values[2] + L" / " + values[3]).c_str());
    target->write_log(2, L"Версия ОС: %ls", (values[4] + L" / " + L"sdk " + values[5]).c_str());
    target->write_log(2, L"Центральный процессор: %ls", (values[0] + L" / " + values[1]).c_str());
    target->write_log(2, L"%ls", L"");
}

void logCompilerInfo()
{
    formatted_log_t* target = log();
    target->write_log(2, L"%ls", L"Информация о компиляторе");
#if defined(__GNUC__)
    target->write_log(2, L"Компилятор GCC. Версия: %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#endif
    target->write_log(2, L"%ls", L"");
}

std::wstring maskSecret(const std::wstring&)
{
    return L"***";
}

AbstractLogcatSink* setLogcatSink(AbstractLogcatSink* sink)
{
    return g_logcatSink.exchange(sink);
}

} // namespace Utils
} // namespace Lum
