#pragma once

#include <QString>
#include <QVariant>

#include "panelo/klv_controls.h"

class QStandardItem;

// One parameter of the register's tables, a row of the register-parameter table: String, Date, StringEx and Time go
// through the caption channel, the other types through the value channel, by purpose number.
class KLV_Control_KKMParam : public KLV_Control_WithValue {
    Q_OBJECT
public:
    // The name item is the row's first cell; the table's model owns it.
    KLV_Control_KKMParam(const QString& name, int type, const QString& group, QStandardItem* nameItem);

    QVariant readValue() override;
    bool setDriver(AbstractUnifiedDriver* driver) override;
    bool apply() override;

    // "c" + number for the caption-channel types, "v" + number for the others.
    static QString registryName(int type, const QString& number);
    static bool usesCaptions(int type);

    QStandardItem* nameItem() const { return m_nameItem; }
    const QString& mapping() const { return m_mapping; }
    int number() const { return m_number; }
    const QString& displayName() const { return m_displayName; }
    // A text row holding a password or a PIN: its value is never shown in the cell.
    bool isSecret() const;

private:
    bool describe();
    QVariant readParameter();
    bool writeParameter(const QVariant& value);
    bool resultOk() const;
    void reportWriteFailure();

    QStandardItem* m_nameItem;
    QString m_mapping;
    int m_number;
    QString m_displayName;
};
