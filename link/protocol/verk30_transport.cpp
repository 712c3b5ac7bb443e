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
// How long a wait that may be given up runs before it looks again.
const int AbandonCheckMs = 50;
// Start bit, 8 data bits, parity and 2 stop bits: the longest frame of a byte on a serial line.
const long long LineBitsPerByte = 12;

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

TransportException::TransportException(int code, bool pastDeadline)
    : m_code(code), m_pastDeadline(pastDeadline),
      m_what("Ошибка транспортного уровня ВЭРК 3.0 (" + std::to_string(code) + ")")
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

// A point in time some milliseconds after an origin; the origin stays, the length may grow. Paced, it is nearer: the
// line time of the bytes that came so far and of the next one, and a wait, so that bytes slower than the line cannot
// keep a packet open up to the time its declared length would take.
class Verk30Transport::Deadline {
public:
    Deadline(unsigned long from, int ms) : m_from(from), m_ms(std::max(0, ms)) {}

    // Milliseconds left; 0 once reached.
    int left() const
    {
        const int length = std::min(m_ms, m_paceMs);
        const unsigned long spent = (Lum::Utils::get_tick_count() - m_from) & 0xFFFFFFFFUL;
        return spent >= static_cast<unsigned long>(length) ? 0 : length - static_cast<int>(spent);
    }
    void setLength(int ms) { m_ms = std::max(0, ms); }
    void keepPace(const Verk30Transport& line, int wait)
    {
        m_line = &line;
        m_wait = std::max(0, wait);
        pace();
    }
    // Bytes that came on the wire, escape bytes included.
    void came(int bytes)
    {
        if (!m_line || bytes <= 0)
            return;
        m_bytes += bytes;
        pace();
    }

private:
    void pace()
    {
        const long long ms = static_cast<long long>(m_line->lineTimeMs(m_bytes + 1)) + m_wait;
        m_paceMs = static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
    }

    unsigned long m_from;
    int m_ms;
    const Verk30Transport* m_line = nullptr;
    int m_wait = 0;
    long long m_bytes = 0;
    int m_paceMs = 0x7FFFFFFF;
};

int Verk30Transport::lineTimeMs(long long bytes) const
{
    if (m_lineBaud <= 0)
        return 0;
    const long long ms = (bytes * LineBitsPerByte * 1000 + m_lineBaud - 1) / m_lineBaud;
    return static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
}

int Verk30Transport::readBefore(void* buffer, int size, Deadline& deadline)
{
    const int left = deadline.left();
    m_device->setTimeouts(readMayBeAbandoned() ? std::min(left, AbandonCheckMs) : left, InterByteMs, 0);
    const int got = m_device->read(buffer, size);
    if (got > 0 && m_ownWaitBy) {
        if (!m_byteAfterOwnWait && m_ownWaitBy->left() <= 0)
            m_byteAfterOwnWait = true;
        m_ownWaitBy->came(got);
    }
    if (got > 0)
        deadline.came(got);
    return got;
}

unsigned char Verk30Transport::readRawBefore(Deadline& deadline)
{
    unsigned char byte = 0;
    for (;;) {
        // Past its deadline a packet is given up as one cut short: whatever else of it comes is dropped before the
        // next start byte.
        if (deadline.left() <= 0 || readAbandoned())
            throw TransportException(TransportReadFailed, true);
        const int got = readBefore(&byte, 1, deadline);
        if (got < 0)
            throw TransportException(TransportReadFailed);
        if (got == 1)
            return byte;
    }
}

template <typename ReadRaw> unsigned char Verk30Transport::unescapedByte(ReadRaw readRaw)
{
    const unsigned char byte = readRaw();
    if (byte == StartByte) {
        m_startPending = true;
        throw TransportException(TransportStartInPacket);
    }
    if (byte != EscapeByte)
        return byte;
    unsigned char next = 0;
    {
        const ScopedSecretFields::EscapeTail tail;
        next = readRaw();
    }
    if (next == EscapedEscape)
        return EscapeByte;
    if (next == EscapedStart)
        return StartByte;
    throw TransportException(TransportBadEscape);
}

unsigned char Verk30Transport::readPacketByte(Deadline& deadline)
{
    return unescapedByte([&] { return readRawBefore(deadline); });
}

unsigned char Verk30Transport::readByte()
{
    if (!m_device)
        raiseError(-23);
    return unescapedByte([&] {
        unsigned char byte = 0;
        if (m_device->read(&byte, 1) != 1)
            throw TransportException(TransportReadFailed);
        return byte;
    });
}

