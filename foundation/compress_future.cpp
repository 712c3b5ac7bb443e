#include "foundation/compress_future.h"

#include <zlib.h>

#include <atomic>
#include <string>

#include "foundation/encodings.h"
#include "foundation/log_file.h"
#include "foundation/log_folder.h"
#include "foundation/log_rotation.h"

namespace Lum {
namespace Utils {

namespace {

// Fresh names beside the target for the compressed copy while it is written.
std::atomic<unsigned> g_partCounter{0};
const int PartNameAttempts = 100;
// How long a compression that reached the end of a moved log waits for its writers to close it (each looks the log's
// name up every NameCheckIntervalMs while it writes), trying the lock this often; a writer that holds it longer
// (stopped, or idle since before the move) keeps the moved log whole where it is.
const unsigned long WritersWaitMs = 2500;
const int WritersPollMs = 10;
// Where the writers' locks tell nothing (the system refuses them, or a writer writes without its own), a moved log
// counts as let go once it has not grown for this long: a writer appends to it only until its next look at the name.
// Thrice the interval, for writers on busy machines.
const unsigned long QuietMs = 3 * NameCheckIntervalMs;
// A program that has a moved log open without sharing its deletion (on Windows a viewer, a backup) keeps its
// compression from opening it: tried again this often, while the name still holds that very file, for up to this long;
// held longer, the moved log stays whole and uncompressed where it is.
const unsigned long HeldOpenWaitMs = 10 * 60 * 1000;
const int HeldOpenPollMs = 100;

// A new file beside dst that nobody else made (no link planted in a shared folder is written through), locked for as
// long as it is open: a rotation's sweep removes only a copy whose lock it can take. Closed when none could be made.
SystemFile createPart(const std::string& dst)
{
    for (int attempt = 0; attempt < PartNameAttempts; ++attempt) {
        const std::string part =
            dst + "." + std::to_string(get_current_pid()) + "-" + std::to_string(g_partCounter++) + ".part";
        SystemFile out = SystemFile::createNew(part);
        if (!out.isOpen())
            continue;
        // A sweep that locked it first (between the making and the lock) removes it: another name then.
        if (out.tryLockExclusive() != LockTry::Busy && out.stillNamed())
            return out;
    }
    return SystemFile();
}

// The gzip stream of one copy, written to its file as it comes.
class Deflater {
public:
    Deflater()
    {
        // 16 over the window bits: a gzip header and trailer around the deflate data.
        m_ready = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ready() const { return m_ready; }

    // Compresses the bytes (or, with Z_FINISH, ends the stream) into out.
    bool put(const unsigned char* data, std::size_t size, int flush, SystemFile& out)
    {
        m_stream.next_in = const_cast<unsigned char*>(data);
        m_stream.avail_in = static_cast<uInt>(size);
        unsigned char output[4096];
        for (;;) {
            m_stream.next_out = output;
            m_stream.avail_out = sizeof(output);
            const int result = deflate(&m_stream, flush);
            if (result == Z_STREAM_ERROR)
                return false;
            const std::size_t have = sizeof(output) - m_stream.avail_out;
            if (have > 0 && !out.writeAll(output, have))
                return false;
            if (flush == Z_FINISH ? result == Z_STREAM_END : m_stream.avail_out != 0)
                return true;
        }
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

// Copies in into the stream to in's present end; false on an error or a stop (looked at between blocks). copied (when
// given) is told whether any byte came.
bool copyToEnd(SystemFile& in, Deflater& deflater, SystemFile& out, const std::atomic<bool>* stop,
               bool* copied = nullptr)
{
    unsigned char input[4096];
    for (;;) {
        if (stop && *stop)
            return false;
        const long long got = in.read(input, sizeof(input));
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (copied)
            *copied = true;
        if (!deflater.put(input, static_cast<std::size_t>(got), Z_NO_FLUSH, out))
            return false;
    }
}

// Waits (a bounded time, ended by a stop) until no writer holds the moved log, copying what they append meanwhile;
// then, with the exclusive lock held, copies what came last. Where the lock tells nothing (refused, or some writer may
// write without one: this process's own writer had its lock refused, the folder is shared with other hosts, whose
// writers may keep none, or the folder carries a writer's mark that its lock reaches nobody here) the writers count as
// gone once the log has stopped growing for QuietMs. False when a writer kept it longer.
bool copyOnceWritersClosed(SystemFile& in, Deflater& deflater, SystemFile& out, const std::atomic<bool>* stop,
                           bool writersMayBeUnlocked)
{
    const unsigned long start = get_tick_count();
    unsigned long grewAt = start;
    for (;;) {
        const LockTry lock = in.tryLockExclusive();
        if (lock == LockTry::Locked && !writersMayBeUnlocked)
            return copyToEnd(in, deflater, out, stop);
        if (lock != LockTry::Busy && !stop_wait(grewAt, QuietMs)) {
            bool grew = false;
            if (!copyToEnd(in, deflater, out, stop, &grew))
                return false;
            if (!grew)
                return true;
            grewAt = get_tick_count();
        }
        if ((stop && *stop) || !stop_wait(start, WritersWaitMs))
            return false;
        sleep_msec(WritersPollMs);
        bool grew = false;
        if (!copyToEnd(in, deflater, out, stop, &grew))
            return false;
        if (grew)
            grewAt = get_tick_count();
    }
}

// The moved log of that identity, opened (closed when it could not be): tried again while another program holds it
// (a bounded time, ended by a stop).
SystemFile openMovedLog(const std::string& src, const FileIdentity& expected, const std::atomic<bool>* stop)
{
    const unsigned long start = get_tick_count();
    for (;;) {
        bool busy = false;
        SystemFile in = SystemFile::openRegular(src, &busy);
        FileIdentity named;
        if (in.isOpen() || !busy || (stop && *stop) || !stop_wait(start, HeldOpenWaitMs) ||
            !regularFileIdentity(src, named) || named != expected)
            return in;
        sleep_msec(HeldOpenPollMs);
    }
}

// The folder of a file's name, with its separator; empty for the current folder.
std::string folderOf(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Removes the moved log read (its copy committed). Under the folder's lock that all rotations take (folderLocked: held,
// and no writer of the folder rotates without it), or through its handle, that is the file itself. Else on POSIX a
// newer moved log may have been renamed over the name since the last look (the rotation that replaces "<log>.old"): the
// file goes first onto a hidden placeholder of its own, which takes only the very file (another taken all the same is
// put back), and is removed there. A newer log that could not be put back, a newer one still having come, is shown
// under a random moved name, for the next rotation to replace.
void removeMovedLog(SystemFile& in, bool folderLocked)
{
    if (folderLocked || !movesGoByName()) {
        in.removeName();
        return;
    }
    const std::string folder = folderOf(in.name());
    const std::string name = in.name().substr(folder.size());
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string aside, tookAnother;
    if (moveToRandomName(in, folder + "." + name.substr(0, name.size() - extension.size()), extension, aside,
                         &tookAnother)) {
        in.removeName();
        return;
    }
    if (tookAnother.empty())
        return;
    SystemFile newer = SystemFile::openRegular(tookAnother);
    std::string shown;
    if (newer.isOpen())
        moveToRandomName(newer, folder + name.substr(0, name.size() - extension.size()), extension, shown);
}

// True when src, a plain file (the one identified by expected when given), was read to its end and all of it reached
// dst as one gzip member. A stop (when given) is looked at between blocks: then the copy is dropped. The source is a
// regular file opened without blocking, so one block never waits on anything but the disk. Both files are read and
// written through the system alone (wide names on Windows), so deflate writes the gzip format itself. The copy is
// written under a fresh name and then renamed over dst, so whatever stood under dst (a link included) is replaced,
// never written through; a failed copy leaves dst as it was.
// With moved (a moved log's job): the copy waits for the log's writers to close it, and it is renamed over dst, and
// src removed, only while src's name still holds the very file read (a newer moved log under that name is neither
// replaced by an older copy nor removed unread), under the lock of the folder that rotations take to move logs.
bool gzipFile(const std::string& src, const std::string& dst, const FileIdentity* expected,
              const std::atomic<bool>* stop, const MovedLogOrigin* moved)
{
    SystemFile in = expected ? openMovedLog(src, *expected, stop) : SystemFile::openRegular(src);
    FileIdentity read;
    if (!in.isOpen() || !in.identity(read) || (expected && read != *expected))
        return false;
    SystemFile out = createPart(dst);
    if (!out.isOpen())
        return false;
    bool ok;
    {
        Deflater deflater;
        // The folder's mark is looked at after the move: a writer marks it before its first line and then checks
        // that the name still holds its file, so one that appends to this moved log marked it before the move.
        ok = deflater.ready() && copyToEnd(in, deflater, out, stop) &&
             (!moved || copyOnceWritersClosed(in, deflater, out, stop,
                                              moved->writersMayBeUnlocked || in.onSharedFileSystem() ||
                                                  writersMayKeepNoLock(folderOf(dst), moved->logName))) &&
             deflater.put(nullptr, 0, Z_FINISH, out);
    }
    if (ok) {
        const SystemFile folder = moved ? lockLogFolder(folderOf(dst), moved->logName) : SystemFile();
        if (moved && !in.stillNamed())
            ok = false;
        else
            ok = out.renameOver(dst);
        if (ok && moved)
            removeMovedLog(in, folder.isOpen() && !writersMayKeepNoLock(folderOf(dst), moved->logName));
    }
    if (!ok)
        out.removeName();
    return ok;
}

} // namespace

void compressFile(const std::string& src, const std::string& dst)
{
    gzipFile(src, dst, nullptr, nullptr, nullptr);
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

CompressFuture::CompressFuture(const std::string& file, const FileIdentity& identity, const MovedLogOrigin& origin)
    : m_file(file), m_identified(true), m_identity(identity), m_origin(origin),
      m_thread(AbstractThread::create(this, false))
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
    // The moved file is kept when its compressed copy could not be written whole (or the job was stopped, or a writer
    // kept it open), and a file put in its place since is not removed.
    gzipFile(m_file, m_file + ".gz", m_identified ? &m_identity : nullptr, &m_stop, &m_origin);
    m_finished = true;
}

} // namespace Utils
} // namespace Lum
