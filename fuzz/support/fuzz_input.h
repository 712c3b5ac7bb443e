#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SornFuzz {

// The fuzzer's bytes read front to back as small numbers and length-prefixed pieces; past the end every read gives
// zeros and empty pieces, so a harness never has to check how much is left before it asks.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_at >= m_size; }
    std::size_t remaining() const { return m_size - m_at; }

    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Little-endian.
    unsigned int word() { return byte() | static_cast<unsigned int>(byte()) << 8; }

    // A piece whose length is the next byte.
    std::vector<std::uint8_t> piece() { return bytes(byte()); }
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        n = n < remaining() ? n : remaining();
        std::vector<std::uint8_t> out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return bytes(remaining()); }

    // One byte per character: the register's and the host's texts both reach every code point below 256 this way,
    // and a second byte widens a character when its first is 0xFF.
    std::wstring text(std::size_t n)
    {
        std::wstring out;
        for (std::size_t i = 0; i < n && !empty(); ++i) {
            wchar_t c = byte();
            if (c == 0xFF)
                c = static_cast<wchar_t>(word());
            out.push_back(c);
        }
        return out;
    }
    std::wstring textPiece() { return text(byte()); }
    std::wstring restText() { return text(remaining()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace SornFuzz
