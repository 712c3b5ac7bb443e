#pragma once

#include <QFuture>
#include <QMainWindow>
#include <QPixmap>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

#include "facade/isorn.h"
#include "sorntest/common/qlum_sorn.h"
#include "sorntest/common/sorn_device_list.h"
#include "sorntest/handler_rows.h"
#include "sorntest/scanner_event_handler.h"

class QCloseEvent;
class QLabel;

namespace Ui {
class SornMainWindow;
}

// The test program's one window: the form, the configured devices and their file, the status and error lines,
// background calls and the handlers of the device, mode and section controls.
class SornMainWindow : public QMainWindow {
    Q_OBJECT
    friend class ScopedLocker;

public:
    using Operation = int (Lum::Sorn::ISorn::*)();

    explicit SornMainWindow(QWidget* parent = nullptr);
    ~SornMainWindow() override;

    // The program's folder and the per-user configuration folder, each with a trailing separator.
    static QString applicationDir();
    static QString configDir();

    void initDevice(const QLumSorn& device);
    static QString deviceDisplayName(Lum::Sorn::ISorn* device);
    static QString getSettingString(Lum::Sorn::ISorn* device, const QString& name);
    static QString getSettingText(Lum::Sorn::ISorn* device, const QString& name);

    void updateStatus();
    void setErrorText(const char* text);

    QString getString(QLumSorn::TextGetter getter, int device = -1) const;
    int getInt(int (Lum::Sorn::ISorn::*getter)(int*), int device = -1) const;
    double getDouble(int (Lum::Sorn::ISorn::*getter)(double*), int device = -1) const;

    // Runs the operation on a worker thread while the window goes on processing events; its result after the
    // device's check. Callers hold a ScopedLocker.
    int runInThread(Operation operation);
    int runInThread(Operation operation, const QLumSorn& device);

    static QString chequeStateText(int code);
    static QString advancedModeText(int code);
    // The most records "Прочесть все" reads: a register that never reports the end must not hold the window.
    static int dataRecordLimit;
    static QPixmap pictureFromBuffer(int width, int height, const QString& hex);
    QPixmap pictureFromBuffer();
    void pictureToBuffer(const QPixmap* pixmap);
    static QString pictureText(const QPixmap& pixmap);

