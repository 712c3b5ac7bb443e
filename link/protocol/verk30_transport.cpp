#include "link/protocol/verk30_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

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
const unsigned char FirstAsyncId = 0xDE;
const unsigned char SecondAsyncId = 0xDF;
const int BodyTimeoutMs = 2000;
const int InterByteMs = 100;
// How long a wait that may be given up runs before it looks again.
const int AbandonCheckMs = 50;

// Shared by every 3.0 link of the process: how many ordinary packet ids were handed out, the next one being this count
// round the ids' cycle.
std::atomic<unsigned long long> packetsNumberedSoFar{0};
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
    return idOf(packetsNumberedSoFar.fetch_add(1));
}

unsigned char Verk30Transport::idOf(unsigned long long number)
{
    return static_cast<unsigned char>(number % IdCycle);
}

unsigned long long Verk30Transport::packetsNumbered()
{
    return packetsNumberedSoFar.load();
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
    m_progress = dynamic_cast<WriteProgress*>(port);
    m_connections = dynamic_cast<ConnectionBound*>(port);
    applyReconnectBound();
    // What the old port brought belongs to no packet of the new one.
    m_startPending = false;
    m_carried.clear();
    m_carriedAt = 0;
}

void Verk30Transport::applyReconnectBound()
{
    if (!m_progress)
        return;
    if (!m_reconnectBounded) {
        m_progress->setReconnectEnds(-1);
        return;
    }
    const long long left =
        std::chrono::ceil<std::chrono::milliseconds>(m_reconnectEnds - std::chrono::steady_clock::now()).count();
    m_progress->setReconnectEnds(static_cast<int>(std::max(0LL, left)));
}

Verk30Transport::ScopedReconnectBound::ScopedReconnectBound(Verk30Transport& transport, int ms)
    : m_transport(transport), m_foundOn(transport.m_reconnectBounded), m_foundEnds(transport.m_reconnectEnds)
{
    if (ms < 0)
        return;
    m_transport.m_reconnectBounded = true;
    m_transport.m_reconnectEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_transport.applyReconnectBound();
}

Verk30Transport::ScopedReconnectBound::~ScopedReconnectBound()
{
    if (m_transport.m_reconnectBounded == m_foundOn && m_transport.m_reconnectEnds == m_foundEnds)
        return;
    m_transport.m_reconnectBounded = m_foundOn;
    m_transport.m_reconnectEnds = m_foundEnds;
    m_transport.applyReconnectBound();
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
    unsigned char id = 0;
    if (asynchronous) {
        id = nextAsyncID();
    } else {
        for (int passed = 0;; ++passed) {
            id = idOf(packetsNumberedSoFar.fetch_add(1));
            if (passed == IdCycle || mayTakeId(id, payload))
                break;
        }
        m_secretAnswerOfId[id] = m_secretAnswerFrom;
    }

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
    // A port's write waits for room within the time-out set last, which a read may have left at a short slice: the
    // packet gets what the call gives its writes.
    const int writeLeft = writeTimeLeft();
    // What the call gives is its end: the bytes' line time comes out of it, never on top.
    if (WriteProgress* progress = m_progress) {
        progress->setWriteStall(writeStallMs());
        progress->setWriteBounded(writeLeft >= 0);
    }
    if (writeLeft >= 0)
        m_device->setTimeouts(std::max(writeLeft, 1), InterByteMs, 0);
    if (m_device->write(packet.const_data(), packet.size()) != packet.size())
        raiseError(-1);
    if (!asynchronous)
        onPacketWritten(id, payload);
    return id;
}

void Verk30Transport::stopEarning()
{
    if (!m_packetEarns)
        return;
    m_packetEarns = false;
    onPacketEnds();
}

void Verk30Transport::carry(const unsigned char* bytes, int size)
{
    if (size <= 0)
        return;
    // They came before what is still kept from an earlier run.
    m_carried.erase(m_carried.begin(), m_carried.begin() + static_cast<std::ptrdiff_t>(m_carriedAt));
    m_carriedAt = 0;
    m_carried.insert(m_carried.begin(), bytes, bytes + size);
}

