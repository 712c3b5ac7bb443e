#include "foundation/compress_future.h"

#include <zlib.h>

#include <cstdio>

#include "foundation/encodings.h"
#include "foundation/log_file.h"

namespace Lum {
namespace Utils {

namespace {

// True when src was read to its end and all of it reached dst as one gzip member. The files are opened by name
// through the platform (wide names on Windows), so deflate writes the gzip format itself.
bool gzipFile(const std::string& src, const std::string& dst)
{
    std::FILE* in = openFileNamed(src, "rb");
    if (!in)
        return false;
    std::FILE* out = openFileNamed(dst, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    z_stream stream{};
    // 16 over the window bits: a gzip header and trailer around the deflate data.
    bool ok = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    const bool initialised = ok;
    unsigned char input[4096];
    unsigned char output[4096];
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        const size_t got = std::fread(input, 1, sizeof(input), in);
        if (std::ferror(in)) {
            ok = false;
            break;
        }
        flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = input;
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = output;
            stream.avail_out = sizeof(output);
            if (deflate(&stream, flush) == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const size_t have = sizeof(output) - stream.avail_out;
            if (std::fwrite(output, 1, have, out) != have) {
                ok = false;
                break;
            }
        } while (stream.avail_out == 0);
    }
    if (initialised)
        deflateEnd(&stream);
    std::fclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    return ok;
}

} // namespace

void compressFile(const std::string& src, const std::string& dst)
{
    gzipFile(src, dst);
}

CompressFuture::CompressFuture(const std::wstring& file)
    : m_file(Encodings::to_char(file, Encodings::ENC_UTF8)), m_thread(AbstractThread::create(this, false))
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
        removeFileNamed(m_file);
    else
        removeFileNamed(packed);
    m_finished = true;
}

} // namespace Utils
} // namespace Lum
