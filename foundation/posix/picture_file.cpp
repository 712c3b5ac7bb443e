/*
 * Gives access to a picture file by offset, without loading it whole. Opening accepts only a
 * regular file no larger than MaxPictureFileSize, logs the reason when it refuses, and then keeps
 * descriptor, size and name together. The reading methods limit themselves to that recorded size
 * and share one pread loop.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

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
    m_name.clear();
}

bool PictureFile::open(const wchar_t* path)
{
    // The previous file is let go first, so a failed open leaves the object closed.
    close();
    const std::string name = path ? Utils::Encodings::to_char(path, Utils::Encodings::ENC_UTF8) : std::string();
    // Only a regular file is opened: opening some devices starts them, and a FIFO would wait for a writer. The file
    // opened is the one looked at, whatever its name leads to meanwhile.
    if (name.empty()) {
        logPictureRefusal(std::wstring(), L"Не задано имя файла картинки");
        return false;
    }
    const std::wstring wide = path;
    int fd = -1;
    int error = 0;
    struct stat info {};
    bool looked = false;
    mode_t kind = 0;
    const auto regular = [&](const struct stat& named) {
        looked = true;
        kind = named.st_mode & S_IFMT;
        return S_ISREG(named.st_mode);
    };
    switch (Utils::openResolvedOnce(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, regular, fd, error, info)) {
    case Utils::ResolvedOpen::Opened:
        break;
    case Utils::ResolvedOpen::NotFound:
    case Utils::ResolvedOpen::Failed:
        if (error == ENOENT || error == ENOTDIR)
            logPictureRefusal(wide, L"Файл картинки не найден");
        else if (error == EACCES || error == EPERM)
            logPictureRefusal(wide, L"Нет доступа к файлу картинки");
        else
            logPictureRefusal(wide, L"Не удалось открыть файл картинки [%d]", error);
        return false;
    case Utils::ResolvedOpen::Refused:
        // Without a look, fstat on the found object failed. A regular kind reaching this branch
        // had passed the check, so the refusal came after the reopening.
        if (!looked)
            logPictureRefusal(wide, L"Не удалось открыть файл картинки");
        else if (kind == S_IFDIR)
            logPictureRefusal(wide, L"Вместо файла картинки указана папка");
        else if (kind != S_IFREG)
            logPictureRefusal(wide, L"Файл картинки не является обычным файлом");
        else
            logPictureRefusal(wide, L"Файл картинки подменён во время открытия");
        return false;
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > MaxPictureFileSize) {
        // m_fd does not own the descriptor yet, so this path must close it itself.
        logPictureRefusal(wide, L"Файл картинки слишком велик: %lld байт", static_cast<long long>(info.st_size));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<unsigned long long>(info.st_size);
    m_name = wide;
    return true;
}

bool PictureFile::read(unsigned long long offset, std::size_t count, std::string& data) const
{
    data.clear();
    return append(offset, count, data);
}

bool PictureFile::append(unsigned long long offset, std::size_t count, std::string& data) const
{
    if (m_fd < 0)
        return false;
    if (offset >= m_size)
        return true;
    // With m_size 1000, offset 900 and count 200, data grows by 100. The offset check above keeps
    // the subtraction from wrapping.
    const std::size_t at = data.size();
    data.resize(at + static_cast<std::size_t>(std::min<unsigned long long>(count, m_size - offset)));
    return fill(offset, at, data);
}

bool PictureFile::readOn(unsigned long long length, std::string& data) const
{
    if (m_fd < 0)
        return false;
    // data must already hold the start of the file, because its length serves as the offset: with
    // 100 bytes held, length 300 and a file of 250, bytes 100 to 249 are added.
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
            m_readError = errno;
            // This also drops the bytes data held before the call.
            data.clear();
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    // A file that shrank after opening ends the loop early. The unfilled tail is cut off and the
    // result is still true, so a caller must check the length.
    data.resize(done);
    return true;
}

} // namespace Graphic
} // namespace Lum
