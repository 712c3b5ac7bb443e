/*
 * Runs a modal choice between two options and returns it as text; getBarcode() reads the form
 * while its local dialog still exists.
 */
#include "sorntest/common/barcode_in_memory_dialog.h"

#include "ui_barcode_in_memory_dialog.h"

BarcodeInMemoryDialog::BarcodeInMemoryDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::BarcodeInMemoryDialog>())
{
    m_ui->setupUi(this);
}

// Defined here because the unique_ptr needs the complete form class to delete it.
BarcodeInMemoryDialog::~BarcodeInMemoryDialog() = default;

QString BarcodeInMemoryDialog::getBarcode(QWidget* parent, const QString& title)
{
    BarcodeInMemoryDialog dialog(parent);
    dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.m_ui->rbBarcodeByNum->isChecked() ? QString::number(dialog.m_ui->spinBarcodeNum->value())
                                                    : QStringLiteral("0");
}

void BarcodeInMemoryDialog::on_rbBarcodeByNum_toggled(bool checked)
{
    // The number can be edited only while its option is checked.
    m_ui->spinBarcodeNum->setEnabled(checked);
}
