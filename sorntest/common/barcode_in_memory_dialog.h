#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class BarcodeInMemoryDialog;
}

// Asks for a barcode kept in the register's memory: the dynamic one or one by number.
class BarcodeInMemoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit BarcodeInMemoryDialog(QWidget* parent = nullptr);
    ~BarcodeInMemoryDialog() override;

    // The number in decimal, "0" for the dynamic barcode; cancelled: the empty text.
    static QString getBarcode(QWidget* parent, const QString& title);

private slots:
    void on_rbBarcodeByNum_toggled(bool checked);

private:
    std::unique_ptr<Ui::BarcodeInMemoryDialog> m_ui;
};
