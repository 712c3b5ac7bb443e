/*
 * Searches for devices by applying combinations of settings to one driver and testing each. If the
 * ports hold "UDPIP", search() first replaces it with the addresses that answered a UDP request,
 * then walks ports, models, baud rates and parities in nested loops. A combination that got an
 * answer is read out into a record and sent by signal. The stop flag is the state shared with
 * other threads, guarded by a mutex and polled between steps. A run ends with one signal, either
 * finished or interrupted.
 */
#include "panelo/search_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <string>
#include <vector>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "foundation/log.h"
#include "panelo/driver_text.h"

namespace {

constexpr int InfoLineBufferSize = 2048;
// An answer is outside input: a length above this is not allocated, the text is taken as far as it came.
constexpr int MaxAnswerSize = 1048576;
// The longest single wait during discovery, so pending events get a turn between waits.
constexpr int WaitTurnMs = 100;

// Test results that mean nothing answered at that combination: no connection, port unavailable, port busy, no
// answer, connection broken.
bool nothingAnswered(int result)
{
    // Any other result counts as an answer, even if it is an error; the record carries it under
    // "WithError".
    return result == -1 || result == -3 || result == -14 || result == -20 || result == -21;
}

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

} // namespace

const QString SearchWorker::IdentifiedModelKey = QStringLiteral("IdentifiedModel");

void registerParamsList()
{
    // A queued signal copies its arguments by registered type, so this must run before
    // deviceIsFound is delivered across threads.
    qRegisterMetaType<ParamsList>("ParamsList");
}

SearchWorker::SearchWorker(Lum::UnifiedDriver::AbstractUnifiedDriver* driver, const QStringList& models,
                           const QStringList& ports, const QStringList& baudrates, const QStringList& parities,
                           bool stopAtFirst, const DiscoveryTarget& target)
    : m_driver(driver), m_models(models), m_ports(ports), m_baudrates(baudrates), m_parities(parities),
      m_stopAtFirst(stopAtFirst), m_target(target)
{
}

void SearchWorker::stop()
{
    // The lock lets another thread set the flag while search() is running. Nothing clears it, so a
    // worker is good for one search after which it may be stopped for good.
    QMutexLocker lock(&m_stopMutex);
    m_stop = true;
}

bool SearchWorker::stopRequested()
{
    bool stop = false;
    {
        // The lock ends with this block, before the signal: a directly connected slot that called
        // stop() would otherwise wait forever on a mutex its own thread holds.
        QMutexLocker lock(&m_stopMutex);
        stop = m_stop;
    }
    if (stop)
        emit interrupted();
    // The signal has already gone out when this is true, so the caller must return without
    // emitting finished or asking again.
    return stop;
}

void SearchWorker::discoverNetworkDevices(QList<DiscoveredDevice>& list)
{
    discoverNetworkDevices(list, m_target);
}

void SearchWorker::discoverNetworkDevices(QList<DiscoveredDevice>& list, const DiscoveryTarget& target)
{
    QUdpSocket socket;
    // Without this the socket would follow the application's proxy settings.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress);
    socket.writeDatagram(discoveryRequest(), target.address, target.port);
    QElapsedTimer clock;
    clock.start();
    int accepted = 0;
    int dropped = 0;
    while (clock.elapsed() < target.windowMs) {
        QCoreApplication::processEvents();
        // With 1000 ms of a 1050 ms window gone, the wait is 50 ms, not 100. The window can also
        // run out between the loop test and this line; the negative rest is raised to 0 below,
        // because Qt takes -1 as a wait without limit.
        const int waitMs = static_cast<int>(std::min<qint64>(WaitTurnMs, target.windowMs - clock.elapsed()));
        if (!socket.hasPendingDatagrams()) {
            // An unbound socket returns at once: the window is waited out all the same.
            if (!socket.waitForReadyRead(std::max(waitMs, 0)) && socket.state() != QAbstractSocket::BoundState)
                QThread::msleep(static_cast<unsigned long>(std::max(waitMs, 0)));
            continue;
        }
        const qint64 pending = socket.pendingDatagramSize();
        // An empty datagram must still be read off the socket, or it would be the pending one
        // again on the next turn.
        if (pending <= 0) {
            char ignored = 0;
            socket.readDatagram(&ignored, 0);
            ++dropped;
            continue;
        }
        QByteArray datagram(static_cast<int>(pending), '\0');
        const qint64 received = socket.readDatagram(datagram.data(), pending);
        if (received < 0) {
            ++dropped;
            continue;
        }
        datagram.truncate(static_cast<int>(received));
        DiscoveredDevice device;
        // Once the limit is reached, replies are still read until the window ends but no longer
        // parsed: 70 good ones give 64 accepted and 6 dropped.
        if (accepted >= MaxDiscoveredDevices || !parseDiscoveryReply(datagram, &device)) {
            ++dropped;
            continue;
        }
        list.append(device);
        ++accepted;
    }
    log()->write_log(3, L"Поиск в сети: принято ответов %d, отброшено %d", accepted, dropped);
    // The order is that of text, not of numbers: a last part of 10 comes before 9. Equal addresses
    // keep their order in the list.
    std::stable_sort(list.begin(), list.end(), [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
        return a.address.toLower() < b.address.toLower();
    });
}

