#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

// /proc hidden, as in a chroot or a container that has none: an empty file system is mounted over it in a mount
// namespace of the process's own (a user namespace too where the process is not root), so nothing outside sees it.
// Header only (POSIX): the C-API hosts link the shared library and the emulator alone.
namespace SornTest {

// Why a test that hides /proc skips where it cannot.
inline constexpr char NoHiddenProc[] =
    "/proc cannot be hidden here: this user may make no mount namespace (neither root nor allowed user namespaces)";

// Hides /proc from the calling process, which must have one thread only; false when the system does not let it.
inline bool hideProc()
{
    const bool root = ::geteuid() == 0;
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    if (!root) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    // Private first: a mount in a namespace that shares its mounts would reach the host's own.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        return false;
    return ::access("/proc/self", F_OK) != 0;
}

// Runs body in a child process without /proc and gives back what it returned in text; false when /proc could not be
// hidden there. The child ends at once after body, without the test program's exit handlers.
inline bool runWithoutProc(const std::function<std::string()>& body, std::string& result)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const std::string said = hideProc() ? "+" + body() : std::string("-");
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t wrote = ::write(pipeEnds[1], said.data() + done, said.size() - done);
            if (wrote <= 0)
                break;
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char block[256];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], block, sizeof block)) != 0) {
        if (got > 0)
            said.append(block, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    if (said.empty() || said[0] != '+')
        return false;
    result = said.substr(1);
    return true;
}

} // namespace SornTest
