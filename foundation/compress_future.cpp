#include "foundation/compress_future.h"

#include <zlib.h>

#include <cstdio>

#include "foundation/encodings.h"

namespace Lum {
namespace Utils {

namespace {

// True when src was read to its end and all of it reached dst.
bool gzipFile(const std::string& src, const std::string& dst)
{
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in)
        return false;
    gzFile out = gzopen(dst.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    char buffer[1024];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof(buffer), in);
        if (got > 0 && gzwrite(out, buffer, static_cast<unsigned>(got)) != static_cast<int>(got)) {
            ok = false;
            break;
        }
        if (got < sizeof(buffer)) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    if (gzclose(out) != Z_OK)
        ok = false;
    return ok;
}

} // namespace

void compressFile(const std::string& src, const std::string& dst)
{
    gzipFile(src, dst);
}

CompressFuture::CompressFuture(const std::wstring& file)
    : m_file(Encodings::to_char(file, static_cast<Encodings::Encoding>(-1))),
      m_thread(AbstractThread::create(this, false))
{
    m_thread->start_thread(0, 1);
}

CompressFuture::~CompressFuture()
{
    delete m_thread;
}

void CompressFuture::thread_routine()
{
    const std::string packed = m_file + ".gz";
    // The moved file is kept when its compressed copy could not be written whole.
    if (gzipFile(m_file, packed))
        std::remove(m_file.c_str());
    else
        std::remove(packed.c_str());
    m_finished = true;
}

} // namespace Utils
} // namespace Lum
