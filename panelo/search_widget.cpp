/*
 * Runs a device search over chosen models, ports, baud rates and parities and writes a picked
 * result into the driver. init() fills the choices from the driver's mappings, and the same texts
 * later turn keys back into captions. A start hands the checked keys to a worker on its own
 * thread, whose signals fill the table and move the progress bar here. The driver's settings are
 * saved before the first search and put back on closing unless a result was taken. The worker has
 * to be finished before anyone here touches the driver again.
 */
#include "panelo/search_widget.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPalette>
#include <QTableWidgetItem>
#include <QThread>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "panelo/driver_text.h"
#include "panelo/mapping_helpers.h"
#include "panelo/search_worker.h"
#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/option_lists.h"
#include "ui_search_widget.h"

namespace {

// Characters offered at the first call; mapping() asks again only when the answer is longer.
constexpr int MappingBufferSize = 4096;
// An answer is outside input: a length above this gives an empty list rather than an allocation.
constexpr int MaxAnswerSize = 1048576;

// The driver calls take c_str() of this temporary, which lives until the end of the calling
// statement; a stored pointer would dangle.
std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Undoes the split made by fillCheckList(): with the suffix asked for, "TTY" and "S0" become
// "TTY$S0" again, the form that the worker gets and that portCaption() looks up.
QStringList checkedData(const QListWidget* list, bool withSuffix)
{
    QStringList data;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        QString value = item->data(Qt::UserRole).toString();
        if (withSuffix && value == QLatin1String("TTY"))
            value += QLatin1Char('$') + item->data(Qt::UserRole + 1).toString();
        data << value;
    }
    return data;
}

QString captionOf(const QString& mapping, const QString& key)
{
    QString caption;
    findOption(mapping, key, &caption);
    return caption;
}

} // namespace

SearchWidget::SearchWidget(QWidget* parent)
    : QWidget(parent), m_ui(new Ui::SearchWidget), m_target(DiscoveryTarget::fromEnvironment())
{
    registerParamsList();
    m_ui->setupUi(this);
    QPalette palette = m_ui->tableResults->palette();
    // The result cells are not enabled items, so they are drawn with the Disabled group, which
    // would otherwise be greyed.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, Qt::black);
    m_ui->tableResults->setPalette(palette);
    // Cancel and a taken result both go through closed(), and so through closeEvent() with its
    // wait and its restoring of settings.
    connect(this, &SearchWidget::closed, this, &QWidget::close);
    connect(m_ui->pbtnCancel, &QPushButton::clicked, this, &SearchWidget::closed);
    m_ui->tableResults->resizeColumnToContents(3);
    adjustSize();
}

// The worker must have left the driver before the settings are put back. The driver has to outlive
// this page while saved settings are pending.
SearchWidget::~SearchWidget()
{
    stopWorker();
    restoreSettings();
}

// Returns one mapping text of the driver, empty when the answer is zero, negative or too long. An
// answer of 5000 exceeds the 4096 characters offered, so the buffer grows to 5000 and the driver
// is asked again. Needs a driver with a base driver, which init() checks first.
QString SearchWidget::mapping(const wchar_t* name)
{
    Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver();
    std::vector<wchar_t> buffer(MappingBufferSize, L'\0');
    int size = MappingBufferSize;
    int answer = sorn->get_DeviceSingleSettingMapping(name, buffer.data(), size);
    if (answer > MappingBufferSize) {
        if (answer > MaxAnswerSize)
            return QString();
        size = answer;
        buffer.assign(static_cast<std::size_t>(size), L'\0');
        answer = sorn->get_DeviceSingleSettingMapping(name, buffer.data(), size);
    }
    return answer > 0 ? bufferText(buffer.data(), answer, size) : QString();
}