QString SearchWorker::infoLine()
{
    std::vector<wchar_t> buffer(InfoLineBufferSize, L'\0');
    int size = InfoLineBufferSize;
    int answer = m_driver->get_InfoLine(buffer.data(), size);
    // A larger answer is taken as the length needed, and the line is asked for again: 3000 gives
    // 3001 zeroed characters with 3000 passed as the size, which leaves one for the terminator.
    if (answer > InfoLineBufferSize - 1 && answer <= MaxAnswerSize) {
        buffer.assign(static_cast<std::size_t>(answer) + 1, L'\0');
        size = answer;
        answer = m_driver->get_InfoLine(buffer.data(), size);
    }
    return bufferText(buffer.data(), answer, size);
}

ParamsList SearchWorker::foundRecord(int result, const QString& model, const QString& port, const QString& baudrate,
                                     const QString& parity, bool baudrateUsed)
{
    Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver();
    ParamsList record;
    record.insert(QStringLiteral("WithError"), QString::number(result));
    // The device is enabled just for the two reads below and disabled again before the search
    // changes its settings.
    sorn->put_DeviceEnabled(1);
    const QString info = infoLine();
    // Asked here, on the thread that owns the driver during the search, not by the page while tests go on.
    int identified = 0;
    // On -12 the model under test stands in for the identified one; with other results the value
    // stays as the getter left it, 0 if untouched.
    if (m_driver->ExecuteGetter(L"Model", &identified) == -12)
        identified = model.toInt();
    sorn->put_DeviceEnabled(0);
    record.insert(QStringLiteral("Model"), model);
    record.insert(QStringLiteral("Port"), port);
    if (baudrateUsed)
        record.insert(QStringLiteral("Baudrate"), baudrate);
    record.insert(QStringLiteral("Info"), info);
    record.insert(QStringLiteral("Parity"), parity);
    record.insert(IdentifiedModelKey, QString::number(identified));
    return record;
}

void SearchWorker::search()
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn) {
        // The listener still gets its end signal when there is no driver to search with.
        emit finished();
        return;
    }
    const int discovery = m_ports.indexOf(QStringLiteral("UDPIP"));
    if (discovery >= 0) {
        emit newInfo(tr("[UDP] рассылаются поисковые сообщения"));
        // The entry is a request for discovery, not a port to test. The devices found are
        // appended, so they are tested after the other ports.
        m_ports.removeAt(discovery);
        QList<DiscoveredDevice> devices;
        discoverNetworkDevices(devices);
        for (const DiscoveredDevice& device : devices)
            m_ports << QStringLiteral("UDPIP$%1$%2").arg(device.address).arg(device.port);
    }
    const QStringList ports = m_ports;
    for (const QString& port : ports) {
        if (stopRequested())
            return;
        // "TTY$x" gives two parts and a network device three. Empty parts are dropped, so "TTY$"
        // leaves one and no suffix is set.
        const QStringList parts = port.split(QLatin1Char('$'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        bool baudrateUsed = true;
        if (sorn->put_DeviceSingleSetting(L"Port", wide(parts.at(0)).c_str()) != 0)
            continue;
        if (parts.size() == 2 && parts.at(0) == QLatin1String("TTY"))
            sorn->put_DeviceSingleSetting(L"TTYSuffix", wide(parts.at(1)).c_str());
        if (parts.size() == 3 && parts.at(0) == QLatin1String("UDPIP")) {
            baudrateUsed = false;
            sorn->put_DeviceSingleSetting(L"IPAddress", wide(parts.at(1)).c_str());
            sorn->put_DeviceSingleSetting(L"IPPort", wide(parts.at(2)).c_str());
        }
        // Declared per port: one answer ends the tests on this port, and the next port starts
        // afresh.
        bool found = false;
        for (const QString& model : m_models) {
            if (found)
                break;
            if (stopRequested())
                return;
            if (sorn->put_DeviceSingleSetting(L"Model", model.toInt()) != 0)
                continue;
            for (const QString& baudrate : m_baudrates) {
                if (stopRequested())
                    return;
                if (sorn->put_DeviceSingleSetting(L"BaudRate", baudrate.toInt()) != 0)
                    continue;
                for (const QString& parity : m_parities) {
                    if (found)
                        break;
                    if (stopRequested())
                        return;
                    if (sorn->put_DeviceSingleSetting(L"Parity", parity.toInt()) != 0)
                        continue;
                    if (sorn->ApplySingleSettings() != 0)
                        continue;
                    // Emitted after the settings were applied, so combinations the driver refused
                    // are not reported as checked.
                    emit deviceIsChecked(model, port, baudrate);
                    const int result = m_driver->DoTest();
                    if (nothingAnswered(result))
                        continue;
                    emit deviceIsFound(foundRecord(result, model, port, baudrate, parity, baudrateUsed));
                    if (m_stopAtFirst) {
                        emit finished();
                        return;
                    }
                    found = true;
                }
                // The baud rate does not matter to a network device, so the first rate the driver
                // accepts is enough: with 3 rates and 2 parities a model takes at most 2 tests,
                // not 6.
                if (!baudrateUsed)
                    break;
            }
        }
    }
    emit finished();
}
