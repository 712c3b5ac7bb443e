#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log_file.h"

class AbstractCriticalSection;

namespace Lum {
namespace Utils {
class DateTime;
} // namespace Utils
} // namespace Lum

// Levels: 1 "N", 2 "U" (errors), 3 "D" (calls, commands), 4 "P" (packets), 5 "I" (raw port bytes).
class formatted_log_t {
public:
    explicit formatted_log_t(const std::wstring& baseName = L"sorn_log.txt");
    ~formatted_log_t();
    formatted_log_t(const formatted_log_t&) = delete;
    formatted_log_t& operator=(const formatted_log_t&) = delete;

    void write_log(int level, const wchar_t* format, ...);
    // The line of write_dmp: the title, the bytes in hex (those in [maskOffset, maskOffset + maskLength) and secret
    // ones as "**") and their count, made straight into the line.
    void write_dump(int level, const wchar_t* title, std::size_t titleLength, const void* data, int size, int total,
                    int maskOffset, int maskLength);
    // Asked around every packet and port read, so kept inline.
    bool isLogLevelActive(int level) const
    {
        const int current = m_level.load(std::memory_order_relaxed);
        return level <= (current < 0 || current > 5 ? 0 : current);
    }
    // True when a line of this level goes anywhere: the file, or logcat where there is one.
    bool isLineWanted(int level) const;
    void setLogLvl(int level);
    void resetLogLvl();
    void reloadConfig();
    std::wstring fileName() const;
    void moveLogFileIfNeeded();
    // Closes the open file (the next line opens it again); without mayWait only when no line is being written. With
    // tellUnwritten the count of lines not written is tried once first, whatever the pause after a failure.
    void closeFile(bool mayWait = true, bool tellUnwritten = false);

    int currentLevel() const { return m_level; }
    unsigned long rotationSize() const { return m_rotationSize; }

private:
    class LineBuffer;
    // Under the lock: the header stamped with the time given and its space (returns where the message starts), then
    // the line written where its level sends it.
    std::size_t beginLine(std::string& line, int level, const Lum::Utils::DateTime& stamp);
    void appendFormatted(std::string& line, const wchar_t* format, va_list args);
    void endLine(std::string& line, std::size_t messageStart, int level, bool toFile,
                 const Lum::Utils::DateTime& stamp);
    // Opens the file under its name, one whose lock reaches nobody only once the folder carries the writers' mark;
    // after a failure the next try comes only after a pause. An opened file first gets
    // the count of the lines that could not be written, stamped as the line about to be written (stamp), so that the
    // times never run backwards.
    bool openFile(const Lum::Utils::DateTime& stamp);
    // The count of lines not written, of this process (forgotten in a forked child).
    unsigned long long ownUnwritten();
    // Writes the text to the open file. A failed write (a full disk, a file gone on a shared file system) or one cut
    // short (its rest is never written) closes the file, and the next opening comes after the pause of a failed one; a
    // line it cut short, also one that lacks only its line feed, is ended with "..." before the next text written to
    // that file. True when the whole text was written.
    bool appendToFile(const std::string& text);
    bool fileAboveRotationSize();
    // The size above which the file moves: the rotation size, or more while a file that could not be moved waits.
    unsigned long long rotationLimit();
    // Moves the file held into the folder under the stamp's name or a counted or random one after it; moved gets the
    // name taken, tookAnother the name where a successor taken in its stead was left.
    bool moveStamped(Lum::Utils::SystemFile& held, const std::string& folder, const std::string& stamped,
                     const std::string& extension, std::string& moved, std::string& tookAnother);
    // After a move that could not be made now: the file of this identity is tried again after another rotation size of
    // lines, not at every line.
    void retryMoveLater(const Lum::Utils::FileIdentity& identity);
    void setFileName(const std::string& name);

    AbstractCriticalSection* m_lock;
    std::wstring m_fileName;
    Lum::Utils::LogFile m_file;
    bool m_compress;
    std::atomic<int> m_level;
    std::atomic<int> m_startLevel;
    unsigned long m_rotationSize;
    std::wstring m_baseName;
    std::string m_fileNameUtf8;
    // The file that could not be moved, and the size above which it is tried again (0: none waits).
    unsigned long long m_retryAbove = 0;
    Lum::Utils::FileIdentity m_retryFile;
    // The last time-stamped name moved to (without its extension) and its counter.
    std::string m_lastStamped;
    int m_lastCounter = 0;
    // When the name was last looked up while the file was open (milliseconds of the process clock).
    unsigned long m_nameCheckedAt = 0;
    // A file that could not be opened (a viewer holding it without write sharing, a folder under its name) or written
    // is tried again only after a pause, not at every line; the lines meanwhile are counted and the count told in the
    // file.
    bool m_openPaused = false;
    unsigned long m_openFailedAt = 0;
    unsigned long long m_unwritten = 0;
    // The forks behind the process that counted m_unwritten.
    unsigned long m_countForks = 0;
    // The file where a failed write left a line cut short, until a later write ends it.
    bool m_cutLineLeft = false;
    Lum::Utils::FileIdentity m_cutLineIn;
    // The line being made, its message formatted wide and the formatter's scratch; kept from line to line.
    std::string m_line;
    bool m_lineInUse = false;
    std::wstring m_message;
    std::vector<wchar_t> m_wide;
};

