/*
 * Ties each form widget to one single setting of the driver, keeping the value last read beside
 * the value as edited. A setting is read when first asked for: readSetting fetches it, showValue
 * puts it in the widget with signals blocked, and deviceValue stores and announces it. User input
 * returns through valueChangedSlot to setEditedValue, and apply writes the edited value to the
 * driver. setDriver has to come first, because it also fills lists and connects the widget. The
 * free functions at the end make the widgets and turn type keywords into the codes used in the
 * switches.
 */
#include "panelo/klv_controls.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QSpinBox>

#include <vector>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "panelo/driver_text.h"
#include "panelo/form_extensions.h"
#include "panelo/mapping_helpers.h"
#include "sorntest/common/option_lists.h"

namespace {

// Both sizes count characters, not bytes, as they set the length of wchar_t vectors.
constexpr int SettingTextSize = 2048;
constexpr int MappingSize = 4096;
constexpr int MinimumRowHeight = 20;

// Bool counts as a number, which is what lets sameValue compare true with an int 1 as 1.0 with
// 1.0. Text is not numeric here, even when it reads "5"; sameValue converts it separately.
bool isNumeric(const QVariant& value)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// The returned pointer points into storage, so the caller has to keep that string alive and
// unchanged for as long as the driver call uses the name.
const wchar_t* wideName(const QString& name, std::wstring& storage)
{
    storage = name.toStdWString();
    return storage.c_str();
}

} // namespace

KLV_Control::KLV_Control(const QString& name, const QString& group, QWidget* widget)
    : m_name(name), m_group(group), m_widget(widget)
{
}

KLV_Control::~KLV_Control() = default;

QWidget* KLV_Control::widget() const
{
    return m_widget;
}

KLV_ButtonControl::KLV_ButtonControl(const QString& name, const QString& group, QWidget* button, const QString& onClick)
    : KLV_Control(name, group, button), m_onClick(onClick)
{
}

KLV_Control_WithValue::KLV_Control_WithValue(const QString& name, int type, const QString& group, QWidget* widget,
                                             QLabel* label)
    : KLV_Control(name, group, widget), m_type(type), m_label(label)
{
}

// Invalid values are the sign that nothing is loaded, so the next deviceValue(true) or
// editedValue() goes to the device again. An edit that was not applied is lost here.
void KLV_Control_WithValue::clearValues()
{
    m_readValue = QVariant();
    m_editedValue = QVariant();
}

int KLV_Control_WithValue::valueType() const
{
    return m_type;
}

// With load false this only reports what was read earlier, possibly an invalid value. With load
// true it reads once and then answers from the stored value; a failed read leaves it invalid, so
// the next call tries again.
QVariant KLV_Control_WithValue::deviceValue(bool load)
{
    if (load && !m_readValue.isValid()) {
        m_readValue = readValue();
        // A fresh reading also replaces the edited value. Both are stored before the signal goes
        // out, so a listener that asks for editedValue() gets the new value.
        m_editedValue = m_readValue;
        emit valueChangedSignal(name());
    }
    return m_readValue;
}

QVariant KLV_Control_WithValue::editedValue()
{
    // With no edit yet, the device's value stands in for one, so a mere question about the edited
    // value can cause a device read and a change signal.
    if (!m_editedValue.isValid())
        m_editedValue = deviceValue(true);
    return m_editedValue;
}

bool KLV_Control_WithValue::setEditedValue(const QVariant& value)
{
    // Comparing by value stops signals for mere changes of type: with 5 stored, setting the text
    // "5" changes nothing and runs no OnChange list. The new value is stored before the signal, so
    // listeners see it.
    if (!sameValue(editedValue(), value)) {
        m_editedValue = value;
        emit valueChangedSignal(name());
    }
    return true;
}

bool KLV_Control_WithValue::sameValue(const QVariant& a, const QVariant& b)
{
    // Two missing values are equal; a missing one differs from any present one, even from 0 or an
    // empty text.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    const bool aNumber = isNumeric(a);
    const bool bNumber = isNumeric(b);
    // One numeric side is enough to try numbers: int 1 against the text "1.0" gives 1.0 and 1.0,
    // so they are equal. Int 5 against "abc" fails to convert and falls through to the text
    // comparison, "5" against "abc", which is unequal. Two texts skip this step, so "01" and "1"
    // differ.
    if (aNumber || bNumber) {
        bool aOk = false;
        bool bOk = false;
        const double x = aNumber ? a.toDouble(&aOk) : a.toString().toDouble(&aOk);
        const double y = bNumber ? b.toDouble(&bOk) : b.toString().toDouble(&bOk);
        if (aOk && bOk)
            return x == y;
    }
    if (a.type() == b.type())
        return a == b;
    return a.toString() == b.toString();
}

