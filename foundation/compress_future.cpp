#include "foundation/compress_future.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/encodings.h"
#include "foundation/log_file.h"

namespace Lum {
namespace Utils {

namespace {

// Fresh names beside the target for the compressed copy while it is written.
std::atomic<unsigned> g_partCounter{0};
const int PartNameAttempts = 100;

// A new file beside dst that nobody else made (no link planted in a shared folder is written through); its name in
// part. Null when none could be made.
std::FILE* createPart(const std::string& dst, std::string& part)
{
    for (int attempt = 0; attempt < PartNameAttempts; ++attempt) {
        part = dst + "." + std::to_string(get_current_pid()) + "-" + std::to_string(g_partCounter++) + ".part";
        if (std::FILE* out = createFileNamed(part))
            return out;
    }
    return nullptr;
}

// True when src, a plain file (the one identified by expected when given), was read to its end and all of it reached
// dst as one gzip member; read gets what was read. A stop (when given) is looked at between blocks: then the copy is
// dropped. The source is a regular file opened without blocking, so one block never waits on anything but the disk. The
// files are opened by name through the platform (wide names on Windows), so deflate writes the gzip format itself. The
// copy is written under a fresh name and then renamed over dst, so whatever stood under dst (a link included) is
// replaced, never written through; a failed copy leaves dst as it was.
bool gzipFile(const std::string& src, const std::string& dst, const FileIdentity* expected,
              const std::atomic<bool>* stop, FileIdentity& read)
{
    std::FILE* in = openRegularFileNamed(src, read);
    if (!in)
        return false;
    if (expected && read != *expected) {
        std::fclose(in);
        return false;
    }
    std::string part;
    std::FILE* out = createPart(dst, part);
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
        if (stop && *stop) {
            ok = false;
            break;
        }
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
    if (ok)
        ok = renameFileNamed(part, dst);
    if (!ok)
        removeFileNamed(part);
    return ok;
}

} // namespace

void compressFile(const std::string& src, const std::string& dst)
{
    FileIdentity read;
    gzipFile(src, dst, nullptr, nullptr, read);
}

CompressFuture::CompressFuture(const std::wstring& file)
    : m_file(Encodings::to_char(file, Encodings::ENC_UTF8)), m_thread(AbstractThread::create(this, false))
{
    m_thread->start_thread(0, 1);
}

CompressFuture::CompressFuture(const std::wstring& file, const FileIdentity& identity)
    : CompressFuture(Encodings::to_char(file, Encodings::ENC_UTF8), identity)
{
}

CompressFuture::CompressFuture(const std::string& file, const FileIdentity& identity)
    : m_file(file), m_identified(true), m_identity(identity), m_thread(AbstractThread::create(this, false))
{
    m_thread->start_thread(0, 1);
}

CompressFuture::~CompressFuture()
{
    m_stop = true;
    delete m_thread;
}

void CompressFuture::thread_routine()
{
    const std::string packed = m_file + ".gz";
    // The moved file is kept when its compressed copy could not be written whole (or the job was stopped), and a file
    // put in its place since is not removed.
    FileIdentity read;
    FileIdentity now;
    if (gzipFile(m_file, packed, m_identified ? &m_identity : nullptr, &m_stop, read) &&
        regularFileIdentity(m_file, now) && now == read)
        removeFileNamed(m_file);
    m_finished = true;
}

} // namespace Utils
} // namespace Lum
