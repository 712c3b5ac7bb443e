/*
 * Checks that openResolvedOnce opens the object its approval callback was shown, not whatever the
 * name leads to by then. The callback gets the stat of the named object and answers yes or no; two
 * tests use that moment to turn the link elsewhere, so the race happens on each run instead of by
 * chance. The outcome comes back as a ResolvedOpen value, and a refusal or a missing file leaves
 * the caller's descriptor at -1. The last test works with /proc hidden, where a swapped object
 * must end in a refusal.
 */
#include "foundation/posix/resolved_open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/hidden_proc.h"
#include "tests/support/temp_dir.h"

namespace {

using Lum::Utils::openResolvedOnce;
using Lum::Utils::ResolvedOpen;

// Reads blocks of 64 bytes until read() gives 0 or an error; both end the text. A FIFO without a
// writer gives 0 at once, so a pipe opened by mistake would show as an empty string.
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
    // O_NONBLOCK keeps the test from hanging should the FIFO be opened after all: a read-only open
    // then returns without a writer.
    const ResolvedOpen result = openResolvedOnce(
        link, O_RDONLY | O_NONBLOCK,
        [&](const struct stat& named) {
            ::unlink(link.c_str());
            EXPECT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
            // named was filled before the link moved, so the answer is still yes for the regular
            // file.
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

// Without /proc the name is opened again: the file or terminal checked opens, and another object put under the name
// after the check is opened but not kept.
TEST(ResolvedOpen, WithoutProcTheObjectCheckedOpensAndNoOtherIsKept)
{
    SornTest::TempDir dir;
    const std::string file = dir.file("picture.bmp");
    const std::string other = dir.file("other.bmp");
    const std::string link = dir.file("named");
    SornTest::writeFile(file, "BM checked");
    SornTest::writeFile(other, "BM other");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The master stays open until the checks are over, because the terminal's name goes away with
    // it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);

    std::string result;
    const bool ran = SornTest::runWithoutProc(
        [&] {
            std::string said;
            int fd = -1;
            int error = 0;
            struct stat opened {};
            // Notes one result, then closes the descriptor and sets fd back to -1 for the next
            // call. The text in what is worked out before the call, while fd is still open.
            auto outcome = [&](ResolvedOpen got, const std::string& what) {
                said += got == ResolvedOpen::Opened ? what
                                                    : "not opened (" + std::to_string(static_cast<int>(got)) + ", " +
                                                          std::to_string(error) + ")";
                said += "|";
                if (fd >= 0)
                    ::close(fd);
                fd = -1;
            };
            ResolvedOpen got = openResolvedOnce(link, O_RDONLY | O_NONBLOCK, isRegular, fd, error, opened);
            outcome(got, got == ResolvedOpen::Opened ? readAll(fd) : "");
            const auto character = [](const struct stat& s) { return S_ISCHR(s.st_mode); };
            got = openResolvedOnce(terminal, O_RDWR | O_NOCTTY | O_NONBLOCK, character, fd, error, opened);
            outcome(got, got == ResolvedOpen::Opened && isatty(fd) ? "a terminal" : "no terminal");
            got = openResolvedOnce(
                link, O_RDONLY | O_NONBLOCK,
                [&](const struct stat& named) {
                    ::unlink(link.c_str());
                    // other.bmp is a regular file too, so its type cannot give it away; only its
                    // identity differs from what was looked at.
                    return ::symlink(other.c_str(), link.c_str()) == 0 && isRegular(named);
                },
                fd, error, opened);
            said += got == ResolvedOpen::Refused && fd < 0 ? "refused" : "kept";
            return said;
        },
        result);
    ::close(master);
    if (!ran)
        GTEST_SKIP() << SornTest::NoHiddenProc;
    EXPECT_EQ(result, "BM checked|a terminal|refused");
}

} // namespace
