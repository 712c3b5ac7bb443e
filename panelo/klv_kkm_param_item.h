#pragma once

#include <QStandardItem>
#include <QString>
#include <QVariant>

#include <memory>

class KLV_Control_KKMParam;

// The value cell of a parameter row: its data is the control's edited value, read from the register when first
// needed, and what is set into it becomes the control's edited value. It keeps the control alive.
class KLV_KKMParamItem : public QStandardItem {
public:
    enum Role {
        TypeRole = Qt::UserRole + 1,
        MinimumRole = Qt::UserRole + 2,
        MaximumRole = Qt::UserRole + 3,
        MappingRole = Qt::UserRole + 4,
        // True for a password or PIN row.
        SecretRole = Qt::UserRole + 5,
    };

    // What a password or PIN cell shows in place of its value, the same whatever the value.
    static const QString SecretMask;

    explicit KLV_KKMParamItem(std::shared_ptr<KLV_Control_KKMParam> control);

    int type() const override;
    QVariant data(int role = Qt::UserRole + 1) const override;
    void setData(const QVariant& value, int role = Qt::UserRole + 1) override;

    const std::shared_ptr<KLV_Control_KKMParam>& control() const { return m_control; }

private:
    std::shared_ptr<KLV_Control_KKMParam> m_control;
};