int Verk30Transport::readCarriedFirst(unsigned char* out, int want, int byteWait, bool mayAbandon)
{
    if (m_carriedAt < m_carried.size()) {
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(want), m_carried.size() - m_carriedAt));
        std::memcpy(out, m_carried.data() + m_carriedAt, static_cast<std::size_t>(n));
        m_carriedAt += static_cast<std::size_t>(n);
        if (m_carriedAt == m_carried.size()) {
            m_carried.clear();
            m_carriedAt = 0;
        }
        return n;
    }
    // Waited so far without a byte, where the wait is cut into slices.
    int quiet = 0;
    for (;;) {
        int wait = byteWait - quiet;
        const int callLeft = callTimeLeft();
        if (callLeft >= 0 && callLeft < wait)
            wait = callLeft;
        // Past the call's bound, or given up, a packet is dropped as one cut short: whatever else of it comes is
        // dropped before the next start byte.
        if (mayAbandon && readAbandoned())
            throw TransportException(TransportReadFailed, true);
        if (wait <= 0)
            throw TransportException(TransportReadFailed, true);
        const int slice = mayAbandon ? std::min(wait, AbandonCheckMs) : wait;
        m_device->setTimeouts(slice, InterByteMs, 0);
        const unsigned long before = mayAbandon ? Lum::Utils::get_tick_count() : 0;
        const int got = m_device->read(out, want);
        if (got < 0)
            throw TransportException(TransportReadFailed);
        if (got > 0) {
            if (m_packetEarns)
                onLineBytes(got);
            return got;
        }
        if (!mayAbandon)
            throw TransportException(TransportReadFailed, true);
        quiet += static_cast<int>(std::min<unsigned long>((Lum::Utils::get_tick_count() - before) & 0xFFFFFFFFUL,
                                                          static_cast<unsigned long>(slice)));
    }
}

