#include "link/tunnel/ofd.h"

#include <algorithm>
#include <string>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "link/ports/abstract_io_device.h"
#include "link/ports/tcp_port.h"
#include "link/protocol/yielding_caller.h"

namespace {

const int StartDelayMs = 1000;
const int PendingDelayMs = 1000;
const int ConfirmedDelayMs = 100;
const int OpenFailedDelayMs = 2000;
const int FreshTransportMs = 2000;
const int KeepAliveMs = 60000;
const int ThreadIntervalMs = 50;
const int StoppedSleepMs = 10;
const int RestPollMs = 10;
const int ChannelTimeoutMs = 10;

struct TagName {
    unsigned char tag;
    const wchar_t* name;
};

const TagName TagNames[] = {
#define OFD_TAG(code, name) {code, L## #name},
#include "link/tunnel/ofd_tags.def"
#undef OFD_TAG
};

bool isChannelTag(unsigned char tag, unsigned char base)
{
    return tag == base || tag == base + 1;
}

CmdBuf oneByte(unsigned char b)
{
    return CmdBuf(&b, 1);
}

} // namespace

TcpErrorHandler::TcpErrorHandler(Ofd& ofd, int channel) : m_ofd(ofd), m_channel(channel)
{
}

int TcpErrorHandler::showWarning(const wchar_t*, const wchar_t*)
{
    return 0;
}

int TcpErrorHandler::onErrorOccurred(int code)
{
    if (code == -21)
        m_ofd.setNeedSendDisconnect(m_channel, true);
    return 0;
}

Ofd::Ofd() : m_thread(AbstractThread::create(this, true)), m_lastCountdownTick(Lum::Utils::get_tick_count())
{
    for (int channel = 0; channel < 2; ++channel) {
        m_channel[channel] = std::make_unique<PortTcpIp>();
        // A server that stops taking bytes must not hold the relay thread, and with it the owner's stop, in a send.
        m_channel[channel]->setSendTimeout(PortTcpIp::ReceiveTimeoutMs);
        // Bytes of the register's stream that did not go out cannot be sent on another connection: the server would
        // take them as the start of a new session.
        m_channel[channel]->setBreakOnSendFailure(true);
        m_handler[channel] = std::make_unique<TcpErrorHandler>(*this, channel);
    }
}

Ofd::~Ofd()
{
    m_stop.set();
    interruptChannels();
    if (onRelayThread()) {
        m_thread->request_stop();
    } else {
        std::lock_guard<std::mutex> lock(m_control);
        m_thread->stop_thread();
    }
    m_thread.reset();
    // The connections first: their reader threads may still be calling the handlers.
    for (auto& channel : m_channel)
        channel.reset();
    for (auto& handler : m_handler)
        handler.reset();
}

void Ofd::setTransport(AbstractIODevice* transport)
{
    m_transport = transport;
}

AbstractIODevice* Ofd::port() const
{
    return m_transport;
}

bool Ofd::onRelayThread() const
{
    return m_runner.load() == std::this_thread::get_id();
}

void Ofd::start()
{
    // From within a run the thread is there already; it cannot restart itself.
    if (!m_transport || onRelayThread())
        return;
    std::lock_guard<std::mutex> lock(m_control);
    const int flags = m_thread->flags();
    // The owner enables the relay again and again; one thread serves them all.
    if ((flags & AbstractThread::Running) && !(flags & AbstractThread::StopRequested))
        return;
    // A thread stopped from within its own run may still be finishing it: joined before the state is touched.
    m_thread->stop_thread();
    m_versionPending = true;
    m_stop.clear();
    m_delay = StartDelayMs;
    m_keepAliveCountdown = KeepAliveMs;
    m_lastCountdownTick = Lum::Utils::get_tick_count();
    forgetPartialMessage();
    m_thread->start_thread(ThreadIntervalMs, -1);
}

