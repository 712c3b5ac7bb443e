#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/cmd_buf.h"
#include "foundation/give_way.h"
#include "foundation/platform.h"
#include "foundation/settings.h"
#include "link/ports/abstract_error_handler.h"

class AbstractIODevice;
class PortTcpIp;
class Ofd;

// Tells the relay that one of its connections to the operator broke; called on the connection's reader thread.
class TcpErrorHandler : public Lum::AbstractErrorHandler {
public:
    TcpErrorHandler(Ofd& ofd, int channel);

    int showWarning(const wchar_t* title, const wchar_t* text) override;
    int onErrorOccurred(int code) override;

private:
    Ofd& m_ofd;
    int m_channel;
};

// The register's way to the fiscal data operator: it asks, in tag-length-value messages over its transport, for
// TCP connections (channels 0 and 1), data to send and data to read back, and the relay does so on its own thread.
class Ofd : public AbstractRoutine {
public:
    enum Tag : unsigned char {
#define OFD_TAG(code, name) name = code,
#include "link/tunnel/ofd_tags.def"
#undef OFD_TAG
    };

    struct TlvField {
        unsigned char tag = 0;
        CmdBuf value;
    };

    // The version of the message protocol this relay speaks; the register's may not be higher.
    static const int ProtocolVersion = 2;
    // What the relay gives the transport as its time-out and waits at most for the rest of a message.
    static const int TransportTimeoutMs = 100;

    Ofd();
    Ofd(const Ofd&) = delete;
    Ofd& operator=(const Ofd&) = delete;

    void thread_routine() override;
    // Stops the thread; the transport is its owner's, who stops the relay before deleting it.
    virtual ~Ofd();

    void setTransport(AbstractIODevice* transport);
    AbstractIODevice* port() const;

    // Starts the relay thread unless it already runs.
    void start();
    // Stops the thread and closes the connections and the transport; harmless when already stopped.
    void stop();
    void setNeedSendDisconnect(int channel, bool need);

    bool recv(TlvField& message);
    void send(const TlvField& message);
    CmdBuf tlvEncode(const TlvField& message) const;
    void process(const TlvField& message);

    // The name logged for a tag; "UNKNOWN" for a tag that has none.
    static const wchar_t* tagName(unsigned char tag);

private:
    // A message whose tag has been read and whose length or value has not fully arrived yet.
    struct PartialMessage {
        bool started = false;
        unsigned char tag = 0;
        int length = -1;
        CmdBuf value;
        bool reported = false;
    };

    // Waits ms, woken by a stop; false when one came. Only within a run, whose scope gives way to the stop.
    bool pause(int ms);
    void readChannel(int channel);
    void reportDisconnect(int channel);
    void connectChannel(int channel, const CmdBuf& host);
    void writeChannel(int channel, const CmdBuf& data);
    void scheduleNextRun();
    void forgetPartialMessage();
    bool onRelayThread() const;
    void interruptChannels();
    // Closes the connections and lets them connect again.
    void resetChannels();

    std::atomic<AbstractIODevice*> m_transport{nullptr};
    std::unique_ptr<AbstractThread> m_thread;
    // Queries of a run through the register link give way to it.
    Lum::Utils::GiveWayFlag m_stop;
    std::atomic<bool> m_versionPending{true};
    std::atomic<int> m_readSize[2] = {{0}, {0}};
    std::atomic<bool> m_disconnect[2] = {{false}, {false}};
    int m_delay = 0;
    int m_keepAliveCountdown = 0;
    Settings m_settings[2];
    std::unique_ptr<PortTcpIp> m_channel[2];
    std::unique_ptr<TcpErrorHandler> m_handler[2];

    PartialMessage m_partial;
    // When the countdown last moved, so that it follows the clock rather than the number of runs.
    unsigned long m_lastCountdownTick = 0;
    // The thread inside thread_routine, so that a stop from within a run never waits for that run.
    std::atomic<std::thread::id> m_runner{};
    // Serialises start and stop between the owner's threads.
    std::mutex m_control;
};
