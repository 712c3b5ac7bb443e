#include "foundation/log.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/log_file.h"
#include "foundation/log_paths.h"
#include "foundation/platform.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/child_wait.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

// The leak checker's switches where it is linked in: a library unloaded leaves its process log behind on purpose.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

using SornTest::endsInTime;
using SornTest::readFile;
using SornTest::TempDir;
using SornTest::writeFile;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        result.push_back(line);
    return result;
}

// The message part of a line: what follows the header and its space.
std::string messageOf(const std::string& line)
{
    const size_t end = line.find("] ");
    return end == std::string::npos ? std::string() : line.substr(end + 2);
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// In a forked child: the log goes to dir, moves aside past size bytes and compresses what it moves.
void compressingLogIn(const TempDir& dir, const char* size)
{
    setenv("KLV9_LOG_DIR", dir.path().c_str(), 1);
    setenv("KLV9_LOG_ROTATION_SIZE", size, 1);
    unsetenv("KLV9_LOG_NO_COMPRESS");
}

// Hex pairs, as dumps write them: they compress slowly enough for something to happen while a job runs.
std::string slowToCompress(std::size_t size, unsigned seed)
{
    std::string text;
    unsigned state = seed;
    while (text.size() < size) {
        state = state * 1103515245U + 12345U;
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", (state >> 16) & 0xFF);
        text += pair;
        if (text.size() % 200 < 3)
            text += '\n';
    }
    return text;
}

std::string gunzip(const std::string& path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in)
        return "<cannot open>";
    std::string text;
    char buffer[4096];
    int got;
    while ((got = gzread(in, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    gzclose(in);
    return text;
}

template <typename Predicate> bool eventually(Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

mode_t modeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// A reader waiting on the pipe gets its end of file, so that a test that failed can still end.
void releasePipeReader(const std::string& pipe)
{
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

// Points the process log at a fresh folder.
class ProcessLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        log()->reloadConfig();
        log()->setLogLvl(4);
    }

    std::string logText() const { return readFile(m_dir.file("sorn_log.txt")); }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const std::string& line : lines(logText()))
            result.push_back(messageOf(line));
        return result;
    }

    TempDir m_dir;
    SornTest::ScopedEnv m_logDir{"KLV9_LOG_DIR", m_dir.path().c_str()};
    SornTest::CapturingLogcat m_logcat;
};

TEST_F(ProcessLog, LineCarriesDateLevelProcessAndThread)
{
    log()->write_log(2, L"Ошибка %d.%d (%ls)", -3, 0, L"Порт недоступен");

    char ids[64];
    std::snprintf(ids, sizeof(ids), " U T:%010d:%08X] ", static_cast<int>(getpid()),
                  static_cast<unsigned int>(pthread_self()));
    const std::string text = logText();
    ASSERT_EQ(lines(text).size(), 1u);
    EXPECT_THAT(lines(text)[0], ::testing::MatchesRegex("\\[[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                        "\\+[0-9]{3} U T:[0-9]{10}:[0-9A-F]{8}\\] .*"));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find(ids), std::string::npos) << text;
    EXPECT_EQ(messageOf(lines(text)[0]), "Ошибка -3.0 (Порт недоступен)");
}

// The log's numbers read the same on every machine: under a Russian locale an amount keeps its point and the grouping
// flag groups nothing, while the host's locale stays as it set it.
TEST_F(ProcessLog, NumbersTakeThePointWhateverTheHostsLocale)
{
    const std::string kept = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        GTEST_SKIP() << "the locale ru_RU.UTF-8 is not installed (scripts/setup generates it)";
    char before[16] = {};
    std::snprintf(before, sizeof before, "%.2f", 12.5);
    log()->write_log(2, L"Сумма %.2f, %g, %e, %'d, %ls", 12.5, 0.25, 1.5, 1234567, L"итог");
    char after[16] = {};
    std::snprintf(after, sizeof after, "%.2f", 12.5);
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, kept.c_str());

    ASSERT_EQ(std::string(before), "12,50") << "the Russian locale did not take";
    EXPECT_EQ(messages(), std::vector<std::string>{"Сумма 12.50, 0.25, 1.500000e+00, 1234567, итог"});
    EXPECT_EQ(std::string(after), "12,50");
    EXPECT_NE(locale.find("ru_RU"), std::string::npos) << locale;
}

TEST_F(ProcessLog, EachLevelHasItsLetter)
{
    log()->setLogLvl(5);
    const struct {
        int level;
        char letter;
    } cases[] = {{1, 'N'}, {2, 'U'}, {3, 'D'}, {4, 'P'}, {5, 'I'}, {0, '?'}, {-1, '?'}};
    for (const auto& c : cases)
        log()->write_log(c.level, L"level %d", c.level);
    const std::vector<std::string> written = lines(logText());
    ASSERT_EQ(written.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].substr(written[i].find(" T:") - 1, 1), std::string(1, cases[i].letter)) << written[i];
        EXPECT_EQ(messageOf(written[i]), "level " + std::to_string(cases[i].level));
    }
}

TEST_F(ProcessLog, LevelDecidesBetweenFileAndLogcat)
{
    const struct {
        int current;
        int level;
        bool toFile;
        bool toLogcat;
    } cases[] = {
        {4, 5, false, false}, {4, 4, true, true},  {5, 5, true, false},  {0, 3, false, true}, {0, 0, true, true},
        {9, 0, true, true},   {9, 1, false, true}, {-2, -1, true, true}, {3, 4, false, true}, {3, 2, true, true},
    };
    for (const auto& c : cases) {
        log()->setLogLvl(c.current);
        m_logcat.clear();
        const size_t before = lines(logText()).size();
        log()->write_log(c.level, L"message");
        EXPECT_EQ(lines(logText()).size() - before, c.toFile ? 1u : 0u) << c.current << " " << c.level;
        EXPECT_EQ(m_logcat.entries().size(), c.toLogcat ? 1u : 0u) << c.current << " " << c.level;
        EXPECT_EQ(log()->isLogLevelActive(c.level), c.toFile);
    }
}

TEST_F(ProcessLog, LogcatGetsTheLineWithoutNewlineUnderItsTag)
{
    log()->write_log(3, L"%ls", L"команда");
    const auto entries = m_logcat.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].priority, 4);
    EXPECT_EQ(entries[0].tag, "KLV9_SORN");
    EXPECT_EQ(entries[0].text + "\n", logText());
}