QVariant KLV_Control_WithValue::minimum() const
{
    return m_minimum;
}

QVariant KLV_Control_WithValue::maximum() const
{
    return m_maximum;
}

void KLV_Control_WithValue::setMinimum(const QVariant& value)
{
    m_minimum = value;
}

void KLV_Control_WithValue::setMaximum(const QVariant& value)
{
    m_maximum = value;
}

QLabel* KLV_Control_WithValue::label() const
{
    return m_label;
}

AbstractUnifiedDriver* KLV_Control_WithValue::driver() const
{
    return m_driver;
}

bool KLV_Control_WithValue::setDriver(AbstractUnifiedDriver* driver)
{
    m_driver = driver;
    return true;
}

bool KLV_Control_WithValue::refresh()
{
    return true;
}

bool KLV_Control_WithValue::apply()
{
    return true;
}

// KLV_Form::registerValueControl reads the priority once to choose a registry, so a change after
// registration does not move the control.
void KLV_Control_WithValue::setPriority(int priority)
{
    m_priority = priority;
}

int KLV_Control_WithValue::priority() const
{
    return m_priority;
}

KLV_Control_UDrvSetting::KLV_Control_UDrvSetting(const QString& name, int type, const QString& group, QWidget* widget,
                                                 QLabel* label)
    : KLV_Control_WithValue(name, type, group, widget, label)
{
}

bool KLV_Control_UDrvSetting::setDriver(AbstractUnifiedDriver* driver)
{
    // The driver is stored before connectWidget runs, which returns at once without it.
    m_driver = driver;
    connectWidget();
    return true;
}

void KLV_Control_UDrvSetting::connectWidget()
{
    QWidget* w = widget();
    if (!w || !m_driver)
        return;
    // Each type code is served only if the widget is of the matching class; otherwise the cast
    // gives null and nothing is connected. Types that reach the default branch get no connection,
    // so their widgets report no edits.
    switch (m_type) {
    case KLV_TypeString:
    case KLV_TypeStringEx:
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setMinimumHeight(MinimumRowHeight);
            // editingFinished comes when the user leaves the field or presses Enter, so a
            // half-typed text does not become the edited value or run lists.
            connect(edit, &QLineEdit::editingFinished, this, &KLV_Control_UDrvSetting::valueChangedSlot);
        }
        break;
    case KLV_TypeNumber:
        if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setMinimumHeight(MinimumRowHeight);
            // QOverload picks the int form of the signal, as Qt 5 also has one that carries text
            // and the bare name would be ambiguous.
            connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
                    &KLV_Control_UDrvSetting::valueChangedSlot);
        }
        break;
    case KLV_TypeDouble:
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
            spin->setMinimumHeight(MinimumRowHeight);
            connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                    &KLV_Control_UDrvSetting::valueChangedSlot);
        }
        break;
    case KLV_TypeBool:
        if (auto* box = qobject_cast<QCheckBox*>(w))
            connect(box, &QCheckBox::stateChanged, this, &KLV_Control_UDrvSetting::valueChangedSlot);
        break;
    case KLV_TypeList:
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver();
            if (sorn) {
                // The driver is offered one character less than the buffer holds, so the last one
                // stays the zero it was filled with.
                std::vector<wchar_t> buffer(MappingSize, L'\0');
                std::wstring storage;
                const int answer =
                    sorn->get_DeviceSingleSettingMapping(wideName(name(), storage), buffer.data(), MappingSize - 1);
                // The list is filled before the signal is connected below, so adding entries
                // cannot pass for a choice by the user.
                if (answer > 0)
                    fillCombo(combo, bufferText(buffer.data(), answer, MappingSize - 1), false);
            }
            combo->setMinimumHeight(MinimumRowHeight);
            connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &KLV_Control_UDrvSetting::valueChangedSlot);
        }
        break;
    case KLV_TypeText:
        // A text box has no editingFinished signal, so unlike the line edit it reports each change
        // of its text.
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            connect(edit, &QPlainTextEdit::textChanged, this, &KLV_Control_UDrvSetting::valueChangedSlot);
        break;
    default:
        break;
    }
}

QVariant KLV_Control_UDrvSetting::readValue()
{
    const QVariant value = readSetting();
    // A failed read leaves the widget as it was instead of blanking it.
    if (value.isValid())
        showValue(value);
    return value;
}

