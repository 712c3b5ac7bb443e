/*
 * Pins down how Settings, a sorted set of named Values, behaves in memory and on its ways out and
 * back in: an XML document, a name:value; mapping string, files and the log. The helpers reduce a
 * Settings to plain strings and name lists, so that expectations compare exact text and entry
 * order. Document and mapping tests work on strings alone, while the file tests go through a
 * temporary directory, one of them with a second thread at the far end of a FIFO. The log test
 * puts a collecting sink in place and restores the former one before it judges the lines.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "tests/support/temp_dir.h"

namespace {

const std::wstring kDeclaration = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::wstring saved(const Settings& settings, int version)
{
    // Starts with text in it, so a saveTo that appended instead of replacing would fail the
    // comparisons.
    std::wstring text = L"left over";
    EXPECT_TRUE(settings.saveTo(text, version));
    return text;
}

std::wstring textOf(const Value& v)
{
    return static_cast<const std::wstring&>(v);
}

// Names come in iteration order, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::wstring> namesOf(const Settings& settings)
{
    std::vector<std::wstring> names;
    for (const auto& entry : settings)
        names.push_back(entry.first);
    return names;
}

// For ASCII paths only: each byte becomes one wide character, with no UTF-8 decoding.
std::wstring wide(const std::string& path)
{
    return std::wstring(path.begin(), path.end());
}

// Keeps a copy of the text of each log line and drops the other two arguments, so a test can look
// at the lines after logging is over.
class LineSink : public Lum::Utils::AbstractLogcatSink {
public:
    void write(int, const char*, const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

} // namespace

// Order goes by character code, not by alphabet or insertion: B (66) and Z (90) come before a
// (97), and a comes before the longer ab.
TEST(Settings, KeepsEntriesInCharacterCodeOrder)
{
    Settings s;
    s.set(L"a", 1);
    s.set(L"Z", 2);
    s.set(L"ab", 3);
    s.set(L"B", 4);
    EXPECT_EQ(namesOf(s), (std::vector<std::wstring>{L"B", L"Z", L"a", L"ab"}));
    EXPECT_EQ(s.size(), 4u);
}

// value() only looks and hands back an unset Value for an absent name, whose toInt gives the
// fallback passed in. operator[] creates the entry, still unset, so exists() and isSet() answer
// different questions.
TEST(Settings, LookupOfAbsentNameInsertsNothing)
{
    Settings s;
    const Value& missing = s.value(L"Port");
    EXPECT_FALSE(missing.isSet());
    EXPECT_EQ(missing.toInt(9), 9);
    EXPECT_FALSE(s.exists(L"Port"));
    EXPECT_EQ(s.size(), 0u);

    Value& created = s[L"Port"];
    EXPECT_FALSE(created.isSet());
    EXPECT_TRUE(s.exists(L"Port"));
    EXPECT_EQ(s.size(), 1u);
}

TEST(Settings, SetUsesValueAssignments)
{
    Settings s;
    s.set(L"i", 12);
    s.set(L"d", 0.5);
    s.set(L"b", true);
    s.set(L"p", L"text");
    s.set(L"w", std::wstring(L"wide"));
    s.set(L"v", Value(L"copied"));
    s.set(L"u", Value());
    EXPECT_EQ(textOf(s.value(L"i")), L"12");
    // A double is written with six decimals, so 0.5 becomes 0.500000.
    EXPECT_EQ(textOf(s.value(L"d")), L"0.500000");
    EXPECT_EQ(textOf(s.value(L"b")), L"1");
    // A pointer converts to bool by itself in C++; getting the text and not 1 shows that a wide
    // literal is taken as a string.
    EXPECT_EQ(textOf(s.value(L"p")), L"text");
    EXPECT_EQ(textOf(s.value(L"w")), L"wide");
    EXPECT_EQ(textOf(s.value(L"v")), L"copied");
    EXPECT_TRUE(s.value(L"v").isSet());
    // Setting an unset Value still makes the entry: the name exists, its value does not count as
    // set.
    EXPECT_TRUE(s.exists(L"u"));
    EXPECT_FALSE(s.value(L"u").isSet());
}

// remove() can be chained and passes over an absent name, while erase() reports how many entries
// went: 1 the first time, 0 the second.
TEST(Settings, RemoveEraseClearSwap)
{
    Settings s;
    s.set(L"a", 1);
    s.set(L"b", 2);
    s.remove(L"a").remove(L"missing");
    EXPECT_EQ(namesOf(s), (std::vector<std::wstring>{L"b"}));
    EXPECT_EQ(s.erase(L"b"), 1u);
    EXPECT_EQ(s.erase(L"b"), 0u);

    Settings other;
    other.set(L"x", 5);
    s.swap(other);
    EXPECT_EQ(namesOf(s), (std::vector<std::wstring>{L"x"}));
    EXPECT_EQ(other.size(), 0u);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
}

// The exact bytes matter here, indentation and final newline included. BaudRate comes out first
// although it was set last, because entries are saved in name order.
TEST(SettingsDocument, SavesTheDocumentFormat)
{
    Settings s;
    s.set(L"Model", L"57");
    s.set(L"BaudRate", L"115200");
    EXPECT_EQ(saved(s, 5), L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           L"<settings version=\"5\">\n"
                           L"    <value name=\"BaudRate\">115200</value>\n"
                           L"    <value name=\"Model\">57</value>\n"
                           L"</settings>\n");
}

// The version attribute is written only for numbers above zero: 1 and 5 appear, 0 and -3 leave a
// bare element.
TEST(SettingsDocument, EmptySettingsSaveAsEmptyElement)
{
    EXPECT_EQ(saved(Settings(), 5), kDeclaration + L"<settings version=\"5\"/>\n");
    EXPECT_EQ(saved(Settings(), 0), kDeclaration + L"<settings/>\n");
    EXPECT_EQ(saved(Settings(), -3), kDeclaration + L"<settings/>\n");
    EXPECT_EQ(saved(Settings(), 1), kDeclaration + L"<settings version=\"1\"/>\n");
}

// An unset value and an empty name are dropped, but a value set to empty text is kept as an
// element with nothing inside. That keeps "set to nothing" distinct from "not set" in the
// document.
TEST(SettingsDocument, LeavesOutUnsetValuesAndEmptyNames)
{
    Settings s;
    s[L"Unset"];
    s.set(L"", L"nameless");
    s.set(L"Empty", L"");
    EXPECT_EQ(saved(s, 0), kDeclaration + L"<settings>\n"
                                          L"    <value name=\"Empty\"></value>\n"
                                          L"</settings>\n");
}

// Names stand in a quoted attribute, so quotes and apostrophes are escaped there as well; in
// element text only &, < and > are. Cyrillic letters go out as they are, not as character
// references.
TEST(SettingsDocument, EscapesEntitiesAndKeepsWideCharacters)
{
    Settings s;
    s.set(L"a\"&'<>", L"x&<>\"'");
    s.set(L"Caption", L"1200 бод");
    EXPECT_EQ(saved(s, 5), kDeclaration + L"<settings version=\"5\">\n"
                                          L"    <value name=\"Caption\">1200 бод</value>\n"
                                          L"    <value name=\"a&quot;&amp;&apos;&lt;&gt;\">x&amp;&lt;&gt;\"'</value>\n"
                                          L"</settings>\n");
}

TEST(SettingsDocument, SaveAndLoadRoundTrip)
{
    Settings s;
    s.set(L"Amp&Less<", L"a & b < c > d");
    s.set(L"Quote\"Name", L"'single' \"double\"");
    s.set(L"Spaces", L"  padded  ");
    s.set(L"Empty", L"");
    s.set(L"Cyrillic", L"Привет");
    std::wstring text;
    ASSERT_TRUE(s.saveTo(text, 5));

    Settings loaded;
    // Starts at a value the document does not hold, so the 5 expected below must come from
    // loadFrom.
    int version = -1;
    ASSERT_TRUE(loaded.loadFrom(text, &version));
    EXPECT_EQ(version, 5);
    // Stops here if the names differ, so the loop below compares entries that exist on both sides.
    ASSERT_EQ(namesOf(loaded), namesOf(s));
    for (const auto& entry : s) {
        EXPECT_EQ(textOf(loaded.value(entry.first)), textOf(entry.second));
        EXPECT_TRUE(loaded.value(entry.first).isSet());
    }
}

// A failed load still throws away the old entries, but it leaves the version variable alone. The
// texts are empty, not XML, cut off before the closing root tag, wrongly nested, and well formed
// with another root.
TEST(SettingsDocument, RefusedDocumentLeavesEmptySettingsAndVersionUntouched)
{
    const wchar_t* refused[] = {
        L"",
        L"not xml at all",
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings version=\"5\">\n    <value name=\"A\">1</value>\n",
        L"<settings version=\"5\"><value name=\"A\">1</settings>",
        L"<other version=\"5\"><value name=\"A\">1</value></other>",
    };
    for (const wchar_t* text : refused) {
        Settings s;
        s.set(L"Old", 1);
        int version = 77;
        // The length printed on failure tells which text it was.
        EXPECT_FALSE(s.loadFrom(text, &version)) << std::wstring(text).size();
        EXPECT_EQ(s.size(), 0u);
        EXPECT_EQ(version, 77);
    }
}

// Leading digits count and the rest is ignored, so 12abc reads as 12; with no digits or no
// attribute the version is 0. The settings element need not come first, and none of these oddities
// makes the load fail.
TEST(SettingsDocument, ReadsVersionLeniently)
{
    struct Case {
        const wchar_t* root;
        int version;
    };
    const Case cases[] = {
        {L"<settings/>", 0},
        {L"<settings version=\"5\"/>", 5},
        {L"<settings version=\"12abc\"/>", 12},
        {L"<settings version=\"abc\"/>", 0},
        {L"<settings version=\"\"/>", 0},
        {L"<other/><settings version=\"3\"/>", 3},
    };
    for (const Case& c : cases) {
        Settings s;
        int version = -1;
        EXPECT_TRUE(s.loadFrom(c.root, &version));
        EXPECT_EQ(version, c.version);
    }
    Settings s;
    // A caller that does not want the version may pass null.
    EXPECT_TRUE(s.loadFrom(L"<settings version=\"5\"/>", nullptr));
}

TEST(SettingsDocument, ReadsValueElements)
{
    Settings s;
    ASSERT_TRUE(s.loadFrom(L"<?xml version=\"1.0\"?>"
                           L"<settings version=\"5\" extra=\"x\">"
                           L"<value name=\"NoText\"/>"
                           L"<value name=\"Spaced\">  a b  </value>"
                           L"<value>no name</value>"
                           L"<value name=\"\">empty name</value>"
                           L"<value name=\"Twice\">first</value>"
                           L"<value name=\"Twice\">second</value>"
                           L"<value name=\"Nested\"><b>x</b>tail</value>"
                           L"<value name=\"Commented\"><!-- c -->tail</value>"
                           L"<value name=\"Entities\">&lt;&amp;&gt;</value>"
                           L"<other name=\"Ignored\">1</other>"
                           L"</settings>",
                           nullptr));
    // Values without a name or with an empty one are skipped, as are elements other than value,
    // and the repeated Twice gives a single entry.
    EXPECT_EQ(namesOf(s),
              (std::vector<std::wstring>{L"Commented", L"Entities", L"Nested", L"NoText", L"Spaced", L"Twice"}));
    for (const auto& entry : s)
        EXPECT_TRUE(entry.second.isSet());
    EXPECT_EQ(textOf(s.value(L"NoText")), L"");
    EXPECT_EQ(textOf(s.value(L"Spaced")), L"  a b  ");
    // The later of two equal names wins.
    EXPECT_EQ(textOf(s.value(L"Twice")), L"second");
    // Text counts only when it comes first inside the element: here a child stands before tail,
    // and in Commented a comment does, so both read as empty.
    EXPECT_EQ(textOf(s.value(L"Nested")), L"");
    EXPECT_EQ(textOf(s.value(L"Commented")), L"");
    EXPECT_EQ(textOf(s.value(L"Entities")), L"<&>");
}

// Unlike the XML document, the mapping includes unset entries, as a name with nothing after the
// colon. Separators inside a value are written as they are, so a:b;c looks like two fields to a
// reader.
TEST(SettingsMapping, WritesEveryEntryWithoutEscaping)
{
    Settings s;
    EXPECT_EQ(s.toMapping(), L"");
    s.set(L"1200", L"1200 бод");
    s.set(L"9600", L"a:b;c");
    s[L"unset"];
    EXPECT_EQ(s.toMapping(), L"1200:1200 бод;9600:a:b;c;unset:;");
}

// Fields end at a semicolon, and the last one may lack it. Colons before the name and between name
// and value are skipped, so a::b gives b and :x gives the name x with no value; later colons
// belong to the value, as in b:c. Fields holding no name add nothing, and a repeated name keeps
// its last value.
TEST(SettingsMapping, ReadsPairs)
{
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<std::wstring, std::wstring>> entries;
    };
    const Case cases[] = {
        {L"", {}},
        {L";;", {}},
        {L"a:b:c;", {{L"a", L"b:c"}}},
        {L"a::b;", {{L"a", L"b"}}},
        {L"a;", {{L"a", L""}}},
        {L":x;", {{L"x", L""}}},
        {L"1:one;1:uno;", {{L"1", L"uno"}}},
        {L"1200:1200 бод;2400:2400 бод", {{L"1200", L"1200 бод"}, {L"2400", L"2400 бод"}}},
        {L"a:1;::;", {{L"a", L"1"}}},
    };
    for (const Case& c : cases) {
        const Settings s = Settings::fromMapping(c.text);
        std::vector<std::pair<std::wstring, std::wstring>> entries;
        for (const auto& entry : s) {
            EXPECT_TRUE(entry.second.isSet());
            entries.emplace_back(entry.first, textOf(entry.second));
        }
        EXPECT_EQ(entries, c.entries) << std::wstring(c.text).size();
    }
}

TEST(SettingsMapping, SerialSpeedPairs)
{
    std::wstring mapping = L"x;";
    addSerialSpeedPairs(mapping, 14400);
    EXPECT_EQ(mapping, L"x;14400:14400 бод;");
    // 300 is not a speed that gets a pair, so the mapping stays as it was; 14400 above was
    // appended behind the existing text.
    addSerialSpeedPairs(mapping, 300);
    EXPECT_EQ(mapping, L"x;14400:14400 бод;");

    std::wstring platform;
    EXPECT_TRUE(addPlatformSerialSpeedPairs(platform));
    EXPECT_EQ(platform, L"1200:1200 бод;2400:2400 бод;4800:4800 бод;9600:9600 бод;19200:19200 бод;"
                        L"38400:38400 бод;57600:57600 бод;115200:115200 бод;230400:230400 бод;"
                        L"460800:460800 бод;921600:921600 бод;");
}

// The three bytes EF BB BF at the start are dropped, D0 B1 is decoded to one letter, and the old
// contents of text are replaced.
TEST(SettingsFiles, ReadsDocumentWithoutByteOrderMark)
{
    SornTest::TempDir dir;
    const std::string path = dir.file("settings.xml");
    SornTest::writeFile(path, "\xEF\xBB\xBF<settings>\xD0\xB1</settings>");
    std::wstring text = L"old";
    EXPECT_TRUE(deserialize_settings_string(wide(path).c_str(), text));
    EXPECT_EQ(text, L"<settings>б</settings>");
}

TEST(SettingsFiles, ReadStopsAtZeroByte)
{
    SornTest::TempDir dir;
    const std::string path = dir.file("zero.xml");
    // The length is given because a plain literal would end at the zero byte. The settings reader
    // stops there with ab, while the raw file reader returns the five bytes.
    SornTest::writeFile(path, std::string("ab\0cd", 5));
    std::wstring text;
    EXPECT_TRUE(deserialize_settings_string(wide(path).c_str(), text));
    EXPECT_EQ(text, L"ab");

    std::string bytes = "stale";
    EXPECT_TRUE(deserialize_file_to_string(wide(path), bytes));
    EXPECT_EQ(bytes, std::string("ab\0cd", 5));
}

// The two readers differ on failure: the settings reader leaves its output untouched, the raw one
// empties it. Writing into a directory that does not exist fails too.
TEST(SettingsFiles, MissingFileIsReportedAndLeavesOutputs)
{
    SornTest::TempDir dir;
    const std::wstring missing = wide(dir.file("missing.xml"));
    std::wstring text = L"unchanged";
    EXPECT_FALSE(deserialize_settings_string(missing.c_str(), text));
    EXPECT_EQ(text, L"unchanged");

    std::string bytes = "stale";
    EXPECT_FALSE(deserialize_file_to_string(missing, bytes));
    EXPECT_EQ(bytes, "");

    EXPECT_FALSE(serialize_settings_string(wide(dir.file("no/such/dir.xml")).c_str(), L"x"));
}

TEST(SettingsFiles, WritesUtf8WithoutMarkOrTerminator)
{
    SornTest::TempDir dir;
    const std::string path = dir.file("out.xml");
    // The old content is longer than the new, so a write that did not cut the file would leave a
    // tail behind.
    SornTest::writeFile(path, "much longer old content");
    EXPECT_TRUE(serialize_settings_string(wide(path).c_str(), L"<a>б</a>"));
    EXPECT_EQ(SornTest::readFile(path), "<a>\xD0\xB1</a>");
}

// The descriptors of this process open on path, other than except, each with its FD_CLOEXEC flag.
std::vector<std::pair<int, bool>> descriptorsOn(const std::string& path, int except)
{
    std::vector<std::pair<int, bool>> found;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096] = {0};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminator and gives -1 for a number not in use, so the target is built
        // from the length returned.
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        const int flags = fcntl(fd, F_GETFD);
        if (fd != except && n > 0 && path == std::string(target, static_cast<std::size_t>(n)) && flags != -1)
            found.emplace_back(fd, (flags & FD_CLOEXEC) != 0);
    }
    return found;
}

// A program the host starts while a settings file is being read or written gets no descriptor of it. The file is a
// FIFO whose other end the test holds, so the library's descriptor stays open, blocked, while the test looks at it.
TEST(SettingsFiles, FileBeingReadOrWrittenIsNeverHandedToAProgramStarted)
{
    if (access("/proc/self/fd", R_OK) != 0)
        GTEST_SKIP() << "without /proc the test cannot see the library's descriptors";
    for (const bool reading : {true, false}) {
        SornTest::TempDir dir;
        const std::string path = dir.file("settings.xml");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // More than a pipe holds, so a write blocks until this end reads.
        const std::wstring big(256 * 1024, L'x');
        bool done = false;
        // Opening a FIFO waits for the other end, so the library has to run in its own thread
        // while this one opens the opposite side.
        std::thread library([&] {
            std::wstring text;
            done = reading ? deserialize_settings_string(wide(path).c_str(), text)
                           : serialize_settings_string(wide(path).c_str(), big.c_str());
        });
        const int ours = open(path.c_str(), reading ? O_WRONLY | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
        ASSERT_NE(ours, -1);
        std::vector<std::pair<int, bool>> theirs;
        // Looks again every 10 ms, for about 5 seconds at most, until the library's descriptor
        // shows up.
        for (int i = 0; i < 500 && theirs.empty(); ++i) {
            theirs = descriptorsOn(path, ours);
            if (theirs.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(theirs.size(), 1u) << (reading ? "reading" : "writing");
        EXPECT_TRUE(theirs.front().second) << (reading ? "reading" : "writing");
        if (reading) {
            ASSERT_EQ(write(ours, "<a/>", 4), 4);
        } else {
            char block[4096];
            // Draining lets the blocked write go on; read gives 0 once the library has closed its
            // end.
            while (read(ours, block, sizeof(block)) > 0) {
            }
        }
        // Must come before the join: a reading library sees the end of the file only when the last
        // writer closes, and would otherwise wait for ever.
        close(ours);
        library.join();
        EXPECT_TRUE(done);
    }
}

TEST(SettingsLog, DumpsEntriesAndMasksPasswords)
{
    LineSink sink;
    Lum::Utils::AbstractLogcatSink* previous = Lum::Utils::setLogcatSink(&sink);
    Settings s;
    s.set(L"AccessPassword", L"30");
    s.set(L"Model", L"57");
    s[L"Unset"];
    Lum::Utils::printSettings(2, L"Device", s);
    // Restored before the checks, since a failing ASSERT leaves the function and would leave the
    // log pointing at a sink that is gone.
    Lum::Utils::setLogcatSink(previous);

    // Only the end of a line is compared, because the log may put a prefix of its own before the
    // text.
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    ASSERT_EQ(sink.lines.size(), 5u);
    EXPECT_TRUE(endsWith(sink.lines[0], " Device --->")) << sink.lines[0];
    // The search for 30 starts at the entry's name, so digits earlier in the line cannot fail it.
    // If the name were absent this check would pass by itself, which is why the next one requires
    // it.
    EXPECT_EQ(sink.lines[1].find("30", sink.lines[1].find("AccessPassword - ")), std::string::npos) << sink.lines[1];
    EXPECT_NE(sink.lines[1].find("AccessPassword - "), std::string::npos) << sink.lines[1];
    EXPECT_TRUE(endsWith(sink.lines[2], " Model - 57")) << sink.lines[2];
    EXPECT_TRUE(endsWith(sink.lines[3], " Unset - ")) << sink.lines[3];
    EXPECT_TRUE(endsWith(sink.lines[4], " Device <---")) << sink.lines[4];
}