TEST_F(ProcessLog, NewlineIsAddedOnlyWhenMissing)
{
    log()->write_log(2, L"ends with newline\n");
    log()->write_log(2, L"");
    log()->write_log(2, L"plain");
    const std::string text = logText();
    const std::vector<std::string> written = lines(text);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(messageOf(written[0]), "ends with newline");
    EXPECT_EQ(written[1].back(), ' ');
    EXPECT_EQ(messageOf(written[1]), "");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(ProcessLog, MessageAndDumpTitleAreWrittenInUtf8)
{
    // A value's character that UTF-8 cannot carry is escaped; a dump's title (the caller's own text) stops there, as
    // the library's conversion does, and what follows it is dropped.
    const struct {
        const wchar_t* text;
        const char* message;
        const char* dump;
    } cases[] = {
        {L"A~", "A~", "A~ 01  (1 bytes total)"},
        {L"Ж", "\xD0\x96", "\xD0\x96 01  (1 bytes total)"},
        {L"\u20AC", "\xE2\x82\xAC", "\xE2\x82\xAC 01  (1 bytes total)"},
        {L"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 01  (1 bytes total)"},
        {L"ab\xD800xy", "ab\\uD800xy", "ab"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        log()->write_log(2, L"%ls", c.text);
        write_dmp(2, c.text, "\x01", 1, -1);
        expected.push_back(c.message);
        expected.push_back(c.dump);
    }
    EXPECT_EQ(messages(), expected);
}

// A value that holds a line break (or any control character) could pass for a line of its own in the log: the
// arguments show them escaped, while the format's own text stays as it is.
TEST_F(ProcessLog, ControlCharactersOfValuesAreEscapedSoThatOneCallWritesOneLine)
{
    log()->write_log(2, L"IPAddress - %ls",
                     L"10.0.0.1\n[2026.12.15 07:00:00+000 U T:0000000001:00000001] Фискализация");
    log()->write_log(2, L"%ls|%s|%c|%lc", L"a\rb\x1B[2J\tc\x7F\x85", "Порт\nна", '\n', L'\x01');
    log()->write_log(2, L"[%5ls] %-4s| %.3ls", L"\n", "\r", L"ab\ncd");
    log()->write_log(2, L"%d %lld %lu %04X %.2lf %g %*d %% %ls %s %c", -3, 1234567890123LL, 7UL, 0xBEEFU, 2.5, 0.25, 4,
                     9, L"Порт недоступен", "Ошибка", 'x');
    log()->write_log(2, L"%ls\n", L"ends\n");
    {
        scoped_logger scope(3, "SetParam", L"%ls", L"x\ny");
    }
    const std::string text = logText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
    EXPECT_EQ(messages(), std::vector<std::string>({
                              "IPAddress - 10.0.0.1\\n[2026.12.15 07:00:00+000 U T:0000000001:00000001] Фискализация",
                              "a\\rb\\x1B[2J\tc\\x7F\\x85|Порт\\nна|\\n|\\x01",
                              "[    \\n] \\r   | ab\\n",
                              "-3 1234567890123 7 BEEF 2.50 0.25    9 % Порт недоступен Ошибка x",
                              "ends\\n",
                              ">> SetParam() x\\ny",
                              "<< SetParam()",
                          }));
}

// TAB stays as it is in a value (it breaks no line; XML and tables use it). The Unicode line and paragraph separators,
// which some viewers take for line breaks, and the code points UTF-8 cannot carry are escaped, and the rest of the
// value follows them.
TEST_F(ProcessLog, ValuesKeepTabsAndEscapeSeparatorsAndInvalidCodePoints)
{
    auto text = [](const std::wstring& before, std::uint32_t cp, const std::wstring& after) {
        return before + static_cast<wchar_t>(cp) + after;
    };
    const struct {
        std::wstring value;
        const char* shown;
    } cases[] = {
        {L"<a>\t<b>\t1", "<a>\t<b>\t1"},
        {text(L"10.0.0.1", 0x2028, L"[2026.12.15 07:00:00+000 U T:0000000001:00000001] x"),
         "10.0.0.1\\u2028[2026.12.15 07:00:00+000 U T:0000000001:00000001] x"},
        {text(L"a", 0x2029, L"b"), "a\\u2029b"},
        {text(L"10.", 0xD800, L"0.0.1"), "10.\\uD8000.0.1"},
        {text(L"10.", 0xDFFF, L".1"), "10.\\uDFFF.1"},
        {text(L"10.", 0x110000, L"0.0.1"), "10.\\U001100000.0.1"},
        {text(L"", 0x1F600, L" ok"), "\xF0\x9F\x98\x80 ok"},
        {text(L"", 0x2027, L"") + static_cast<wchar_t>(0x202A), "\xE2\x80\xA7\xE2\x80\xAA"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        log()->write_log(2, L"IPAddress - %ls", c.value.c_str());
        expected.push_back(std::string("IPAddress - ") + c.shown);
    }
    log()->write_log(2, L"%lc|%lc|%lc", static_cast<wint_t>(0x2028), static_cast<wint_t>(0xD800), L'\t');
    expected.push_back("\\u2028|\\uD800|\t");
    EXPECT_EQ(messages(), expected);
}

// A system log that writes to the log itself while it is handed a line.
class LoggingLogcat : public SornTest::CapturingLogcat {
public:
    void write(int priority, const char* tag, const char* text) override
    {
        if (!m_nested) {
            m_nested = true;
            log()->write_log(2, L"%ls", L"nested");
        }
        SornTest::CapturingLogcat::write(priority, tag, text);
    }

private:
    bool m_nested = false;
};

TEST_F(ProcessLog, LineHandedToLogcatSurvivesALineWrittenMeanwhile)
{
    LoggingLogcat logcat;
    log()->write_log(2, L"%ls", L"outer");
    EXPECT_EQ(messages(), std::vector<std::string>({"outer", "nested"}));
    const auto entries = logcat.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(messageOf(entries[0].text), "nested");
    EXPECT_EQ(messageOf(entries[1].text), "outer");
}

TEST_F(ProcessLog, ResetGoesBackToTheStartLevel)
{
    const int start = log()->currentLevel();
    log()->setLogLvl(1);
    EXPECT_EQ(log()->currentLevel(), 1);
    log()->resetLogLvl();
    EXPECT_EQ(log()->currentLevel(), start);
}

TEST_F(ProcessLog, ReloadConfigMovesToTheNewFolder)
{
    log()->write_log(2, L"first");
    TempDir other;
    m_logDir.set(other.path().c_str());
    log()->reloadConfig();
    log()->setLogLvl(4);
    log()->write_log(2, L"second");
    EXPECT_EQ(messages(), std::vector<std::string>({"first"}));
    EXPECT_EQ(lines(readFile(other.file("sorn_log.txt"))).size(), 1u);
    std::wstring expected(other.path().begin(), other.path().end());
    EXPECT_EQ(log()->fileName(), expected + L"/sorn_log.txt");
}

TEST_F(ProcessLog, DumpShowsBytesInHexWithTheirCount)
{
    const unsigned char bytes[] = {0x02, 0x05, 0x1A, 0xFF};
    write_dmp(3, L"Отправка", bytes, 3, -1);
    write_dmp(3, L"Чтение", bytes, 4, 10);
    write_dmp(3, L"Чтение", bytes, -1, 5);
    write_dmp_dbg(L"Ответ", bytes, 0, -1);
    EXPECT_EQ(messages(),
              std::vector<std::string>({"Отправка 02 05 1A  (3 bytes total)", "Чтение 02 05 1A FF  (4/10 bytes)",
                                        "Чтение  (-1/5 bytes)", "Ответ  (0 bytes total)"}));
}

TEST_F(ProcessLog, DumpAboveTheLevelIsNotWritten)
{
    const unsigned char bytes[] = {0x01};
    write_dmp(5, L"raw", bytes, 1, -1);
    log()->setLogLvl(2);
    write_dmp_dbg(L"frame", bytes, 1, -1);
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(m_logcat.entries().size(), 1u);
}

TEST_F(ProcessLog, MaskedDumpHidesTheSecretBytes)
{
    const unsigned char frame[] = {0x02, 0x31, 0x32, 0x33, 0x34, 0x92, 0x03};
    write_dmp_masked(3, L">>", frame, 7, -1, 1, 4);
    EXPECT_EQ(messages(), std::vector<std::string>({">> 02 ** ** ** ** 92 03  (7 bytes total)"}));
    EXPECT_EQ(Lum::Utils::maskSecret(L"30"), L"***");
    EXPECT_EQ(Lum::Utils::maskSecret(L""), L"***");
}

TEST_F(ProcessLog, SecretBytesStayHiddenInEveryDumpOfTheirScopeOnly)
{
    const unsigned char frame[] = {0x02, 0x31, 0x32, 0x45, 0x03};
    {
        const ScopedSecretBytes secret(frame + 1, 2);
        // Whoever dumps the bytes, from wherever in the buffer, they are masked by address.
        write_dmp(3, L"a", frame, 5, -1);
        write_dmp(3, L"b", frame + 2, 3, -1);
        std::thread([&] { write_dmp(3, L"c", frame, 5, -1); }).join();
    }
    write_dmp(3, L"d", frame, 5, -1);
    EXPECT_EQ(messages(),
              std::vector<std::string>({"a 02 ** ** 45 03  (5 bytes total)", "b ** 45 03  (3 bytes total)",
                                        "c 02 31 32 45 03  (5 bytes total)", "d 02 31 32 45 03  (5 bytes total)"}));
}

TEST_F(ProcessLog, SecretBytesShownAsFewerShowAndCountThatManyInEveryDump)
{
    // Two secret bytes sent as four (10 10 10 03): they show and count as two, also in a dump that ends or starts
    // inside them, as the partial writes of a port make.
    const unsigned char frame[] = {0x02, 0x10, 0x10, 0x10, 0x03, 0x45, 0x03, 0x12};
    {
        const ScopedSecretBytes secret(frame + 1, 4, 2);
        write_dmp(3, L"a", frame, 8, 8);
        write_dmp(3, L"b", frame, 3, 8);
        write_dmp(3, L"c", frame + 3, 5, 5);
    }
    write_dmp(3, L"d", frame, 8, 8);
    EXPECT_EQ(messages(),
              std::vector<std::string>({"a 02 ** ** 45 03 12  (6/6 bytes)", "b 02 ** **  (3/6 bytes)",
                                        "c 45 03 12  (3/3 bytes)", "d 02 10 10 10 03 45 03 12  (8/8 bytes)"}));
}

TEST(ScopedSecretFields, CoverTheCommandOfTheirCodeOnTheirThreadWhileTheyLive)
{
    const unsigned char write[] = {0x50, 0x03, 0x00, 0x01, 0x01, 0x87, 0x65, 0x43, 0x21};
    const unsigned char read[] = {0x46, 0x03, 0x00, 0x01, 0x01};
    using Fields = ScopedSecretFields;
    EXPECT_EQ(Fields::commandPart(write, 9), std::make_pair(0, 0));
    {
        const Fields outer(0x46, 0, 0, 2);
        const Fields inner(0x50, 5, 4, -1);
        EXPECT_EQ(Fields::commandPart(write, 9), std::make_pair(5, 4));
        EXPECT_EQ(Fields::answerFrom(write, 9), -1);
        EXPECT_EQ(Fields::commandPart(read, 5), std::make_pair(0, 0));
        EXPECT_EQ(Fields::answerFrom(read, 5), 2);
        // A part reaching past the command is cut at its end.
        EXPECT_EQ(Fields::commandPart(write, 7), std::make_pair(5, 2));
        EXPECT_EQ(Fields::commandPart(write, 0), std::make_pair(0, 0));
        std::thread([&] {
            EXPECT_EQ(Fields::commandPart(write, 9), std::make_pair(0, 0));
            EXPECT_EQ(Fields::answerFrom(read, 5), -1);
        }).join();
        {
            // The innermost scope of a code wins.
            const Fields again(0x50, 6, 1, 3);
            EXPECT_EQ(Fields::commandPart(write, 9), std::make_pair(6, 1));
        }
        EXPECT_EQ(Fields::commandPart(write, 9), std::make_pair(5, 4));
    }
    EXPECT_EQ(Fields::commandPart(write, 9), std::make_pair(0, 0));
    EXPECT_EQ(Fields::answerFrom(read, 5), -1);
}

TEST_F(ProcessLog, HiddenDumpsMaskEveryByteDumpedOnTheirThreadOnly)
{
    const unsigned char bytes[] = {0x55, 0x00, 0x87};
    {
        const ScopedSecretFields::HiddenDumps hidden;
        const ScopedSecretFields::HiddenDumps inactive(false);
        write_dmp(3, L"a", bytes, 3, -1);
        std::thread([&] { write_dmp(3, L"b", bytes, 3, -1); }).join();
    }
    {
        const ScopedSecretFields::HiddenDumps inactive(false);
        write_dmp(3, L"c", bytes, 3, -1);
    }
    EXPECT_EQ(messages(), std::vector<std::string>({"a ** ** **  (3 bytes total)", "b 55 00 87  (3 bytes total)",
                                                    "c 55 00 87  (3 bytes total)"}));
}

TEST(LutHexString, BytesAsUpperCasePairs)
{
    const unsigned char bytes[] = {0xAB, 0x00, 0x7F};
    EXPECT_EQ(lutHexString(bytes, 0), L"");
    EXPECT_EQ(lutHexString(bytes, 1), L"AB ");
    EXPECT_EQ(lutHexString(bytes, 3), L"AB 00 7F ");
    EXPECT_EQ(lutHexString(bytes, -2), L"");
}

TEST_F(ProcessLog, ScopedLoggerMarksEntryAndExit)
{
    {
        scoped_logger scope(3, "OpenCheck", L"%d, %ls", 1, L"продажа");
        log()->write_log(3, L"inside");
    }
    {
        scoped_logger quiet(5, "Poll", L"");
    }
    EXPECT_EQ(messages(), std::vector<std::string>({">> OpenCheck() 1, продажа", "inside", "<< OpenCheck()"}));
}

TEST_F(ProcessLog, ConcurrentWritersProduceWholeLines)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                log()->write_log(2, L"writer %d line %d with some text to make it longer", t, i);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    const std::vector<std::string> written = messages();
    ASSERT_EQ(written.size(), 400u);
    for (const std::string& message : written)
        EXPECT_THAT(message, ::testing::MatchesRegex("writer [0-3] line [0-9]+ with some text to make it longer"));
}

TEST_F(ProcessLog, SystemAndCompilerInfo)
{
    // The description comes from the system itself: a getprop first on PATH is never run.
    TempDir tools;
    writeFile(tools.file("getprop"), "#!/bin/sh\ntouch \"" + tools.file("ran") + "\"\nprintf '%s\\n' \"v-$1\"\n");
    chmod(tools.file("getprop").c_str(), 0700);
    SornTest::ScopedEnv path("PATH", tools.path().c_str());
    struct utsname system;
    ASSERT_EQ(uname(&system), 0);

    Lum::Utils::logSystemInfo();
    Lum::Utils::logCompilerInfo();
    char compiler[64];
    std::snprintf(compiler, sizeof(compiler), "Компилятор GCC. Версия: %d.%d.%d", __GNUC__, __GNUC_MINOR__,
                  __GNUC_PATCHLEVEL__);
    const std::vector<std::string> written = messages();
    ASSERT_EQ(written.size(), 9u);
    EXPECT_EQ(written[0], "Информация о системе");
    EXPECT_EQ(written[1], "Библиотека: x86");
    EXPECT_THAT(written[2], ::testing::StartsWith("Устройство: "));
    EXPECT_THAT(written[3],
                ::testing::StartsWith("Версия ОС: " + std::string(system.sysname) + " " + system.release + " / sdk "));
    EXPECT_THAT(written[4], ::testing::StartsWith("Центральный процессор: "));
    EXPECT_THAT(written[4], ::testing::EndsWith(std::string(" / ") + system.machine));
    EXPECT_EQ(std::vector<std::string>(written.begin() + 5, written.end()),
              std::vector<std::string>({"", "Информация о компиляторе", compiler, ""}));
    EXPECT_EQ(logText().find("v-ro."), std::string::npos);
    EXPECT_FALSE(exists(tools.file("ran")));
}

// Start level: the first line of the marker file in the log folder, read once per process.
struct MarkerCase {
    const char* name;
    const char* content;
    int level;
};

class StartLevel : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(StartLevel, ComesFromTheMarkerFile)
{
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    if (GetParam().content)
        writeFile(dir.file("enable_klv_log.txt"), GetParam().content);
    EXPECT_EQ(Lum::Utils::get_log_level(), GetParam().level);
    formatted_log_t own;
    EXPECT_EQ(own.currentLevel(), GetParam().level);
    writeFile(dir.file("enable_klv_log.txt"), "1\n");
    EXPECT_EQ(Lum::Utils::get_log_level(), GetParam().level) << "cached for the process";
}

INSTANTIATE_TEST_SUITE_P(Markers, StartLevel,
                         ::testing::Values(MarkerCase{"Five", "5\n", 5}, MarkerCase{"Zero", "0", 0},
                                           MarkerCase{"LeadingNumber", " 2 levels\n3\n", 2},
                                           MarkerCase{"NotANumber", "abc\n", 4},
                                           MarkerCase{"EmptyFirstLine", "\n5\n", 4}, MarkerCase{"EmptyFile", "", 4},
                                           MarkerCase{"NoFile", nullptr, 4}),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

TEST(StartLevelNegative, IsReturnedButReadAgainNextTime)
{
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    writeFile(dir.file("enable_klv_log.txt"), "-2\n");
    EXPECT_EQ(Lum::Utils::get_log_level(), -2);
    writeFile(dir.file("enable_klv_log.txt"), "3\n");
    formatted_log_t own;
    EXPECT_EQ(own.currentLevel(), 3);
    writeFile(dir.file("enable_klv_log.txt"), "5\n");
    own.reloadConfig();
    EXPECT_EQ(own.currentLevel(), 3);
}

// The start level a fresh process reads after prepare() (the level is cached for the process); -100 when reading it
// did not end.
int startLevelOfAFreshProcess(const std::function<void()>& prepare)
{
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        _exit(Lum::Utils::get_log_level());
    }
    int status = 0;
    if (child < 0 || !endsInTime(child, status))
        return -100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -101;
}

// The marker is read like the log is written: only a plain file under its own name, never through a link, and a
// pipe planted there never holds the host.
TEST(StartLevelMarker, OnlyAPlainFileUnderTheNameCounts)
{
    TempDir elsewhere;
    writeFile(elsewhere.file("level.txt"), "5\n");
    const std::string target = elsewhere.file("level.txt");
    const struct {
        const char* kind;
        std::function<int(const std::string&)> make;
        int level;
    } cases[] = {
        {"plain file", [](const std::string& m) { return writeFile(m, "5\n"), 0; }, 5},
        {"link to a file", [&](const std::string& m) { return symlink(target.c_str(), m.c_str()); }, 4},
        {"pipe", [](const std::string& m) { return mkfifo(m.c_str(), 0600); }, 4},
        {"folder", [](const std::string& m) { return mkdir(m.c_str(), 0700); }, 4},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string marker = dir.file("enable_klv_log.txt");
        ASSERT_EQ(c.make(marker), 0) << c.kind;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(startLevelOfAFreshProcess([&] { setenv("KLV9_LOG_DIR", dir.path().c_str(), 1); }), c.level) << c.kind;
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000) << c.kind;
        releasePipeReader(marker);
    }
}

// Makes folder the root folder of this (forked, single-threaded) process: as root, or else as root of a user namespace
// of its own where the system allows one.
bool enterRoot(const std::string& folder)
{
    if (chroot(folder.c_str()) == 0)
        return true;
    const std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
    if (unshare(CLONE_NEWUSER) != 0)
        return false;
    const std::pair<const char*, std::string> writes[] = {
        {"/proc/self/setgroups", "deny"}, {"/proc/self/uid_map", uidMap}, {"/proc/self/gid_map", gidMap}};
    for (const auto& w : writes) {
        const int fd = ::open(w.first, O_WRONLY);
        const bool written =
            fd >= 0 && ::write(fd, w.second.data(), w.second.size()) == static_cast<ssize_t>(w.second.size());
        if (fd >= 0)
            ::close(fd);
        if (!written)
            return false;
    }
    return chroot(folder.c_str()) == 0;
}

// Without KLV9_LOG_DIR the marker is "/enable_klv_log.txt", in the root folder, which only an administrator may write;
// the current folder's (often writable by others) is never read, though the log is written there.
TEST(StartLevelMarker, WithoutALogFolderIsTheRootFoldersNotTheCurrentOnes)
{
    TempDir root;
    writeFile(root.file("enable_klv_log.txt"), "2\n");
    ASSERT_EQ(mkdir(root.file("work").c_str(), 0700), 0);
    writeFile(root.file("work/enable_klv_log.txt"), "5\n");
    const int level = startLevelOfAFreshProcess([&] {
        unsetenv("KLV9_LOG_DIR");
        if (!enterRoot(root.path()))
            _exit(103);
        if (chdir("/work") != 0)
            _exit(101);
        formatted_log_t own;
        own.write_log(2, L"%ls", L"a line of level two");
        own.write_log(3, L"%ls", L"a line of level three");
    });
    if (level == 103)
        GTEST_SKIP() << "this process may not change its root folder (neither root nor allowed user namespaces)";
    EXPECT_EQ(level, 2);
    EXPECT_EQ(messageOf(readFile(root.file("work/sorn_log.txt"))), "a line of level two\n");
}

TEST(RotationSize, ReadFromEnvironmentWithTenMebibytesByDefault)
{
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    // Read from its start, blanks skipped; a negative value is no size (read into an unsigned number it would wrap to
    // one the log never reaches).
    const struct {
        const char* value;
        unsigned long size;
    } cases[] = {{nullptr, 10485760UL}, {"", 10485760UL}, {"abc", 10485760UL}, {"0", 0UL},         {"4096", 4096UL},
                 {" 12kb", 12UL},       {" 7", 7UL},      {"7x", 7UL},         {"-5", 10485760UL}, {"-1", 10485760UL}};
    for (const auto& c : cases) {
        SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", c.value);
        formatted_log_t own;
        EXPECT_EQ(own.rotationSize(), c.size) << (c.value ? c.value : "unset");
    }
}

// A log of its own in a fresh folder, with the rotation settings given before it is made.
class Rotation : public ::testing::Test {
protected:
    void fillPastLimit(formatted_log_t& own)
    {
        own.setLogLvl(4);
        while (readFile(m_dir.file("sorn_log.txt")).size() <= 200)
            own.write_log(2, L"filling the log file up to its limit");
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        std::wstring folder(m_dir.path().begin(), m_dir.path().end());
        for (const std::wstring& name : Lum::Utils::listDirectory(folder, false))
            names.emplace_back(name.begin(), name.end());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A log of the user's own already above the size when the process starts is moved before it is ever opened: the
    // moved file, which still holds buyers' data, becomes the user's alone all the same. movedForm: its name's form.
    void expectLogMovedAtStartIsTheUsersAlone(const std::string& movedForm)
    {
        const struct {
            mode_t mode;
            mode_t after;
        } cases[] = {{0664, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600}, {0600, 0600}, {0700, 0700}};
        m_size.set("4096");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            TempDir dir;
            m_logDir.set(dir.path().c_str());
            const std::string name = dir.file("sorn_log.txt");
            writeFile(name, std::string(5000, 'x'));
            ASSERT_EQ(chmod(name.c_str(), c.mode), 0);

            formatted_log_t own;
            own.setLogLvl(4);
            own.write_log(2, L"the first line after the move");

            std::vector<std::string> moved;
            for (const std::wstring& entry : Lum::Utils::listDirectory(wide(dir.path()), false))
                if (entry != L"sorn_log.txt")
                    moved.emplace_back(entry.begin(), entry.end());
            ASSERT_EQ(moved.size(), 1u) << ::testing::PrintToString(moved);
            EXPECT_THAT(moved[0], ::testing::MatchesRegex(movedForm));
            EXPECT_EQ(readFile(dir.file(moved[0])), std::string(5000, 'x'));
            EXPECT_EQ(modeOf(dir.file(moved[0])) & 07777, c.after);
            EXPECT_EQ(modeOf(name) & 07777, 0600u);
        }
    }

    TempDir m_dir;
    SornTest::ScopedEnv m_logDir{"KLV9_LOG_DIR", m_dir.path().c_str()};
    SornTest::ScopedEnv m_noCompress{"KLV9_LOG_NO_COMPRESS", "1"};
    SornTest::ScopedEnv m_size{"KLV9_LOG_ROTATION_SIZE", "200"};
    SornTest::ScopedEnv m_rotation{"KLV9_LOG_ROTATION", nullptr};
    SornTest::ScopedEnv m_count{"KLV9_LOG_ROTATION_COUNT", nullptr};
};

TEST_F(Rotation, FileAboveTheSizeIsMovedToOldBeforeTheNextLine)
{
    formatted_log_t own;
    fillPastLimit(own);
    const std::string moved = readFile(m_dir.file("sorn_log.txt"));
    own.write_log(2, L"after the move");
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.old.txt", "sorn_log.txt"}));
    EXPECT_EQ(readFile(m_dir.file("sorn_log.old.txt")), moved);
    const std::vector<std::string> fresh = lines(readFile(m_dir.file("sorn_log.txt")));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(messageOf(fresh[0]), "after the move");

    fillPastLimit(own);
    own.write_log(2, L"after the second move");
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.old.txt", "sorn_log.txt"}));
    EXPECT_NE(readFile(m_dir.file("sorn_log.old.txt")).find("after the move"), std::string::npos);
}

TEST_F(Rotation, SizeZeroMovesEveryNonEmptyFile)
{
    m_size.set("0");
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"one");
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.txt"}));
    own.write_log(2, L"two");
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.old.txt", "sorn_log.txt"}));
    EXPECT_EQ(messageOf(lines(readFile(m_dir.file("sorn_log.old.txt")))[0]), "one");
}

