/*
 * Creates, fills, reads back and places the cell editors of the parameter table. The methods share
 * no state: each switches on the cell's TypeRole, so a new type needs a branch in createEditor(),
 * setEditorData() and setModelData() alike. A value travels from EditRole into the editor and back
 * through the model's setData(), while limits and list captions come from the cell's other roles.
 */
#include "panelo/klv_kkm_param_delegate.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTimeEdit>

#include "panelo/klv_controls.h"
#include "panelo/klv_kkm_param_item.h"
#include "panelo/lum_line_edit.h"
#include "panelo/lum_nullable_date_widget.h"
#include "panelo/mapping_helpers.h"
#include "sorntest/common/option_lists.h"

namespace {

constexpr int ExtraRowHeight = 6;
// Applied in both directions when the parameter sets no bound of its own.
constexpr int NumberLimit = 99999999;
constexpr double DoubleLimit = 99999999.99;
const QString EditorTimeFormat = QStringLiteral("HH:mm");
const QString BoundDateFormat = QStringLiteral("yyyy-MM-dd");

// Accepts a bound with or without seconds: "08:30:00" matches the first format, "08:30" fails it
// and matches the second. Other texts give an invalid time.
QTime boundTime(const QVariant& bound)
{
    const QString text = bound.toString();
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    return time.isValid() ? time : QTime::fromString(text, QStringLiteral("HH:mm"));
}

} // namespace

KLV_KKMParamDelegate::KLV_KKMParamDelegate(QObject* parent) : QItemDelegate(parent)
{
}

QSize KLV_KKMParamDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Only the height grows: a hint of 20 pixels becomes 26, the width stays.
    return QItemDelegate::sizeHint(option, index) + QSize(0, ExtraRowHeight);
}

QWidget* KLV_KKMParamDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const
{
    // A cell without a display value gets no editor. That covers a parameter whose read failed, so
    // nobody edits a value that was never seen, and a Bool cell, which is changed by its check
    // box.
    if (!index.data(Qt::DisplayRole).isValid())
        return nullptr;
    const QVariant minimum = index.data(KLV_KKMParamItem::MinimumRole);
    const QVariant maximum = index.data(KLV_KKMParamItem::MaximumRole);
    switch (index.data(KLV_KKMParamItem::TypeRole).toInt()) {
    case KLV_TypeString:
    case KLV_TypeStringEx: {
        // For the two text types the maximum is a length in characters, not a value, and the
        // minimum is not used.
        auto* edit = new LUM_LineEdit(parent, index.data(KLV_KKMParamItem::TypeRole).toInt() == KLV_TypeString ? 1 : 7);
        if (maximum.isValid())
            edit->setMaxLength(maximum.toInt());
        // A password shows only while it is typed.
        if (index.data(KLV_KKMParamItem::SecretRole).toBool())
            edit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        return edit;
    }
    case KLV_TypeNumber: {
        auto* spin = new QSpinBox(parent);
        // Qt's spin box starts with a range of 0 to 99, so without this a value of 150 would be
        // shown, and then stored, as 99. The parameter's own bounds narrow the range afterwards.
        spin->setRange(-NumberLimit, NumberLimit);
        if (minimum.isValid())
            spin->setMinimum(minimum.toInt());
        if (maximum.isValid())
            spin->setMaximum(maximum.toInt());
        return spin;
    }
    case KLV_TypeDouble: {
        auto* spin = new QDoubleSpinBox(parent);
        // Must come before the value is loaded, as the default upper limit of 99.99 would cut
        // larger values.
        spin->setRange(-DoubleLimit, DoubleLimit);
        if (minimum.isValid())
            spin->setMinimum(minimum.toDouble());
        if (maximum.isValid())
            spin->setMaximum(maximum.toDouble());
        return spin;
    }
    case KLV_TypeDate: {
        auto* date = new LUM_NullableDateWidget(parent);
        if (minimum.isValid())
            date->setMinimumDate(QDate::fromString(minimum.toString(), BoundDateFormat));
        if (maximum.isValid())
            date->setMaximumDate(QDate::fromString(maximum.toString(), BoundDateFormat));
        return date;
    }
    case KLV_TypeList: {
        auto* combo = new QComboBox(parent);
        // The combo offers captions from the mapping; codes come back into play only when the
        // control writes.
        fillCombo(combo, index.data(KLV_KKMParamItem::MappingRole).toString(), false);
        return combo;
    }
    case KLV_TypeTime: {
        auto* time = new QTimeEdit(parent);
        time->setDisplayFormat(EditorTimeFormat);
        if (minimum.isValid())
            time->setMinimumTime(boundTime(minimum));
        if (maximum.isValid())
            time->setMaximumTime(boundTime(maximum));
        return time;
    }
    default:
        return nullptr;
    }
}

void KLV_KKMParamDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // EditRole, not DisplayRole: for a secret row DisplayRole holds the mask, which would land in
    // the editor and be stored as the new password.
    const QVariant value = index.data(Qt::EditRole);
    switch (index.data(KLV_KKMParamItem::TypeRole).toInt()) {
    case KLV_TypeString:
    case KLV_TypeStringEx:
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setText(value.toString());
        break;
    case KLV_TypeNumber:
        if (auto* spin = qobject_cast<QSpinBox*>(editor))
            spin->setValue(value.toInt());
        break;
    case KLV_TypeDouble:
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor))
            spin->setValue(value.toDouble());
        break;
    case KLV_TypeDate:
        if (auto* date = qobject_cast<LUM_NullableDateWidget*>(editor))
            date->setDate(value.toDate());
        break;
    case KLV_TypeList:
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            selectComboByText(combo, value.toString());
        break;
    case KLV_TypeTime:
        if (auto* time = qobject_cast<QTimeEdit*>(editor))
            time->setTime(value.toTime());
        break;
    default:
        break;
    }
}

// Hands over a value of the kind the control works with: text, number, date, time or, for a list,
// the caption that writeParameter() later turns into a code.
void KLV_KKMParamDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    QVariant value;
    switch (index.data(KLV_KKMParamItem::TypeRole).toInt()) {
    case KLV_TypeString:
    case KLV_TypeStringEx: {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        value = edit ? edit->text() : QString();
        break;
    }
    case KLV_TypeNumber: {
        auto* spin = qobject_cast<QSpinBox*>(editor);
        if (spin)
            spin->interpretText();
        value = spin ? spin->value() : 0;
        break;
    }
    case KLV_TypeDouble: {
        auto* spin = qobject_cast<QDoubleSpinBox*>(editor);
        if (spin)
            spin->interpretText();
        value = spin ? spin->value() : 0.0;
        break;
    }
    case KLV_TypeDate: {
        auto* date = qobject_cast<LUM_NullableDateWidget*>(editor);
        value = date ? date->date() : QDate();
        break;
    }
    case KLV_TypeList: {
        auto* combo = qobject_cast<QComboBox*>(editor);
        value = combo ? combo->currentText() : QString();
        break;
    }
    case KLV_TypeTime: {
        auto* time = qobject_cast<QTimeEdit*>(editor);
        value = time ? time->time() : QTime();
        break;
    }
    default:
        // A type without an editor leaves the model untouched.
        return;
    }
    // In a KLV_KKMParamItem cell this sets the control's edited value; the register is not written
    // until the control's apply().
    model->setData(index, value, Qt::EditRole);
}

void KLV_KKMParamDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const
{
    // The editor takes the whole cell, not just the area the base class would give to the text.
    editor->setGeometry(option.rect);
}
