/*
 * Drives the main window over a list of driver devices. The constructor builds the form, loads the
 * settings and, if that gives no device, creates a default one; the destructor saves and then
 * releases everything. Most access goes through the current device, which raises when there is
 * none. Long operations run on a worker thread while a local event loop keeps the window
 * responsive, and their result is checked on the window's thread, where the driver's error becomes
 * an exception. The future of the running call is shared with closeEvent, which waits for it.
 */
#include "sorntest/sorn_main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <vector>

#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorntest_options.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;

namespace {

const char* const programVersion = "9.12.2.6311";

// Raises the combo's minimum contents length, which Qt counts in widths of "X", to its longest entry; the combo's
// minimum size then holds that entry whole, whatever its size policy.
void fitToLongestEntry(QComboBox* combo)
{
    const QFontMetrics metrics = combo->fontMetrics();
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    const int x = metrics.horizontalAdvance(QLatin1Char('X'));
    // Rounds up: a widest entry of 100 pixels with an "X" of 9 gives 108 / 9 = 12 characters,
    // where plain division would give 11 and cut the text. An empty combo gives 0 and is left
    // alone.
    const int length = x > 0 ? (widest + x - 1) / x : 0;
    if (length > combo->minimumContentsLength())
        combo->setMinimumContentsLength(length);
}

// A setting's text or choice list: the answer counts the terminator and a longer one is asked for again.
QString settingBuffer(ISorn* device, int (ISorn::*getter)(const wchar_t*, wchar_t*, int), const QString& name)
{
    const std::wstring wideName = name.toStdWString();
    int size = 2048;
    // The extra element keeps the text terminated even if the driver fills all the size it was
    // told. A getter that writes nothing leaves zeros, which read as empty text.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size) + 1, L'\0');
    const int answer = (device->*getter)(wideName.c_str(), buffer.data(), size);
    if (answer > size) {
        size = answer;
        buffer.assign(static_cast<std::size_t>(size) + 1, L'\0');
        (device->*getter)(wideName.c_str(), buffer.data(), size);
    }
    return QString::fromWCharArray(buffer.data());
}

} // namespace

