#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/encodings.h"
#include "foundation/picture.h"
#include "foundation/posix/resolved_open.h"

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
    // Only a regular file is opened: opening some devices starts them, and a FIFO would wait for a writer. The file
    // opened is the one looked at, whatever its name leads to meanwhile.
    if (name.empty())
        return false;
    int fd = -1;
    int error = 0;
    struct stat info {};
    const auto regular = [](const struct stat& named) { return S_ISREG(named.st_mode); };
    if (Utils::openResolvedOnce(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, regular, fd, error, info) !=
        Utils::ResolvedOpen::Opened)
        return false;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > MaxPictureFileSize) {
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
    return fill(offset, 0, data);
}

bool PictureFile::readOn(unsigned long long length, std::string& data) const
{
    if (m_fd < 0)
        return false;
    const std::size_t start = data.size();
    length = std::min(length, m_size);
    if (length <= start)
        return true;
    data.resize(static_cast<std::size_t>(length));
    return fill(start, start, data);
}

bool PictureFile::fill(unsigned long long offset, std::size_t at, std::string& data) const
{
    std::size_t done = at;
    while (done < data.size()) {
        const ssize_t got = ::pread(m_fd, &data[done], data.size() - done, static_cast<off_t>(offset + (done - at)));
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
