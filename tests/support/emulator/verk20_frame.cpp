/*
 * Builds and parses the link's frames. The encoder escapes the payload and adds a check byte,
 * while FrameReader undoes this one byte at a time, and splitPassword then divides the content it
 * collected.
 */
#include "tests/support/emulator/verk20_frame.h"

namespace SornTest::Emu::Verk20 {

Bytes escape(const Bytes& data)
{
    Bytes out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        if (b == ETX || b == DLE)
            out.push_back(DLE);
        out.push_back(b);
    }
    return out;
}

Bytes encodeFrame(const Bytes& payload)
{
    Bytes frame{STX};
    Bytes body = escape(payload);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(ETX);
    std::uint8_t check = 0;
    // Starts after STX and takes in ETX and the escapes: payload 3F is sent as 02 3F 03 3C.
    for (std::size_t i = 1; i < frame.size(); ++i)
        check ^= frame[i];
    frame.push_back(check);
    return frame;
}

FrameReader::Status FrameReader::feed(std::uint8_t byte)
{
    if (m_state == State::Done)
        return Status::Complete;
    m_raw.push_back(byte);
    // The check byte is known by its place, since it can equal ETX or DLE and is sent unescaped.
    // It must stay out of m_xor.
    if (m_state == State::Check) {
        m_check = byte;
        m_state = State::Done;
        return Status::Complete;
    }
    m_xor ^= byte;
    if (m_state == State::Body && byte == DLE) {
        m_state = State::Escaped;
        return Status::NeedMore;
    }
    if (m_state == State::Body && byte == ETX) {
        m_state = State::Check;
        return Status::NeedMore;
    }
    m_state = State::Body;
    // Past the limit, bytes are still parsed so that the frame's end is found.
    if (m_body.size() < kMaxBody)
        m_body.push_back(byte);
    else
        m_overflow = true;
    return Status::NeedMore;
}

CommandFrame splitPassword(const Bytes& body, std::size_t passwordBytes)
{
    CommandFrame frame;
    std::size_t cut = body.size() < passwordBytes ? body.size() : passwordBytes;
    frame.password.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
    frame.command.assign(body.begin() + static_cast<std::ptrdiff_t>(cut), body.end());
    return frame;
}

} // namespace SornTest::Emu::Verk20
