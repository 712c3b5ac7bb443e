/*
 * Presents a parameter control as a table cell by answering the model's roles from the control
 * instead of from stored item data. Edits go into the control first and then to the base class.
 */
#include "panelo/klv_kkm_param_item.h"

#include "panelo/klv_kkm_param.h"

// Eight bullets whatever the value, so the length of a password does not show either.
const QString KLV_KKMParamItem::SecretMask = QString(8, QChar(0x2022));

KLV_KKMParamItem::KLV_KKMParamItem(std::shared_ptr<KLV_Control_KKMParam> control) : m_control(std::move(control))
{
    // The control is used here without a check, so it must not be null.
    if (m_control->valueType() == KLV_TypeBool) {
        // Not setCheckable(): it would read the check state, and so the register, while the form is being built.
        setFlags(flags() | Qt::ItemIsUserCheckable);
    }
}

int KLV_KKMParamItem::type() const
{
    return UserType;
}

QVariant KLV_KKMParamItem::data(int role) const
{
    const bool isBool = m_control->valueType() == KLV_TypeBool;
    switch (role) {
    case Qt::DisplayRole: {
        if (isBool)
            return QVariant();
        const QVariant value = m_control->editedValue();
        // A failed read stays invalid instead of being masked, which keeps the cell empty and
        // without an editor.
        if (value.isValid() && m_control->isSecret())
            return SecretMask;
        return value;
    }
    case Qt::EditRole:
        return isBool ? QVariant() : m_control->editedValue();
    case Qt::CheckStateRole:
        if (isBool) {
            const QVariant value = m_control->editedValue();
            if (!value.isValid())
                return QVariant();
            return value.toDouble() != 0 ? Qt::Checked : Qt::Unchecked;
        }
        return QStandardItem::data(role);
    case TypeRole:
        return m_control->valueType();
    case MinimumRole:
        return m_control->minimum();
    case MaximumRole:
        return m_control->maximum();
    case MappingRole:
        return m_control->mapping();
    case SecretRole:
        return m_control->isSecret();
    default:
        return QStandardItem::data(role);
    }
}

void KLV_KKMParamItem::setData(const QVariant& value, int role)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        m_control->setEditedValue(value);
    else if (role == Qt::CheckStateRole && m_control->valueType() == KLV_TypeBool)
        m_control->setEditedValue(value.toInt() == Qt::Checked);
    // Comes last: the base class notifies the model, and views that then ask for data must find
    // the new value in the control.
    QStandardItem::setData(value, role);
}
