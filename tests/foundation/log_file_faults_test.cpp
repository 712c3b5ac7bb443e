// The log where its file fails it: writes refused (a full disk, a file gone from a shared file system).

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_test_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_fault.h"

namespace {

using SornTest::linesOf;
using SornTest::messageOf;
using SornTest::readFile;
using SornTest::TempDir;
using SornTest::WriteOutcome;

// The log in a folder of its own, large enough never to move aside unless a test asks, uncompressed.
class LogFileFaults : public ::testing::Test {
protected:
    std::string logName() const { return m_dir.file("sorn_log.txt"); }

    // Whether the descriptor is open on the file now under the log's name.
    bool isLog(int fd) const
    {
        struct stat open;
        struct stat named;
        return fstat(fd, &open) == 0 && stat(logName().c_str(), &named) == 0 && open.st_dev == named.st_dev &&
               open.st_ino == named.st_ino;
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const std::string& line : linesOf(readFile(logName())))
            result.push_back(messageOf(line));
        return result;
    }

    SornTest::FakeClock m_clock;
    TempDir m_dir;
    SornTest::ScopedEnv m_logDir{"KLV9_LOG_DIR", m_dir.path().c_str()};
    SornTest::ScopedEnv m_size{"KLV9_LOG_ROTATION_SIZE", "1000000"};
    SornTest::ScopedEnv m_noCompress{"KLV9_LOG_NO_COMPRESS", "1"};
    SornTest::ScopedEnv m_rotation{"KLV9_LOG_ROTATION", nullptr};
};

const int RefusedWith[] = {ENOSPC, ESTALE, EIO};

// A line whose write the file refused is counted as a line that found the file unopenable is: the file is tried again
// after the same pause, and the count comes first once a line is written.
TEST_F(LogFileFaults, LinesOfRefusedWritesAreCountedAndTheCountComesFirstOnceTheFileTakesLines)
{
    for (int error : RefusedWith) {
        SCOPED_TRACE(error);
        unlink(logName().c_str());
        formatted_log_t own;
        own.setLogLvl(4);
        own.write_log(2, L"before");
        {
            SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
                return isLog(fd) ? WriteOutcome{0, error} : WriteOutcome{size, 0};
            });
            for (int i = 0; i < 3; ++i)
                own.write_log(2, L"refused %d", i);
            m_clock.advance(1000);
        }
        own.write_log(2, L"after");
        EXPECT_EQ(messages(), std::vector<std::string>({"before", "Не записано строк журнала: 3", "after"}));
    }
}

// The count is kept when the file refuses its line too, and grows by the line it preceded.
TEST_F(LogFileFaults, CountTheFileRefusedIsToldWithTheLinesSince)
{
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"before");
    {
        SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
            return isLog(fd) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
        });
        own.write_log(2, L"refused at once");
        m_clock.advance(1000);
        own.write_log(2, L"refused after the pause, with the count before it");
        m_clock.advance(1000);
    }
    own.write_log(2, L"after");
    EXPECT_EQ(messages(), std::vector<std::string>({"before", "Не записано строк журнала: 2", "after"}));
}

// A disk that fills up during a write takes only the line's first bytes: the line is counted, and the cut line ends
// before the next one written, which starts a line of its own.
TEST_F(LogFileFaults, LineCutShortByAFullDiskIsCountedAndTheNextLineStartsALineOfItsOwn)
{
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"before");
    {
        int writes = 0;
        SornTest::ScopedWriteRule filling([&](int fd, std::size_t size) {
            if (!isLog(fd))
                return WriteOutcome{size, 0};
            return ++writes == 1 ? WriteOutcome{10, 0} : WriteOutcome{0, ENOSPC};
        });
        own.write_log(2, L"cut short");
        m_clock.advance(1000);
    }
    own.write_log(2, L"after");
    const std::vector<std::string> lines = linesOf(readFile(logName()));
    ASSERT_EQ(lines.size(), 4u) << readFile(logName());
    EXPECT_EQ(messageOf(lines[0]), "before");
    EXPECT_EQ(lines[1].size(), 10u);
    EXPECT_EQ(lines[1][0], '[');
    EXPECT_EQ(lines[2][0], '[');
    EXPECT_EQ(messageOf(lines[2]), "Не записано строк журнала: 1");
    EXPECT_EQ(lines[3][0], '[');
    EXPECT_EQ(messageOf(lines[3]), "after");
}

} // namespace
