/*
 * Adds marker entries to a line edit's standard context menu. The mask is read each time the menu
 * opens, so a changed mask shows at the next opening. One entry inserts at the cursor, while the
 * other two replace the whole text with a dialog's answer.
 */
#include "panelo/lum_line_edit.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <memory>

#include "sorntest/common/barcode_in_memory_dialog.h"
#include "sorntest/common/picture_in_memory_dialog.h"

namespace {

const QChar DoubleWidthMarker(0x00BB);
const QChar PictureMarker(0x00B6);
const QChar BarcodeMarker(0x00A5);

} // namespace

LUM_LineEdit::LUM_LineEdit(QWidget* parent, int menuMask) : QLineEdit(parent), m_menuMask(menuMask)
{
}

void LUM_LineEdit::addDoubleCharAtCursor()
{
    insert(QString(DoubleWidthMarker));
}

void LUM_LineEdit::setPictureInMem()
{
    const QString picture = PictureInMemoryDialog::getPicture(this, tr("Изображение из памяти"));
    // An empty answer leaves the text as it was; the answer "5" gives "¶5¶".
    if (!picture.isEmpty())
        setText(PictureMarker + picture + PictureMarker);
}

void LUM_LineEdit::setBarcodeInMem()
{
    const QString barcode = BarcodeInMemoryDialog::getBarcode(this, tr("ШК из памяти"));
    if (!barcode.isEmpty())
        setText(BarcodeMarker + barcode + BarcodeMarker);
}

void LUM_LineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The caller owns this menu; exec() blocks until it closes, so it outlives the triggered slot.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    if (m_menuMask & 1)
        menu->addAction(tr("Символ удвоения"), this, &LUM_LineEdit::addDoubleCharAtCursor);
    if (m_menuMask & 2)
        menu->addAction(tr("Изображение из памяти"), this, &LUM_LineEdit::setPictureInMem);
    if (m_menuMask & 4)
        menu->addAction(tr("ШК из памяти"), this, &LUM_LineEdit::setBarcodeInMem);
    menu->exec(event->globalPos());
}
