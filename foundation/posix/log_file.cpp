#include "foundation/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Lum {
namespace Utils {

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const std::string& name)
{
    close();
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<unsigned long long>(info.st_size);
    m_device = static_cast<unsigned long long>(info.st_dev);
    m_inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

void LogFile::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool LogFile::append(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        m_size += static_cast<unsigned long long>(written);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

LogFile::NameHolds LogFile::sizeByName(const std::string& name, unsigned long long& size)
{
    size = 0;
    struct stat info;
    if (::stat(name.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NameHolds::Nothing : NameHolds::Unknown;
    size = static_cast<unsigned long long>(info.st_size);
    if (m_fd < 0 || static_cast<unsigned long long>(info.st_dev) != m_device ||
        static_cast<unsigned long long>(info.st_ino) != m_inode)
        return NameHolds::OtherFile;
    m_size = size;
    return NameHolds::OpenFile;
}

bool removeFileNamed(const std::string& name)
{
    return std::remove(name.c_str()) == 0;
}

bool renameFileNamed(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::FILE* openFileNamed(const std::string& name, const char* mode)
{
    return std::fopen(name.c_str(), mode);
}

} // namespace Utils
} // namespace Lum
