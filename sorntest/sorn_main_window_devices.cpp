/*
 * Keeps three things in step: the driver objects in deviceList, the combo box that shows them, and
 * the XML settings file. A combo item carries the device's name as text and its deviceList id as
 * item data, so saving walks the combo and looks up the drivers by id. loadSettings and addDevice
 * take the same path: create, initialise, add to deviceList, then add to the combo; a device that
 * fails before the add goes to discardDevice. Selecting an item makes its device the current one,
 * and the property, enable and mode handlers act on that device and report through the error line.
 */
#include <QComboBox>
#include <QFile>
#include <QSaveFile>
#include <QStackedWidget>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <exception>

#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/sorn_main_window.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;

namespace {

// The operation handler frame: a failure's text goes to the error line, a success empties it.
template <class Body> void handle(SornMainWindow* window, Body body)
{
    // The error line is emptied only after the whole body has returned. An exception skips the
    // remaining steps of the body, so a handler's closing updateStatus() runs only when the calls
    // before it succeeded.
    try {
        body();
        window->setErrorText("");
    } catch (const DeviceNotFoundException& e) {
        window->setErrorText(e.what());
    } catch (const std::exception& e) {
        window->setErrorText(e.what());
    }
}

// Mode 0600 on Unix: nothing for group or others. Used for the settings file and its .bak copy.
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

// Writes one object element per combo item, in combo order, with the driver's settings string as
// its text: <object name="Till" type="0">settings</object>. The name is the item text, so a rename
// made in the window lasts to the next start.
void SornMainWindow::saveSettings(const QString& path)
{
    // Written whole or not at all: a failed write keeps the devices of the last good file.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        // Set before the first byte is written, so the temporary file does not hold device
        // settings under wider permissions.
        file.setPermissions(ownerOnly);
        QXmlStreamWriter writer(&file);
        writer.setAutoFormatting(false);
        writer.writeStartDocument(QStringLiteral("1.0"));
        writer.writeStartElement(QStringLiteral("lum_settings_array"));
        writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        for (int i = 0; i < ui->cmbDeviceList->count(); ++i) {
            const int id = ui->cmbDeviceList->itemData(i).toInt();
            QString settings;
            int type = 0;
            // Both driver reads come before writeStartElement: a device that throws is left out
            // without leaving a half-open element, and the others are still saved.
            try {
                settings = deviceList->device(id)->getString(&ISorn::get_DeviceSettings);
                type = deviceList->type(id);
            } catch (const std::exception&) {
                continue;
            }
            if (settings.isEmpty())
                continue;
            writer.writeStartElement(QStringLiteral("object"));
            writer.writeAttribute(QStringLiteral("name"), ui->cmbDeviceList->itemText(i));
            writer.writeAttribute(QStringLiteral("type"), QString::number(type));
            writer.writeCharacters(settings);
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeEndDocument();
        // With a writer error commit() is not reached; the QSaveFile then drops its temporary file
        // and the previous settings stay in place.
        written = !writer.hasError() && file.commit();
        if (written)
            QFile::setPermissions(path, ownerOnly);
    }
    if (!written)
        showWarning(this, tr("Ошибка"), tr("Сохранить настройки не удалось"), QMessageBox::Ok, QMessageBox::NoButton);
}

// A file that cannot be opened is passed over silently. Devices are appended to those already
// listed, but an error anywhere empties both lists, including devices read before the bad element.
void SornMainWindow::loadSettings(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    QString error;
    // An empty file lands here: it has no root element, so the reader's own message becomes the
    // error.
    if (!reader.readNextStartElement()) {
        error = reader.errorString();
    } else if (reader.name() != QLatin1String("lum_settings_array") ||
               reader.attributes().value(QStringLiteral("version")) != QLatin1String("1.0")) {
        error = tr("Неизвестный формат файла");
    }
    // Returns false both at the end of the root element and on malformed XML; the hasError() check
    // after the loop tells the two apart.
    while (error.isEmpty() && reader.readNextStartElement()) {
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() != QLatin1String("object") || !attributes.hasAttribute(QStringLiteral("name")) ||
            !attributes.hasAttribute(QStringLiteral("type"))) {
            // Without the skip the next readNextStartElement() would step into the unknown
            // element, and an object nested there would be loaded as a device.
            reader.skipCurrentElement();
            continue;
        }
        const QString name = attributes.value(QStringLiteral("name")).toString();
        const int type = attributes.value(QStringLiteral("type")).toInt();
        const QString settings = reader.readElementText();
        // Leaves before a driver object is made for a damaged element. error is still empty here
        // and is filled after the loop.
        if (reader.hasError())
            break;
        QLumSorn* made = deviceList->create(type);
        if (!made) {
            error = tr("Не удалось создать объект драйвера");
            break;
        }
        try {
            made->setString(&ISorn::put_DeviceSettings, settings);
            initDevice(*made);
        } catch (const Exception& e) {
            // A library that gave no driver object has no result to read: the exception says so itself.
            if (made->isNull()) {
                error = e.message();
            } else {
                int code = 0;
                made->iface()->get_ResultCode(&code);
                error = tr("[%1] %2").arg(code).arg(made->getString(&ISorn::get_ResultDescription));
            }
            // Comes after the message is built, because the result code and description are read
            // from this very object.
            discardDevice(type, made);
            break;
        }
        // Must precede addItem: the first item put into an empty combo becomes current at once,
        // and the index handler then looks for this id in deviceList.
        const int id = deviceList->add(type, made);
        const QString text = name.isEmpty() ? deviceDisplayName(made->iface()) : name;
        ui->cmbDeviceList->addItem(text, QString::number(id));
    }
    if (error.isEmpty() && reader.hasError())
        error = reader.errorString();
    if (error.isEmpty()) {
        if (ui->cmbDeviceList->count() > 0)
            ui->cmbDeviceList->setCurrentIndex(0);
        return;
    }
    // The save at exit rewrites the file from the default device: the user's devices stay in the copy.
    file.close();
    const QString backup = path + QStringLiteral(".bak");
    // QFile::copy does not overwrite, so an earlier backup has to go first. Only the latest
    // rejected file is kept.
    QFile::remove(backup);
    if (QFile::copy(path, backup))
        QFile::setPermissions(backup, ownerOnly);
    showWarning(this, tr("Ошибка"), tr("Ошибка загрузки настроек:\n%1\n\nЗагружены настройки по умолчанию").arg(error),
                QMessageBox::Ok, QMessageBox::NoButton);
    deviceList->clear();
    // Clearing reports index -1, which takes the handler's early return and so does not touch the
    // emptied deviceList.
    ui->cmbDeviceList->clear();
}