TEST_F(Rotation, FullRotationPrunesToTheCount)
{
    m_rotation.set("FULL");
    if (!needFullLog())
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    const std::vector<std::string> earlier = {"sorn_log_20200101_000000.txt.gz", "sorn_log_20200101_000001.txt",
                                              "sorn_log_20210101_120000.txt.gz", "sorn_log_20220101_120000.txt"};
    const struct {
        const char* count;
        std::vector<std::string> kept;
    } cases[] = {
        {"3", {"sorn_log_20210101_120000.txt.gz", "sorn_log_20220101_120000.txt"}},
        {"1", {}},
        {"0", {}},
        {nullptr, earlier},
        {"-1", earlier},
        {"many", earlier},
    };
    // Files of the user's own whose names merely contain the log's: never pruned.
    const std::vector<std::string> others = {"other.txt",
                                             "my_sorn_log_notes.docx",
                                             "sorn_log_notes.txt",
                                             "a_sorn_log_20190101_000000.txt",
                                             "sorn_log_20190101_000000.txt.bak",
                                             "sorn_log_20190101_000000.docx",
                                             "sorn_log_2019010_0000000.txt",
                                             "sorn_log_20190101_00000x.txt",
                                             "sorn_log_20190101_000000.txt.gz.part"};
    for (const auto& c : cases) {
        TempDir dir;
        m_logDir.set(dir.path().c_str());
        m_count.set(c.count);
        for (const std::string& name : earlier)
            writeFile(dir.file(name), "earlier");
        for (const std::string& name : others)
            writeFile(dir.file(name), "not a log");
        writeFile(dir.file("sorn_log.txt"), std::string(300, 'x'));

        formatted_log_t own;
        own.setLogLvl(4);
        own.write_log(2, L"after the move");

        std::vector<std::string> left;
        for (const std::wstring& name :
             Lum::Utils::listDirectory(std::wstring(dir.path().begin(), dir.path().end()), false))
            left.emplace_back(name.begin(), name.end());
        std::sort(left.begin(), left.end());
        ASSERT_EQ(left.size(), c.kept.size() + others.size() + 2) << (c.count ? c.count : "unset");
        std::string moved;
        for (const std::string& name : left) {
            if (name == "sorn_log.txt" || std::find(others.begin(), others.end(), name) != others.end())
                continue;
            if (std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end())
                continue;
            moved = name;
        }
        EXPECT_THAT(moved, ::testing::MatchesRegex("sorn_log_[0-9]{8}_[0-9]{6}\\.txt"));
        EXPECT_EQ(readFile(dir.file(moved)), std::string(300, 'x'));
        for (const std::string& name : c.kept)
            EXPECT_TRUE(exists(dir.file(name))) << name;
        for (const std::string& name : others)
            EXPECT_EQ(readFile(dir.file(name)), "not a log") << name;
    }
}

