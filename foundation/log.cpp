#include "foundation/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/encodings.h"
#include "foundation/logcat.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace {

const unsigned long DefaultRotationSize = 10485760UL;
const int LogcatPriorityInfo = 4;
const char LogcatTag[] = "KLV9_SORN";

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

// Compression jobs live to process exit; their threads are joined then, and a rotation after that point
// leaves its file uncompressed.
class CompressJobs {
public:
    ~CompressJobs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_jobs.clear();
    }

    void start(const std::wstring& file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed)
            m_jobs.emplace_back(new Lum::Utils::CompressFuture(file));
    }

private:
    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<std::unique_ptr<Lum::Utils::CompressFuture>> m_jobs;
};

CompressJobs& compressJobs()
{
    static CompressJobs jobs;
    return jobs;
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

long long fileSize(const std::wstring& name)
{
    struct stat info;
    if (stat(toUtf8(name).c_str(), &info) != 0)
        return 0;
    return static_cast<long long>(info.st_size);
}

struct SecretRange {
    const unsigned char* begin;
    const unsigned char* end;
};
thread_local std::vector<SecretRange> secretRanges;
thread_local std::vector<const ScopedSecretFields*> secretFields;
thread_local int hiddenDumps = 0;

bool isSecretByte(const unsigned char* byte)
{
    if (hiddenDumps > 0)
        return true;
    const std::less<const unsigned char*> before;
    for (const SecretRange& range : secretRanges)
        if (!before(byte, range.begin) && before(byte, range.end))
            return true;
    return false;
}

std::wstring hexDump(const unsigned char* data, int len, int maskOffset, int maskLength)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    if (len < 0 || !data)
        return text;
    text.reserve(static_cast<size_t>(len) * 3);
    for (int i = 0; i < len; ++i) {
        if ((maskLength > 0 && i >= maskOffset && i - maskOffset < maskLength) || isSecretByte(data + i)) {
            text += L"** ";
            continue;
        }
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
        text += L' ';
    }
    return text;
}

void dump(int level, const std::wstring& title, const void* data, int size, int total, int maskOffset, int maskLength)
{
    formatted_log_t* target = log();
    if (!target->isLineWanted(level))
        return;
    std::wstring text = title + L" " + hexDump(static_cast<const unsigned char*>(data), size, maskOffset, maskLength);
    if (total < 0)
        text += Lum::Utils::String::format(L"%ls (%d bytes total)", L"", size);
    else
        text += Lum::Utils::String::format(L"%ls (%d/%d bytes)", L"", size, total);
    target->write_log(level, L"%ls", text.c_str());
}

} // namespace

formatted_log_t::formatted_log_t(const std::wstring& baseName)
    : m_lock(AbstractCriticalSection::create()), m_compress(Lum::Utils::getenv(L"KLV9_LOG_NO_COMPRESS") != L"1"),
      m_level(0), m_startLevel(0), m_rotationSize(readRotationSize()), m_baseName(baseName)
{
    std::wstring folder;
    Lum::Utils::get_default_path(folder);
    m_fileName = folder + m_baseName;
    m_startLevel = Lum::Utils::get_log_level();
    m_level = m_startLevel.load();
}

formatted_log_t::~formatted_log_t()
{
    delete m_lock;
}

