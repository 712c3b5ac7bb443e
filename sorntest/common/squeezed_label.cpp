/*
 * Keeps the full text apart from the shown one and works out the elided form again on each text
 * change or resize.
 */
#include "sorntest/common/squeezed_label.h"

#include <QFontMetrics>

SqueezedLabel::SqueezedLabel(QWidget* parent) : QLabel(parent)
{
}

QSize SqueezedLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    // A width of -1 sets no minimum, while the height hint stays.
    hint.setWidth(-1);
    return hint;
}

void SqueezedLabel::setText(const QString& text)
{
    m_fullText = text;
    squeeze();
}

void SqueezedLabel::clear()
{
    m_fullText.clear();
    QLabel::clear();
}

void SqueezedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    squeeze();
}

void SqueezedLabel::squeeze()
{
    // Eliding starts from the full text, so widening the label brings back what was cut.
    const QString elided = fontMetrics().elidedText(m_fullText, Qt::ElideRight, width());
    if (elided == m_fullText) {
        // The base setter is named explicitly: this class's own setText would call squeeze again
        // without end.
        QLabel::setText(m_fullText);
        setToolTip(QString());
    } else {
        QLabel::setText(elided);
        setToolTip(m_fullText);
    }
}