TEST_F(Rotation, FileMovedByAnotherProcessIsNotMovedAgain)
{
    formatted_log_t own;
    fillPastLimit(own);
    const std::string moved = readFile(m_dir.file("sorn_log.txt"));
    // Another process writing the same log moved the file aside and began a new one.
    ASSERT_EQ(std::rename(m_dir.file("sorn_log.txt").c_str(), m_dir.file("sorn_log.old.txt").c_str()), 0);
    writeFile(m_dir.file("sorn_log.txt"), "a line of the other process\n");

    own.write_log(2, L"after the move");
    EXPECT_EQ(readFile(m_dir.file("sorn_log.old.txt")), moved);
    const std::vector<std::string> fresh = lines(readFile(m_dir.file("sorn_log.txt")));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0], "a line of the other process");
    EXPECT_EQ(messageOf(fresh[1]), "after the move");
}

TEST_F(Rotation, LinesFollowTheNameWithinASecondOfAMoveByAnotherProcess)
{
    SornTest::FakeClock clock;
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"before");
    ASSERT_EQ(std::rename(m_dir.file("sorn_log.txt").c_str(), m_dir.file("elsewhere.txt").c_str()), 0);
    clock.advance(1000);
    own.write_log(2, L"after");
    EXPECT_EQ(files(), std::vector<std::string>({"elsewhere.txt", "sorn_log.txt"}));
    EXPECT_EQ(lines(readFile(m_dir.file("elsewhere.txt"))).size(), 1u);
    const std::vector<std::string> fresh = lines(readFile(m_dir.file("sorn_log.txt")));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(messageOf(fresh[0]), "after");
}

TEST_F(Rotation, GrowthByAnotherProcessCountsWithinASecond)
{
    SornTest::FakeClock clock;
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"small");
    {
        std::FILE* other = std::fopen(m_dir.file("sorn_log.txt").c_str(), "ab");
        ASSERT_NE(other, nullptr);
        std::fputs((std::string(300, 'y') + "\n").c_str(), other);
        std::fclose(other);
    }
    clock.advance(1000);
    own.write_log(2, L"after the move");
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.old.txt", "sorn_log.txt"}));
    EXPECT_EQ(lines(readFile(m_dir.file("sorn_log.old.txt"))).size(), 2u);
    EXPECT_EQ(lines(readFile(m_dir.file("sorn_log.txt"))).size(), 1u);
}

TEST(SharedLogFile, LinesOfTwoProcessesStayWholeAndCarryTheirWritersId)
{
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", nullptr);
    // Cut to 4096 characters of two bytes each, a line is still longer than a stdio buffer, so a line written in pieces
    // would be cut by the other process's lines.
    const std::wstring parentText(30000, L'п');
    const std::wstring childText(30000, L'ц');
    const int linesEach = 100;

    formatted_log_t parentLog;
    parentLog.setLogLvl(4);
    // The parent has written (and learnt its process id) before the child is forked.
    parentLog.write_log(2, L"%ls", parentText.c_str());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        formatted_log_t childLog;
        childLog.setLogLvl(4);
        for (int i = 0; i < linesEach; ++i)
            childLog.write_log(2, L"%ls", childText.c_str());
        _exit(0);
    }
    for (int i = 1; i < linesEach; ++i)
        parentLog.write_log(2, L"%ls", parentText.c_str());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto idOf = [](pid_t pid) {
        char id[32];
        std::snprintf(id, sizeof id, " T:%010d:", static_cast<int>(pid));
        return std::string(id);
    };
    auto cut = [](const std::string& letter) {
        std::string message;
        for (int i = 0; i < 4096; ++i)
            message += letter;
        return message + " ... (30000 characters in all)";
    };
    const std::string parentMessage = cut("п");
    const std::string childMessage = cut("ц");
    int parentLines = 0;
    int childLines = 0;
    for (const std::string& line : lines(readFile(dir.file("sorn_log.txt")))) {
        const std::string message = messageOf(line);
        if (message == parentMessage && line.find(idOf(getpid())) != std::string::npos)
            ++parentLines;
        else if (message == childMessage && line.find(idOf(child)) != std::string::npos)
            ++childLines;
        else
            ADD_FAILURE() << "a line cut or of the wrong writer: " << line.substr(0, 80);
    }
    EXPECT_EQ(parentLines, linesEach);
    EXPECT_EQ(childLines, linesEach);
}