SornMainWindow::SornMainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::SornMainWindow>())
{
    ui->setupUi(this);
    setWindowTitle(windowTitle() + tr(" (%1)").arg(QLatin1String(programVersion)));

    // The section buttons share one slot, which finds out from sender() which of them was clicked.
    for (QPushButton* button :
         {ui->pbtnSectionDevices, ui->pbtnSectionOperations, ui->pbtnSectionPrint, ui->pbtnSectionFP, ui->pbtnSectionFN,
          ui->pbtnSectionProgramming, ui->pbtnSectionService, ui->pbtnSectionLowLevel, ui->pbtnSectionRegisters,
          ui->pbtnSectionQueries, ui->pbtnSectionDataReports, ui->pbtnSectionControl, ui->pbtnSectionSD,
          ui->pbtnSectionExternalDevices})
        connect(button, &QPushButton::clicked, this, &SornMainWindow::updateSectionButtons);

    errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    ui->statusbar->addWidget(errorLabel, 0);

    loadStyleSheet();
    // The combos must have their items before setDefaults, which selects entries by code and would
    // otherwise find none.
    fillCombos();

    ui->stackedWidgetMain->setCurrentWidget(ui->pageOperations);
    ui->pbtnSectionOperations->setChecked(true);
    ui->twOperations->setCurrentIndex(0);
    ui->twPrint->setCurrentIndex(0);
    ui->twPrint->tabBar()->setUsesScrollButtons(false);
    ui->twProgramming->setCurrentIndex(0);
    ui->twFiscalEKLZ->setCurrentIndex(0);
    ui->twExternalDevices->setCurrentIndex(0);
    ui->stackedWidgetBarcodes->setCurrentIndex(0);

    ui->leCommodityName->setMenuFlags(1);
    ui->leText->setMenuFlags(1);
    ui->leFieldText->setMenuFlags(1);
    ui->leSessionCaption->setMenuFlags(1);
    ui->leSessionCaption->hideEditButton();
    ui->leCaption->hideEditButton();
    ui->leCaption->setMenuFlags(7);
    ui->leFieldValue->hideEditButton();
    ui->leFieldValue->setMenuFlags(7);

    setDefaults();

    ui->centralwidget->setFocusPolicy(Qt::TabFocus);
    // These widgets take no keyboard focus, so Tab passes over them.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ui->scrollArea, ui->scrollAreaWidgetContents, ui->spinRemainder, ui->spinChange, ui->teEKLZStatus,
             ui->lePictureMemState, ui->leFreeMemory, ui->spinPictureMemHeight, ui->spinPictureMemWidth,
             ui->leAnswerBuffer, ui->teQueryResult, ui->teDataReportResult})
        widget->setFocusPolicy(Qt::NoFocus);

    // The driver libraries are looked for beside the program. The list has to exist before the
    // device count is read below.
    deviceList = std::make_unique<SornDeviceList>(applicationDir());
    loadSettings(configDir() + QStringLiteral("sorn.cfg"));

    // A default device of type 0 is made if loading the settings left the list empty.
    if (deviceList->count() == 0) {
        try {
            QLumSorn* device = deviceList->create(0);
            // A null wrapper means the library is not usable, and its error text goes into the
            // message. A wrapper around a null driver object passes this test and raises in
            // initDevice instead.
            if (!device)
                throw Exception(tr("Не удалось создать устройство по умолчанию [%1]").arg(deviceList->errorString(0)));
            try {
                initDevice(*device);
            } catch (...) {
                // Until add is called the list does not own the device, so a failed setup has to
                // dispose of it here before the error goes on.
                discardDevice(0, device);
                throw;
            }
            const int id = deviceList->add(0, device);
            // The new id becomes current first, because device() without an argument below means
            // the current device.
            deviceList->setCurrent(id);
            // The id is stored as text in the item data; the destructor reads it back with toInt
            // to find the device.
            ui->cmbDeviceList->addItem(deviceDisplayName(deviceList->device()->iface()), QString::number(id));
            ui->cmbDeviceList->setCurrentIndex(ui->cmbDeviceList->count() - 1);
        } catch (const std::exception& e) {
            // The error stops here, so the window still opens, just without a device.
            showCritical(this, tr("Ошибка"), QString::fromUtf8(e.what()));
        }
    }

    connect(&scannerHandler, &ScannerEventHandler::scannerDataEvent, this, &SornMainWindow::onScannerDataEvent);
    adjustSize();
}

SornMainWindow::~SornMainWindow()
{
    // Saving comes first, while the device list and the form are both still alive.
    saveSettings(configDir() + QStringLiteral("sorn.cfg"));
    // A driver thread may still deliver scanner data: every device lets go of the handler and is released while the
    // handler still lives.
    for (int i = 0; i < ui->cmbDeviceList->count(); ++i) {
        // Each device has its own try block: one without a driver object raises, and the rest must
        // still be detached. An exception leaving a destructor would also end the process.
        try {
            deviceList->device(ui->cmbDeviceList->itemData(i).toInt())->iface()->put_ScannerEventHandler(nullptr);
        } catch (const std::exception&) {
        }
    }
    deviceList.reset();
}

QString SornMainWindow::applicationDir()
{
    // The path is known to Qt through the application object, so without one the answer is empty.
    // The trailing separator lets callers append a file name directly.
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationDirPath() + QDir::separator();
}

QString SornMainWindow::configDir()
{
    // The path is worked out once and kept, while the check that the folder exists runs on every
    // call.
    static const QString folder = [] {
        // QSettings serves here just to learn where the platform keeps the user's INI files; no
        // value is written through it.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("VERK"),
                           QStringLiteral("suite9"));
        return QFileInfo(settings.fileName()).absolutePath() + QDir::separator() +
               QCoreApplication::translate("SornMainWindow", "suite9") + QDir::separator();
    }();
    // The device file holds passwords: the folder is the user's alone.
    if (!QDir(folder).exists()) {
        // The folder has to exist before its permissions can be set. They are set on creation, and
        // a folder already present keeps its own.
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder;
}

void SornMainWindow::initDevice(const QLumSorn& device)
{
    // The single setting is put first and then applied by ApplySingleSettings. Each step is
    // checked, so the first failure raises and the later ones do not run.
    device.checkResult(device.iface()->put_ApplicationHandle(this));
    device.setDeviceSingleSetting(QStringLiteral("SearchDir"), applicationDir());
    device.checkResult(device.iface()->ApplySingleSettings());
}

