#include "foundation/log.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "foundation/compress_jobs.h"
#include "foundation/log_folder.h"
#include "foundation/log_format.h"
#include "foundation/log_paths.h"
#include "foundation/log_rotation.h"
#include "foundation/log_secrets.h"
#include "foundation/logcat.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"

namespace {

using Lum::Utils::LogFormat::appendDecimal;
using Lum::Utils::LogFormat::appendHex8;
using Lum::Utils::LogFormat::appendUtf8;
using Lum::Utils::LogFormat::appendWhole;
using Lum::Utils::LogFormat::formatEscaped;
using Lum::Utils::LogFormat::Formatted;
using Lum::Utils::LogFormat::fromUtf8;
using Lum::Utils::LogFormat::toUtf8;
using Lum::Utils::LogSecrets::appendHex;
using Lum::Utils::LogSecrets::dumpsLeftOut;
using Lum::Utils::LogSecrets::shownCount;

const int LogcatPriorityInfo = 4;
const char LogcatTag[] = "KLV9_SORN";
// After a failed opening of the log file: on Windows each try costs several system calls, and a viewer may hold the
// file for minutes.
const unsigned long OpenRetryPauseMs = 1000;
// A line buffer grown past this by a long line is given back after it.
const std::size_t KeptLineBytes = 64 * 1024;
// A message (a setting, a receipt's field) or a dump is cut past this, with a note of its length: one huge value
// would otherwise push the whole log through its rotations.
const std::size_t MaxMessageChars = 4096;
const int MaxDumpBytes = 1024;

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
      m_level(0), m_startLevel(0), m_rotationSize(Lum::Utils::readRotationSize()), m_baseName(baseName)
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

std::size_t formatted_log_t::beginLine(std::string& line, int level, const Lum::Utils::DateTime& now)
{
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

void formatted_log_t::endLine(std::string& line, std::size_t messageStart, int level, bool toFile,
                              const Lum::Utils::DateTime& stamp)
{
    if (toFile) {
        ownUnwritten();
        if (m_openPaused && !m_file.isOpen() && Lum::Utils::stop_wait(m_openFailedAt, OpenRetryPauseMs)) {
            ++m_unwritten;
        } else {
            moveLogFileIfNeeded();
            if (m_file.isOpen() || openFile(stamp)) {
                // One write per line: nothing is buffered across lines, and lines of other processes never cut into
                // it.
                const bool endsWithNewline = line.size() > messageStart && line.back() == '\n';
                if (!endsWithNewline)
                    line.push_back('\n');
                if (!appendToFile(line))
                    ++m_unwritten;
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

unsigned long long formatted_log_t::ownUnwritten()
{
    // A forked child starts without its parent's count of lines not written: the parent tells of them itself.
    const unsigned long forks = Lum::Utils::get_fork_count();
    if (forks != m_countForks) {
        m_unwritten = 0;
        m_countForks = forks;
    }
    return m_unwritten;
}

bool formatted_log_t::openFile(const Lum::Utils::DateTime& stamp)
{
    bool opened = m_file.open(m_fileNameUtf8);
    if (opened && m_file.lockTellsOthersNothing()) {
        // Before the first line, so that every compression of this file, whichever host runs it, waits for its lines
        // to stop: one that found no mark would trust its own lock and remove a moved log this writer still appends
        // to. So nothing is written while the mark is missing for a cause that may pass (a full disk refused its byte;
        // no inode, descriptor or memory was left to make or open the lock file): the file is opened and the mark
        // tried again after the pause of a failed opening, the lines counted meanwhile. Only where this process can
        // make or write no lock file for a cause that stays (a read-only file system, no right to make or write it)
        // would waiting lose every line for good: it writes as it can. One that moved and compressed the file between
        // the opening and the mark missed it: the file is written only while the name still holds it, else the one
        // under the name is (marked already). The log's own descriptor may be the one the lock file lacked (a process
        // with a single one left would otherwise never write a line, nor tell their count): a refused mark is tried
        // once more with the log closed, and the log opened again after it.
        const std::string base = toUtf8(m_baseName);
        const std::string folder =
            m_fileNameUtf8.substr(0, m_fileNameUtf8.size() >= base.size() ? m_fileNameUtf8.size() - base.size() : 0);
        unsigned long long size = 0;
        if (Lum::Utils::markWritersMayKeepNoLock(folder, base) == Lum::Utils::WritersMark::Refused) {
            m_file.close();
            opened = Lum::Utils::markWritersMayKeepNoLock(folder, base) != Lum::Utils::WritersMark::Refused &&
                     m_file.open(m_fileNameUtf8);
        } else if (m_file.sizeByName(m_fileNameUtf8, size) != Lum::Utils::LogFile::NameHolds::OpenFile) {
            opened = m_file.open(m_fileNameUtf8);
        }
    }
    if (!opened) {
        m_openPaused = true;
        m_openFailedAt = Lum::Utils::get_tick_count();
        return false;
    }
    m_openPaused = false;
    m_nameCheckedAt = Lum::Utils::get_tick_count();
    if (m_unwritten > 0) {
        std::string note;
        beginLine(note, 2, stamp);
        note += "Не записано строк журнала: " + std::to_string(m_unwritten) + "\n";
        if (!appendToFile(note))
            return false;
        m_unwritten = 0;
    }
    return true;
}

bool formatted_log_t::appendToFile(const std::string& text)
{
    const char* data = text.data();
    std::size_t size = text.size();
    // Only after a failed write: the cut line gets its end, in the same write as the text, which starts a line. A line
    // cut short ends with "..." so that it never reads as whole: a count line cut inside its number would read as a
    // smaller count, and its lines are told again in the next one. That end lands wherever the file ends by then, after
    // other processes' lines maybe, so it is never a line feed alone: it would make whole another process's line cut
    // just before its line feed.
    std::string ended;
    const bool endsCutLine = m_cutLineLeft && m_file.identity() == m_cutLineIn;
    if (endsCutLine) {
        ended = "...\n" + text;
        data = ended.data();
        size = ended.size();
    }
    const unsigned long long before = m_file.size();
    if (m_file.append(data, size)) {
        if (endsCutLine)
            m_cutLineLeft = false;
        return true;
    }
    // A line taken all but its line feed is cut as well: another process's line may follow it on its line, or the
    // "..." another gives its own cut line.
    const unsigned long long passed = m_file.size() - before;
    if (passed > 0) {
        m_cutLineLeft = data[passed - 1] != '\n';
        m_cutLineIn = m_file.identity();
    }
    // The file may be gone for good (a stale handle): it is opened again, after the pause a failed opening has.
    m_file.close();
    m_openPaused = true;
    m_openFailedAt = Lum::Utils::get_tick_count();
    return false;
}

void formatted_log_t::write_log(int level, const wchar_t* format, ...)
{
    const bool active = isLogLevelActive(level);
    if (!active && !isLineWanted(level))
        return;

    CriticalSectionLocker lock(m_lock);
    LineBuffer buffer(*this);
    std::string& line = buffer.text();
    const Lum::Utils::DateTime stamp = Lum::Utils::DateTime::localDateTime();
    const std::size_t messageStart = beginLine(line, level, stamp);
    va_list args;
    va_start(args, format);
    appendFormatted(line, format, args);
    va_end(args);
    endLine(line, messageStart, level, active, stamp);
}

void formatted_log_t::write_dump(int level, const wchar_t* title, std::size_t titleLength, const void* data, int size,
                                 int total, int maskOffset, int maskLength)
{
    const bool active = isLogLevelActive(level);
    if ((!active && !isLineWanted(level)) || dumpsLeftOut())
        return;

    CriticalSectionLocker lock(m_lock);
    LineBuffer buffer(*this);
    std::string& line = buffer.text();
    const Lum::Utils::DateTime stamp = Lum::Utils::DateTime::localDateTime();
    const std::size_t messageStart = beginLine(line, level, stamp);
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
    endLine(line, messageStart, level, active, stamp);
}

void formatted_log_t::closeFile(bool mayWait, bool tellUnwritten)
{
    CriticalSectionLocker lock(m_lock, mayWait);
    if (!lock.held())
        return;
    // A process that ends, or a library unloaded, within the pause after a failure would never tell its count: it is
    // tried once now, whatever the pause. The teardown calls this from a static object's destructor, which must let
    // nothing out: a try that fails inside (no memory left) leaves the count to a later line, as a refused one does.
    if (tellUnwritten && !m_file.isOpen() && ownUnwritten() > 0) {
        try {
            openFile(Lum::Utils::DateTime::localDateTime());
        } catch (const std::exception&) {
        }
    }
    m_file.close();
}

namespace {

std::atomic<const wchar_t*> s_processLogName{L"sorn_log.txt"};
std::atomic<formatted_log_t*> s_processLog{nullptr};

// Made when the library is loaded, so that it goes after the static objects made later: when a host unloads the
// library or the process ends, the compressions stop and the log's file is closed, the count of lines not written told
// first where the teardown may write (a line written after that opens it again). The log object itself stays: a host
// thread may still log. A process forked from the one that loaded the library does not wait for the log's lock: a
// thread that stayed behind may hold it.
struct LibraryStatics {
    const int loadedBy = Lum::Utils::get_current_pid();

    ~LibraryStatics()
    {
        Lum::Utils::closeLogCompressions(Lum::Utils::teardownMayWait());
        if (formatted_log_t* made = s_processLog.load())
            made->closeFile(Lum::Utils::teardownMayWait() && Lum::Utils::get_current_pid() == loadedBy,
                            Lum::Utils::teardownMayWriteLog());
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

AbstractLogcatSink* setLogcatSink(AbstractLogcatSink* sink)
{
    return g_logcatSink.exchange(sink);
}

} // namespace Utils
} // namespace Lum
