#include "link/protocol/verk30_transport.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/secret_frame_dump.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const unsigned char EscapedStart = 0xEE;
const unsigned char EscapedEscape = 0xED;
const int MaxPacketId = 220;
const unsigned char FirstAsyncId = 0xDE;
const unsigned char SecondAsyncId = 0xDF;
const int BodyTimeoutMs = 2000;
const int InterByteMs = 100;

// Shared by every 3.0 link of the process; the last value handed out.
std::atomic<int> lastId{-1};
std::atomic<int> lastAsyncId{SecondAsyncId};

const std::array<unsigned char, 256>& crcTable()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i) {
            unsigned char c = static_cast<unsigned char>(i);
            for (int bit = 0; bit < 8; ++bit)
                c = static_cast<unsigned char>(c & 0x80 ? (c << 1) ^ 0x31 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

int escapedSize(unsigned char byte)
{
    return byte == Verk30Transport::StartByte || byte == Verk30Transport::EscapeByte ? 2 : 1;
}

// Titles of level-4 packet dumps; not formatted when no level-4 line is wanted.
std::wstring idTitle(const wchar_t* format, int id)
{
    if (!log()->isLineWanted(4))
        return std::wstring();
    return Lum::Utils::String::format(format, id);
}

// Writes the byte escaped at out[at]; returns where the next byte goes.
int putEscaped(unsigned char* out, int at, unsigned char byte)
{
    if (byte == Verk30Transport::StartByte || byte == Verk30Transport::EscapeByte) {
        out[at] = Verk30Transport::EscapeByte;
        out[at + 1] = byte == Verk30Transport::StartByte ? EscapedStart : EscapedEscape;
        return at + 2;
    }
    out[at] = byte;
    return at + 1;
}

void appendEscaped(CmdBuf& out, unsigned char byte)
{
    if (byte == Verk30Transport::StartByte) {
        out.push_back(Verk30Transport::EscapeByte);
        out.push_back(EscapedStart);
    } else if (byte == Verk30Transport::EscapeByte) {
        out.push_back(Verk30Transport::EscapeByte);
        out.push_back(EscapedEscape);
    } else {
        out.push_back(byte);
    }
}

} // namespace

TransportException::TransportException(int code)
    : m_code(code), m_what("Ошибка транспортного уровня ВЭРК 3.0 (" + std::to_string(code) + ")")
{
}

const char* TransportException::what() const noexcept
{
    return m_what.c_str();
}

Verk30Transport::Verk30Transport()
{
    m_secretAnswerOfId.fill(-1);
    m_secretAnswerOfTask.fill(-1);
}

unsigned char Verk30Transport::nextID()
{
    int current = lastId.load();
    int next;
    do {
        next = current + 1 > MaxPacketId ? 0 : current + 1;
    } while (!lastId.compare_exchange_weak(current, next));
    return static_cast<unsigned char>(next);
}

unsigned char Verk30Transport::nextAsyncID()
{
    int current = lastAsyncId.load();
    int next;
    do {
        next = current == FirstAsyncId ? SecondAsyncId : FirstAsyncId;
    } while (!lastAsyncId.compare_exchange_weak(current, next));
    return static_cast<unsigned char>(next);
}

unsigned char Verk30Transport::currentAsyncID()
{
    return static_cast<unsigned char>(lastAsyncId.load());
}

void Verk30Transport::setPort(AbstractIODevice* port)
{
    m_device = port;
    m_startPending = false;
}

void Verk30Transport::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    if (m_device)
        m_device->setErrorHandler(handler);
}

void Verk30Transport::mask(CmdBuf& buffer)
{
    CmdBuf escaped;
    escaped.reserve(2 * buffer.size());
    for (unsigned char byte : buffer)
        appendEscaped(escaped, byte);
    buffer.swap(escaped);
}

CmdBuf Verk30Transport::mask(unsigned char byte)
{
    CmdBuf out;
    appendEscaped(out, byte);
    return out;
}

unsigned char Verk30Transport::calcCRC(const CmdBuf& buffer)
{
    const std::array<unsigned char, 256>& table = crcTable();
    unsigned char crc = 0xFF;
    for (unsigned char byte : buffer)
        crc = table[crc ^ byte];
    return crc;
}

int Verk30Transport::write(const CmdBuf& payload, bool asynchronous)
{
    return writePacket(payload, asynchronous, SecretSpans());
}

int Verk30Transport::writePacket(const CmdBuf& payload, bool asynchronous, const SecretSpans& secrets)
{
    if (payload.size() > MaxPayload)
        throw TransportException(TransportTooLong);
    const unsigned char id = asynchronous ? nextAsyncID() : nextID();
    if (!asynchronous)
        m_secretAnswerOfId[id] = m_secretAnswerFrom;

    const std::array<unsigned char, 256>& table = crcTable();
    const unsigned char* bytes = payload.const_data();
    unsigned char check = table[0xFF ^ id];
    for (int i = 0; i < payload.size(); ++i)
        check = table[check ^ bytes[i]];

    // Built in place, with room for every byte of id, payload and check byte escaped.
    CmdBuf packet;
    packet.resize(3 + 2 * (payload.size() + 2));
    unsigned char* out = packet.data();
    int size = 0;
    out[size++] = StartByte;
    out[size++] = static_cast<unsigned char>(payload.size() & 0x7F);
    out[size++] = static_cast<unsigned char>(payload.size() >> 7);
    size = putEscaped(out, size, id);
    for (int i = 0; i < payload.size(); ++i)
        size = putEscaped(out, size, bytes[i]);
    size = putEscaped(out, size, check);
    packet.resize(size);

    // Where the secret payload bytes landed after escaping; they stay hidden in every dump of this write, the
    // port's raw dumps included, and so does the check byte, a CRC linear in them.
    WireSpans hidden;
    if (!secrets.empty()) {
        std::vector<int> offsets(static_cast<std::size_t>(payload.size()) + 2);
        offsets[0] = 3 + escapedSize(id);
        for (int i = 0; i < payload.size(); ++i)
            offsets[i + 1] = offsets[i] + escapedSize(bytes[i]);
        offsets[payload.size() + 1] = offsets[payload.size()] + escapedSize(check);
        for (const std::pair<int, int>& span : secrets) {
            const int first = std::max(0, std::min(span.first, payload.size()));
            const int last = std::max(first, std::min(span.first + span.second, payload.size()));
            if (last > first)
                hidden.emplace_back(offsets[first], offsets[last]);
        }
        hidden.emplace_back(offsets[payload.size()], offsets[payload.size() + 1]);
    }
    const HiddenWireSpans inPortDumps(packet.const_data(), hidden, EscapeByte);

    dumpSecretFrame(4, idTitle(L"send  transport (%02X)", id), packet.const_data(), packet.size(), hidden, EscapeByte);
    if (!m_device)
        raiseError(-23);
    if (m_device->write(packet.const_data(), packet.size()) != packet.size())
        raiseError(-1);
    return id;
}