QString SornMainWindow::getSettingString(ISorn* device, const QString& name)
{
    return settingBuffer(device, &ISorn::get_DeviceSingleSetting, name);
}

QString SornMainWindow::getSettingText(ISorn* device, const QString& name)
{
    // Two reads are combined: the mapping lists the choices and the setting holds the chosen code.
    // With "1:COM1;2:COM2" and the value "2" the result is "COM2"; a value not in the mapping
    // gives empty text.
    const QString list = settingBuffer(device, &ISorn::get_DeviceSingleSettingMapping, name);
    QString caption;
    if (!findOption(list, getSettingString(device, name), &caption))
        return QString();
    return caption;
}

QString SornMainWindow::deviceDisplayName(ISorn* device)
{
    // The port is recognised by its caption, not its code, so the texts compared below must equal
    // those in the driver's mapping. A port "COM4" at "115200" gives the model followed by "(COM4
    // 115200)".
    const QString model = getSettingText(device, QStringLiteral("Model"));
    const QString port = getSettingText(device, QStringLiteral("Port"));
    if (port == tr("Файл устройства"))
        return tr("%1 (%2 %3)")
            .arg(model, getSettingString(device, QStringLiteral("TTYSuffix")),
                 getSettingText(device, QStringLiteral("BaudRate")));
    if (port == tr("TCP/IP") || port == tr("UDP/IP"))
        return tr("%1 (%2:%3)")
            .arg(model, getSettingString(device, QStringLiteral("IPAddress")),
                 getSettingString(device, QStringLiteral("IPPort")));
    if (port.startsWith(tr("COM")))
        return tr("%1 (%2 %3)").arg(model, port, getSettingText(device, QStringLiteral("BaudRate")));
    if (port == tr("Bluetooth"))
        return tr("%1 (%2)").arg(model, getSettingString(device, QStringLiteral("MACAddress")));
    if (port.startsWith(tr("USB:")))
        return tr("%1 (%2)").arg(model, port);
    // Any other port, including an empty caption, is named by the current time to the millisecond,
    // without the model.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm:ss.zzz"));
}

QLumSorn* SornMainWindow::current() const
{
    // The null test covers a call before the list is made or after it is reset; with a list,
    // device(-1) raises by itself when no device is current.
    QLumSorn* device = deviceList ? deviceList->device(-1) : nullptr;
    if (!device)
        throw DeviceNotFoundException();
    // Called for its check alone: it raises when the wrapper holds no driver object, so callers
    // can use the result directly.
    device->iface();
    return device;
}

void SornMainWindow::updateStatus()
{
    ISorn* device = current()->iface();
    // The result codes of the getters are not checked, so a value the driver does not write stays
    // 0.
    int session = 0, cheque = 0, lineLength = 0, enabled = 0, mode = 0;
    device->get_SessionOpened(&session);
    device->get_CheckState(&cheque);
    device->get_CharLineLength(&lineLength);
    device->get_DeviceEnabled(&enabled);
    device->get_Mode(&mode);
    // A mode without an entry in the combo leaves nothing selected.
    selectComboByCode(ui->cmbMode, mode);
    ui->cbEnable->setChecked(enabled != 0);
    // The value 1 alone counts as open; all others show as closed.
    ui->lbSessionState->setText(tr("Смена ") + (session == 1 ? tr("открыта") : tr("закрыта")));
    // The position is the state number, so the order matters. QT_TR_NOOP just marks the texts for
    // extraction; the translation happens in tr() when one is shown.
    static const char* const chequeStates[] = {
        QT_TR_NOOP("закрыт"),
        QT_TR_NOOP("продажи / прихода"),
        QT_TR_NOOP("возврата\nпродажи / прихода"),
        QT_TR_NOOP("аннулир. прод."),
        QT_TR_NOOP("покупки / расхода"),
        QT_TR_NOOP("возврата\nпокупки / расхода"),
        QT_TR_NOOP("аннулир. покупки"),
        QT_TR_NOOP("коррекции прихода"),
        QT_TR_NOOP("коррекции\nвозврата прихода"),
        QT_TR_NOOP("коррекции расхода"),
        QT_TR_NOOP("коррекции\nвозврата расхода"),
    };
    // Keeps the index inside the eleven entries; any other state leaves the label's earlier text.
    if (cheque >= 0 && cheque <= 10)
        ui->lbChequeState->setText(tr("Чек ") + tr(chequeStates[cheque]));
    ui->lbCharLineLength->setText(tr("Чековая лента: ") + QString::number(lineLength));
}