// This and the section handlers below only switch the page and make no device call themselves.
// Their names follow Qt's on_<object>_<signal> pattern for automatic connection, so renaming a
// slot or its button breaks the link without a compile error.
void SornMainWindow::on_pbtnSectionDevices_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageDeviceList);
}

void SornMainWindow::on_pbtnSectionOperations_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageOperations);
}

void SornMainWindow::on_pbtnSectionPrint_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pagePrint);
}

void SornMainWindow::on_pbtnSectionFP_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageFiscalEKLZ);
}

void SornMainWindow::on_pbtnSectionFN_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageFN);
}

void SornMainWindow::on_pbtnSectionProgramming_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageProgramming);
}

void SornMainWindow::on_pbtnSectionRegisters_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageRegisters);
}

void SornMainWindow::on_pbtnSectionQueries_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageQueries);
}

void SornMainWindow::on_pbtnSectionDataReports_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageDataReports);
}

void SornMainWindow::on_pbtnSectionLowLevel_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageLowLevel);
}

void SornMainWindow::on_pbtnSectionService_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageService);
}

void SornMainWindow::on_pbtnSectionControl_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pagePeripherials);
}

void SornMainWindow::on_pbtnSectionSD_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageSD);
}

void SornMainWindow::on_pbtnSectionExternalDevices_clicked()
{
    ui->stackedWidgetMain->setCurrentWidget(ui->pageExternalDevices);
}