    void fillCombos();
    void setDefaults();
    void loadSettings(const QString& path);
    void saveSettings(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void updateSectionButtons();
    void onScannerDataEvent(const QString& text);

private slots:
    void on_pbtnSectionDevices_clicked();
    void on_pbtnSectionOperations_clicked();
    void on_pbtnSectionPrint_clicked();
    void on_pbtnSectionFP_clicked();
    void on_pbtnSectionFN_clicked();
    void on_pbtnSectionProgramming_clicked();
    void on_pbtnSectionRegisters_clicked();
    void on_pbtnSectionQueries_clicked();
    void on_pbtnSectionDataReports_clicked();
    void on_pbtnSectionLowLevel_clicked();
    void on_pbtnSectionService_clicked();
    void on_pbtnSectionControl_clicked();
    void on_pbtnSectionSD_clicked();
    void on_pbtnSectionExternalDevices_clicked();

    void on_cmbDeviceList_currentIndexChanged(int index);
    void on_pbtnAddECR_clicked();
    void on_pbtnAddPrinter_clicked();
    void on_pbtnRemoveDevice_clicked();
    void on_pbtnRenameDevice_clicked();
    void on_pbtnProperties_clicked();
    void on_cbEnable_toggled(bool checked);
    void on_pbtnSetMode_clicked();
    void on_pbtnResetMode_clicked();

    // Operations, print and programming pages: receipts, printing, tables, stored pictures and barcodes.
    void on_pbtnOpenSession_clicked();
    void on_pbtnOpenCheque_clicked();
    void on_pbtnCancelCheque_clicked();
    void on_pbtnCloseCheque_clicked();
    void on_pbtnPayment_clicked();
    void on_pbtnStornoPayment_clicked();
    void on_pbtnNewDocument_clicked();
    void on_pbtnPrintLastCheckCopy_clicked();
    void on_pbtnAddFiscalProperty_clicked();
    void on_pbtnRecWriteFiscalProperty_clicked();
    void on_pbtnResetFiscalProperties_clicked();
    void on_pbtnDiscount_clicked();
    void on_pbtnCharge_clicked();
    void on_pbtnResetChargeDiscount_clicked();
    void on_pbtnTax_clicked();
    void on_pbtnStornoTax_clicked();
    void on_pbtnCashIncome_clicked();
    void on_pbtnCashOutcome_clicked();
    void on_pbtnCashGetSumm_clicked();
    void on_pbtnRegistrationReport_clicked();
    void on_pbtnSell_clicked();
    void on_pbtnSellReturn_clicked();
    void on_pbtnBuy_clicked();
    void on_pbtnBuyReturn_clicked();
    void on_pbtnStorno_clicked();
    void on_pbtnCorrection_clicked();
    void on_pbtnReturnCorrection_clicked();
    void on_pbtnBuyCorrection_clicked();
    void on_pbtnBuyReturnCorrection_clicked();
    void on_pbtnSellAnnulate_clicked();
    void on_pbtnBuyAnnulate_clicked();
    void on_spinPrice_valueChanged(double price);
    void on_spinQuantity_valueChanged(double quantity);

    void on_pbtnPrintText_clicked();
    void on_pbtnPrintHeader_clicked();
    void on_pbtnPrintFooter_clicked();
    void on_pbtnContinuePrint_clicked();
    void on_pbtnAddField_clicked();
    void on_pbtnPrintFormattedText_clicked();
    void on_pbtnPrintBarcode_clicked();
    void on_pbtnPrintBarcodeByNumber_clicked();
    void on_pbtnPrintPictureFromFile_clicked();
    void on_pbtnPrintPictureFromDevice_clicked();
    void on_toolbtnPictureFileNameDialog_clicked();
    void on_cmbBarcodeType_currentIndexChanged(int index);

    void on_pbtnGetCaption_clicked();
    void on_pbtnSetCaption_clicked();
    void on_pbtnGetValue_clicked();
    void on_pbtnSetValue_clicked();
    void on_pbtnGetField_clicked();
    void on_pbtnSetField_clicked();
    void on_pbtnGetPictureArrayStatus_clicked();
    void on_pbtnGetPictureStatus_clicked();
    void on_pbtnClearPictureArray_clicked();
    void on_pbtnRemoveLastPicture_clicked();
    void on_pbtnLoadPictureFromFile_clicked();
    void on_pbtnLoadPictureFromBuffer_clicked();
    void on_pbtnSavePictureToBuffer_clicked();
    void on_pbtnSavePictureToFile_clicked();
    void on_toolbtnPictureMemFileDialog_clicked();
    void on_lePictureMemFilename_textChanged(const QString& text);
    void on_pushGetBarcodeArrayStatus_clicked();
    void on_pbtnDeleteBarcode_clicked();
    void on_pbtnClearBarcodeArray_clicked();
    void on_pbtnGetBarcode_clicked();

    // Fiscal memory and ЭКЛЗ, fiscal storage, service, control, low-level, register, query, data report, SD card
    // and external-device pages.
    void on_pbtnFiscalization_clicked();
    void on_pbtnSetSerialNumber_clicked();
    void on_pbtnEKLZActivation_clicked();
    void on_pbtnEKLZClose_clicked();
    void on_pbtnEKLZStatus_clicked();
    void on_pbtnEKLZGetKPK_clicked();
    void on_pbtnGetRange_clicked();
    void on_pbtnFPReport_clicked();
    void on_pbtnWriteFiscalProperty_clicked();
    void on_pbtnReadFiscalProperty_clicked();
    void on_pbtnRunFNCommand_clicked();
    void on_pbtnPrintFNReport_clicked();
    void on_pbtnFNActivation_clicked();
    void on_pbtnFNClose_clicked();
    void on_pbtnGetStatus_clicked();
    void on_pbtnSetDate_clicked();
    void on_pbtnGetSystemDateTime_clicked();
    void on_pbtnSetPointPosition_clicked();
    void on_pbtnTechZero_clicked();
    void on_pbtnResetSummary_clicked();
    void on_pbtnInitTables_clicked();
    void on_pbtnTestConnector_clicked();
    void on_pbtnDemoPrint_clicked();
    void on_pbtnTestDevice_clicked();
    void on_pbtnPrintInfo_clicked();
    void on_pbtnBeep_clicked();
    void on_pbtnSound_clicked();
    void on_pbtnOpedDrawer_clicked();
    void on_pbtnAdvancedOpenDrawer_clicked();
    void on_pbtnFullCut_clicked();
    void on_pbtnPartialCut_clicked();
    void on_pbtnPowerOff_clicked();
    void on_pbtnRunCommand_clicked();
    void on_pbtnWriteData_clicked();
    void on_pbtnGetRegister_clicked();
    void on_pbtnQueryGetStatus_clicked();
    void on_pbtnQueryGetSumm_clicked();
    void on_pbtnGetUnitVersion_clicked();
    void on_pbtnBeginReport_clicked();
    void on_pbtnGetRecord_clicked();
    void on_pbtnEndReport_clicked();
    void on_pbtnGetAllRecords_clicked();
    void on_pbtnOpenDirectory_clicked();
    void on_pbtnReadDirectory_clicked();
    void on_pbtnCloseDirectory_clicked();
    void on_pbtnOpenFile_clicked();
    void on_pbtnCloseFile_clicked();
    void on_pbtnRemoveFile_clicked();
    void on_pbtnReadFile_clicked();
    void on_pbtnWriteFile_clicked();
    void on_cbScannerEnabled_toggled(bool checked);
    void on_pbtnClearScanData_clicked();
    void on_pbtnPowerOnPinPad_clicked();
    void on_pbtnPowerOffPinPad_clicked();
    void on_pbtnOpenPinPad_clicked();
    void on_pbtnClosePinPad_clicked();
    void on_pbtnWritePinPad_clicked();
    void on_pbtnReadPinPad_clicked();
    void on_pbtnPowerOnModem_clicked();
    void on_pbtnPowerOffModem_clicked();
    void on_pbtnOpenModem_clicked();
    void on_pbtnCloseModem_clicked();
    void on_pbtnGetModemStatus_clicked();
    void on_pbtnWriteModem_clicked();
    void on_pbtnReadModem_clicked();
    void on_pbtnPowerOnWiFi_clicked();
    void on_pbtnPowerOffWiFi_clicked();
    void on_pbtnOpenWiFi_clicked();
    void on_pbtnCloseWiFi_clicked();
    void on_pbtnGetWiFiStatus_clicked();
    void on_pbtnWriteWiFi_clicked();
    void on_pbtnReadWiFi_clicked();

private:
    int callMethod(Operation operation, QLumSorn device);
    void waitForRunningCall();
    void loadStyleSheet();
    void addDevice(int type);
    // Lets go of a device that was made but not added: its driver object through its library, or the wrapper alone
    // when the library gave no object (release would refuse that one).
    void discardDevice(int type, QLumSorn*& device);
    QLumSorn* current() const;

    // The shared handler routine (handler_rows.h): the body runs in the operation handler frame, its driver
    // failures first reset the field when one is named; rows go to the current device in order; an operation is
    // called on the GUI thread through the result check; the status refresh after an operation.
    void runHandler(const std::function<void()>& body, QWidget* resetOnDriverError = nullptr);
    void sendProperties(const PropertyRows& rows);
    int callOperation(Operation operation);
    void refreshStatus(bool getStatus);
    // Operations, print and programming pages.
    void sendPosition(Operation operation, std::initializer_list<int> rows, bool refresh);
    void sendPayment(Operation operation);
    void showPreview(const QPixmap& pixmap);

    std::unique_ptr<Ui::SornMainWindow> ui;
    std::unique_ptr<SornDeviceList> deviceList;
    QLabel* errorLabel = nullptr;
    ScannerEventHandler scannerHandler;
    QFuture<int> runningCall;
};

QString modemStateText(int code);
QString wifiStateText(int code);
QString yesNoText(bool value);