void Ofd::stop()
{
    AbstractIODevice* transport = m_transport;
    if (!transport)
        return;
    m_stop.set();
    // A run blocked on a connection ends at once instead of when the server lets it.
    interruptChannels();
    std::unique_lock<std::mutex> lock(m_control, std::defer_lock);
    if (onRelayThread()) {
        // Called from within a run (a handler reached through the transport): the run ends by itself and the
        // next start joins the thread. The owner's threads may hold the control lock while they wait for it.
        m_thread->request_stop();
    } else {
        lock.lock();
        m_thread->stop_thread();
    }
    resetChannels();
    m_versionPending = true;
    forgetPartialMessage();
    transport->close();
}

void Ofd::interruptChannels()
{
    for (auto& channel : m_channel)
        channel->interrupt();
}

void Ofd::resetChannels()
{
    for (int channel = 0; channel < 2; ++channel) {
        m_channel[channel]->close();
        m_channel[channel]->resume();
        m_readSize[channel] = 0;
        m_disconnect[channel] = false;
    }
}

void Ofd::setNeedSendDisconnect(int channel, bool need)
{
    m_disconnect[channel != 0 ? 1 : 0] = need;
}

const wchar_t* Ofd::tagName(unsigned char tag)
{
    for (const TagName& entry : TagNames)
        if (entry.tag == tag)
            return entry.name;
    return L"UNKNOWN";
}

CmdBuf Ofd::tlvEncode(const TlvField& message) const
{
    // A length is one byte: no message value is ever longer.
    const int length = std::min(message.value.size(), 255);
    CmdBuf encoded;
    encoded.push_back(message.tag);
    encoded.push_back(static_cast<unsigned char>(length));
    if (length > 0)
        encoded.append(message.value.const_data(), static_cast<unsigned int>(length));
    return encoded;
}

void Ofd::send(const TlvField& message)
{
    const CmdBuf encoded = tlvEncode(message);
    const wchar_t* name = tagName(message.tag);
    if (isChannelTag(message.tag, U2E_TLV_RX_CONNECT_STATE0) || isChannelTag(message.tag, U2E_TLV_RX_DATA0))
        write_dmp(2, Lum::Utils::String::format(L"Ofd | Command --> %ls |", name), message.value.const_data(),
                  message.value.size(), -1);
    else
        log()->write_log(2, L"Ofd | Command --> %ls", name);
    if (AbstractIODevice* transport = m_transport)
        transport->write(encoded.const_data(), encoded.size());
}

void Ofd::forgetPartialMessage()
{
    m_partial = PartialMessage();
}

bool Ofd::recv(TlvField& message)
{
    message.value.clear();
    AbstractIODevice* transport = m_transport;
    if (!transport)
        return false;
    if (!m_partial.started) {
        unsigned char tag = 0;
        if (transport->read(&tag, 1) != 1)
            return false;
        m_partial.started = true;
        m_partial.tag = tag;
    }
    // Once a message has begun, the rest of it is waited for and, when it is late, kept for the next run: dropping
    // a message whose tag and length are gone would turn its value into the tags of the messages behind it.
    const unsigned long start = Lum::Utils::get_tick_count();
    for (;;) {
        bool progress = false;
        if (m_partial.length < 0) {
            unsigned char length = 0;
            if (transport->read(&length, 1) == 1) {
                m_partial.length = length;
                progress = true;
            }
        }
        if (m_partial.length > m_partial.value.size()) {
            CmdBuf rest(m_partial.length - m_partial.value.size());
            const int got = transport->read(rest.data(), rest.size());
            if (got > 0) {
                m_partial.value.append(rest.const_data(), static_cast<unsigned int>(std::min(got, rest.size())));
                progress = true;
            }
        }
        if (m_partial.length >= 0 && m_partial.length == m_partial.value.size()) {
            message.tag = m_partial.tag;
            message.value = m_partial.value;
            forgetPartialMessage();
            return true;
        }
        if (!Lum::Utils::stop_wait(start, TransportTimeoutMs) || m_stop)
            break;
        if (!progress)
            Lum::Utils::sleep_msec(RestPollMs);
    }
    if (m_partial.length >= 0 && !m_partial.reported) {
        log()->write_log(2, L"Ofd | Ошибка чтения данных - не совпадает размер [%d != %d]", m_partial.value.size(),
                         m_partial.length);
        m_partial.reported = true;
    }
    return false;
}

