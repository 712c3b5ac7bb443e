#pragma once

#include <QWidget>

#include <memory>

#include "sorntest/common/qlum_sorn.h"

namespace Ui {
class EcrServiceDialog;
}

// The service page of the settings dialog: the register's service commands, reports, opening a shift and its clock.
// Each button runs a fixed sequence of driver calls and shows the first failure; the report and the demo print run
// on Qt's global pool behind a busy dialog. The page keeps the device enabled while it holds the driver.
class EcrServiceDialog : public QWidget {
    Q_OBJECT
public:
    using Method = int (Lum::Sorn::ISorn::*)();

    explicit EcrServiceDialog(QWidget* parent = nullptr);
    ~EcrServiceDialog() override;

    // Not owned; null leaves the page without a driver.
    void setDriver(Lum::Sorn::ISorn* driver);
    // Runs on a pool thread: the member's checked result, -1 for any failure.
    int runDriverMethod(Method method);

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_pbtnResetSummary_clicked();
    void on_pbtnInitTables_clicked();
    void on_pbtnTechZero_clicked();
    void on_pbtnSetPointPosition_clicked();
    void on_pbtnDemoPrint_clicked();
    void on_pbtnReport_clicked();
    void on_pbtnOpenSession_clicked();
    void on_pbtnDateFromEcr_clicked();
    void on_pbtnDateFromPC_clicked();
    void on_pbtnSetDate_clicked();
    void on_pbtnSetTime_clicked();
    void on_pbtnPartialCut_clicked();
    void on_pbtnFullCut_clicked();
    void on_pbtnClose_clicked();

private:
    // Runs the steps and shows the failure that ended them.
    template <class Steps> void runChecked(Steps steps);
    // A checked call: the driver is asked for first, so a page without one fails before calling.
    void check(int result) const;
    void runLongCall(Method method, const QString& title, const QString& text);
    void enableDevice(int enabled);

    std::unique_ptr<Ui::EcrServiceDialog> m_ui;
    QLumSorn m_sorn;
};
