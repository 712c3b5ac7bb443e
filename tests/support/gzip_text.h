#pragma once

#include <zlib.h>

#include <string>

namespace SornTest {

// The text a gzip stream holds: false when zlib finds an error, the stream ends early, or bytes follow its end.
inline bool inflateGzip(const std::string& packed, std::string& text)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    unsigned char out[65536];
    int result;
    do {
        stream.next_out = out;
        stream.avail_out = sizeof(out);
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(reinterpret_cast<char*>(out), sizeof(out) - stream.avail_out);
    } while (result == Z_OK);
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

} // namespace SornTest