CmdBuf Verk30Transport::read(int timeout, bool& unsolicited, int awaitedId)
{
    unsolicited = false;
    if (!m_device)
        raiseError(-23);

    int wait = std::max(0, timeout);
    const int callLeft = callTimeLeft();
    if (callLeft >= 0)
        wait = std::min(wait, callLeft);
    Deadline startBy(Lum::Utils::get_tick_count(), wait);
    bool started = m_startPending;
    m_startPending = false;
    while (!started) {
        if (startBy.left() <= 0 || readAbandoned())
            throw TransportException(TransportNoStart);
        unsigned char byte = 0;
        const int got = readBefore(&byte, 1, startBy);
        if (got < 0)
            throw TransportException(TransportReadFailed);
        started = got > 0 && byte == StartByte;
    }

    // The whole packet has one deadline: the time the line needs for it (every byte escaped) and one more wait, never
    // past the call's bound. That wait is the body wait, so that a packet a slow network brings in pieces arrives,
    // until a packet failed with bytes still coming after this read's own wait (at least the inter-byte time-out, at
    // most the body wait): the line trickles, and from then on a packet gets this read's own wait. On a serial line
    // the bytes must also keep the line's pace, each one due by the line time of those before it and itself and
    // that wait: a register sending a byte now and then cannot hold the call by the length it declares.
    const unsigned long startedAt = Lum::Utils::get_tick_count();
    const int ownWait = std::min(BodyTimeoutMs, std::max(InterByteMs, std::max(0, timeout)));
    const int restWait = m_lineTrickles ? ownWait : BodyTimeoutMs;
    const int callLeftAtStart = callTimeLeft();
    auto packetMs = [&](long long wireBytes, int wait) {
        const long long ms = static_cast<long long>(lineTimeMs(wireBytes)) + wait;
        return static_cast<int>(callLeftAtStart >= 0 ? std::min<long long>(ms, callLeftAtStart)
                                                     : std::min<long long>(ms, 0x7FFFFFFF));
    };
    // Two length bytes and the id, escaped.
    const int HeaderWireBytes = 4;
    Deadline packetBy(startedAt, packetMs(HeaderWireBytes, restWait));
    Deadline ownWaitBy(startedAt, packetMs(HeaderWireBytes, ownWait));
    if (m_lineBaud > 0) {
        packetBy.keepPace(*this, restWait);
        ownWaitBy.keepPace(*this, ownWait);
    }
    struct OwnWaitWatch {
        Verk30Transport& transport;
        OwnWaitWatch(Verk30Transport& t, Deadline* by) : transport(t)
        {
            transport.m_ownWaitBy = by;
            transport.m_byteAfterOwnWait = false;
        }
        ~OwnWaitWatch() { transport.m_ownWaitBy = nullptr; }
    } watch(*this, restWait > ownWait ? &ownWaitBy : nullptr);

    CmdBuf payload;
    int size = 0;
    unsigned char id = 0;
    int secretFrom = 0;
    try {
        unsigned char length[2] = {0, 0};
        for (int have = 0; have < 2;) {
            if (packetBy.left() <= 0 || readAbandoned())
                throw TransportException(TransportReadFailed, true);
            const int got = readBefore(length + have, 2 - have, packetBy);
            if (got < 0)
                throw TransportException(TransportReadFailed);
            have += got;
        }
        id = readRawBefore(packetBy);
        size = length[1] * 128 + (length[0] & 0x7F);
        packetBy.setLength(packetMs(HeaderWireBytes + 2LL * (size + 1), restWait));
        ownWaitBy.setLength(packetMs(HeaderWireBytes + 2LL * (size + 1), ownWait));

        // The register's answer follows the status byte, in a packet the register sent on its own the task id too. The
        // check byte would tell the secret bytes' sum. An answer to an earlier secret command is known by its packet
        // id, or, in a packet of the register's own, by its task.
        const bool own = id == UnsolicitedId;
        const int answerFrom = m_secretAnswerFrom >= 0 ? m_secretAnswerFrom : own ? -1 : m_secretAnswerOfId[id];
        secretFrom = answerFrom < 0 ? size + 1 : answerFrom + (own ? 2 : 1);
        // The check byte is counted as the bytes come, over id and payload.
        const std::array<unsigned char, 256>& table = crcTable();
        unsigned char crc = table[0xFF ^ id];
        payload.resize(size);
        unsigned char* stored = payload.data();
        for (int i = 0; i < size; ++i) {
            if (own && i == 2 && answerFrom < 0 && m_secretAnswerOfTask[stored[1]] >= 0)
                secretFrom = m_secretAnswerOfTask[stored[1]] + 2;
            const ScopedSecretFields::HiddenDumps hidden(i >= secretFrom);
            stored[i] = readPacketByte(packetBy);
            crc = table[crc ^ stored[i]];
        }
        unsigned char check = 0;
        {
            const ScopedSecretFields::HiddenDumps hidden(size > secretFrom);
            check = readPacketByte(packetBy);
        }
        if (check != crc)
            throw TransportException(TransportBadCheck);
    } catch (const TransportException&) {
        if (m_byteAfterOwnWait)
            m_lineTrickles = true;
        throw;
    }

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
