// The files of the log's rotation and compressions that a forked child closes at once, so that it keeps none of their
// locks.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_file.h"
#include "tests/support/child_wait.h"
#include "tests/support/temp_dir.h"

namespace {

using SornTest::endsInTime;
using SornTest::TempDir;

// In a forked child (no allocation, system calls only): how many of its descriptors name a file under the folder.
int descriptorsUnder(const char* folder)
{
    const int fds = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
        return -1;
    const std::size_t length = std::strlen(folder);
    int found = 0;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fds, entries, sizeof entries);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short size;
            std::memcpy(&size, entries + at + 16, sizeof size);
            const char* name = entries + at + 19;
            at += size;
            char path[64] = "/proc/self/fd/";
            std::size_t end = std::strlen(path);
            for (const char* c = name; *c && end + 1 < sizeof path; ++c)
                path[end++] = *c;
            path[end] = '\0';
            char target[4096];
            const ssize_t n = ::readlink(path, target, sizeof target);
            if (n > static_cast<ssize_t>(length) && std::memcmp(target, folder, length) == 0 && target[length] == '/')
                ++found;
        }
    }
    ::close(fds);
    return found;
}

// Forks a child that tells, as its exit status, how many descriptors under the folder it has; -1 when it did not end.
int descriptorsOfAChild(const std::string& folder)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const int found = descriptorsUnder(folder.c_str());
        _exit(found < 0 ? 255 : found > 100 ? 100 : found);
    }
    int status = 0;
    if (!endsInTime(child, status) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Every file listed is closed in a child, however many are open at once: none is left out when a list is full.
TEST(ForkList, MoreThanSixtyFourFilesOpenAtOnceAreAllClosedInAChild)
{
    TempDir dir;
    std::vector<Lum::Utils::SystemFile> files;
    for (int i = 0; i < 100; ++i) {
        files.push_back(Lum::Utils::SystemFile::createNew(dir.file("copy" + std::to_string(i) + ".part")));
        ASSERT_TRUE(files.back().isOpen());
        ASSERT_EQ(files.back().tryLockExclusive(), Lum::Utils::LockTry::Locked);
    }
    EXPECT_EQ(descriptorsOfAChild(dir.path()), 0);
    // The child let go of nothing of the parent's: the locks are still held here.
    Lum::Utils::SystemFile again = Lum::Utils::SystemFile::openRegular(dir.file("copy99.part"));
    EXPECT_EQ(again.tryLockExclusive(), Lum::Utils::LockTry::Busy);
}

// Threads open, lock and close listed files while another forks: a child has none of them, neither one forked between
// an opening and its listing nor one whose number was given anew between a closing and its unlisting.
TEST(ForkList, ChildForkedWhileThreadsOpenAndCloseListedFilesHasNoneOfThem)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under a sanitizer while other threads allocate may hang in its allocator; the "
                    "build's unsanitized copy of this program runs this test";
#endif
    TempDir dir;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (unsigned n = 0; !done; ++n) {
                const std::string name = dir.file("copy" + std::to_string(t) + "-" + std::to_string(n % 8) + ".part");
                Lum::Utils::SystemFile file = Lum::Utils::SystemFile::createNew(name);
                if (!file.isOpen())
                    continue;
                file.tryLockExclusive();
                Lum::Utils::SystemFile reader = Lum::Utils::SystemFile::openRegular(name);
                reader.close();
                file.removeName();
            }
        });
    int children = 0;
    int holding = 0;
    int lost = 0;
    for (const auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < std::chrono::seconds(3);) {
        const int found = descriptorsOfAChild(dir.path());
        ++children;
        holding += found > 0 ? 1 : 0;
        lost += found < 0 ? 1 : 0;
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(holding, 0) << "of " << children << " children";
    EXPECT_EQ(lost, 0) << "children that did not end";
}

} // namespace