void Ofd::process(const TlvField& message)
{
    const unsigned char tag = message.tag;
    const wchar_t* name = tagName(tag);
    if (isChannelTag(tag, U2E_TLV_TX_DATA0))
        write_dmp(2, Lum::Utils::String::format(L"Ofd | Command <-- %ls |", name), message.value.const_data(),
                  message.value.size(), -1);
    else
        log()->write_log(2, L"Ofd | Command <-- %ls", name);

    if (m_versionPending) {
        if (tag != U2E_TLV_TX_RESPONSE_VERSION)
            return;
        // An empty answer shows as version -1.
        const int version = message.value.is_empty() ? -1 : message.value[0];
        if (!message.value.is_empty() && version <= ProtocolVersion)
            m_versionPending = false;
        else
            log()->write_log(2, L"Ofd | Несовпадение версии протокола [%d > %d]", version, ProtocolVersion);
        return;
    }

    const int channel = tag & 0x01;
    switch (tag) {
    case U2E_TLV_TX_REQUEST_VERSION:
        send({U2E_TLV_RX_RESPONSE_VERSION, oneByte(ProtocolVersion)});
        break;
    case U2E_TLV_TX_PACKET_SIZE0:
    case U2E_TLV_TX_PACKET_SIZE1:
        // Values too short for what they carry are ignored.
        if (message.value.size() >= 1)
            m_readSize[channel] = message.value[0];
        break;
    case U2E_TLV_TX_PORT0:
    case U2E_TLV_TX_PORT1:
        if (message.value.size() >= 2)
            m_settings[channel].set(L"IPPort", message.value[0] + 256 * message.value[1]);
        break;
    case U2E_TLV_TX_CONNECT0:
    case U2E_TLV_TX_CONNECT1:
        connectChannel(channel, message.value);
        break;
    case U2E_TLV_TX_CONNECT0_CLOSE:
    case U2E_TLV_TX_CONNECT1_CLOSE:
        m_channel[channel]->close();
        break;
    case U2E_TLV_TX_DATA0:
    case U2E_TLV_TX_DATA1:
        writeChannel(channel, message.value);
        break;
    default:
        break;
    }
}

void Ofd::connectChannel(int channel, const CmdBuf& host)
{
    PortTcpIp& connection = *m_channel[channel];
    connection.close();
    // A loss of the connection being replaced, still unreported, must not close the new one.
    m_disconnect[channel] = false;
    connection.setErrorHandler(m_handler[channel].get());
    const std::string text(host.begin(), host.end());
    m_settings[channel].set(L"IPAddress", Lum::Utils::Encodings::utf8_to_wstr(text));
    try {
        connection.init(m_settings[channel]);
        connection.setTimeouts(ChannelTimeoutMs, 0, 0);
        log()->write_log(2, L"Ofd | Connect to %ls:%d", m_settings[channel].value(L"IPAddress").toWString(L""),
                         m_settings[channel].value(L"IPPort").toInt(0));
        connection.open();
        log()->write_log(2, L"Ofd | Connect OK");
        send({static_cast<unsigned char>(U2E_TLV_RX_CONNECT_STATE0 + channel), oneByte(0x01)});
    } catch (const Lum::Exception&) {
        log()->write_log(2, L"Ofd | Connect ERROR");
        setNeedSendDisconnect(channel, true);
    }
}