unsigned char Verk30Transport::readByte()
{
    if (!m_device)
        raiseError(-23);
    unsigned char byte = 0;
    if (m_device->read(&byte, 1) != 1)
        throw TransportException(TransportReadFailed);
    if (byte == StartByte) {
        m_startPending = true;
        throw TransportException(TransportStartInPacket);
    }
    if (byte != EscapeByte)
        return byte;
    unsigned char next = 0;
    {
        const ScopedSecretFields::EscapeTail tail;
        if (m_device->read(&next, 1) != 1)
            throw TransportException(TransportReadFailed);
    }
    if (next == EscapedEscape)
        return EscapeByte;
    if (next == EscapedStart)
        return StartByte;
    throw TransportException(TransportBadEscape);
}

CmdBuf Verk30Transport::read(int timeout, bool& unsolicited, int awaitedId)
{
    unsolicited = false;
    if (!m_device)
        raiseError(-23);

    m_device->setTimeouts(timeout, InterByteMs, 0);
    const unsigned long start = Lum::Utils::get_tick_count();
    const unsigned long limit = static_cast<unsigned long>(timeout < 0 ? 0 : timeout);
    bool started = m_startPending;
    m_startPending = false;
    // The clock was read just now: the first read needs no look at it.
    bool first = true;
    while (!started) {
        if (limit == 0 || (!first && !Lum::Utils::stop_wait(start, limit)))
            throw TransportException(TransportNoStart);
        first = false;
        unsigned char byte = 0;
        const int got = m_device->read(&byte, 1);
        if (got < 0)
            throw TransportException(TransportReadFailed);
        started = got > 0 && byte == StartByte;
    }

    m_device->setTimeouts(BodyTimeoutMs, InterByteMs, 0);
    unsigned char length[2] = {0, 0};
    if (m_device->read(length, 2) != 2)
        throw TransportException(TransportReadFailed);
    unsigned char id = 0;
    if (m_device->read(&id, 1) != 1)
        throw TransportException(TransportReadFailed);
    const int size = length[1] * 128 + (length[0] & 0x7F);

    // The register's answer follows the status byte, in a packet the register sent on its own the task id too. The
    // check byte would tell the secret bytes' sum. An answer to an earlier secret command is known by its packet id,
    // or, in a packet of the register's own, by its task.
    const bool own = id == UnsolicitedId;
    const int answerFrom = m_secretAnswerFrom >= 0 ? m_secretAnswerFrom : own ? -1 : m_secretAnswerOfId[id];
    int secretFrom = answerFrom < 0 ? size + 1 : answerFrom + (own ? 2 : 1);
    // The check byte is counted as the bytes come, over id and payload.
    const std::array<unsigned char, 256>& table = crcTable();
    unsigned char crc = table[0xFF ^ id];
    CmdBuf payload;
    payload.resize(size);
    unsigned char* stored = payload.data();
    for (int i = 0; i < size; ++i) {
        if (own && i == 2 && answerFrom < 0 && m_secretAnswerOfTask[stored[1]] >= 0)
            secretFrom = m_secretAnswerOfTask[stored[1]] + 2;
        const ScopedSecretFields::HiddenDumps hidden(i >= secretFrom);
        stored[i] = readByte();
        crc = table[crc ^ stored[i]];
    }
    unsigned char check = 0;
    {
        const ScopedSecretFields::HiddenDumps hidden(size > secretFrom);
        check = readByte();
    }
    if (check != crc)
        throw TransportException(TransportBadCheck);

    if (payload.is_empty()) {
        log()->write_log(4, L"Пустой пакет (%02X)", id);
        throw TransportException(id == awaitedId ? TransportEmptyAwaited : TransportSkipped);
    }
    const ScopedSecretBytes secret(payload.const_data() + std::min(secretFrom, size),
                                   size - std::min(secretFrom, size));
    if (id == UnsolicitedId) {
        unsolicited = true;
    } else if (id == currentAsyncID()) {
        write_dmp(4, idTitle(L"async transport (%02X)", id), payload.const_data(), payload.size(), payload.size());
        throw TransportException(TransportSkipped);
    } else if (id != awaitedId) {
        write_dmp(4, idTitle(L"oldid transport (%02X)", id), payload.const_data(), payload.size(), payload.size());
        throw TransportException(TransportSkipped);
    }
    write_dmp(4, idTitle(L"reply transport (%02X)", id), payload.const_data(), payload.size(), payload.size());
    return payload;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
