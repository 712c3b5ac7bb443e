#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// PNG files made by the tests themselves, however large the picture, and the cost of a call that reads one: how long
// it takes, how far it raises the resident memory, and a watch that keeps a call that blocks from holding the suite.
// Header only (zlib and POSIX): the C-API tests link the shared library and the emulator alone.
namespace SornTest {

inline void appendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline std::string pngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    chunk += body;
    appendBigEndian(chunk, static_cast<std::uint32_t>(
                               crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return chunk;
}

// A zlib stream of count zero bytes, made in a moment however many: a megabyte of zeros deflated on its own and ended
// on a byte boundary is repeated, and the rest ends the stream. Empty when zlib fails.
inline std::string zlibOfZeros(unsigned long long count)
{
    const std::size_t piece = 1 << 20;
    auto deflated = [](std::size_t zeros, int flush, std::string& out) {
        z_stream z{};
        if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        std::string in(zeros, '\0');
        out.assign(deflateBound(&z, zeros) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(&in[0]);
        z.avail_in = static_cast<uInt>(zeros);
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return z.avail_in == 0 && result == (flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    };
    std::string whole;
    std::string last;
    if (!deflated(piece, Z_FULL_FLUSH, whole) || !deflated(count % piece, Z_FINISH, last))
        return std::string();
    std::string stream = "\x78\xDA";
    for (unsigned long long i = 0; i < count / piece; ++i)
        stream += whole;
    stream += last;
    // Adler-32 of zeros: its first sum stays 1 and its second counts the bytes.
    appendBigEndian(stream, static_cast<std::uint32_t>(count % 65521) << 16 | 1u);
    return stream;
}

// An 8-bit PNG, grey (channels 1) or RGB (channels 3), of width x height dots all black: rows of zeros compress so well
// that 20000 x 20000 dots take about a megabyte.
inline std::string blackEightBitPng(unsigned width, unsigned height, unsigned channels)
{
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.push_back(8);
    header.push_back(static_cast<char>(channels == 3 ? 2 : 0));
    header += std::string(3, '\0'); // deflate, no filter, not interlaced
    const unsigned long long raw = (1ULL + 1ULL * width * channels) * height;
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlibOfZeros(raw)) +
           pngChunk("IEND", "");
}

inline void writePictureFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Keeps rewriting a PNG file in place, as fast as it can, so that its header says now 8 x 8 dots and now
// 20000 x 20000 over grey data enough for the larger: a reader that checks one read of the header and decodes
// another sooner or later decodes the larger. Each rewrite is one write of the header's size fields and checksum.
class FlippingPngFile {
public:
    explicit FlippingPngFile(const std::string& path)
    {
        const std::string large = blackEightBitPng(20000, 20000, 1);
        writePictureFile(path, large);
        m_headers[0] = blackEightBitPng(8, 8, 1).substr(HeaderAt, HeaderSize);
        m_headers[1] = large.substr(HeaderAt, HeaderSize);
        m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd >= 0)
            m_thread = std::thread([this] {
                for (unsigned n = 0; !m_stop.load(); ++n)
                    if (::pwrite(m_fd, m_headers[n % 2].data(), HeaderSize, HeaderAt) != HeaderSize)
                        break;
            });
    }
    ~FlippingPngFile()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FlippingPngFile(const FlippingPngFile&) = delete;
    FlippingPngFile& operator=(const FlippingPngFile&) = delete;

    bool flipping() const { return m_fd >= 0; }

private:
    // Width, height, the five bytes after them and the checksum of the header chunk.
    static constexpr off_t HeaderAt = 16;
    static constexpr ssize_t HeaderSize = 17;

    std::string m_headers[2];
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A figure of /proc/self/status in KiB.
inline long statusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// The bytes the calling thread has read so far, files and devices alike (rchar of /proc/thread-self/io); -1 without
// /proc.
inline long long bytesReadByThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

struct Cost {
    double seconds = 0;
    long peakGrowthMiB = 0;
    // -1 where /proc does not tell.
    long long bytesRead = -1;
};

// The time a call takes, the bytes it reads and how far the process's resident peak rises above what it held before.
// The call runs on the calling thread.
inline Cost costOf(const std::function<void()>& call)
{
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5"; // the peak starts again from what is resident now
    reset.flush();
    const long before = statusKiB("VmHWM");
    const long long readBefore = bytesReadByThisThread();
    const auto start = std::chrono::steady_clock::now();
    call();
    Cost cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long readAfter = bytesReadByThisThread();
    if (readBefore >= 0 && readAfter >= 0)
        cost.bytesRead = readAfter - readBefore;
    cost.peakGrowthMiB = (statusKiB("VmHWM") - before) / 1024;
    return cost;
}

// What a picture refused from its header may read at most: its header and a little more, nowhere near its data.
const long long HeaderReadBound = 1 << 20;

// A file of size bytes that begins with head and holds zeros after it, which take no room on the disk.
inline bool writeSparseFile(const std::string& path, const std::string& head, long long size)
{
    writePictureFile(path, head);
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// Opens the FIFO's other end for a moment, which lets a read that waits on it go on.
inline void touchFifoWriter(const std::string& fifo)
{
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

// Runs call on a thread of its own and waits limit for it at most, so that a call that blocks or reads without end
// fails its test instead of holding the suite: false when it was late. A late call is then given unblock (when there
// is one) over and over for as long again; a call that nothing lets return ends the test program.
inline bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                          const std::function<void()>& unblock = nullptr)
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread caller([&] {
        call();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        returned.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    const bool inTime = returned.wait_for(lock, limit, [&] { return done; });
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        lock.unlock();
        if (unblock)
            unblock();
        lock.lock();
        returned.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
    if (!done) {
        std::fprintf(stderr, "A call has not returned %lld ms past its limit; the test program ends here.\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    caller.join();
    return inTime;
}

} // namespace SornTest
