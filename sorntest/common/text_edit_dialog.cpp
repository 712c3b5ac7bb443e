/*
 * Runs a modal text editor with extra entries in its context menu. The flags decide at
 * construction which marker actions exist; the menu is built once around them and shown at each
 * right click. The chosen action either inserts a character or opens a second dialog whose answer
 * becomes the text.
 */
#include "sorntest/common/text_edit_dialog.h"

#include <QAction>
#include <QMenu>
#include <QTextCursor>

#include "sorntest/common/barcode_in_memory_dialog.h"
#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/picture_in_memory_dialog.h"
#include "ui_text_edit_dialog.h"

TextEditDialog::TextEditDialog(int flags, QWidget* parent)
    : NoHelpButtonDialog(parent), m_ui(std::make_unique<Ui::TextEditDialog>())
{
    m_ui->setupUi(this);
    removeHelpButton(this);
    // Each bit stands alone: flags 5 creates the double width and barcode actions and leaves the
    // picture action null.
    if (flags & 1)
        m_doubleWidthAction = std::make_unique<QAction>(tr("Символ двойной ширины"), m_ui->textEdit);
    if (flags & 2)
        m_pictureAction = std::make_unique<QAction>(tr("Изображение из памяти"), m_ui->textEdit);
    if (flags & 4)
        m_barcodeAction = std::make_unique<QAction>(tr("ШК из памяти"), m_ui->textEdit);

    // The standard menu belongs to the caller, so m_menu takes it. The marker actions are merely
    // added to it and stay owned by their own members.
    m_menu.reset(m_ui->textEdit->createStandardContextMenu());
    for (QAction* action : {m_doubleWidthAction.get(), m_pictureAction.get(), m_barcodeAction.get()}) {
        if (action)
            m_menu->addAction(action);
    }
    // With this policy the editor emits a signal instead of opening its own menu.
    m_ui->textEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->textEdit, &QWidget::customContextMenuRequested, this, &TextEditDialog::showContextMenu);
}

TextEditDialog::~TextEditDialog() = default;

QString TextEditDialog::getText(QWidget* parent, const QString& title, const QString& text, int flags)
{
    TextEditDialog dialog(flags, parent);
    dialog.setWindowTitle(title);
    // Plain text: a text that merely looks like HTML ("<b>A</b>") must come back as it went in.
    dialog.m_ui->textEdit->setPlainText(text);
    // The cursor starts at the end so that typing continues the text.
    dialog.m_ui->textEdit->moveCursor(QTextCursor::End);
    if (dialog.exec() != QDialog::Accepted)
        return text;
    return dialog.m_ui->textEdit->toPlainText();
}

void TextEditDialog::showContextMenu(const QPoint& pos)
{
    // The menu is made once; Cut, Copy, Select All and the others follow the text and selection of this moment.
    refreshStandardActions(m_menu.get(), std::unique_ptr<QMenu>(m_ui->textEdit->createStandardContextMenu()).get());
    QAction* chosen = m_menu->exec(m_ui->textEdit->mapToGlobal(pos));
    if (!chosen)
        return;
    // Standard entries such as Copy do their work through their own connections and match no
    // branch here. An action that was not created is null and cannot equal the chosen one.
    if (chosen == m_doubleWidthAction.get()) {
        // This inserts at the cursor, replacing a selection, whereas the picture and barcode
        // branches replace the whole text.
        m_ui->textEdit->textCursor().insertText(QString(QChar(0x00BB)));
    } else if (chosen == m_pictureAction.get()) {
        // An answer of "3,10" makes the text "¶3,10¶"; a cancelled dialog gives an empty answer
        // and changes nothing.
        const QString picture = PictureInMemoryDialog::getPicture(this, tr("Изображение из памяти"));
        if (!picture.isEmpty())
            m_ui->textEdit->setPlainText(QChar(0x00B6) + picture + QChar(0x00B6));
    } else if (chosen == m_barcodeAction.get()) {
        const QString barcode = BarcodeInMemoryDialog::getBarcode(this, tr("ШК из памяти"));
        if (!barcode.isEmpty())
            m_ui->textEdit->setPlainText(QChar(0x00A5) + barcode + QChar(0x00A5));
    }
}