// Bit 1 of the mode offers parities, bit 2 adds the network port; 3 gives both. Without a base
// driver the lists stay as they are.
void SearchWidget::init(Lum::UnifiedDriver::AbstractUnifiedDriver* driver, int mode)
{
    m_driver = driver;
    Lum::Sorn::ISorn* sorn = driver ? driver->get_BaseDriver() : nullptr;
    if (!sorn) {
        adjustSize();
        return;
    }
    // The added "X" entry stands for every model; a start replaces it by the codes of all the
    // others.
    m_models = QStringLiteral("X:Все;") + mapping(L"Model");
    fillCombo(m_ui->cbModel, m_models, false);
    int model = 0;
    sorn->get_DeviceSingleSetting(L"Model", &model);
    selectComboByCode(m_ui->cbModel, model);

    m_ui->listPorts->clear();
    m_serialPorts = mapping(L"ExistedSerial");
    fillCheckList(m_ui->listPorts, m_serialPorts);
    // Device files go below the serial ports in the same list, but their mapping is kept apart
    // because portCaption() looks them up by the whole key.
    m_deviceFiles = mapping(L"ExistedTty");
    fillCheckList(m_ui->listPorts, m_deviceFiles);

    m_ui->listBaudrates->clear();
    m_baudrates = mapping(L"BaudRate");
    fillCheckList(m_ui->listBaudrates, m_baudrates);

    if (mode & 1) {
        m_withParity = true;
        m_ui->listParity->clear();
        m_parities = mapping(L"Parity");
        fillCheckList(m_ui->listParity, m_parities);
        m_ui->listParity->show();
    } else {
        m_ui->listParity->hide();
    }
    if (mode & 2)
        fillCheckList(m_ui->listPorts, QStringLiteral("UDPIP:UDP/IP;"));
    adjustSize();
}

// Turns a port key into display text; parts must not be empty. "UDPIP$host$5000" becomes
// "host:5000", "TTY$S0" is looked up whole among the device files, and other keys by their first
// part among the serial ports. With serialOverrides the serial lookup comes last, for device files
// too, and works on the caption found so far.
QString SearchWidget::portCaption(const QStringList& parts, const QString& port, bool serialOverrides) const
{
    const bool network = parts.size() == 3 && parts.at(0) == QLatin1String("UDPIP");
    QString caption;
    if (parts.size() == 2 && parts.at(0) == QLatin1String("TTY"))
        caption = captionOf(m_deviceFiles, port);
    else if (network)
        caption = QStringLiteral("%1:%2").arg(parts.at(1), parts.at(2));
    else if (!serialOverrides)
        caption = captionOf(m_serialPorts, parts.at(0));
    if (serialOverrides && !network)
        findOption(m_serialPorts, parts.at(0), &caption);
    return caption;
}

