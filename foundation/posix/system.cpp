#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/encodings.h"
#include "foundation/platform.h"
#include "foundation/posix/system_property.h"

extern char** environ;

namespace Lum {
namespace Utils {

namespace {

std::string toUtf8(const std::wstring& text)
{
    return Encodings::to_char(text, static_cast<Encodings::Encoding>(101));
}

std::wstring fromUtf8(const std::string& text)
{
    return Encodings::to_wchar(text, static_cast<Encodings::Encoding>(101));
}

bool isPropertyName(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int error_system_to_device(int err)
{
    switch (err) {
    case ENOENT:
    case EBUSY:
    case EISDIR:
    case EHOSTUNREACH:
        return -3;
    case EACCES:
        return -14;
    default:
        return err;
    }
}

unsigned long get_current_thread_id()
{
    return static_cast<unsigned long>(pthread_self());
}

namespace {

// getpid is a system call on every line of the log; the number is kept, and forgotten in a forked child.
std::atomic<int> g_pid{0};
std::atomic<unsigned long> g_forks{0};

void forgetPid()
{
    g_pid.store(0, std::memory_order_relaxed);
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

int get_current_pid()
{
    int pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetPid) == 0;
        pid = static_cast<int>(getpid());
        if (registered)
            g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

unsigned long get_fork_count()
{
    // Its handler is registered there.
    get_current_pid();
    return g_forks.load(std::memory_order_relaxed);
}

bool get_default_path(std::wstring& out)
{
    const char* dir = ::getenv(toUtf8(L"KLV9_LOG_DIR").c_str());
    if (dir)
        out = fromUtf8(dir) + L"/";
    else
        out.clear();
    return true;
}

bool get_home_path(std::wstring& out)
{
    return get_default_path(out);
}

std::wstring getenv(const std::wstring& name)
{
    const char* value = ::getenv(toUtf8(name).c_str());
    return value ? fromUtf8(value) : std::wstring();
}

int readSystemProperty(const char* program, const char* name, char* value)
{
    // The program runs without a shell and only for plain property names, so no name can smuggle in a command.
    if (!program || program[0] != '/' || !isPropertyName(name) || !value)
        return -1;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::string path(program);
    std::string argument(name);
    char* argv[] = {&path[0], &argument[0], nullptr};
    pid_t child = 0;
    // By its absolute name: no PATH search, so no getprop of the current folder or of a planted folder runs.
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    std::string text;
    if (spawned == 0) {
        char piece[SystemPropertyValueSize];
        for (;;) {
            const ssize_t got = read(fds[0], piece, sizeof(piece));
            if (got > 0) {
                // Read to the end so the child never blocks, but keep only what fits the caller's buffer.
                for (ssize_t i = 0; i < got; ++i) {
                    if (piece[i] != '\n' && text.size() < SystemPropertyValueSize - 1)
                        text.push_back(piece[i]);
                }
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    // Where there is no such program the property simply has no value.
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

#ifdef __ANDROID__

int klv_system_property_get(const char* name, char* value)
{
    return readSystemProperty("/system/bin/getprop", name, value);
}

#else

namespace {

// The first line of a small system file (a firmware table entry), empty when there is none.
std::string firstLineOf(const char* file)
{
    std::string text;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char piece[SystemPropertyValueSize];
    ssize_t got;
    do {
        got = read(fd, piece, sizeof(piece) - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got > 0)
        text.assign(piece, static_cast<std::size_t>(got));
    text = text.substr(0, text.find('\n'));
    return text;
}

// What the desktop has in place of the Android properties that the log's platform description shows, read from the
// system without starting a process. False for any other property.
bool desktopProperty(const std::string& name, std::string& text)
{
    struct utsname system;
    const bool named = uname(&system) == 0;
    if (name == "ro.product.board") {
        text = firstLineOf("/sys/class/dmi/id/board_name");
    } else if (name == "ro.product.cpu.abi") {
        text = named ? system.machine : "";
    } else if (name == "ro.product.manufacturer") {
        text = firstLineOf("/sys/class/dmi/id/sys_vendor");
    } else if (name == "ro.product.model") {
        text = firstLineOf("/sys/class/dmi/id/product_name");
    } else if (name == "ro.build.version.release") {
        text = named ? std::string(system.sysname) + " " + system.release : "";
    } else if (name == "ro.build.version.sdk") {
        // The C library is what a program is built against here.
#ifdef _CS_GNU_LIBC_VERSION
        char library[SystemPropertyValueSize] = "";
        if (confstr(_CS_GNU_LIBC_VERSION, library, sizeof(library)) > 0)
            text = library;
#endif
    } else {
        return false;
    }
    return true;
}

} // namespace

int klv_system_property_get(const char* name, char* value)
{
    if (!isPropertyName(name) || !value)
        return -1;
    std::string text;
    if (!desktopProperty(name, text))
        return -1;
    if (text.size() > SystemPropertyValueSize - 1)
        text.resize(SystemPropertyValueSize - 1);
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

#endif

std::FILE* openFile(const std::wstring& path, const char* mode)
{
    // "e": O_CLOEXEC at the open itself, so a fork and exec on another thread finds nothing to hand on.
    return std::fopen(toUtf8(path).c_str(), (std::string(mode) + "e").c_str());
}

bool isFileExists(const std::wstring& path)
{
    FILE* file = openFile(path, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

bool isPathExists(const std::wstring& path)
{
    struct stat info;
    return stat(toUtf8(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::wstring> listDirectory(const std::wstring& dir, bool fullPath)
{
    std::vector<std::wstring> names;
    const std::string folder = toUtf8(dir);
    DIR* handle = opendir(folder.c_str());
    if (!handle)
        return names;
    while (dirent* entry = readdir(handle)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info;
        if (stat((folder + "/" + entry->d_name).c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        const std::wstring name = fromUtf8(entry->d_name);
        names.push_back(fullPath ? dir + L"/" + name : name);
    }
    closedir(handle);
    return names;
}

} // namespace Utils
} // namespace Lum
