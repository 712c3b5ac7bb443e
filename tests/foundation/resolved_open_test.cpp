#include "foundation/posix/resolved_open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using Lum::Utils::openResolvedOnce;
using Lum::Utils::ResolvedOpen;

std::string readAll(int fd)
{
    std::string text;
    char block[64];
    ssize_t got;
    while ((got = ::read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(got));
    return text;
}

bool isRegular(const struct stat& s)
{
    return S_ISREG(s.st_mode);
}

// The object approved is the one opened: a link turned to a FIFO after the look still opens the file it led to, and
// nothing waits on the FIFO.
TEST(ResolvedOpen, ALinkChangedAfterTheLookOpensWhatWasLookedAt)
{
    SornTest::TempDir dir;
    const std::string file = dir.file("picture.bmp");
    const std::string fifo = dir.file("pipe");
    const std::string link = dir.file("named");
    SornTest::writeFile(file, "BM checked");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    int fd = -1;
    int error = 0;
    struct stat opened {};
    const ResolvedOpen result = openResolvedOnce(
        link, O_RDONLY | O_NONBLOCK,
        [&](const struct stat& named) {
            ::unlink(link.c_str());
            EXPECT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
            return isRegular(named);
        },
        fd, error, opened);

    ASSERT_EQ(result, ResolvedOpen::Opened);
    EXPECT_TRUE(S_ISREG(opened.st_mode));
    EXPECT_EQ(readAll(fd), "BM checked");
    ::close(fd);
}

TEST(ResolvedOpen, WhatIsNotApprovedOrNotThereIsNotOpened)
{
    SornTest::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fd = -1;
    int error = 0;
    struct stat opened {};

    // A FIFO opened for reading would wait for a writer: refused, it is never opened.
    EXPECT_EQ(openResolvedOnce(fifo, O_RDONLY, isRegular, fd, error, opened), ResolvedOpen::Refused);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(openResolvedOnce(dir.file("missing"), O_RDONLY, isRegular, fd, error, opened), ResolvedOpen::NotFound);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(fd, -1);
}

} // namespace
