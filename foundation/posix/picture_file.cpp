#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/encodings.h"
#include "foundation/picture.h"

namespace Lum {
namespace Graphic {

PictureFile::~PictureFile()
{
    close();
}

void PictureFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool PictureFile::open(const wchar_t* path)
{
    close();
    const std::string name = path ? Utils::Encodings::to_char(path, Utils::Encodings::ENC_UTF8) : std::string();
    // Looked at first, so that a device under the name is not opened at all (opening some of them starts them).
    struct stat named;
    if (name.empty() || ::stat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    // Not blocking, so that a FIFO put there since is refused below instead of waiting for a writer.
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > MaxPictureFileSize) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<unsigned long long>(info.st_size);
    return true;
}

bool PictureFile::read(unsigned long long offset, std::size_t count, std::string& data) const
{
    data.clear();
    if (m_fd < 0)
        return false;
    if (offset >= m_size)
        return true;
    data.resize(static_cast<std::size_t>(std::min<unsigned long long>(count, m_size - offset)));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = ::pread(m_fd, &data[done], data.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            data.clear();
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    return true;
}

} // namespace Graphic
} // namespace Lum