// Another user's folder entry under the moved name (a folder) cannot take the file: it moves under a fresh name, and
// the log keeps to its size.
TEST_F(Rotation, FolderUnderTheMovedNameMovesTheFileUnderAFreshName)
{
    ASSERT_EQ(mkdir(m_dir.file("sorn_log.old.txt").c_str(), 0700), 0);
    formatted_log_t own;
    fillPastLimit(own);
    const std::string moved = readFile(m_dir.file("sorn_log.txt"));
    own.write_log(2, L"after the move");
    std::vector<std::string> names = files();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[0], ::testing::MatchesRegex("sorn_log\\.old~[0-9a-f]{16}\\.txt"));
    EXPECT_EQ(names[1], "sorn_log.txt");
    EXPECT_EQ(readFile(m_dir.file(names[0])), moved);
    EXPECT_EQ(lines(readFile(m_dir.file("sorn_log.txt"))).size(), 1u);

    for (int i = 0; i < 40; ++i)
        own.write_log(2, L"filling the log file up to its limit");
    names = files();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[0], ::testing::MatchesRegex("sorn_log\\.old~[0-9a-f]{16}\\.txt"));
    EXPECT_LT(readFile(m_dir.file("sorn_log.txt")).size(), 400u);
    EXPECT_TRUE(S_ISDIR(modeOf(m_dir.file("sorn_log.old.txt"))));
}

// The user's own log file is written whatever its mode: it becomes the user's alone first, as a new one is (a build
// that honoured a loose umask left such files, which hold buyers' phones and e-mail addresses).
TEST_F(Rotation, OwnLogFileOthersMayReadOrWriteBecomesTheUsersAloneAndIsWritten)
{
    const struct {
        mode_t mode;
        mode_t after;
    } cases[] = {{0666, 0600}, {0664, 0600}, {0620, 0600}, {0644, 0600}, {0604, 0600}, {0600, 0600}, {0700, 0700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        m_logDir.set(dir.path().c_str());
        const std::string name = dir.file("sorn_log.txt");
        writeFile(name, "planted\n");
        ASSERT_EQ(chmod(name.c_str(), c.mode), 0);

        ::testing::internal::CaptureStderr();
        formatted_log_t own;
        own.setLogLvl(4);
        for (int i = 0; i < 3; ++i)
            own.write_log(2, L"a line with the customer's phone");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        const std::vector<std::string> written = lines(readFile(name));
        ASSERT_EQ(written.size(), 4u);
        EXPECT_EQ(written[0], "planted");
        EXPECT_EQ(messageOf(written[3]), "a line with the customer's phone");
        EXPECT_EQ(modeOf(name) & 07777, c.after);
    }
}

TEST_F(Rotation, LogMovedToOldAtStartIsTheUsersAlone)
{
    if (needFullLog())
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    expectLogMovedAtStartIsTheUsersAlone("sorn_log\\.old\\.txt");
}

TEST_F(Rotation, LogMovedUnderATimeStampAtStartIsTheUsersAlone)
{
    m_rotation.set("FULL");
    if (!needFullLog())
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    expectLogMovedAtStartIsTheUsersAlone("sorn_log_[0-9]{8}_[0-9]{6}\\.txt");
}

// A file of another user under the log's name is not the user's log: nothing is written into it, and however large it
// grows it is never moved aside, compressed or removed. The user is told once on standard error.
TEST_F(Rotation, AnotherUsersFileUnderTheLogsNameIsLeftAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    m_noCompress.set(nullptr);
    const std::string name = m_dir.file("sorn_log.txt");
    const std::string planted = "planted\n" + std::string(1000, 'p') + "\n";
    writeFile(name, planted);
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);

    ::testing::internal::CaptureStderr();
    formatted_log_t own;
    own.setLogLvl(4);
    for (int i = 0; i < 3; ++i)
        own.write_log(2, L"a line with the customer's phone");
    const std::string told = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.txt"}));
    EXPECT_EQ(readFile(name), planted);
    size_t mentions = 0;
    for (size_t at = told.find(name); at != std::string::npos; at = told.find(name, at + 1))
        ++mentions;
    EXPECT_EQ(mentions, 1u) << told;
}

// Entries planted in the log's folder ahead of time never stop the rotation nor get written through: when something
// that cannot be replaced stands under the moved name, the file moves under a random name made exclusively. Each
// rotation replaces the last one's moved file, so these do not pile up; only names of exactly that form are deleted,
// never a user's file that merely looks alike.
TEST_F(Rotation, NamesPlantedAheadNeverStopTheRotationAndLookalikesAreKept)
{
    m_size.set("500");
    ASSERT_EQ(mkdir(m_dir.file("sorn_log.old.txt").c_str(), 0700), 0);
    // Every name an earlier form of the fallback would take, planted as links to a file of the user's.
    TempDir elsewhere;
    writeFile(elsewhere.file("victim.txt"), "the user's own file");
    const std::string pid = std::to_string(getpid());
    for (int n = 1; n <= 9; ++n)
        ASSERT_EQ(mkdir(m_dir.file("sorn_log.old." + std::to_string(n) + ".txt").c_str(), 0700), 0);
    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ(symlink(elsewhere.file("victim.txt").c_str(),
                          m_dir.file("sorn_log.old." + pid + "-" + std::to_string(n) + ".txt").c_str()),
                  0);
    // Of the fallback's form, left by an earlier run: replaced. The others merely look alike: kept.
    writeFile(m_dir.file("sorn_log.old~0123456789abcdef.txt.gz"), "an earlier moved log");
    const std::vector<std::string> alike = {"sorn_log.old.2024-05.txt",
                                            "sorn_log.old.12.txt",
                                            "sorn_log.old.1-2.txt",
                                            "sorn_log.old~0123456789ABCDEF.txt",
                                            "sorn_log.old~0123456789abcde.txt",
                                            "sorn_log.old~0123456789abcdef.txt.bak",
                                            "sorn_log.old.notes.txt"};
    for (const std::string& name : alike)
        writeFile(m_dir.file(name), "not a log");

    formatted_log_t own;
    own.setLogLvl(4);
    for (int i = 0; i < 80; ++i)
        own.write_log(2, L"line %02d of the log", i);

    EXPECT_LT(readFile(m_dir.file("sorn_log.txt")).size(), 600u);
    std::vector<std::string> moved;
    for (const std::string& name : files())
        if (name != "sorn_log.txt" && std::find(alike.begin(), alike.end(), name) == alike.end() &&
            S_ISREG(modeOf(m_dir.file(name))))
            moved.push_back(name);
    ASSERT_EQ(moved.size(), 1u) << ::testing::PrintToString(moved);
    EXPECT_THAT(moved[0], ::testing::MatchesRegex("sorn_log\\.old~[0-9a-f]{16}\\.txt"));
    // Nothing was lost between the last moved file and the live one.
    std::vector<std::string> last = lines(readFile(m_dir.file(moved[0])));
    for (const std::string& line : lines(readFile(m_dir.file("sorn_log.txt"))))
        last.push_back(line);
    for (size_t i = 0; i < last.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "line %02d of the log", static_cast<int>(80 - last.size() + i));
        EXPECT_EQ(messageOf(last[i]), expected);
    }
    for (const std::string& name : alike)
        EXPECT_EQ(readFile(m_dir.file(name)), "not a log") << name;
    EXPECT_EQ(readFile(elsewhere.file("victim.txt")), "the user's own file");
}

// The same with time-stamped names: the names taken instead count for the pruning.
TEST_F(Rotation, FullRotationCountsTheNamesTakenWhenTheStampedOnesAreTaken)
{
    m_rotation.set("FULL");
    if (!needFullLog())
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    m_size.set("500");
    m_count.set("3");
    // Every stamped name of the next minute taken by a folder.
    const std::time_t start = std::time(nullptr);
    for (std::time_t t = start - 1; t < start + 60; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        const std::string name = m_dir.file(std::string("sorn_log_") + stamp);
        ASSERT_EQ(mkdir((name + ".txt").c_str(), 0700), 0);
    }
    writeFile(m_dir.file("sorn_log_20200101_000000.txt"), "the oldest moved log");

    formatted_log_t own;
    own.setLogLvl(4);
    for (int i = 0; i < 80; ++i)
        own.write_log(2, L"line %02d of the log", i);

    EXPECT_LT(readFile(m_dir.file("sorn_log.txt")).size(), 600u);
    std::vector<std::string> moved = files();
    moved.erase(std::remove(moved.begin(), moved.end(), "sorn_log.txt"), moved.end());
    EXPECT_EQ(moved.size(), 3u) << ::testing::PrintToString(moved);
    for (const std::string& name : moved)
        EXPECT_THAT(name, ::testing::MatchesRegex("sorn_log_[0-9]{8}_[0-9]{6}_[0-9]{4}\\.txt"));
}

TEST_F(Rotation, MovedFileIsCompressedInTheBackground)
{
    m_noCompress.set(nullptr);
    formatted_log_t own;
    fillPastLimit(own);
    const std::string moved = readFile(m_dir.file("sorn_log.txt"));
    own.write_log(2, L"after the move");
    ASSERT_TRUE(eventually([&] { return !exists(m_dir.file("sorn_log.old.txt")); }));
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.old.txt.gz", "sorn_log.txt"}));
    EXPECT_EQ(gunzip(m_dir.file("sorn_log.old.txt.gz")), moved);
}

