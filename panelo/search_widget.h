#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "panelo/discovered_device.h"
#include "panelo/params_list.h"

class QCloseEvent;
class QThread;
class SearchWorker;

namespace Lum {
namespace UnifiedDriver {
class AbstractUnifiedDriver;
} // namespace UnifiedDriver
} // namespace Lum

namespace Ui {
class SearchWidget;
} // namespace Ui

// The device search page: the choices of models, ports, baud rates and parities, a search on a thread of its own,
// the devices found, and the chosen one written into the driver.
class SearchWidget : public QWidget {
    Q_OBJECT
public:
    explicit SearchWidget(QWidget* parent = nullptr);
    ~SearchWidget() override;

    // Mode bit 0: parities are searched; bit 1: the network entry "UDP/IP" is offered.
    void init(Lum::UnifiedDriver::AbstractUnifiedDriver* driver, int mode);
    // The worker's end, stopped or complete; plain members, connected by pointer, so the form's connection by name
    // passes them by.
    void on_search_interrupted();
    void on_search_finished();
    // Where the next searches send the network discovery; PANELO_DISCOVERY_TARGET or the broadcast by default.
    void setDiscoveryTarget(const DiscoveryTarget& target) { m_target = target; }

signals:
    void closed();
    void stopSearch();

public slots:
    void addDevice(const ParamsList& params);
    void updateProgress(QString model, QString port, QString baudrate);
    void updateProgressMax(int n);
    void setInfo(QString info);
    void blockInterface();
    void unblockInterface();
    void on_pbtnSearchStart_clicked();
    void on_pbtnCreate_clicked();
    void on_tableResults_cellClicked(int row, int column);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString mapping(const wchar_t* name);
    // The caption of a port text: a device file's from the device-file mapping, a network register's "address:port",
    // a serial port's from the serial-port mapping.
    QString portCaption(const QStringList& parts, const QString& port, bool serialOverrides) const;
    void endSearch(const QString& text, bool finished);
    // Stops a running search and waits for its thread; the worker is deleted.
    void stopWorker();
    // Puts back the settings read before the first search unless a result was applied; once.
    void restoreSettings();

    std::unique_ptr<Ui::SearchWidget> m_ui;
    Lum::UnifiedDriver::AbstractUnifiedDriver* m_driver = nullptr;
    QString m_models;
    QString m_serialPorts;
    QString m_deviceFiles;
    QString m_baudrates;
    QString m_parities;
    QThread* m_thread = nullptr;
    SearchWorker* m_worker = nullptr;
    bool m_withParity = false;
    DiscoveryTarget m_target;
    // The settings document before the first search, while it may still be put back.
    QString m_savedSettings;
    bool m_settingsSaved = false;
};
