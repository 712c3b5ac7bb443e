/*
 * Pairs a check box with a date edit, the box's state alone telling a set date from an unset one.
 */
#include "panelo/lum_nullable_date_widget.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>

LUM_NullableDateWidget::LUM_NullableDateWidget(QWidget* parent)
    : QWidget(parent), m_dateEdit(new QDateEdit(this)), m_checkBox(new QCheckBox(this))
{
    setAutoFillBackground(true);
    m_checkBox->setMaximumWidth(20);
    // Matches the unchecked box by hand, since toggled() fires only on a change.
    m_dateEdit->setEnabled(false);
    m_dateEdit->setCalendarPopup(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_checkBox);
    layout->addWidget(m_dateEdit);
    connect(m_checkBox, &QCheckBox::toggled, m_dateEdit, &QWidget::setEnabled);
}

void LUM_NullableDateWidget::setDate(const QDate& date)
{
    m_checkBox->setChecked(date.isValid());
    if (date.isValid())
        m_dateEdit->setDate(date);
}

// QDateEdit moves its date into the range, so with a limit set date() can return another day than
// setDate() was given.
void LUM_NullableDateWidget::setMinimumDate(const QDate& date)
{
    m_dateEdit->setMinimumDate(date);
}

void LUM_NullableDateWidget::setMaximumDate(const QDate& date)
{
    m_dateEdit->setMaximumDate(date);
}

QDate LUM_NullableDateWidget::date() const
{
    return m_checkBox->isChecked() ? m_dateEdit->date() : QDate();
}