// Index -1 means that no device is selected: the controls that need one are disabled and
// deviceList is left alone. Otherwise the device becomes current before updateStatus(), so the
// status shown belongs to the new selection.
void SornMainWindow::on_cmbDeviceList_currentIndexChanged(int index)
{
    const bool present = index >= 0;
    for (QWidget* control : std::initializer_list<QWidget*>{ui->pbtnRemoveDevice, ui->pbtnRenameDevice,
                                                            ui->pbtnProperties, ui->cbEnable, ui->cbScannerEnabled})
        control->setEnabled(present);
    if (!present) {
        ui->lbCurrentDeviceName->clear();
        return;
    }
    ui->lbCurrentDeviceName->setText(ui->cmbDeviceList->currentText());
    deviceList->setCurrent(comboCode(ui->cmbDeviceList));
    updateStatus();
}

// Type 0 asks for the ККТ library, any other value for the ПЧ one. Failures end in a message box,
// not on the error line.
void SornMainWindow::addDevice(int type)
{
    try {
        // Without a usable library the person points at one; it is loaded as that type's library.
        while (!deviceList->isLoaded(type)) {
            const QString file = getOpenFileName(this,
                                                 type == 0 ? tr("Укажите расположение библиотеки дККТ")
                                                           : tr("Укажите расположение библиотеки дПЧ"),
                                                 QString(), tr("Динамические библиотеки (*.so);;Все файлы (*)"));
            // Whether the library loaded or not, continue returns to the isLoaded test, which
            // either ends the loop or asks for a file again.
            if (!file.isEmpty()) {
                if (!deviceList->useLibrary(type, file))
                    showCritical(this, tr("Ошибка"), deviceList->errorString(type));
                continue;
            }
            const QString question = type == 0 ? tr("Без библиотеки дККТ невозможно работать с ККТ.\nЗавершить поиск?")
                                               : tr("Без библиотеки дПЧ невозможно работать с ПЧ.\nЗавершить поиск?");
            // OK gives up the search and adds nothing; Cancel goes back to the file dialog.
            if (askQuestion(this, tr("Библиотека не указана"), question, QMessageBox::Ok | QMessageBox::Cancel,
                            QMessageBox::Ok) == QMessageBox::Ok)
                return;
        }
        QLumSorn* device = deviceList->create(type);
        if (!device)
            throw Exception(tr("Не удалось создать устройство"));
        int accepted = 0;
        try {
            initDevice(*device);
            accepted = device->checkResult(device->iface()->ShowProperties());
        } catch (...) {
            // The device is not in deviceList yet, so nothing else would let go of it; the
            // rethrown failure is shown by the outer catch.
            discardDevice(type, device);
            throw;
        }
        // Only a result of 1 from the properties dialog keeps the device; with any other value it
        // is dropped without a message.
        if (accepted != 1) {
            discardDevice(type, device);
            return;
        }
        const int id = deviceList->add(type, device);
        // device() without an id gives the current device, so this has to come before the display
        // name is read from it.
        deviceList->setCurrent(id);
        ui->cmbDeviceList->addItem(deviceDisplayName(deviceList->device()->iface()), QString::number(id));
        // With two devices listed before, the count is now 3 and index 2 is selected, which runs
        // the index handler. In a formerly empty combo addItem has already selected the item and
        // this changes nothing.
        ui->cmbDeviceList->setCurrentIndex(ui->cmbDeviceList->count() - 1);
    } catch (const std::exception& e) {
        showCritical(this, tr("Ошибка"), QString::fromUtf8(e.what()));
    }
}

void SornMainWindow::discardDevice(int type, QLumSorn*& device)
{
    if (device->isNull()) {
        delete device;
        device = nullptr;
        return;
    }
    deviceList->release(type, device);
}

