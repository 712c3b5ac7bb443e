#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QBoxLayout;
class QLabel;
class QWidget;
class KLV_Form;

namespace Lum {
namespace UnifiedDriver {
class AbstractUnifiedDriver;
} // namespace UnifiedDriver
} // namespace Lum

using Lum::UnifiedDriver::AbstractUnifiedDriver;

// Value type codes of the Type keywords.
enum KLV_ValueType {
    KLV_TypeNone = 0,
    KLV_TypeString = 1,
    KLV_TypeNumber = 2,
    KLV_TypeDouble = 3,
    KLV_TypeBool = 4,
    KLV_TypeDate = 5,
    KLV_TypeList = 6,
    KLV_TypeText = 7,
    KLV_TypeStringEx = 8,
    KLV_TypeTime = 9,
};

// A named element of a form.
class KLV_Control {
public:
    KLV_Control(const QString& name, const QString& group, QWidget* widget);
    virtual ~KLV_Control();
    virtual QWidget* widget() const;

    const QString& name() const { return m_name; }
    const QString& group() const { return m_group; }

private:
    QString m_name;
    QString m_group;
    // Not owned: it belongs to the form's widget tree.
    QWidget* m_widget;
};

// A side button and the lists its click runs.
class KLV_ButtonControl : public KLV_Control {
public:
    KLV_ButtonControl(const QString& name, const QString& group, QWidget* button, const QString& onClick);
    const QString& onClick() const { return m_onClick; }

private:
    QString m_onClick;
};

// A control tied to one value kept by the driver. An invalid QVariant means no value yet.
class KLV_Control_WithValue : public QObject, public KLV_Control {
    Q_OBJECT
public:
    KLV_Control_WithValue(const QString& name, int type, const QString& group, QWidget* widget, QLabel* label);

    virtual QVariant readValue() = 0;
    virtual void clearValues();
    virtual int valueType() const;
    virtual QVariant deviceValue(bool load);
    virtual QVariant editedValue();
    virtual bool setEditedValue(const QVariant& value);
    virtual QVariant minimum() const;
    virtual QVariant maximum() const;
    virtual void setMinimum(const QVariant& value);
    virtual void setMaximum(const QVariant& value);
    virtual QLabel* label() const;
    virtual AbstractUnifiedDriver* driver() const;
    virtual bool setDriver(AbstractUnifiedDriver* driver);
    virtual bool refresh();
    virtual bool apply();
    virtual void setPriority(int priority);
    virtual int priority() const;

    const QString& onChange() const { return m_onChange; }
    void setOnChange(const QString& onChange) { m_onChange = onChange; }

    // Equal by value: an int 1, a double 1.0 and a bool true are equal, and so are a number and its text.
    static bool sameValue(const QVariant& a, const QVariant& b);

signals:
    void valueChangedSignal(QString name);

protected:
    int m_type;
    QVariant m_readValue;
    QVariant m_editedValue;
    QVariant m_minimum;
    QVariant m_maximum;
    QLabel* m_label;
    AbstractUnifiedDriver* m_driver = nullptr;
    QString m_onChange;
    int m_priority = 1;
};

// One single setting of the driver object, shown by the widget of a form Parameter.
class KLV_Control_UDrvSetting : public KLV_Control_WithValue {
    Q_OBJECT
public:
    KLV_Control_UDrvSetting(const QString& name, int type, const QString& group, QWidget* widget, QLabel* label);

    QVariant readValue() override;
    bool setDriver(AbstractUnifiedDriver* driver) override;
    bool refresh() override;
    bool apply() override;

public slots:
    void valueChangedSlot();

private:
    void connectWidget();
    QVariant readSetting();
    void showValue(const QVariant& value);
    QVariant widgetValue() const;
};

// Widget factories of the form reader; widgets are made without parent.
QWidget* createParameterWidget(const QString& name, const QString& type, const QString& minimum, const QString& maximum,
                               const QString& inputMask);
QWidget* createControlWidget(KLV_Form* form, const QString& type);
bool addSideSpacer(const QString& type, QBoxLayout* column);
int valueTypeCode(const QString& type);