void SornMainWindow::updateSectionButtons()
{
    // Inside a signal's slot this is the clicked button. In a direct call it is null, and then all
    // checked buttons are unchecked.
    QObject* clicked = sender();
    for (QPushButton* button : ui->scrollAreaWidgetContents->findChildren<QPushButton*>()) {
        if (button->isChecked() && (!clicked || button->objectName() != clicked->objectName()))
            button->setChecked(false);
    }
    // Clicking a button that is already checked toggles it off, so it is set again and the open
    // section stays marked.
    if (auto* button = qobject_cast<QPushButton*>(clicked))
        button->setChecked(true);
}

void SornMainWindow::setErrorText(const char* text)
{
    // The text is taken as UTF-8. The label may not exist yet, and then the message is dropped.
    if (errorLabel)
        errorLabel->setText(QString::fromUtf8(text));
}

QString SornMainWindow::getString(QLumSorn::TextGetter getter, int device) const
{
    // A missing list is reported with the same exception as a missing device, so handlers need to
    // treat one case. A device of -1 means the current one here and in the two getters below.
    if (!deviceList)
        throw DeviceNotFoundException();
    return deviceList->device(device)->getString(getter);
}

int SornMainWindow::getInt(int (ISorn::*getter)(int*), int device) const
{
    if (!deviceList)
        throw DeviceNotFoundException();
    // The driver's result is not checked; the value stays 0 if the getter writes nothing.
    int value = 0;
    (deviceList->device(device)->iface()->*getter)(&value);
    return value;
}

double SornMainWindow::getDouble(int (ISorn::*getter)(double*), int device) const
{
    if (!deviceList)
        throw DeviceNotFoundException();
    double value = 0;
    (deviceList->device(device)->iface()->*getter)(&value);
    return value;
}

void SornMainWindow::loadStyleSheet()
{
    QFile file(QStringLiteral(":/qss/sorn_t.qss"));
    // If the resource cannot be opened, the window keeps the default look.
    if (file.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(file.readAll()));
}

void SornMainWindow::fillCombos()
{
    // Items are filled in first, since the widths are measured from them.
    fillFormCombos(ui.get());
    // A choice is never narrower than its longest entry: the form sizes some by a few characters, which cut them.
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        // The device list is left out: its entries are added later, while the program runs.
        if (combo != ui->cmbDeviceList)
            fitToLongestEntry(combo);
    }
}