TEST_F(Rotation, MovedFileIsKeptWhenItsCompressedCopyCannotBeWritten)
{
    const std::string file = m_dir.file("moved.txt");
    writeFile(file, "content");
    ASSERT_EQ(mkdir((file + ".gz").c_str(), 0700), 0);
    Lum::Utils::CompressFuture job(std::wstring(file.begin(), file.end()));
    ASSERT_TRUE(eventually([&] { return job.isFinished(); }));
    EXPECT_EQ(readFile(file), "content");
}

TEST(CompressFile, GzipRoundTripsAndMissingSourceWritesNothing)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 7 % 251);
    writeFile(dir.file("src.txt"), content);
    Lum::Utils::compressFile(dir.file("src.txt"), dir.file("dst.gz"));
    EXPECT_EQ(gunzip(dir.file("dst.gz")), content);

    Lum::Utils::compressFile(dir.file("missing.txt"), dir.file("none.gz"));
    EXPECT_FALSE(exists(dir.file("none.gz")));
}

// A pipe put in place of a moved log (another user of a shared folder) neither holds the compressor nor is touched.
TEST(CompressFile, PipeInPlaceOfTheMovedFileIsLeftAlone)
{
    TempDir dir;
    const std::string pipe = dir.file("sorn_log.old.txt");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::unique_ptr<Lum::Utils::CompressFuture> job(new Lum::Utils::CompressFuture(wide(pipe)));
    const bool finished = eventually([&] { return job->isFinished(); });
    if (!finished)
        releasePipeReader(pipe);
    EXPECT_TRUE(finished);
    job.reset();

    std::atomic<bool> compressed{false};
    std::thread direct([&] {
        Lum::Utils::compressFile(pipe, dir.file("direct.gz"));
        compressed = true;
    });
    const bool returned = eventually([&] { return compressed.load(); });
    if (!returned)
        releasePipeReader(pipe);
    direct.join();
    EXPECT_TRUE(returned);

    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
    EXPECT_FALSE(exists(pipe + ".gz"));
    EXPECT_FALSE(exists(dir.file("direct.gz")));
}

// The job compresses the file the rotation moved, and only that one: another file put under its name is left as it is.
TEST(CompressFuture, CompressesAndRemovesOnlyTheFileThatWasMoved)
{
    TempDir dir;
    const std::string moved = dir.file("sorn_log.old.txt");
    writeFile(moved, "the moved log");
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    {
        Lum::Utils::CompressFuture job(wide(moved), identity);
        ASSERT_TRUE(eventually([&] { return job.isFinished(); }));
    }
    EXPECT_FALSE(exists(moved));
    EXPECT_EQ(gunzip(moved + ".gz"), "the moved log");

    ASSERT_EQ(std::remove((moved + ".gz").c_str()), 0);
    writeFile(moved, "the moved log again");
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    writeFile(dir.file("planted.txt"), "another file");
    ASSERT_EQ(std::rename(dir.file("planted.txt").c_str(), moved.c_str()), 0);
    {
        Lum::Utils::CompressFuture job(wide(moved), identity);
        ASSERT_TRUE(eventually([&] { return job.isFinished(); }));
    }
    EXPECT_EQ(readFile(moved), "another file");
    EXPECT_FALSE(exists(moved + ".gz"));
}

// Each moved log swapped for a pipe as soon as it appears: every compression job still ends, and so does the host.
TEST(CompressJobs, HostEndsWhileMovedLogsAreSwappedForPipes)
{
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        compressingLogIn(dir, "0");
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const std::string moved = dir.file("sorn_log.old.txt");
            const std::string pipe = dir.file("pipe");
            while (!stop) {
                struct stat info;
                if (lstat(moved.c_str(), &info) == 0 && S_ISREG(info.st_mode) && mkfifo(pipe.c_str(), 0600) == 0)
                    std::rename(pipe.c_str(), moved.c_str());
            }
        });
        formatted_log_t own;
        own.setLogLvl(4);
        for (int i = 0; i < 200; ++i)
            own.write_log(2, L"line %d", i);
        stop = true;
        swapper.join();
        // The process's end, with its static objects destroyed.
        std::exit(0);
    }
    int status = 0;
    EXPECT_TRUE(endsInTime(child, status)) << "the host did not end";
}

// A host that ends while a moved log is being compressed: the job stops within a block, leaves no unfinished copy and
// keeps the moved log whole.
TEST(CompressJobs, ExitDuringACompressionKeepsTheMovedLogWholeAndLeavesNoPart)
{
    TempDir dir;
    const std::string log = slowToCompress(8u * 1024 * 1024, 7);
    writeFile(dir.file("sorn_log.txt"), log);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        compressingLogIn(dir, "4096");
        formatted_log_t own;
        own.setLogLvl(4);
        own.write_log(2, L"the line that moves the log aside");
        std::exit(0);
    }
    int status = 0;
    ASSERT_TRUE(endsInTime(child, status)) << "the host did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string moved = dir.file("sorn_log.old.txt");
    if (exists(moved))
        EXPECT_TRUE(readFile(moved) == log) << "the moved log was cut";
    else
        EXPECT_TRUE(gunzip(moved + ".gz") == log) << "the compressed log was cut";
    for (const std::wstring& name : Lum::Utils::listDirectory(wide(dir.path()), false))
        EXPECT_EQ(name.find(L".part"), std::wstring::npos) << std::string(name.begin(), name.end());
}