template <typename NextRaw> unsigned char Verk30Transport::unescapedByte(NextRaw nextRaw)
{
    const unsigned char byte = nextRaw();
    if (byte == StartByte) {
        m_startPending = true;
        throw TransportException(TransportStartInPacket);
    }
    if (byte != EscapeByte)
        return byte;
    unsigned char next = 0;
    {
        const ScopedSecretFields::EscapeTail tail;
        next = nextRaw();
    }
    if (next == EscapedEscape)
        return EscapeByte;
    if (next == EscapedStart)
        return StartByte;
    throw TransportException(TransportBadEscape);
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

    const bool mayAbandon = readMayBeAbandoned();
    // The start within the read's time-out, never past the call's bound; the bytes before it are dropped.
    int startWait = std::max(0, timeout);
    const int callLeft = callTimeLeft();
    if (callLeft >= 0)
        startWait = std::min(startWait, callLeft);
    bool started = m_startPending;
    m_startPending = false;
    if (!started) {
        const unsigned long startAt = Lum::Utils::get_tick_count();
        // The clock was read just now: the first wait needs no look at it.
        int left = startWait;
        for (bool first = true; !started; first = false) {
            if (!first) {
                const unsigned long spent = (Lum::Utils::get_tick_count() - startAt) & 0xFFFFFFFFUL;
                left = spent >= static_cast<unsigned long>(startWait) ? 0 : startWait - static_cast<int>(spent);
            }
            if (left <= 0 || (mayAbandon && readAbandoned()))
                throw TransportException(TransportNoStart);
            unsigned char byte = 0;
            int got = 0;
            if (m_carriedAt < m_carried.size()) {
                got = readCarriedFirst(&byte, 1, 0, false);
            } else {
                m_device->setTimeouts(mayAbandon ? std::min(left, AbandonCheckMs) : left, InterByteMs, 0);
                got = m_device->read(&byte, 1);
                if (got < 0)
                    throw TransportException(TransportReadFailed);
            }
            started = got > 0 && byte == StartByte;
        }
    }

    // Every byte after the start gets the body wait, however the packet comes in pieces: the call's bound ends a
    // trickle.
    const int byteWait = BodyTimeoutMs;
    // The packet's bytes earn their line time while it may be the awaited answer, and only while it is read.
    struct EarningPacket {
        Verk30Transport& transport;
        explicit EarningPacket(Verk30Transport& t) : transport(t)
        {
            transport.m_packetEarns = true;
            transport.onPacketBegins();
        }
        ~EarningPacket() { transport.stopEarning(); }
    } earning(*this);

    // The two length bytes and the id, taken as they come.
    unsigned char header[3] = {0, 0, 0};
    for (int have = 0; have < 3;)
        have += readCarriedFirst(header + have, 3 - have, byteWait, mayAbandon);
    const unsigned char id = header[2];
    const int size = header[1] * 128 + (header[0] & 0x7F);
    const bool own = id == UnsolicitedId;
    const bool late = id != awaitedId && !own && takesLateAnswer(id, nullptr, 0);
    if (id != awaitedId && !own && !late)
        stopEarning();

    // The register's answer follows the status byte, in a packet the register sent on its own the task id too. The
    // check byte would tell the secret bytes' sum. An answer to an earlier secret command is known by its packet id,
    // or, in a packet of the register's own, by its task.
    const int answerFrom = m_secretAnswerFrom >= 0 ? m_secretAnswerFrom : own ? -1 : m_secretAnswerOfId[id];
    int secretFrom = answerFrom < 0 ? size + 1 : answerFrom + (own ? 2 : 1);
    // The check byte is counted as the bytes come, over id and payload.
    const std::array<unsigned char, 256>& table = crcTable();
    unsigned char crc = table[0xFF ^ id];
    CmdBuf payload;
    payload.resize(size);
    unsigned char* stored = payload.data();
    unsigned char check = 0;
    // Payload and check byte are read in runs: a run never reaches past the packet (a byte on the wire is one byte of
    // it at most) nor across where its secret part starts. The secret part goes a byte at a time, so that the ports'
    // dumps of it hide each byte and leave out the second byte of each escape pair.
    unsigned char run[512];
    int have = 0;
    bool escaped = false;
    // The first payload bytes tell whether the packet may still be the answer; from then on one that is not earns
    // nothing. They are read on their own, so that no byte after them earns before they are judged.
    const int judgedAt = std::min(size, own ? 2 : 1);
    bool judged = !m_packetEarns;
    const auto judge = [&] {
        judged = true;
        if (!mayBeAnswer(own, stored, judgedAt))
            stopEarning();
    };
    if (!judged && judgedAt == 0)
        judge();
    while (have < size + 1) {
        const bool secret = have < size ? have >= secretFrom : size > secretFrom;
        int end = size + 1;
        if (!secret && secretFrom < end)
            end = secretFrom;
        // The task id of a packet of the register's own tells whether its answer is secret.
        if (own && answerFrom < 0 && have < 2)
            end = std::min(end, 2);
        if (!judged)
            end = std::min(end, judgedAt);
        const int want = secret ? 1 : std::min<int>(end - have, static_cast<int>(sizeof run));
        int got = 0;
        {
            const ScopedSecretFields::HiddenDumps hidden(secret);
            std::optional<ScopedSecretFields::EscapeTail> tail;
            if (secret && escaped)
                tail.emplace();
            got = readCarriedFirst(run, want, byteWait, mayAbandon);
        }
        for (int k = 0; k < got; ++k) {
            unsigned char byte = run[k];
            if (escaped) {
                escaped = false;
                if (byte == EscapedEscape) {
                    byte = EscapeByte;
                } else if (byte == EscapedStart) {
                    byte = StartByte;
                } else {
                    carry(run + k, got - k);
                    throw TransportException(TransportBadEscape);
                }
            } else if (byte == StartByte) {
                m_startPending = true;
                carry(run + k + 1, got - k - 1);
                throw TransportException(TransportStartInPacket);
            } else if (byte == EscapeByte) {
                escaped = true;
                continue;
            }
            if (have < size) {
                stored[have] = byte;
                crc = table[crc ^ byte];
            } else {
                check = byte;
            }
            ++have;
            if (own && have == 2 && size > 2 && answerFrom < 0 && m_secretAnswerOfTask[stored[1]] >= 0)
                secretFrom = m_secretAnswerOfTask[stored[1]] + 2;
            if (!judged && have == judgedAt)
                judge();
        }
    }
    if (check != crc)
        throw TransportException(TransportBadCheck);
    onPacketRead(id);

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
    } else if (id != awaitedId && !(late && takesLateAnswer(id, payload.const_data(), payload.size()))) {
        write_dmp(4, idTitle(L"oldid transport (%02X)", id), payload.const_data(), payload.size(), payload.size());
        throw TransportException(TransportSkipped);
    }
    write_dmp(4, idTitle(L"reply transport (%02X)", id), payload.const_data(), payload.size(), payload.size());
    return payload;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