// Adds one result row. The texts are for display, while the record behind them is what
// on_pbtnCreate_clicked() writes to the driver, so corrections to the model have to go into the
// record. A port without any part, such as "$", drops the device.
void SearchWidget::addDevice(const ParamsList& params)
{
    ParamsList record = params;
    QString portText;
    if (record.contains(QStringLiteral("Port"))) {
        const QString port = record.value(QStringLiteral("Port"));
        const QStringList parts = port.split(QLatin1Char('$'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return;
        portText = portCaption(parts, port, false);
    }
    // The worker asked the driver for the model right after the find; the page never calls the driver meanwhile.
    const QString identified = record.take(SearchWorker::IdentifiedModelKey);
    QString modelText;
    if (record.contains(QStringLiteral("Model"))) {
        // A missing identified model is a null string, and the model that was tried counts
        // instead. A record with an error is looked up as -1.
        int number = identified.isNull() ? record.value(QStringLiteral("Model")).toInt() : identified.toInt();
        if (record.value(QStringLiteral("WithError")).toInt() != 0)
            number = -1;
        if (findOptionByCode(m_models, number, &modelText))
            record.insert(QStringLiteral("Model"), QString::number(number));
        else
            record.remove(QStringLiteral("Model"));
    }
    QString baudrateText;
    if (record.contains(QStringLiteral("Baudrate")))
        baudrateText = captionOf(m_baudrates, record.value(QStringLiteral("Baudrate")));

    QTableWidget* table = m_ui->tableResults;
    const int row = table->rowCount();
    table->insertRow(row);
    const QString cells[] = {modelText, portText, baudrateText, record.value(QStringLiteral("Info"))};
    for (int column = 0; column < 4; ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // Leaving out ItemIsEnabled also keeps the cells from being edited.
        item->setFlags(Qt::ItemIsSelectable);
        // Only the first cell carries the record, so the reader has to ask column 0 whichever cell
        // was clicked.
        if (column == 0)
            item->setData(Qt::UserRole, QVariant::fromValue(record));
        table->setItem(row, column, item);
    }
    table->scrollToBottom();
}

void SearchWidget::updateProgress(QString model, QString port, QString baudrate)
{
    // Counts the attempt before looking at its port, so one without a caption still moves the bar.
    // QProgressBar ignores a value above its maximum.
    m_ui->pbSearchProgress->setValue(m_ui->pbSearchProgress->value() + 1);
    const QStringList parts = port.split(QLatin1Char('$'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    m_ui->lbCurrentSearchSettings->setText(
        QStringLiteral("%1 (%2) %3")
            .arg(portCaption(parts, port, true), captionOf(m_baudrates, baudrate), captionOf(m_models, model)));
}

void SearchWidget::updateProgressMax(int n)
{
    m_ui->pbSearchProgress->setMaximum(m_ui->pbSearchProgress->maximum() + n);
}

void SearchWidget::setInfo(QString info)
{
    m_ui->lbCurrentSearchSettings->setText(info);
}

void SearchWidget::blockInterface()
{
    m_ui->pbtnSearchStop->setEnabled(true);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_ui->pbtnSearchStart, m_ui->pbtnCreate, m_ui->pbtnCancel, m_ui->cbModel, m_ui->listBaudrates,
             m_ui->listPorts, m_ui->listParity, m_ui->tableResults, m_ui->cbAutoSearchStop})
        widget->setEnabled(false);
}

// The create button is left disabled on purpose of the selection: a click on a result row enables
// it.
void SearchWidget::unblockInterface()
{
    m_ui->pbtnSearchStop->setEnabled(false);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_ui->pbtnSearchStart, m_ui->pbtnCancel, m_ui->cbModel, m_ui->listBaudrates,
                                         m_ui->listPorts, m_ui->listParity, m_ui->tableResults, m_ui->cbAutoSearchStop})
        widget->setEnabled(true);
}

// Asks the worker to stop, ends the thread's event loop and blocks until the test in progress is
// over. Only then is the worker deleted, since it lives in that thread. The thread object stays
// for the next search, and a second call finds no worker and does no harm.
void SearchWidget::stopWorker()
{
    if (m_worker)
        m_worker->stop();
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    delete m_worker;
    m_worker = nullptr;
}

void SearchWidget::endSearch(const QString& text, bool finished)
{
    // Without a worker the search has already been ended, and its closing steps must not run
    // twice.
    if (!m_worker)
        return;
    // The worker has sent its last signal; it is deleted once it has left its loop, which the wait makes sure of.
    stopWorker();
    unblockInterface();
    // A search that ran to its end shows it whole, also when a find ended it early.
    m_ui->pbSearchProgress->setValue(finished ? m_ui->pbSearchProgress->maximum() : 0);
    // Every column as wide as its texts: model names and ports are cut off at the default width.
    m_ui->tableResults->resizeColumnsToContents();
    m_ui->lbCurrentSearchSettings->setText(text);
}

void SearchWidget::on_search_interrupted()
{
    endSearch(tr("Прервано пользователем"), false);
}

void SearchWidget::on_search_finished()
{
    endSearch(tr("Поиск завершен"), true);
}