TEST(LogNames, RotatedNamesAndTheirOrder)
{
    for (const wchar_t* moved :
         {L"sorn_log_20240517_134509.txt", L"sorn_log_20240517_134509.txt.gz",
          // Later moves within the same second.
          L"sorn_log_20240517_134509_0001.txt", L"sorn_log_20240517_134509_9999.txt.gz",
          // Moved under a random name when the stamped ones could not take the file.
          L"sorn_log_20240517_134509~0123456789abcdef.txt", L"sorn_log_20240517_134509~fedcba9876543210.txt.gz"})
        EXPECT_FALSE(removeInvalidLogs(moved)) << moved;
    EXPECT_TRUE(removeInvalidLogs(L"sorn_log.old.txt"));
    EXPECT_TRUE(removeInvalidLogs(L"sorn_log.txt"));
    EXPECT_TRUE(removeInvalidLogs(L"gui_log_20240517_134509.txt"));
    for (const wchar_t* other :
         {L"my_sorn_log_notes.docx", L"sorn_log_notes.txt", L"sorn_log_20240517_134509.txt.bak",
          L"x_sorn_log_20240517_134509.txt", L"sorn_log_20240517_13450.txt", L"sorn_log_20240517-134509.txt",
          L"sorn_log_20240517_134509.txt.gz.part", L"sorn_log_20240517_134509.1.txt",
          L"sorn_log_20240517_134509.2024-05.txt", L"sorn_log_20240517_134509_001.txt",
          L"sorn_log_20240517_134509_00001.txt", L"sorn_log_20240517_134509_0001",
          L"sorn_log_20240517_134509~0123456789ABCDEF.txt", L"sorn_log_20240517_134509~0123456789abcde.txt",
          L"sorn_log_20240517_134509~0123456789abcdef0.txt", L"sorn_log_20240517_134509_0001.txt.gz.4242-1.part"})
        EXPECT_TRUE(removeInvalidLogs(other)) << other;
    // Oldest first: a second's first move, its later ones, then the next second's.
    const std::vector<std::wstring> ordered = {
        L"sorn_log_20240517_134509.txt",      L"sorn_log_20240517_134509.txt.gz",
        L"sorn_log_20240517_134509_0001.txt", L"sorn_log_20240517_134509_0002.txt.gz",
        L"sorn_log_20240517_134509_0010.txt", L"sorn_log_20240517_134510.txt"};
    for (size_t i = 0; i + 1 < ordered.size(); ++i)
        EXPECT_TRUE(alphabetical(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(alphabetical(L"b", L"a"));
    EXPECT_FALSE(alphabetical(L"a", L"a"));
}

TEST(FullRotation, ModeIsReadOnceForTheProcess)
{
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", "FULL");
    EXPECT_TRUE(needFullLog());
    rotation.set("full");
    EXPECT_TRUE(needFullLog());
}

TEST(FullRotation, OnlyTheExactWordTurnsItOn)
{
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", "full");
    EXPECT_FALSE(needFullLog());
}

// Every file is made with all the bits the umask lets through, so a mode below that was asked for.
class OpenUmask {
public:
    OpenUmask() : m_old(umask(0)) {}
    ~OpenUmask() { umask(m_old); }

private:
    mode_t m_old;
};

TEST_F(Rotation, LogFilesAreTheUsersAloneWhateverTheUmask)
{
    m_noCompress.set(nullptr);
    OpenUmask open;
    formatted_log_t own;
    fillPastLimit(own);
    own.write_log(2, L"after the move");
    ASSERT_TRUE(eventually([&] { return exists(m_dir.file("sorn_log.old.txt.gz")); }));
    EXPECT_EQ(modeOf(m_dir.file("sorn_log.txt")) & 07777, 0600u);
    EXPECT_EQ(modeOf(m_dir.file("sorn_log.old.txt.gz")) & 07777, 0600u);
}

TEST_F(Rotation, LinkUnderTheLogsNameIsNeverWrittenThrough)
{
    // Another user of a shared log folder points the log's name at a file of the user's.
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim.txt");
    writeFile(victim, std::string(300, 'v'));
    ASSERT_EQ(symlink(victim.c_str(), m_dir.file("sorn_log.txt").c_str()), 0);

    formatted_log_t own;
    own.setLogLvl(4);
    for (int i = 0; i < 3; ++i)
        own.write_log(2, L"a line of the log");

    EXPECT_EQ(readFile(victim), std::string(300, 'v'));
    EXPECT_TRUE(S_ISLNK(modeOf(m_dir.file("sorn_log.txt"))));
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.txt"}));
}

TEST_F(Rotation, CompressedCopyReplacesALinkUnderItsNameWithoutWritingThroughIt)
{
    m_noCompress.set(nullptr);
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim.txt");
    writeFile(victim, "the user's own file");
    ASSERT_EQ(symlink(victim.c_str(), m_dir.file("sorn_log.old.txt.gz").c_str()), 0);

    formatted_log_t own;
    fillPastLimit(own);
    const std::string moved = readFile(m_dir.file("sorn_log.txt"));
    own.write_log(2, L"after the move");
    ASSERT_TRUE(eventually([&] { return !exists(m_dir.file("sorn_log.old.txt")); }));

    EXPECT_EQ(readFile(victim), "the user's own file");
    EXPECT_TRUE(S_ISREG(modeOf(m_dir.file("sorn_log.old.txt.gz"))));
    EXPECT_EQ(gunzip(m_dir.file("sorn_log.old.txt.gz")), moved);
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.old.txt.gz", "sorn_log.txt"}));
}

TEST_F(ProcessLog, LongValuesAreCutWithANoteOfTheirLength)
{
    const std::wstring setting(1024 * 1024, L'я');
    log()->write_log(2, L"ofdServer - %ls", setting.c_str());
    std::vector<unsigned char> field(10 * 1024 * 1024, 0x5A);
    write_dmp(2, L"field", field.data(), static_cast<int>(field.size()), -1);
    log()->write_log(2, L"short - %ls", std::wstring(100, L'a').c_str());

    const std::string text = logText();
    EXPECT_LT(text.size(), 32u * 1024);
    const std::vector<std::string> written = messages();
    ASSERT_EQ(written.size(), 3u);
    const std::string note = " ... (1048588 characters in all)";
    ASSERT_GT(written[0].size(), note.size());
    EXPECT_EQ(written[0].substr(written[0].size() - note.size()), note);
    EXPECT_EQ(written[0].compare(0, 20, "ofdServer - яяяя"), 0);
    const std::string dumpEnd = "5A ...  (10485760 bytes total)";
    ASSERT_GT(written[1].size(), dumpEnd.size());
    EXPECT_EQ(written[1].substr(written[1].size() - dumpEnd.size()), dumpEnd);
    EXPECT_EQ(written[1].compare(0, 12, "field 5A 5A "), 0);
    EXPECT_EQ(written[2], "short - " + std::string(100, 'a'));
}

size_t mappingCount()
{
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    std::string line;
    while (std::getline(maps, line))
        ++count;
    return count;
}

// Every finished compression's thread is joined when the next one starts: rotation after rotation, the process's
// mappings (a thread's stack each) do not grow.
TEST(CompressJobs, ThousandsOfRotationsLeaveTheMappingsFlat)
{
    if (!exists("/proc/self/maps"))
        GTEST_SKIP() << "no /proc to count the process's mappings in";
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", "0");
    SornTest::ScopedEnv compress("KLV9_LOG_NO_COMPRESS", nullptr);
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", nullptr);
    formatted_log_t own;
    own.setLogLvl(4);
    // Each line finds the file not empty and moves it aside first.
    for (int i = 0; i < 200; ++i)
        own.write_log(2, L"line %d", i);
    const size_t before = mappingCount();
    for (int i = 0; i < 2000; ++i)
        own.write_log(2, L"line %d", i);
    EXPECT_LT(mappingCount(), before + 100) << "mappings before: " << before;
}

// A host that loads the library, makes one line and unloads it, again and again, keeps no descriptor of the log: the
// library's static objects close it as they go.
TEST(LibraryUnload, LoadsLinesAndUnloadsLeaveNoDescriptorOnTheLog)
{
    if (!exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc to count the process's descriptors in";
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    const int cycles = 60;
    if (__lsan_disable)
        __lsan_disable();
    for (int i = 0; i < cycles; ++i) {
        void* library = dlopen(SORN_LOG_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto line = reinterpret_cast<void (*)(const wchar_t*)>(dlsym(library, "sorn_log_probe_line"));
        ASSERT_NE(line, nullptr);
        line(L"one line of a loaded library");
        ASSERT_EQ(dlclose(library), 0);
    }
    if (__lsan_enable)
        __lsan_enable();

    const std::string log = dir.file("sorn_log.txt");
    int open = 0;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (const dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
        if (got > 0 && std::string(target, static_cast<size_t>(got)) == log)
            ++open;
    }
    closedir(fds);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(lines(readFile(log)).size(), static_cast<size_t>(cycles));
}

// A process killed while it compressed a moved log leaves its unfinished copy; the next rotation (of any process)
// removes it, as it does every copy of the log's name forms that nobody holds locked, whatever process id its name
// carries. A copy whose writer holds its lock, and names that only look alike, stay.
TEST(CompressJobs, PartOfAKilledProcessGoesAtTheNextRotation)
{
    TempDir dir;
    const std::string big = slowToCompress(16u * 1024 * 1024, 11);
    writeFile(dir.file("sorn_log.txt"), big);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        compressingLogIn(dir, "4096");
        unsetenv("KLV9_LOG_ROTATION");
        formatted_log_t own;
        own.setLogLvl(4);
        own.write_log(2, L"the line that moves the log aside");
        for (;;)
            pause();
    }
    std::string part;
    const bool started = eventually([&] {
        for (const std::wstring& name : Lum::Utils::listDirectory(wide(dir.path()), false))
            if (name.find(L".part") != std::wstring::npos)
                part.assign(name.begin(), name.end());
        return !part.empty();
    });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the compression was not seen running";
    ASSERT_EQ(part.rfind("sorn_log.old.txt.gz." + std::to_string(child) + "-", 0), 0u) << part;

    const std::string dead = std::to_string(child);
    const std::vector<std::string> kept = {"notes.txt.gz." + dead + "-0.part",
                                           "sorn_log.old.txt.gz." + dead + "-0.part.bak",
                                           "sorn_log.old.txt.gz." + dead + "-x.part"};
    for (const std::string& name : kept)
        writeFile(dir.file(name), "kept");
    // Nobody holds these, whether their process ids run or not.
    const std::vector<std::string> left = {"sorn_log.old.txt.gz.1-0.part",
                                           "sorn_log.old.txt.gz." + std::to_string(getppid()) + "-7.part",
                                           "sorn_log.old.txt.gz." + std::to_string(getpid()) + "-900.part"};
    for (const std::string& name : left)
        writeFile(dir.file(name), "left");
    // Its writer's lock held, as a compression holds it.
    const std::string beingWritten = "sorn_log.old.txt.gz.1-901.part";
    writeFile(dir.file(beingWritten), "kept");
    const int held = ::open(dir.file(beingWritten).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", "200");
    SornTest::ScopedEnv compress("KLV9_LOG_NO_COMPRESS", "1");
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", nullptr);
    formatted_log_t own;
    own.setLogLvl(4);
    // Until the killed process's moved log is replaced by this one's.
    struct stat moved;
    while (stat(dir.file("sorn_log.old.txt").c_str(), &moved) == 0 && moved.st_size > 4096)
        own.write_log(2, L"filling the log file up to its limit");

    EXPECT_FALSE(exists(dir.file(part))) << part;
    for (const std::string& name : left)
        EXPECT_FALSE(exists(dir.file(name))) << name;
    EXPECT_EQ(readFile(dir.file(beingWritten)), "kept");
    ::close(held);
    for (const std::string& name : kept)
        EXPECT_EQ(readFile(dir.file(name)), "kept") << name;
}

// Set in a forked child that exits with its parent's threads left behind: what they hold would be taken for leaks.
volatile int g_noLeakCheck = 0;

} // namespace

extern "C" int __lsan_is_turned_off()
{
    return g_noLeakCheck;
}

namespace {

// A child forked while the parent compresses moved logs and a thread of it writes lines has none of the parent's
// threads: its exit joins none of them and waits for no lock one of them held; the parent's compressions go on.
TEST(CompressJobs, ChildForkedWhileJobsRunAndAThreadLogsEndsAtOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own allocators are not safe to fork while another thread allocates: a child may hang inside one,
    // whatever the library does. The system's allocator is.
    GTEST_SKIP() << "a child forked under a sanitizer may hang in its allocator; the unsanitized copy of this program "
                    "that the AddressSanitizer build makes runs this test (Unsanitized.CompressJobs.*)";
#endif
    TempDir dir;
    const std::string big = slowToCompress(8u * 1024 * 1024, 5);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        compressingLogIn(dir, "4096");
        setenv("KLV9_LOG_ROTATION", "FULL", 1);
        unsetenv("KLV9_LOG_ROTATION_COUNT");
        // The process log, whose jobs live until the process's static objects go.
        log()->reloadConfig();
        log()->setLogLvl(4);
        for (int job = 0; job < 4; ++job) {
            std::ofstream(dir.file("sorn_log.txt"), std::ios::binary | std::ios::app) << big;
            log()->write_log(2, L"the line that moves the log aside");
        }
        std::atomic<bool> logging{true};
        std::thread writer([&] {
            for (int i = 0; logging; ++i)
                log()->write_log(2, L"host thread line %d", i);
        });
        bool allEnded = true;
        for (int round = 0; round < 20; ++round) {
            const pid_t child = fork();
            if (child == 0) {
                g_noLeakCheck = 1;
                std::exit(0);
            }
            int status = 0;
            allEnded =
                allEnded && child > 0 && endsInTime(child, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        logging = false;
        writer.join();
        std::exit(allEnded ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(endsInTime(host, status)) << "the host did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a forked child did not end: " << status;
}

// Lines the host thread of the test below has written.
std::atomic<int> g_hostLines{0};
// Set in that test's child: its exit is followed past the library's static objects.
std::atomic<bool> g_followExit{false};

// Made before the library's static objects (this file is linked ahead of the library), so destroyed after them: from
// here on the host thread's lines run into whatever the library's teardown left. It lets the thread write a good many
// more, each of which moves the log aside and asks for a compression; a child whose thread stopped ends with code 3.
struct ExitFollower {
    ~ExitFollower()
    {
        if (!g_followExit)
            return;
        const int before = g_hostLines;
        for (int waited = 0; g_hostLines < before + 50; ++waited) {
            if (waited == 5000)
                _exit(3);
            usleep(1000);
        }
    }
} s_exitFollower;

// A host thread that goes on logging while the process exits (the static objects being destroyed) finds nothing
// destroyed: the process ends cleanly, whenever the exit comes. Every line moves the log aside and asks for its
// compression, before the library's teardown, during it and after it.
TEST(ProcessExit, HostThreadLoggingThroughTheExitUsesNothingDestroyed)
{
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", "0");
    SornTest::ScopedEnv compress("KLV9_LOG_NO_COMPRESS", nullptr);
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", nullptr);
    if (log()->rotationSize() != 0)
        GTEST_SKIP() << "the process log was made earlier in this process";
    log()->reloadConfig();
    log()->setLogLvl(4);
    for (int round = 0; round < 8; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_followExit = true;
            std::thread([] {
                for (int i = 0;; ++i) {
                    log()->write_log(2, L"host thread line %d", i);
                    ++g_hostLines;
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + round * 10));
            std::exit(0);
        }
        int status = 0;
        ASSERT_TRUE(endsInTime(child, status)) << "the host did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Sets or clears the append-only mark of a file (the system refuses its move); false where it cannot be set.
bool markAppendOnly(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A log that cannot be moved is written on; its move is tried again after another rotation size of lines, not at every
// line, and each try leaves nothing behind.
TEST_F(Rotation, LogThatCannotBeMovedIsTriedAgainOnlyAfterAnotherRotationSize)
{
    const std::string name = m_dir.file("sorn_log.txt");
    writeFile(name, "");
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);
    if (!markAppendOnly(name, true))
        GTEST_SKIP() << "files cannot be made append-only here (needs CAP_LINUX_IMMUTABLE and a file system that "
                        "keeps the mark)";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, m_dir.path().c_str(), IN_CREATE), 0);
    size_t written = 0;
    {
        formatted_log_t own;
        own.setLogLvl(4);
        for (int i = 0; i < 100; ++i)
            own.write_log(2, L"line %03d of a log that stays", i);
    }
    written = readFile(name).size();
    int created = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;
             at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            ++created;
    ::close(watch);
    markAppendOnly(name, false);

    EXPECT_EQ(lines(readFile(name)).size(), 100u);
    // One try (a fresh name made and removed again) per 200 bytes at most.
    EXPECT_LE(created, static_cast<int>(written / 200) + 1) << written << " bytes written";
    EXPECT_EQ(files(), std::vector<std::string>({"sorn_log.txt"}));
}

// A log file that cannot be opened is tried again only after a pause, not at every line; the lines meanwhile are
// counted, and the count is the first line written once the file opens. Another folder is tried at once and is not
// told of the lines the old one missed.
TEST_F(Rotation, LinesThatFindTheFileUnopenableAreCountedAndTheCountComesFirstOnceItOpens)
{
    SornTest::FakeClock clock;
    m_size.set("1000000");
    const std::string name = m_dir.file("sorn_log.txt");
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    formatted_log_t own;
    own.setLogLvl(4);
    for (int i = 0; i < 5; ++i)
        own.write_log(2, L"a line while a folder holds the name %d", i);
    const unsigned char bytes[] = {0x01, 0x02};
    own.write_dump(2, L"dump", 4, bytes, 2, -1, 0, 0);
    ASSERT_EQ(rmdir(name.c_str()), 0);
    clock.advance(900);
    own.write_log(2, L"a line within the pause");
    EXPECT_FALSE(exists(name));

    clock.advance(100);
    own.write_log(2, L"the first line written");
    own.write_log(2, L"the next line");
    std::vector<std::string> written = lines(readFile(name));
    ASSERT_EQ(written.size(), 3u) << readFile(name);
    EXPECT_THAT(written[0], ::testing::MatchesRegex("\\[[0-9.: +]+ U T:[0-9]{10}:[0-9A-F]{8}\\] .*"));
    EXPECT_EQ(messageOf(written[0]), "Не записано строк журнала: 7");
    EXPECT_EQ(messageOf(written[1]), "the first line written");
    EXPECT_EQ(messageOf(written[2]), "the next line");

    own.closeFile();
    ASSERT_EQ(std::rename(name.c_str(), m_dir.file("kept.txt").c_str()), 0);
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    own.write_log(2, L"a line lost again");
    TempDir other;
    m_logDir.set(other.path().c_str());
    own.reloadConfig();
    own.setLogLvl(4);
    own.write_log(2, L"a line in the new folder");
    written = lines(readFile(other.file("sorn_log.txt")));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(messageOf(written[0]), "a line in the new folder");
}

// Moves within one second get names of their own, in the order of age: no line is lost, however small the size.
TEST(FullRotation, MovesWithinOneSecondKeepEveryLineInOrder)
{
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", "FULL");
    if (!needFullLog())
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", "2000");
    SornTest::ScopedEnv compress("KLV9_LOG_NO_COMPRESS", nullptr);
    SornTest::ScopedEnv count("KLV9_LOG_ROTATION_COUNT", nullptr);
    const int written = 400;
    {
        formatted_log_t own;
        own.setLogLvl(4);
        for (int i = 0; i < written; ++i)
            own.write_log(2, L"numbered line %03d", i);
    }
    // Each moved file becomes its compressed copy.
    auto names = [&] {
        std::vector<std::string> result;
        for (const std::wstring& name : Lum::Utils::listDirectory(wide(dir.path()), false))
            result.emplace_back(name.begin(), name.end());
        std::sort(result.begin(), result.end());
        return result;
    };
    ASSERT_TRUE(eventually([&] {
        for (const std::string& name : names())
            if (name != "sorn_log.txt" && name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") != 0)
                return false;
        return true;
    }));
    std::string text;
    for (const std::string& name : names())
        if (name != "sorn_log.txt")
            text += gunzip(dir.file(name));
    text += readFile(dir.file("sorn_log.txt"));
    const std::vector<std::string> all = lines(text);
    ASSERT_EQ(all.size(), static_cast<size_t>(written)) << ::testing::PrintToString(names());
    for (int i = 0; i < written; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "numbered line %03d", i);
        EXPECT_EQ(messageOf(all[static_cast<size_t>(i)]), expected);
    }
}

// Processes that move the log one after another within one second (each log object stands for one) continue each
// other's names: the alphabetical order stays the order of age, so the pruning keeps the newest logs.
TEST_F(Rotation, ProcessesMovingWithinOneSecondKeepTheNewestLogsInOrder)
{
    m_rotation.set("FULL");
    if (!needFullLog())
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    m_size.set("300");
    m_count.set("4");
    const int processes = 3;
    const int linesEach = 30;
    auto second = [] {
        const Lum::Utils::DateTime now = Lum::Utils::DateTime::localDateTime();
        return std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second};
    };
    // The moves must fall within one second: a run that crossed into the next is made again.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "every run crossed a second";
        TempDir dir;
        m_logDir.set(dir.path().c_str());
        const std::vector<int> start = second();
        for (int process = 0; process < processes; ++process) {
            formatted_log_t own;
            own.setLogLvl(4);
            for (int i = 0; i < linesEach; ++i)
                own.write_log(2, L"line %03d", process * linesEach + i);
        }
        if (second() != start)
            continue;

        std::vector<std::string> moved;
        for (const std::wstring& entry : Lum::Utils::listDirectory(wide(dir.path()), false))
            if (entry != L"sorn_log.txt")
                moved.emplace_back(entry.begin(), entry.end());
        std::sort(moved.begin(), moved.end());
        ASSERT_EQ(moved.size(), 4u) << ::testing::PrintToString(moved);
        // The kept logs in the order of their names, then the current one: the latest lines, none missing.
        std::string text;
        for (const std::string& name : moved)
            text += readFile(dir.file(name));
        text += readFile(dir.file("sorn_log.txt"));
        const std::vector<std::string> kept = lines(text);
        ASSERT_FALSE(kept.empty());
        const int total = processes * linesEach;
        ASSERT_LE(kept.size(), static_cast<size_t>(total));
        for (size_t i = 0; i < kept.size(); ++i) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "line %03d", total - static_cast<int>(kept.size() - i));
            EXPECT_EQ(messageOf(kept[i]), expected) << ::testing::PrintToString(moved);
        }
        break;
    }
}

// A folder whose name is not UTF-8 is the folder written to, never the one its name would be cut to.
TEST(LogFolder, NameThatIsNotUtf8IsTakenAsItsBytes)
{
    TempDir dir;
    const std::string folder = dir.file("ab\xE9"
                                        "cd");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("ab").c_str(), 0700), 0);
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", folder.c_str());
    SornTest::ScopedEnv size("KLV9_LOG_ROTATION_SIZE", "200");
    SornTest::ScopedEnv compress("KLV9_LOG_NO_COMPRESS", "1");
    SornTest::ScopedEnv rotation("KLV9_LOG_ROTATION", nullptr);
    formatted_log_t own;
    own.setLogLvl(4);
    for (int i = 0; i < 6; ++i)
        own.write_log(2, L"a line of the log %d", i);

    EXPECT_NE(readFile(folder + "/sorn_log.txt").find("a line of the log 5"), std::string::npos);
    EXPECT_NE(readFile(folder + "/sorn_log.old.txt").find("a line of the log 0"), std::string::npos);
    EXPECT_TRUE(Lum::Utils::listDirectory(wide(dir.file("ab")), false).empty());
}

} // namespace