void SornMainWindow::on_pbtnAddECR_clicked()
{
    addDevice(0);
}

void SornMainWindow::on_pbtnAddPrinter_clicked()
{
    addDevice(1);
}

void SornMainWindow::on_pbtnRemoveDevice_clicked()
{
    const int index = ui->cmbDeviceList->currentIndex();
    if (index < 0)
        return;
    // The id comes from the combo's current item, so the device is removed first: after removeItem
    // the current item would be a neighbour, or none.
    deviceList->remove(comboCode(ui->cmbDeviceList));
    ui->cmbDeviceList->removeItem(index);
}

void SornMainWindow::on_pbtnRenameDevice_clicked()
{
    const int index = ui->cmbDeviceList->currentIndex();
    if (index < 0)
        return;
    // The suggestion is the driver's display name, not the item's present text, so accepting it
    // unchanged undoes an earlier rename.
    const QString name = getText(this, tr("Переименование"), tr("Новое имя устройства:"), QLineEdit::Normal,
                                 deviceDisplayName(deviceList->device()->iface()));
    if (!name.isEmpty())
        ui->cmbDeviceList->setItemText(index, name);
    // Changing an item's text does not change the index, so no signal comes and the name label is
    // refreshed by a direct call.
    on_cmbDeviceList_currentIndexChanged(ui->cmbDeviceList->currentIndex());
}

void SornMainWindow::on_pbtnProperties_clicked()
{
    handle(this, [this] {
        QLumSorn* device = current();
        device->checkResult(device->iface()->ShowProperties());
        // The dialog's service page may have changed the register (a Z report closes the shift): an enabled device
        // is asked again, so the state lines do not show what was before.
        device = current();
        // Starts at 0, so if the getter fails without writing a value, the device counts as
        // disabled and is not asked for its status.
        int enabled = 0;
        device->iface()->get_DeviceEnabled(&enabled);
        if (enabled == 1)
            device->checkResult(device->iface()->GetStatus());
        updateStatus();
    });
}

// Qt emits toggled for changes made by code as well as for clicks, so setting the box elsewhere
// without blocking signals also reaches the driver.
void SornMainWindow::on_cbEnable_toggled(bool checked)
{
    try {
        QLumSorn* device = current();
        device->checkResult(device->iface()->put_DeviceEnabled(checked ? 1 : 0));
        // Switching off asks the device for nothing and leaves the status lines as they were.
        if (checked) {
            device = current();
            device->checkResult(device->iface()->GetStatus());
            updateStatus();
        }
        setErrorText("");
    } catch (const DeviceNotFoundException& e) {
        setErrorText(e.what());
    } catch (const std::exception& e) {
        // The box shows the device's real state again before the failure's text.
        const QByteArray first = QByteArray(e.what());
        // The refresh may fail too; then its own text is shown in place of the first one. The
        // error line is set last so that the original failure is what remains visible.
        try {
            updateStatus();
            setErrorText(first.constData());
        } catch (const std::exception& second) {
            setErrorText(second.what());
        }
    }
}

void SornMainWindow::on_pbtnSetMode_clicked()
{
    handle(this, [this] {
        const QString password = ui->lePassword->text();
        QLumSorn* device = current();
        device->checkResult(device->iface()->put_Mode(comboCode(ui->cmbMode)));
        // An empty field leaves the driver's password property untouched. Mode and password both
        // have to be in place before SetMode(), which takes no arguments.
        if (!password.isEmpty())
            current()->setString(&ISorn::put_UserPassword, password);
        device = current();
        device->checkResult(device->iface()->SetMode());
        updateStatus();
    });
}

void SornMainWindow::on_pbtnResetMode_clicked()
{
    handle(this, [this] {
        QLumSorn* device = current();
        device->checkResult(device->iface()->ResetMode());
        // Reached only after an accepted reset; on a failure the status lines stay and only the
        // error line changes.
        updateStatus();
    });
}
