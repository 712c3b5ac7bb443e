/*
 * Builds one packet from an id and a payload, and reads one back byte by byte. encodePacket
 * computes the check byte before escaping, so a check byte of FE or FD is escaped as well, while
 * the length bytes go out as they are. PacketReader gathers the unescaped body, and payload and
 * checkOk cut their parts from it; reaching Complete says nothing about the check byte.
 */
#include "tests/support/emulator/verk30_packet.h"

#include <array>

namespace SornTest::Emu::Verk30 {

namespace {

std::array<std::uint8_t, 256> makeCrcTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // Each entry is the CRC of one byte from 0: for 1, seven shifts give 0x80 and the eighth
        // gives 0x31.
        std::uint8_t crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x31 : crc << 1);
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}

} // namespace

std::uint8_t crc8(const Bytes& data)
{
    static const std::array<std::uint8_t, 256> table = makeCrcTable();
    std::uint8_t crc = 0xFF;
    for (std::uint8_t b : data)
        crc = table[crc ^ b];
    return crc;
}

Bytes escape(const Bytes& data)
{
    Bytes out;
    out.reserve(data.size() + 4);
    for (std::uint8_t b : data) {
        if (b == START || b == ESC) {
            out.push_back(ESC);
            out.push_back(b == START ? ESC_START : ESC_ESC);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

Bytes encodePacket(std::uint8_t id, const Bytes& payload)
{
    Bytes body{id};
    body.insert(body.end(), payload.begin(), payload.end());
    body.push_back(crc8(body));
    const std::size_t length = payload.size();
    // Seven bits go low, the rest high: 200 becomes 48 01, which feed turns back into 72 + 128.
    Bytes packet{START, static_cast<std::uint8_t>(length & 0x7F), static_cast<std::uint8_t>(length >> 7)};
    const Bytes escaped = escape(body);
    packet.insert(packet.end(), escaped.begin(), escaped.end());
    return packet;
}

PacketReader::Status PacketReader::feed(std::uint8_t byte)
{
    m_raw.push_back(byte);
    // Tested ahead of the phase because escaping leaves no FE in a body. The byte is already in
    // m_raw, so the caller must leave it off the broken packet.
    if (byte == START && m_phase != Phase::Done)
        return Status::Restart;
    switch (m_phase) {
    case Phase::LengthLow:
        m_length = byte & 0x7F;
        m_phase = Phase::LengthHigh;
        return Status::NeedMore;
    case Phase::LengthHigh:
        m_length += static_cast<std::size_t>(byte) * 128;
        m_phase = Phase::Body;
        return Status::NeedMore;
    case Phase::Escaped:
        if (byte != ESC_START && byte != ESC_ESC)
            return Status::BadEscape;
        m_body.push_back(byte == ESC_START ? START : ESC);
        m_phase = Phase::Body;
        break;
    case Phase::Body:
        if (byte == ESC) {
            m_phase = Phase::Escaped;
            return Status::NeedMore;
        }
        m_body.push_back(byte);
        break;
    case Phase::Done:
        return Status::Complete;
    }
    // Id, payload and check byte.
    if (m_body.size() < m_length + 2)
        return Status::NeedMore;
    // The size counts unescaped bytes, so an FD pair counts once: a payload of 3 ends at 5.
    m_phase = Phase::Done;
    return Status::Complete;
}

Bytes PacketReader::payload() const
{
    if (m_body.size() < 2)
        return {};
    return Bytes(m_body.begin() + 1, m_body.end() - 1);
}

bool PacketReader::checkOk() const
{
    if (m_phase != Phase::Done || m_body.size() < 2)
        return false;
    const Bytes covered(m_body.begin(), m_body.end() - 1);
    return crc8(covered) == m_body.back();
}

} // namespace SornTest::Emu::Verk30