void Ofd::writeChannel(int channel, const CmdBuf& data)
{
    PortTcpIp& connection = *m_channel[channel];
    // The rest of the register's stream belongs to the broken session; the register learns of the loss instead.
    if (connection.isConnectionLost())
        return;
    connection.write(data.const_data(), data.size());
}

void Ofd::readChannel(int channel)
{
    const int size = m_readSize[channel];
    if (size <= 0)
        return;
    PortTcpIp& connection = *m_channel[channel];
    // Nothing left of a broken connection: reading would only make the port reconnect by itself.
    if (connection.isConnectionLost() && !connection.hasData())
        return;
    CmdBuf data(size);
    const int got = connection.read(data.data(), size);
    if (got < 1)
        return;
    send({static_cast<unsigned char>(U2E_TLV_RX_DATA0 + channel), data.mid(0, std::min(got, size))});
    m_readSize[channel] = 0;
}

void Ofd::reportDisconnect(int channel)
{
    if (!m_disconnect[channel] || m_channel[channel]->hasData())
        return;
    send({static_cast<unsigned char>(U2E_TLV_RX_CONNECT_STATE0 + channel), oneByte(0x00)});
    m_channel[channel]->close();
    m_disconnect[channel] = false;
}

void Ofd::scheduleNextRun()
{
    const unsigned long now = Lum::Utils::get_tick_count();
    const unsigned long elapsed = (now - m_lastCountdownTick) & 0xFFFFFFFFUL;
    m_lastCountdownTick = now;
    if (m_versionPending) {
        m_delay = PendingDelayMs;
        return;
    }
    m_delay = ConfirmedDelayMs;
    if (m_keepAliveCountdown < 1) {
        send({U2E_TLV_RX_REQUEST_VERSION, CmdBuf()});
        m_keepAliveCountdown = KeepAliveMs;
    } else {
        // The time that passed, not a run's share of it: a run also waits for the thread and for the transport.
        m_keepAliveCountdown -= static_cast<int>(std::min<unsigned long>(elapsed, KeepAliveMs));
    }
}

bool Ofd::pause(int ms)
{
    // The run's scope gives way to the stop, which wakes the wait.
    return Lum::Utils::sleepUnlessAsked(ms);
}

void Ofd::thread_routine()
{
    struct RunMark {
        explicit RunMark(std::atomic<std::thread::id>& runner) : m_runner(runner)
        {
            m_runner = std::this_thread::get_id();
        }
        ~RunMark() { m_runner = std::thread::id(); }
        std::atomic<std::thread::id>& m_runner;
    } mark(m_runner);
    // A stop never waits for the register: a query the run makes through the register link gives way to it.
    const Lum::Sorn::Verk::YieldingCaller givesWay(m_stop);

    if (m_stop) {
        Lum::Utils::sleep_msec(StoppedSleepMs);
        return;
    }
    if (!pause(m_delay))
        return;
    AbstractIODevice* transport = m_transport;
    if (!transport)
        return;

    if (!transport->enabled()) {
        try {
            Lum::raiseError(transport->open());
            transport->setTimeouts(TransportTimeoutMs, 0, 0);
        } catch (const Lum::Exception&) {
            m_delay = OpenFailedDelayMs;
            return;
        }
        forgetPartialMessage();
        if (!pause(FreshTransportMs))
            return;
        m_delay = ConfirmedDelayMs;
    }

    try {
        if (transport->isConnectionLost()) {
            m_versionPending = true;
            forgetPartialMessage();
            transport->close();
            return;
        }
        if (m_versionPending)
            send({U2E_TLV_RX_REQUEST_VERSION, CmdBuf()});
        for (int channel = 0; channel < 2; ++channel)
            readChannel(channel);
        for (int channel = 0; channel < 2; ++channel)
            reportDisconnect(channel);
        TlvField message;
        if (recv(message))
            process(message);
        scheduleNextRun();
    } catch (const Lum::Exception&) {
        // The run ends; the next one starts as usual.
    }
}
