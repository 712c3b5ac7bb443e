#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include "panelo/discovered_device.h"
#include "panelo/params_list.h"

namespace Lum {
namespace UnifiedDriver {
class AbstractUnifiedDriver;
} // namespace UnifiedDriver
} // namespace Lum

// Tries every combination of port, model, baud rate and parity on the driver, on the thread it lives on, and reports
// each one that answered the connection test.
class SearchWorker : public QObject {
    Q_OBJECT
public:
    // The key under which a found record carries the model the driver identified; the page takes it out.
    static const QString IdentifiedModelKey;
    // Records one discovery keeps at most: each one becomes a port the search tests.
    static constexpr int MaxDiscoveredDevices = 64;

    SearchWorker(Lum::UnifiedDriver::AbstractUnifiedDriver* driver, const QStringList& models, const QStringList& ports,
                 const QStringList& baudrates, const QStringList& parities, bool stopAtFirst,
                 const DiscoveryTarget& target = DiscoveryTarget());

    // One discovery on the calling thread: the request to the target, replies collected for its window, the records
    // appended to list, which is then sorted by address text.
    void discoverNetworkDevices(QList<DiscoveredDevice>& list);
    static void discoverNetworkDevices(QList<DiscoveredDevice>& list, const DiscoveryTarget& target);

public slots:
    void search();
    void stop();

signals:
    void deviceIsChecked(QString model, QString port, QString baudrate);
    void deviceIsFound(const ParamsList& params);
    void newInfo(QString info);
    void interrupted();
    void finished();

private:
    bool stopRequested();
    ParamsList foundRecord(int result, const QString& model, const QString& port, const QString& baudrate,
                           const QString& parity, bool baudrateUsed);
    QString infoLine();

    Lum::UnifiedDriver::AbstractUnifiedDriver* m_driver;
    QStringList m_models;
    QStringList m_ports;
    QStringList m_baudrates;
    QStringList m_parities;
    bool m_stop = false;
    QMutex m_stopMutex;
    bool m_stopAtFirst;
    DiscoveryTarget m_target;
};
