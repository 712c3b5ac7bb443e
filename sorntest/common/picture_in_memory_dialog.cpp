/*
 * Runs a modal form and joins its two spin box values into one text, so 3 and 10 come back as
 * "3,10".
 */
#include "sorntest/common/picture_in_memory_dialog.h"

#include "ui_picture_in_memory_dialog.h"

PictureInMemoryDialog::PictureInMemoryDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PictureInMemoryDialog>())
{
    m_ui->setupUi(this);
}

PictureInMemoryDialog::~PictureInMemoryDialog() = default;

QString PictureInMemoryDialog::getPicture(QWidget* parent, const QString& title)
{
    PictureInMemoryDialog dialog(parent);
    dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // The values can still be read after exec returns, because closing hides the form without
    // destroying its controls.
    return tr("%1,%2").arg(dialog.m_ui->spinPictureNumber->value()).arg(dialog.m_ui->spinLeftMargin->value());
}