// The process-wide log, made on the first call.
formatted_log_t* log();
// The file name of the process-wide log, "sorn_log.txt" unless the deliverable names its own (a static text) before
// the first log() call.
void setProcessLogName(const wchar_t* name);

void write_dmp(int level, const std::wstring& title, const void* data, int size, int total);
// The same for a literal title, which is made into text only when the line is wanted: ports dump every read.
void write_dmp(int level, const wchar_t* title, const void* data, int size, int total);
void write_dmp_dbg(const std::wstring& title, const void* data, int size, int total);
// write_dmp with the bytes [maskOffset, maskOffset + maskLength) shown as "**" (passwords inside frames).
void write_dmp_masked(int level, const std::wstring& title, const void* data, int size, int total, int maskOffset,
                      int maskLength);
void write_dmp_masked(int level, const wchar_t* title, const void* data, int size, int total, int maskOffset,
                      int maskLength);
// While it lives, every dump written on this thread shows the bytes at [data, data + size) as "**", whoever
// dumps them: a protocol wraps the write of a frame that carries a password, so the ports' raw dumps stay clean.
// With shownAs in [0, size) only the first shownAs of them show, as "**", and the rest neither show nor count in
// the dump's byte counts: escaped on the wire, a secret would tell by its length which of its bytes needed escaping.
class ScopedSecretBytes {
public:
    ScopedSecretBytes(const void* data, int size, int shownAs = -1);
    ~ScopedSecretBytes();
    ScopedSecretBytes(const ScopedSecretBytes&) = delete;
    ScopedSecretBytes& operator=(const ScopedSecretBytes&) = delete;

private:
    const unsigned char* m_begin;
    const unsigned char* m_end;
    const unsigned char* m_shownEnd;
};
// While it lives, the command sent on this thread whose first byte is commandCode carries a secret (a password field)
// in its bytes [offset, offset + length), and its answer in its bytes from answerOffset on (negative: none). The
// protocols ask for it where they dump the command, its frames and its answer, and hide those bytes there and from
// the ports' raw dumps. Other commands sent meanwhile (a recovery) are not covered.
class ScopedSecretFields {
public:
    ScopedSecretFields(unsigned char commandCode, int offset, int length, int answerOffset);
    ~ScopedSecretFields();
    ScopedSecretFields(const ScopedSecretFields&) = delete;
    ScopedSecretFields& operator=(const ScopedSecretFields&) = delete;

    // The secret bytes of the command as {first, count}, within its size; count 0 when it has none.
    static std::pair<int, int> commandPart(const unsigned char* command, int size);
    // Where the secret part of the command's answer starts; -1 when it has none.
    static int answerFrom(const unsigned char* command, int size);

    // While an active one lives, every byte dumped on this thread shows as "**". A port dumps what it reads from
    // buffers of its own, so a protocol reads the secret bytes of an answer inside one.
    class HiddenDumps {
    public:
        explicit HiddenDumps(bool active = true);
        ~HiddenDumps();
        HiddenDumps(const HiddenDumps&) = delete;
        HiddenDumps& operator=(const HiddenDumps&) = delete;

    private:
        bool m_active;
    };

    // While one lives inside an active HiddenDumps, dumps on this thread are left out: a protocol reads the second
    // byte of an escape pair inside one, which as a line of its own would tell that a hidden byte needed escaping.
    class EscapeTail {
    public:
        EscapeTail();
        ~EscapeTail();
        EscapeTail(const EscapeTail&) = delete;
        EscapeTail& operator=(const EscapeTail&) = delete;
    };

private:
    // The innermost scope of this thread that covers the command; null when none does.
    static const ScopedSecretFields* find(const unsigned char* command, int size);

    unsigned char m_commandCode;
    int m_offset;
    int m_length;
    int m_answerOffset;
};
// Each byte as two upper-case hex digits and a space; empty for a negative len.
std::wstring lutHexString(const unsigned char* data, int len);

// Logs ">> name() args" on construction and "<< name()" on destruction.
class scoped_logger {
public:
    scoped_logger(int level, const char* function, const wchar_t* format, ...);
    virtual ~scoped_logger();
    scoped_logger(const scoped_logger&) = delete;
    scoped_logger& operator=(const scoped_logger&) = delete;

private:
    std::wstring m_function;
    int m_level;
};

bool needFullLog();
bool removeInvalidLogs(const std::wstring& name);
bool alphabetical(const std::wstring& a, const std::wstring& b);

namespace Lum {
namespace Utils {

int get_log_level();
void logSystemInfo();
void logCompilerInfo();
// What a log line shows in place of a secret (passwords and the like), whatever the value.
std::wstring maskSecret(const std::wstring& value);

// Where lines of level 4 and below go besides the file: the Android system log, nothing on the desktop.
class AbstractLogcatSink {
public:
    virtual ~AbstractLogcatSink() = default;
    virtual void write(int priority, const char* tag, const char* text) = 0;
};

// Installs the sink (not owned; null: the platform's own). Returns the previous one.
AbstractLogcatSink* setLogcatSink(AbstractLogcatSink* sink);

} // namespace Utils
} // namespace Lum
