/*
 * Wraps a line edit whose context menu is made once and kept, so that marker actions can be added
 * to it. setMenuFlags() fills the menu, and showContextMenu() refreshes it, runs it and recognises
 * the marker actions by pointer. The flags are also handed to the text dialog behind the button.
 */
#include "sorntest/common/extended_line_edit.h"

#include <QAction>
#include <QMenu>

#include "sorntest/common/barcode_in_memory_dialog.h"
#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/picture_in_memory_dialog.h"
#include "sorntest/common/text_edit_dialog.h"
#include "ui_extended_line_edit.h"

ExtendedLineEdit::ExtendedLineEdit(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::ExtendedLineEdit>())
{
    m_ui->setupUi(this);
    setFocusPolicy(Qt::TabFocus);
    // Focus given to this widget goes on to the inner edit, where the typing happens.
    setFocusProxy(m_ui->lineEdit);
    m_menu.reset(m_ui->lineEdit->createStandardContextMenu());
    // Replaces the edit's built-in menu: a right click now only emits the signal connected below.
    m_ui->lineEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->lineEdit, &QWidget::customContextMenuRequested, this, &ExtendedLineEdit::showContextMenu);
}

ExtendedLineEdit::~ExtendedLineEdit() = default;

QString ExtendedLineEdit::text() const
{
    return m_ui->lineEdit->text();
}

void ExtendedLineEdit::setText(const QString& text)
{
    m_ui->lineEdit->setText(text);
}

void ExtendedLineEdit::setMenuFlags(int flags)
{
    // The text dialog gets the latest flags, while the menu keeps actions added for earlier ones.
    m_flags = flags;
    // The entries refer to the members themselves, so the loop can fill them. Flags 5 add double
    // width and barcode; a later 7 adds only the picture.
    const struct {
        int bit;
        std::unique_ptr<QAction>& action;
        QString text;
    } markers[] = {
        {1, m_doubleWidthAction, tr("Символ двойной ширины")},
        {2, m_pictureAction, tr("Изображение из памяти")},
        {4, m_barcodeAction, tr("ШК из памяти")},
    };
    for (const auto& marker : markers) {
        if (!(flags & marker.bit) || marker.action)
            continue;
        marker.action = std::make_unique<QAction>(marker.text, m_ui->lineEdit);
        m_menu->addAction(marker.action.get());
    }
}

void ExtendedLineEdit::hideEditButton()
{
    m_ui->toolButton->hide();
}

void ExtendedLineEdit::on_toolButton_clicked()
{
    m_ui->lineEdit->setText(TextEditDialog::getText(this, tr("Текст"), m_ui->lineEdit->text(), m_flags));
}

void ExtendedLineEdit::showContextMenu(const QPoint& pos)
{
    // The menu is made once; Cut, Copy, Select All and the others follow the text and selection of this moment.
    refreshStandardActions(m_menu.get(), std::unique_ptr<QMenu>(m_ui->lineEdit->createStandardContextMenu()).get());
    // The standard actions do their work on the edit when triggered, so only the markers are
    // handled below.
    QAction* chosen = m_menu->exec(m_ui->lineEdit->mapToGlobal(pos));
    if (!chosen)
        return;
    if (chosen == m_doubleWidthAction.get()) {
        QString text = m_ui->lineEdit->text();
        // The sign goes in at the cursor: "abcd" with the cursor at 2 becomes "ab»cd".
        text.insert(m_ui->lineEdit->cursorPosition(), QChar(0x00BB));
        m_ui->lineEdit->setText(text);
    } else if (chosen == m_pictureAction.get()) {
        // Unlike the double width sign, a picture or barcode marker replaces the whole text.
        const QString picture = PictureInMemoryDialog::getPicture(this, tr("Изображение из памяти"));
        if (!picture.isEmpty())
            m_ui->lineEdit->setText(QChar(0x00B6) + picture + QChar(0x00B6));
    } else if (chosen == m_barcodeAction.get()) {
        // Number 5 gives "¥5¥" and the dynamic barcode "¥0¥"; a cancelled dialog leaves the text
        // alone.
        const QString barcode = BarcodeInMemoryDialog::getBarcode(this, tr("ШК из памяти"));
        if (!barcode.isEmpty())
            m_ui->lineEdit->setText(QChar(0x00A5) + barcode + QChar(0x00A5));
    }
}
