/*
 * Puts a transport, a protocol link, a script and optionally a register model together and runs
 * the link on a thread of its own. Test calls change the script, model or transport from outside,
 * and the waker gets the thread to notice. The link asks the script for answers and the log
 * records the traffic for the test to read. Accessors for one wire or protocol throw
 * std::logic_error when another was chosen.
 */
#include "tests/support/emulator/register_emulator.h"

#include <exception>
#include <stdexcept>

namespace SornTest::Emu {

namespace {

std::unique_ptr<Transport> makeTransport(const EmulatorOptions& options)
{
    switch (options.wire) {
    case Wire::Tcp:
        return std::make_unique<TcpTransport>(options.port);
    case Wire::Udp:
        return std::make_unique<UdpTransport>(options.port);
    case Wire::Pty:
        return std::make_unique<PtyTransport>(options.rawPty);
    case Wire::Local:
        return std::make_unique<LocalTransport>();
    }
    throw std::invalid_argument("unknown wire");
}

} // namespace

// The typed pointers are views of the one owned transport, null where the type does not match; the
// other methods test them to see which wire is in use. They rely on m_transport being declared,
// and so initialised, before them.
RegisterEmulator::RegisterEmulator(EmulatorOptions options)
    : m_options(options), m_transport(makeTransport(options)), m_tcp(dynamic_cast<TcpTransport*>(m_transport.get())),
      m_udp(dynamic_cast<UdpTransport*>(m_transport.get())), m_pty(dynamic_cast<PtyTransport*>(m_transport.get())),
      m_local(dynamic_cast<LocalTransport*>(m_transport.get())), m_channel(*m_transport, m_log, m_waker)
{
    if (options.protocol == Protocol::Verk30) {
        auto link = std::make_unique<Verk30RegisterLink>(m_channel, m_script, m_log, options.verk30);
        // Taken before the move; it stays valid because moving the unique_ptr does not move the
        // link itself.
        m_verk30 = link.get();
        m_link = std::move(link);
    } else {
        auto link = std::make_unique<Verk20RegisterLink>(
            m_channel, m_script, m_log, Verk20RegisterLink::Options{options.timings, options.passwordBytes});
        m_verk20 = link.get();
        m_link = std::move(link);
    }
    // New work ends the register's idleness at once, before its thread even wakes up to it.
    auto wake = [this] {
        m_log.nudge();
        m_waker.wake();
    };
    m_script.setNotify(wake);
    if (options.registerModel) {
        m_model = std::make_unique<RegisterModel>();
        m_model->setNotify(wake);
        m_script.setResponder(m_model.get());
    }
    // Started last, since the thread uses the link, script and model as soon as it runs.
    m_thread = std::thread([this] { serve(); });
}

RegisterEmulator::~RegisterEmulator()
{
    // The thread has to be stopped and joined before the hooks are cleared and the members
    // destroyed, because it uses them until it ends.
    m_waker.requestStop();
    if (m_thread.joinable())
        m_thread.join();
    m_script.setNotify(nullptr);
    m_script.setResponder(nullptr);
}

RegisterModel& RegisterEmulator::model()
{
    if (!m_model)
        throw std::logic_error("the emulator runs without the register model");
    return *m_model;
}

void RegisterEmulator::serve()
{
    try {
        m_link->run();
    } catch (const Stopped&) {
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        m_failure = e.what();
    }
}

std::string RegisterEmulator::failure() const
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

int RegisterEmulator::port() const
{
    if (m_tcp)
        return m_tcp->port();
    if (m_udp)
        return m_udp->port();
    throw std::logic_error("the emulator serves no network port");
}

std::string RegisterEmulator::ptyPath() const
{
    if (!m_pty)
        throw std::logic_error("the emulator serves no terminal line");
    return m_pty->slavePath();
}

std::string RegisterEmulator::ptyName() const
{
    std::string path = ptyPath();
    const std::string dev = "/dev/";
    // "/dev/pts/3" becomes "pts/3"; a path without that prefix is returned whole.
    return path.compare(0, dev.size(), dev) == 0 ? path.substr(dev.size()) : path;
}

termios RegisterEmulator::ptyTermios() const
{
    if (!m_pty)
        throw std::logic_error("the emulator serves no terminal line");
    return m_pty->slaveTermios();
}

// Works in three steps: ask for the hold, wait until the thread is seen waiting under it, then
// fill the line. It also returns false when the filling put no byte on the line.
bool RegisterEmulator::stopReadingLine()
{
    if (!m_pty)
        throw std::logic_error("the emulator serves no terminal line");
    m_pty->hold();
    // The thread may be asleep waiting for input and would not notice the hold otherwise.
    m_waker.wake();
    // Filled only once the register's thread waits without reading, so that it takes none of the filling.
    const auto end = std::chrono::steady_clock::now() + ms(5000);
    while (m_pty->heldWaits() == 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(ms(2));
    }
    return m_pty->fill() > 0;
}

void RegisterEmulator::readLineAgain()
{
    if (!m_pty)
        throw std::logic_error("the emulator serves no terminal line");
    // Released before the wake, so that the woken thread finds the hold gone.
    m_pty->release();
    m_waker.wake();
}

bool RegisterEmulator::takeNoNewConnections()
{
    if (!m_tcp)
        throw std::logic_error("the emulator serves no TCP port");
    return m_tcp->takeNoNewConnections();
}

int RegisterEmulator::connections() const
{
    if (m_local)
        return m_local->connections();
    // UDP and the pseudo-terminal have no connections to count, so they give 0.
    return m_tcp ? m_tcp->connections() : 0;
}

int RegisterEmulator::connectLocal()
{
    if (!m_local)
        throw std::logic_error("the emulator serves no local connection");
    const int fd = m_local->connect();
    // Once the connection is there to be taken up.
    m_log.nudge();
    m_waker.wake();
    return fd;
}

Verk20RegisterLink& RegisterEmulator::verk20()
{
    // Guards the 2.x-only scripting calls, such as replyToEnq(), against an emulator set up for
    // 3.0.
    if (!m_verk20)
        throw std::logic_error("the emulator does not speak the 2.x link");
    return *m_verk20;
}

Verk30RegisterLink& RegisterEmulator::verk30()
{
    if (!m_verk30)
        throw std::logic_error("the emulator does not speak the 3.0 transport");
    return *m_verk30;
}

} // namespace SornTest::Emu