// Reads the choices, checks them, saves the driver's settings and starts a worker. Slots named
// like this one have the form that setupUi() connects by object and signal name, so renaming the
// button or the slot breaks the link.
void SearchWidget::on_pbtnSearchStart_clicked()
{
    m_ui->tableResults->setRowCount(0);
    m_ui->listPorts->setCurrentRow(-1);
    m_ui->listBaudrates->setCurrentRow(-1);

    QStringList models;
    QComboBox* combo = m_ui->cbModel;
    if (combo->currentIndex() >= 0) {
        const QString code = combo->currentData(Qt::UserRole).toString();
        if (code == QLatin1String("X")) {
            for (int i = 0; i < combo->count(); ++i) {
                const QString each = combo->itemData(i, Qt::UserRole).toString();
                if (each != QLatin1String("X"))
                    models << each;
            }
        } else {
            models << code;
        }
    }
    const QStringList ports = checkedData(m_ui->listPorts, true);
    const QStringList baudrates = checkedData(m_ui->listBaudrates, false);
    // Without parities one null entry stands in, so that the product below is not zero and the
    // combinations still run once.
    const QStringList parities = m_withParity ? checkedData(m_ui->listParity, false) : QStringList{QString()};

    // Only the first missing choice is reported, in the order model, port, baud rate, parity.
    QString missing;
    if (models.isEmpty())
        missing = tr("Не выбрана ни одна модель");
    else if (ports.isEmpty())
        missing = tr("Не выбран ни один порт");
    else if (baudrates.isEmpty())
        missing = tr("Не выбрана ни одна скорость");
    else if (parities.isEmpty())
        missing = tr("Не выбрана ни одна четность");
    if (!missing.isEmpty()) {
        showWarning(this, tr("Ошибка"), missing, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn)
        return;
    // Saved once for several searches in a row: a later save would record what the earlier search
    // had left in the driver.
    if (!m_settingsSaved) {
        // Every attempt changes the driver's settings: these are put back when the page closes without a result.
        const int needed = sorn->get_DeviceSettings(nullptr, 0);
        if (needed >= 1 && needed <= MaxAnswerSize) {
            std::vector<wchar_t> buffer(static_cast<std::size_t>(needed), L'\0');
            sorn->get_DeviceSettings(buffer.data(), needed);
            m_savedSettings = bufferText(buffer.data(), needed, needed);
            m_settingsSaved = true;
        }
    }

    blockInterface();
    // Two models, three ports, two baud rates and one parity make 12 attempts. The product is
    // taken in 64 bits and capped, as the progress bar counts in int.
    const qint64 attempts = qint64(models.size()) * ports.size() * baudrates.size() * parities.size();
    m_ui->pbSearchProgress->setRange(0, static_cast<int>(std::min<qint64>(attempts, INT_MAX)));
    m_ui->pbSearchProgress->setValue(0);
    if (!m_thread)
        m_thread = new QThread(this);
    else if (m_thread->isRunning())
        m_thread->wait();
    m_worker =
        new SearchWorker(m_driver, models, ports, baudrates, parities, m_ui->cbAutoSearchStop->isChecked(), m_target);
    // From here on the worker's slots run in its thread and its signals reach this page as queued
    // calls, in the order sent: found devices are added before the end of the search is handled.
    m_worker->moveToThread(m_thread);
    connect(m_worker, &SearchWorker::deviceIsChecked, this, &SearchWidget::updateProgress);
    connect(m_worker, &SearchWorker::deviceIsFound, this, &SearchWidget::addDevice);
    connect(m_worker, &SearchWorker::newInfo, this, &SearchWidget::setInfo);
    // The thread is reused, but deleting a worker drops its connections, so started() reaches only
    // the new one.
    connect(m_thread, &QThread::started, m_worker, &SearchWorker::search);
    connect(m_worker, &SearchWorker::finished, m_thread, &QThread::quit);
    connect(m_worker, &SearchWorker::finished, this, &SearchWidget::on_search_finished);
    // A queued stop would wait in the worker's thread until search() returned. The direct call
    // runs stop() in the page's thread while the search goes on in the other.
    connect(m_ui->pbtnSearchStop, &QPushButton::clicked, m_worker, &SearchWorker::stop, Qt::DirectConnection);
    connect(m_worker, &SearchWorker::interrupted, this, &SearchWidget::on_search_interrupted);
    connect(this, &SearchWidget::stopSearch, m_worker, &SearchWorker::stop, Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

void SearchWidget::on_tableResults_cellClicked(int row, int column)
{
    if (row == -1 || column == -1) {
        m_ui->pbtnCreate->setEnabled(false);
        return;
    }
    m_ui->pbtnCreate->setEnabled(true);
    // Makes the row current, which is where on_pbtnCreate_clicked() looks for the result.
    m_ui->tableResults->selectRow(row);
}

// Writes the chosen record into the driver as single settings and applies them together at the
// end. Keys that the record lacks are not written.
void SearchWidget::on_pbtnCreate_clicked()
{
    QTableWidget* table = m_ui->tableResults;
    const int row = table->currentRow();
    if (row < 0 || !table->item(row, 0))
        return;
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn)
        return;
    const ParamsList record = table->item(row, 0)->data(Qt::UserRole).value<ParamsList>();
    if (record.contains(QStringLiteral("Port"))) {
        const QStringList parts = record.value(QStringLiteral("Port")).split(QLatin1Char('$'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return;
        // "TTY$S0" writes the suffix "S0" and then the port "TTY"; "UDPIP$host$5000" writes
        // address and port number, then the port "UDPIP". Any other key writes its first part
        // only.
        if (parts.size() == 2 && parts.at(0) == QLatin1String("TTY")) {
            sorn->put_DeviceSingleSetting(L"TTYSuffix", wide(parts.at(1)).c_str());
        } else if (parts.size() == 3 && parts.at(0) == QLatin1String("UDPIP")) {
            sorn->put_DeviceSingleSetting(L"IPAddress", wide(parts.at(1)).c_str());
            sorn->put_DeviceSingleSetting(L"IPPort", wide(parts.at(2)).c_str());
        }
        sorn->put_DeviceSingleSetting(L"Port", wide(parts.at(0)).c_str());
    }
    if (record.contains(QStringLiteral("Model")))
        sorn->put_DeviceSingleSetting(L"Model", record.value(QStringLiteral("Model")).toInt());
    if (record.contains(QStringLiteral("Baudrate")))
        sorn->put_DeviceSingleSetting(L"BaudRate", record.value(QStringLiteral("Baudrate")).toInt());
    if (record.contains(QStringLiteral("Parity")))
        sorn->put_DeviceSingleSetting(L"Parity", record.value(QStringLiteral("Parity")).toInt());
    sorn->ApplySingleSettings();
    // The chosen result stands: closing must not put the earlier settings back.
    m_settingsSaved = false;
    m_savedSettings.clear();
    // The page's close() runs inside this emit and reaches restoreSettings(), so the saved state
    // has to be dropped before it.
    emit closed();
}

void SearchWidget::restoreSettings()
{
    if (!m_settingsSaved)
        return;
    // Cleared first, so the destructor's call after a close puts nothing back a second time.
    m_settingsSaved = false;
    if (Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr)
        sorn->put_DeviceSettings(wide(m_savedSettings).c_str());
    m_savedSettings.clear();
}

void SearchWidget::closeEvent(QCloseEvent* event)
{
    // Reaches the worker at once over the direct connection made at the start; without a worker
    // nothing is connected.
    emit stopSearch();
    if (m_thread && m_thread->isRunning()) {
        // The worker's last signal arrives here and ends its thread; a test in progress runs to its end first.
        QEventLoop loop;
        connect(m_thread, &QThread::finished, &loop, &QEventLoop::quit);
        // Asked again after connecting: a thread that ended in between may have sent finished()
        // too early for the loop, which would then never quit.
        if (m_thread->isRunning())
            loop.exec();
    }
    // Has to follow the wait, because a running worker would go on changing the settings just
    // restored.
    restoreSettings();
    QWidget::closeEvent(event);
}