bool formatted_log_t::isLogLevelActive(int level) const
{
    int current = m_level.load(std::memory_order_relaxed);
    if (current < 0 || current > 5)
        current = 0;
    return level <= current;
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
    std::wstring folder;
    Lum::Utils::get_default_path(folder);
    m_fileName = folder + m_baseName;
    if (m_file) {
        std::fflush(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_startLevel = Lum::Utils::get_log_level();
    m_level = m_startLevel.load();
}

void formatted_log_t::write_log(int level, const wchar_t* format, ...)
{
    const bool active = isLogLevelActive(level);
    if (!active && !isLineWanted(level))
        return;

    CriticalSectionLocker lock(m_lock);
    va_list args;
    va_start(args, format);
    const std::wstring message = Lum::Utils::String::_format(format, args);
    va_end(args);

    char header[96];
    std::snprintf(header, sizeof(header), "[%s %c T:%010d:%08X]", Lum::Utils::get_datetime(nullptr).c_str(),
                  levelLetter(level), Lum::Utils::get_current_pid(),
                  static_cast<unsigned int>(Lum::Utils::get_current_thread_id()));
    const std::string line = std::string(header) + " " + toUtf8(message);

    if (active) {
        moveLogFileIfNeeded();
        if (!m_file)
            m_file = std::fopen(toUtf8(m_fileName).c_str(), "a+b");
        if (m_file) {
            std::fwrite(line.data(), 1, line.size(), m_file);
            if (message.empty() || message.back() != L'\n')
                std::fputc('\n', m_file);
            std::fflush(m_file);
        }
    }
    if (level <= 4)
        toLogcat(line);
}

void formatted_log_t::moveLogFileIfNeeded()
{
    CriticalSectionLocker lock(m_lock);
    // By name, not through the open file: another process writing the same log may have moved the file already.
    if (static_cast<unsigned long long>(fileSize(m_fileName)) <= m_rotationSize)
        return;
    if (m_file) {
        std::fflush(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }

    std::wstring folder;
    Lum::Utils::get_default_path(folder);
    const size_t dot = m_baseName.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? m_baseName : m_baseName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : m_baseName.substr(dot);

    std::wstring moved;
    if (!needFullLog()) {
        moved = Lum::Utils::String::format(L"%ls%ls%ls%ls", folder.c_str(), stem.c_str(), L".old", extension.c_str());
    } else {
        bool ok = false;
        int count = Lum::Utils::String::fromWString<int>(Lum::Utils::getenv(L"KLV9_LOG_ROTATION_COUNT"), &ok);
        if (!ok)
            count = -1;
        const Lum::Utils::DateTime now = Lum::Utils::DateTime::localDateTime();
        moved = Lum::Utils::String::format(L"%ls%ls_%d%02d%02d_%02d%02d%02d%ls", folder.c_str(), stem.c_str(), now.year,
                                           now.month, now.day, now.hour, now.minute, now.second, extension.c_str());
        if (count >= 0) {
            // The current folder is listed as "." so that logs kept there are pruned too.
            std::vector<std::wstring> names = Lum::Utils::listDirectory(folder.empty() ? L"." : folder, false);
            const std::wstring marker = stem + L"_";
            names.erase(
                std::remove_if(names.begin(), names.end(),
                               [&marker](const std::wstring& name) { return name.find(marker) == std::wstring::npos; }),
                names.end());
            std::sort(names.begin(), names.end(), alphabetical);
            size_t first = 0;
            while (first < names.size() && static_cast<long long>(names.size() - first) > count - 1LL) {
                std::remove(toUtf8(folder + names[first]).c_str());
                ++first;
            }
        }
    }

    // A failed rename leaves the file in place to be tried again at the next line; there is nothing to compress.
    if (std::rename(toUtf8(m_fileName).c_str(), toUtf8(moved).c_str()) != 0)
        return;
    if (m_compress)
        compressJobs().start(moved);
}

formatted_log_t* log()
{
    // Never destroyed: static objects may still log while the process exits. Lines are flushed as written.
    static formatted_log_t* instance = new formatted_log_t();
    return instance;
}

void write_dmp(int level, const std::wstring& title, const void* data, int size, int total)
{
    dump(level, title, data, size, total, 0, 0);
}

void write_dmp(int level, const wchar_t* title, const void* data, int size, int total)
{
    if (log()->isLineWanted(level))
        dump(level, title ? title : L"", data, size, total, 0, 0);
}

void write_dmp_dbg(const std::wstring& title, const void* data, int size, int total)
{
    write_dmp(3, title, data, size, total);
}

void write_dmp_masked(int level, const std::wstring& title, const void* data, int size, int total, int maskOffset,
                      int maskLength)
{
    dump(level, title, data, size, total, maskOffset, maskLength);
}

void write_dmp_masked(int level, const wchar_t* title, const void* data, int size, int total, int maskOffset,
                      int maskLength)
{
    if (log()->isLineWanted(level))
        dump(level, title ? title : L"", data, size, total, maskOffset, maskLength);
}

ScopedSecretBytes::ScopedSecretBytes(const void* data, int size)
    : m_begin(static_cast<const unsigned char*>(data)), m_end(m_begin + (size > 0 && data ? size : 0))
{
    secretRanges.push_back({m_begin, m_end});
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

std::wstring lutHexString(const unsigned char* data, int len)
{
    return hexDump(data, len, 0, 0);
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
    return name.find(L"sorn_log_") == std::wstring::npos;
}

bool alphabetical(const std::wstring& a, const std::wstring& b)
{
    return a < b;
}

namespace Lum {
namespace Utils {

int get_log_level()
{
    static std::atomic<int> cached{-1};
    const int known = cached.load();
    if (known >= 0)
        return known;

    std::wstring folder;
    get_default_path(folder);
    std::ifstream marker(toUtf8(folder) + "/" + "enable_klv_log.txt", std::ios::binary);
    if (marker) {
        std::string line;
        std::getline(marker, line);
        bool ok = false;
        const int level = line.empty() ? 0 : String::fromString<int>(line, &ok);
        if (ok) {
            if (level >= 0)
                cached = level;
            return level;
        }
    }
    cached = 4;
    return 4;
}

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