// Returns an invalid value whenever the driver, its base object, the widget or the call itself
// fails. Texts and lists come back as QString, numbers and flags as int, doubles as double;
// widgetValue uses the same types.
QVariant KLV_Control_UDrvSetting::readSetting()
{
    if (!m_driver || !widget())
        return QVariant();
    Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver();
    if (!sorn)
        return QVariant();
    std::wstring storage;
    const wchar_t* setting = wideName(name(), storage);
    switch (m_type) {
    case KLV_TypeString:
    case KLV_TypeList:
    case KLV_TypeText:
    case KLV_TypeStringEx: {
        std::vector<wchar_t> buffer(SettingTextSize, L'\0');
        const int answer = sorn->get_DeviceSingleSetting(setting, buffer.data(), SettingTextSize - 1);
        // For texts only a negative answer is a failure: 0 is a valid empty text. The numeric
        // calls below count everything but 0 as a failure.
        if (answer < 0)
            return QVariant();
        const QString text = bufferText(buffer.data(), answer, SettingTextSize - 1);
        // A setting the device's settings lack reads as the empty text, and the driver takes it as the number 0: a
        // list whose entry 0 is its default ("По умолчанию", "Нет") shows and keeps that entry rather than none.
        if (m_type == KLV_TypeList && text.isEmpty()) {
            const auto* combo = qobject_cast<QComboBox*>(widget());
            // The substitute is used only if the list has no empty entry of its own and does have
            // a "0" entry; otherwise the empty text is returned as read.
            if (combo && combo->findData(text) < 0 && combo->findData(QStringLiteral("0")) >= 0)
                return QStringLiteral("0");
        }
        return text;
    }
    case KLV_TypeNumber:
    case KLV_TypeBool: {
        int value = 0;
        if (sorn->get_DeviceSingleSetting(setting, &value) != 0)
            return QVariant();
        return value;
    }
    case KLV_TypeDouble: {
        double value = 0;
        if (sorn->get_DeviceSingleSetting(setting, &value) != 0)
            return QVariant();
        return value;
    }
    default:
        return QVariant();
    }
}

void KLV_Control_UDrvSetting::showValue(const QVariant& value)
{
    QWidget* w = widget();
    // Without the block, setting the widget would call valueChangedSlot in the middle of a read.
    // Nothing is stored yet at that point, so editedValue() would start a second device read
    // inside the first.
    const bool wasBlocked = w->blockSignals(true);
    switch (m_type) {
    case KLV_TypeString:
    case KLV_TypeStringEx:
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(value.toString());
        break;
    case KLV_TypeNumber:
        if (auto* spin = qobject_cast<QSpinBox*>(w))
            spin->setValue(value.toInt());
        break;
    case KLV_TypeDouble:
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
            spin->setValue(value.toDouble());
        break;
    case KLV_TypeBool:
        if (auto* box = qobject_cast<QCheckBox*>(w))
            box->setChecked(value.toBool());
        break;
    case KLV_TypeList:
        if (auto* combo = qobject_cast<QComboBox*>(w))
            selectComboByData(combo, value.toString());
        break;
    case KLV_TypeText:
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            edit->setPlainText(value.toString());
        break;
    default:
        break;
    }
    // Restores the earlier state instead of simply unblocking, so a caller that had already
    // blocked the widget keeps its block.
    w->blockSignals(wasBlocked);
}

QVariant KLV_Control_UDrvSetting::widgetValue() const
{
    QWidget* w = widget();
    switch (m_type) {
    case KLV_TypeString:
    case KLV_TypeStringEx:
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text();
        break;
    case KLV_TypeNumber:
        if (auto* spin = qobject_cast<QSpinBox*>(w))
            return spin->value();
        break;
    case KLV_TypeDouble:
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
            return spin->value();
        break;
    case KLV_TypeBool:
        // Gives 1 or 0 and not a bool, so its text is "1" or "0", the same as for a value read
        // from the device. Form conditions compare that text.
        if (auto* box = qobject_cast<QCheckBox*>(w))
            return box->isChecked() ? 1 : 0;
        break;
    case KLV_TypeList:
        // The value is the entry's data, not its caption. With nothing selected this is an empty
        // text, which still counts as a valid value.
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return combo->currentData(Qt::UserRole).toString();
        break;
    case KLV_TypeText:
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            return edit->toPlainText();
        break;
    default:
        break;
    }
    return QVariant();
}

void KLV_Control_UDrvSetting::valueChangedSlot()
{
    setEditedValue(widgetValue());
}

bool KLV_Control_UDrvSetting::refresh()
{
    // deviceValue reads only when nothing is stored, so without clearing first this would return
    // the old reading.
    clearValues();
    return deviceValue(true).isValid();
}