void SornMainWindow::setDefaults()
{
    // No password is built in: the user's own start values, else the register's factory ones.
    QSettings defaults(configDir() + QStringLiteral("sorntest.ini"), QSettings::IniFormat);
    ui->lePassword->setText(defaults.value(QStringLiteral("defaults/UserPassword"), QStringLiteral("30")).toString());
    ui->leCommodityName->setText(tr("Чипсы с беконом"));
    // A spin box fits a value to the range and decimals given in the form, so 2.345 needs three
    // decimals there to stay whole.
    ui->spinQuantity->setValue(2.345);
    ui->spinPrice->setValue(5.5);
    ui->spinDiscountValue->setValue(3);
    ui->spinCashSumm->setValue(100);
    ui->leText->setText(tr("Строка для печати"));
    ui->leFieldText->setText(tr("Строка для печати"));
    selectComboByCode(ui->cmbPrintPurpose, 2);
    ui->leBarcode->setText(QStringLiteral("1234567"));
    ui->spinBarcodeSimpleHeight->setValue(32);
    ui->spinBarcodeQRVersion->setValue(0);
    ui->spinBarcodeScale->setValue(100);
    ui->cbBarcodeCheckCRC->setChecked(false);
    ui->cbBarcodePrintText->setChecked(true);
    selectComboByCode(ui->cmbBarcodeQREncoding, 1);
    selectComboByCode(ui->cmbBarcodeQREncodingMode, 1);
    ui->spinPrintPictureNumber->setValue(1);
    ui->spinPictureScale->setValue(100);
    ui->spinPictureMemNumber->setValue(1);
    // Date and time are taken once at start and do not follow the clock afterwards.
    ui->dateEdit->setDate(QDate::currentDate());
    ui->timeEdit->setTime(QTime::currentTime());
    ui->spinPointPosition->setValue(2);
    ui->spinDiscountTypeNumber->setValue(1);
    ui->spinTaxTypeNumber->setValue(1);
    ui->spinBarcodePDFColumns->setValue(3);
    ui->spinBarcodePDFRows->setValue(1);
    ui->spinBarcodePDFPixelProportions->setValue(300);
    ui->spinBarcodePDFProportions->setValue(50);
    ui->cbBarcodePDFUseProprotions->setChecked(true);
    ui->spinBarcodeNumber->setValue(1);
    ui->spinDrawerOnTimeout->setValue(100);
    ui->spinDrawerOffTimeout->setValue(100);
    ui->spinDrawerOnQuantity->setValue(10);
    ui->spinDuration->setValue(100);
    ui->spinFrequency->setValue(1000);
    ui->spinPortNumber->setValue(1);
    ui->leModemIpAddress->setText(QStringLiteral("127.0.0.1"));
    ui->spinModemIpPort->setValue(5555);
    ui->spinReadModemSize->setValue(1);
    ui->spinReadPinPadSize->setValue(1);
    ui->rbBarcodeAuto->setChecked(true);
    ui->dateTo->setDate(QDate::currentDate());
    ui->spinSessionFrom->setValue(1);
    ui->spinSessionTo->setValue(1);
    ui->spinReportSessionFrom->setValue(1);
    ui->spinReportSessionTo->setValue(2);
    ui->spinTimeoutACK->setValue(500);
    ui->spinTimeoutENQ->setValue(5000);
    ui->leTaxPassword->setText(defaults.value(QStringLiteral("defaults/TaxPassword"), QStringLiteral("0")).toString());
    ui->cbPrintCheck->setChecked(true);
    ui->spinPositionType->setValue(1);
    ui->spinPositionPaymentType->setValue(1);
    selectComboByCode(ui->cmbTaxNumber, 1);
    ui->leWiFiIpAddress->setText(QStringLiteral("127.0.0.1"));
    ui->spinWiFiIpPort->setValue(5555);
}

// Runs on the worker thread. The wrapper is passed by value, so the call does not depend on the
// list's wrapper staying alive, though both share one driver object.
int SornMainWindow::callMethod(Operation operation, QLumSorn device)
{
    try {
        if (device.isNull())
            throw DeviceNotFoundException();
        return device.checkResult((device.iface()->*operation)());
    } catch (const std::exception&) {
        // The exception is reduced to -1 because its text is not carried across threads here. The
        // caller passes -1 to checkResult, which asks the driver for its error again and raises on
        // the window's thread.
        return -1;
    }
}

void SornMainWindow::waitForRunningCall()
{
    // Woken by the call's end, not by spinning: a close during the call still reaches closeEvent.
    QEventLoop loop;
    QFutureWatcher<int> watcher;
    // Connected before the future is set, so the end of the call cannot slip by unnoticed.
    connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(runningCall);
    // A finished call skips the loop, as does a future no call was ever assigned to, which Qt
    // reports as finished. A call ending just after this test still wakes the loop, since the
    // watcher's signal arrives as an event on this thread.
    if (!runningCall.isFinished())
        loop.exec();
}

int SornMainWindow::runInThread(Operation operation)
{
    // Raises before a thread is started when there is no current device.
    const QLumSorn device = *current();
    runningCall = QtConcurrent::run(this, &SornMainWindow::callMethod, operation, device);
    waitForRunningCall();
    const int result = runningCall.result();
    return current()->checkResult(result);
}

// For a device given by the caller, which need not be the current one; the result is checked
// against that same device.
int SornMainWindow::runInThread(Operation operation, const QLumSorn& device)
{
    runningCall = QtConcurrent::run(this, &SornMainWindow::callMethod, operation, device);
    waitForRunningCall();
    return device.checkResult(runningCall.result());
}

void SornMainWindow::closeEvent(QCloseEvent* event)
{
    // The worker runs a method of this window, so the window must not go away before the call
    // ends. With no call running this returns at once.
    waitForRunningCall();
    event->accept();
}

void SornMainWindow::onScannerDataEvent(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // The list widget takes ownership of the item.
    ui->lwScannerData->addItem(item);
    // Keeps the newest scan in view.
    ui->lwScannerData->scrollToBottom();
}
