// The count of lines missed while the log could not be opened comes first once it opens again, and its time stamp is
// not later than that of the line it precedes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "tests/support/log_test_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using SornTest::linesOf;
using SornTest::messageOf;
using SornTest::readFile;
using SornTest::TempDir;

// "[YYYY.MM.DD HH:MM:SS+mmm": fixed widths, so the texts sort as the times do.
std::string stampOf(const std::string& line)
{
    return line.substr(0, line.find(' ', line.find(' ') + 1));
}

// The opening after a failed one takes some time of its own; a note stamped after it, not with the line it precedes,
// is later than that line whenever a millisecond ends meanwhile, which many tries are sure to meet.
TEST(LogNote, MissedLinesCountIsStampedNoLaterThanTheLineAfterIt)
{
    TempDir dir;
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", dir.path().c_str());
    const std::string name = dir.file("sorn_log.txt");
    int backwards = 0;
    std::string example;
    {
        formatted_log_t log;
        const int tries = 1000;
        for (int i = 0; i < tries; ++i) {
            log.closeFile();
            unlink(name.c_str());
            // A folder under the log's name: the line cannot be written, and is counted.
            ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
            log.setLogLvl(4);
            log.write_log(2, L"missed %d", i);
            ASSERT_EQ(rmdir(name.c_str()), 0);
            // The next line tries at once.
            log.reloadConfig();
            log.setLogLvl(4);
            log.write_log(2, L"written %d", i);
            const std::vector<std::string> lines = linesOf(readFile(name));
            ASSERT_EQ(lines.size(), 2u) << i;
            ASSERT_EQ(messageOf(lines[0]), "Не записано строк журнала: 1") << lines[0];
            ASSERT_EQ(messageOf(lines[1]), "written " + std::to_string(i)) << lines[1];
            if (stampOf(lines[0]) > stampOf(lines[1])) {
                ++backwards;
                example = lines[0] + " / " + lines[1];
            }
        }
    }
    EXPECT_EQ(backwards, 0) << "e.g. " << example;
}

} // namespace