bool KLV_Control_UDrvSetting::apply()
{
    if (!m_driver)
        return false;
    // An unedited control writes back the value read from the device, so apply is not limited to
    // changed settings. If there is no value and none can be read, it fails and KLV_Form::applyAll
    // stops there.
    const QVariant value = editedValue();
    if (!value.isValid())
        return false;
    Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver();
    if (!sorn)
        return false;
    std::wstring storage;
    const wchar_t* setting = wideName(name(), storage);
    switch (m_type) {
    case KLV_TypeString:
    case KLV_TypeList:
    case KLV_TypeText:
    case KLV_TypeStringEx: {
        // The wide text is held in a local because the driver gets a pointer into it.
        const std::wstring text = value.toString().toStdWString();
        sorn->put_DeviceSingleSetting(setting, text.c_str());
        break;
    }
    case KLV_TypeNumber:
    case KLV_TypeBool:
        sorn->put_DeviceSingleSetting(setting, value.toInt());
        break;
    case KLV_TypeDouble:
        sorn->put_DeviceSingleSetting(setting, value.toDouble());
        break;
    default:
        break;
    }
    return true;
}

// The type keyword is matched without regard to case, and an unknown one gives null, which the
// caller has to check. The object name matters later: widenModelPopups finds its list by it.
QWidget* createParameterWidget(const QString& name, const QString& type, const QString& minimum, const QString& maximum,
                               const QString& inputMask)
{
    auto is = [&type](const char* keyword) { return type.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0; };
    if (is("List")) {
        auto* combo = new QComboBox;
        combo->setObjectName(name);
        combo->setMinimumHeight(MinimumRowHeight);
        // The box is sized for 30 characters and not for its longest entry, so long captions do
        // not stretch the form.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(30);
        return combo;
    }
    if (is("String")) {
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setMinimumHeight(MinimumRowHeight);
        // An empty mask means that input is not restricted.
        edit->setInputMask(inputMask);
        // Passwords show only while they are being typed.
        if (name.endsWith(QLatin1String("Password")))
            edit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        return edit;
    }
    if (is("ROString")) {
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setMinimumHeight(MinimumRowHeight);
        edit->setReadOnly(true);
        return edit;
    }
    if (is("Number")) {
        auto* spin = new QSpinBox;
        spin->setObjectName(name);
        spin->setSingleStep(1);
        // A spin box starts with the range 0 to 99 and would cut larger values, so the range is
        // always set. A minimum of "1" with an empty maximum gives 1 to 99999999; a limit that is
        // not a number converts to 0.
        spin->setRange(minimum.isEmpty() ? -99999999 : minimum.toInt(), maximum.isEmpty() ? 99999999 : maximum.toInt());
        spin->setAccelerated(true);
        spin->setMinimumHeight(MinimumRowHeight);
        return spin;
    }
    if (is("Double")) {
        auto* spin = new QDoubleSpinBox;
        spin->setObjectName(name);
        spin->setDecimals(2);
        spin->setSingleStep(1.0);
        spin->setRange(minimum.isEmpty() ? -99999999.99 : minimum.toDouble(),
                       maximum.isEmpty() ? 99999999.99 : maximum.toDouble());
        spin->setAccelerated(true);
        spin->setMinimumHeight(MinimumRowHeight);
        return spin;
    }
    if (is("Bool")) {
        auto* box = new QCheckBox;
        box->setObjectName(name);
        return box;
    }
    if (is("Text")) {
        auto* edit = new QPlainTextEdit;
        edit->setObjectName(name);
        return edit;
    }
    return nullptr;
}

QWidget* createControlWidget(KLV_Form* form, const QString& type)
{
    // The read-only line is made here; the other keywords go on to createPageWidget.
    if (type.compare(QLatin1String("ROString"), Qt::CaseInsensitive) == 0) {
        auto* edit = new QLineEdit;
        edit->setReadOnly(true);
        edit->setMinimumHeight(MinimumRowHeight);
        return edit;
    }
    return createPageWidget(form, type);
}

bool addSideSpacer(const QString& type, QBoxLayout* column)
{
    // False means that nothing was added, so the caller can tell a spacer from other element
    // types.
    if (!column || type.compare(QLatin1String("VSpacer"), Qt::CaseInsensitive) != 0)
        return false;
    // The layout takes ownership of the spacer, whose vertical growth pushes its neighbours apart.
    column->addItem(new QSpacerItem(5, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    return true;
}

int valueTypeCode(const QString& type)
{
    static const struct {
        const char* keyword;
        int code;
    } codes[] = {{"String", KLV_TypeString}, {"Number", KLV_TypeNumber}, {"Double", KLV_TypeDouble},
                 {"Bool", KLV_TypeBool},     {"Date", KLV_TypeDate},     {"Time", KLV_TypeTime},
                 {"List", KLV_TypeList},     {"Text", KLV_TypeText},     {"StringEx", KLV_TypeStringEx}};
    // Whole keywords are compared, so "StringEx" does not stop at "String", and "ROString" matches
    // nothing and gets KLV_TypeNone.
    for (const auto& c : codes) {
        if (type.compare(QLatin1String(c.keyword), Qt::CaseInsensitive) == 0)
            return c.code;
    }
    return KLV_TypeNone;
}
