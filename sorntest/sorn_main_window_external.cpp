/*
 * Slots of the main window that drive the scanner, PIN pad, modem and Wi-Fi of the register chosen
 * by current(). Most of them take one path inside runHandler: form widgets are sent as device
 * properties, an operation runs, and its results are read from properties back into the form. That
 * order matters, because an operation takes its inputs from properties set before it and its
 * results are read after it. The scanner slot stands apart: it installs an event handler and
 * catches exceptions itself.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTextEdit>

#include "sorntest/handler_rows.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorn_main_window.h"
#include "sorntest/state_text_rows.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;
using TextFields::readInt;

namespace {

// "?" stands for a value the register did not give.
QString orUnknown(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("?") : value;
}

// The table is built on the first call and shared by later ones, so its lambdas capture no window
// and get the device as an argument. QT_TRANSLATE_NOOP only marks the texts for lupdate, so the
// rows hold source strings, and the context "SornMainWindow" must stay in step with the one used
// for the lookup.
const std::vector<TextRow>& modemStatusLines()
{
    static const std::vector<TextRow> lines = {
        {QT_TRANSLATE_NOOP("SornMainWindow", "Модем %1\n"),
         {[](const DeviceFetch& device) { return modemStateText(readInt(device, &ISorn::get_ModemStatus)); }}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Мощность сигнала %1 dBm\n"), {[](const DeviceFetch& device) {
             // Zero counts as no reading: -71 is shown as "-71 dBm", while 0 gives "? dBm".
             const int signal = readInt(device, &ISorn::get_ModemSignal);
             return signal == 0 ? QStringLiteral("?") : QString::number(signal);
         }}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Оператор - %1\n"),
         {[](const DeviceFetch& device) { return orUnknown(device()->getString(&ISorn::get_ModemOperator)); }}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Последняя ошибка - \n%1\n"),
         {[](const DeviceFetch& device) { return orUnknown(device()->getString(&ISorn::get_ModemError)); }}},
    };
    return lines;
}

} // namespace

void SornMainWindow::on_cbScannerEnabled_toggled(bool checked)
{
    try {
        // The handler goes in before the mode is switched on, so the first scan already has a
        // receiver. On unticking it is withdrawn first, and the mode is set to 0 after that.
        current()->iface()->put_ScannerEventHandler(checked ? &scannerHandler : nullptr);
        QLumSorn* device = current();
        device->checkResult(device->iface()->put_ScannerMode(checked ? 1 : 0));
    } catch (const DeviceNotFoundException& e) {
        // The box keeps its state here. Unticking it would run the slot again and ask current()
        // for a device once more.
        setErrorText(e.what());
    } catch (const std::exception& e) {
        // Unticking runs this slot again, which takes the handler back.
        const QByteArray text(e.what());
        // This cannot loop: when the failure came from unticking, the box is already clear, so
        // setChecked(false) emits no toggled signal.
        ui->cbScannerEnabled->setChecked(false);
        // Set after the untick because the nested run may show a message of its own, and the first
        // failure is the one that should stay visible.
        setErrorText(text.constData());
    }
}

void SornMainWindow::on_pbtnClearScanData_clicked()
{
    ui->lwScannerData->clear();
}

void SornMainWindow::on_pbtnPowerOnPinPad_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOnPinPad); });
}

void SornMainWindow::on_pbtnPowerOffPinPad_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOffPinPad); });
}

void SornMainWindow::on_pbtnOpenPinPad_clicked()
{
    runHandler([this] {
        // The mode is sent on each opening, so a change in the combo box takes effect at the next
        // OpenPinPad and not before.
        sendProperties({{&ISorn::put_PinPadMode, ui->cmbPinPadMode}});
        callOperation(&ISorn::OpenPinPad);
    });
}

void SornMainWindow::on_pbtnClosePinPad_clicked()
{
    runHandler([this] { callOperation(&ISorn::ClosePinPad); });
}

void SornMainWindow::on_pbtnWritePinPad_clicked()
{
    runHandler([this] {
        // CommandBuffer is one property shared by the PIN pad, modem and Wi-Fi writes. Each slot
        // has to fill it just before its own operation, or data meant for another channel could go
        // out.
        sendProperties({{&ISorn::put_CommandBuffer, ui->lePinPadData}});
        callOperation(&ISorn::WritePinPad);
    });
}

void SornMainWindow::on_pbtnReadPinPad_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        sendProperties({{&ISorn::put_ReadSize, ui->spinReadPinPadSize}});
        callOperation(&ISorn::ReadPinPad);
        // AnswerBuffer is likewise shared by the three read slots, so it is fetched straight after
        // the read, before another operation can replace it.
        ui->lePinPadAnswer->setText(getString(&ISorn::get_AnswerBuffer));
    });
}

void SornMainWindow::on_pbtnPowerOnModem_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOnModem); });
}

void SornMainWindow::on_pbtnPowerOffModem_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOffModem); });
}

void SornMainWindow::on_pbtnOpenModem_clicked()
{
    // Declared outside runHandler, so the lock spans the whole slot and is released on every way
    // out, exceptions included.
    ScopedLocker locker(this, false);
    runHandler([this] {
        sendProperties({{&ISorn::put_ModemAddress, ui->leModemIpAddress},
                        {&ISorn::put_ModemPort, ui->spinModemIpPort},
                        {&ISorn::put_ModemMode, ui->cmbModemMode},
                        {&ISorn::put_ModemConnectionType, ui->cmbModemConnectionType}});
        // Opening goes through runInThread, unlike closing, which uses callOperation. The address,
        // port, mode and connection type must all be set before it starts.
        runInThread(&ISorn::OpenModem);
    });
}

void SornMainWindow::on_pbtnCloseModem_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] { callOperation(&ISorn::CloseModem); });
}

void SornMainWindow::on_pbtnGetModemStatus_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        callOperation(&ISorn::GetModemStatus);
        QString text;
        // The whole text is gathered before the widget is touched, so an exception from one of the
        // getters leaves the previous status on screen.
        for (const TextRow& line : modemStatusLines())
            text += buildText(line, device);
        ui->teModemStatus->setPlainText(text);
    });
}

void SornMainWindow::on_pbtnWriteModem_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_CommandBuffer, ui->leModemData}});
        callOperation(&ISorn::WriteModem);
    });
}

void SornMainWindow::on_pbtnReadModem_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        sendProperties({{&ISorn::put_ReadSize, ui->spinReadModemSize}});
        callOperation(&ISorn::ReadModem);
        ui->leModemAnswer->setText(getString(&ISorn::get_AnswerBuffer));
    });
}

void SornMainWindow::on_pbtnPowerOnWiFi_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOnWiFi); });
}

void SornMainWindow::on_pbtnPowerOffWiFi_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOffWiFi); });
}

void SornMainWindow::on_pbtnOpenWiFi_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] {
        sendProperties({{&ISorn::put_WiFiAddress, ui->leWiFiIpAddress},
                        {&ISorn::put_WiFiPort, ui->spinWiFiIpPort},
                        {&ISorn::put_WiFiMode, ui->cmbWiFiMode},
                        {&ISorn::put_WiFiConnectionType, ui->cmbWiFiConnectionType}});
        runInThread(&ISorn::OpenWiFi);
    });
}

void SornMainWindow::on_pbtnCloseWiFi_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] { callOperation(&ISorn::CloseWiFi); });
}

void SornMainWindow::on_pbtnGetWiFiStatus_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        callOperation(&ISorn::GetWiFiStatus);
        // The Wi-Fi status has a single line, so its row is written in place instead of in a table
        // like modemStatusLines().
        ui->teWiFiStatus->setPlainText(buildText(
            {QT_TRANSLATE_NOOP("SornMainWindow", "Wi-Fi %1\n"),
             {[](const DeviceFetch& fetch) { return wifiStateText(readInt(fetch, &ISorn::get_WiFiStatus)); }}},
            device));
    });
}

// The Wi-Fi data buttons work as their modem twins do.
void SornMainWindow::on_pbtnWriteWiFi_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_CommandBuffer, ui->leWiFiData}});
        callOperation(&ISorn::WriteWiFi);
    });
}

void SornMainWindow::on_pbtnReadWiFi_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        sendProperties({{&ISorn::put_ReadSize, ui->spinReadWiFiSize}});
        callOperation(&ISorn::ReadWiFi);
        ui->leWiFiAnswer->setText(getString(&ISorn::get_AnswerBuffer));
    });
}
