/*
 * Binds driver setters to form controls as rows and sends them in order, and gives the main window
 * the frame its handlers run in. A row stores a function that reads its control, so the value is
 * taken at sending time and not when the row is built. Failures travel as exceptions from the
 * driver wrapper up to runHandler, which turns them into the error line.
 */
#include "sorntest/handler_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/common/qlum_sorn.h"
#include "sorntest/common/text_markers.h"
#include "sorntest/sorn_main_window.h"

// The lambda keeps the bare control pointer, so the control must outlive the row; the other
// control constructors work the same way.
PropertyRow::PropertyRow(IntSetter setter, QCheckBox* box)
    : m_intSetter(setter), m_int([box] { return box->isChecked() ? 1 : 0; })
{
}

PropertyRow::PropertyRow(IntSetter setter, QSpinBox* spin)
    : m_intSetter(setter), m_int([spin] { return spin->value(); })
{
}

PropertyRow::PropertyRow(IntSetter setter, QComboBox* combo)
    : m_intSetter(setter), m_int([combo] { return comboCode(combo); })
{
}

PropertyRow::PropertyRow(IntSetter setter, int value) : m_intSetter(setter), m_int([value] { return value; })
{
}

PropertyRow::PropertyRow(IntSetter setter, std::function<int()> value) : m_intSetter(setter), m_int(std::move(value))
{
}

PropertyRow::PropertyRow(DoubleSetter setter, QDoubleSpinBox* spin)
    : m_doubleSetter(setter), m_double([spin] { return spin->value(); })
{
}

PropertyRow::PropertyRow(TextSetter setter, QLineEdit* edit)
    : m_textSetter(setter), m_text([edit] { return edit->text(); })
{
}

PropertyRow::PropertyRow(TextSetter setter, ExtendedLineEdit* edit)
    : m_textSetter(setter), m_text([edit] { return toDriverText(edit->text()); })
{
}

void PropertyRow::send(const QLumSorn& device) const
{
    // Each constructor sets one setter and its matching reader, so the first non-null setter
    // decides and int is what remains. setString checks the driver's result itself; the other two
    // branches do it here.
    if (m_textSetter) {
        device.setString(m_textSetter, m_text());
    } else if (m_doubleSetter) {
        const double value = m_double();
        device.checkResult((device.iface()->*m_doubleSetter)(value));
    } else {
        const int value = m_int();
        device.checkResult((device.iface()->*m_intSetter)(value));
    }
}

void sendProperties(const std::function<QLumSorn*()>& device, const PropertyRows& rows)
{
    for (const PropertyRow& row : rows)
        row.send(*device());
}

PropertyRows pickRows(const PropertyRows& table, std::initializer_list<int> numbers)
{
    PropertyRows picked;
    for (int number : numbers) {
        // Numbers count from 1: with five rows, 5 picks table[4], while 0 and 6 are skipped. Rows
        // come out in the order of the numbers, so 3, 1 gives the third row first, and a repeated
        // number is picked twice.
        if (number >= 1 && number <= static_cast<int>(table.size()))
            picked.push_back(table[static_cast<std::size_t>(number - 1)]);
    }
    return picked;
}

void resetField(QWidget* field)
{
    // qobject_cast gives null for a null pointer or another class, so a null field or a combo box
    // falls through all branches unchanged.
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->clear();
    else if (auto* extended = qobject_cast<ExtendedLineEdit*>(field))
        extended->setText(QString());
    else if (auto* spin = qobject_cast<QDoubleSpinBox*>(field))
        spin->setValue(0);
    else if (auto* label = qobject_cast<QLabel*>(field))
        label->clear();
    else if (auto* text = qobject_cast<QTextEdit*>(field))
        text->clear();
}

void SornMainWindow::runHandler(const std::function<void()>& body, QWidget* resetOnDriverError)
{
    // Exceptions end here and do not pass into Qt's event loop. The missing device case is caught
    // first so that it leaves the field as it was; other errors also empty it. Success clears the
    // previous error.
    try {
        body();
        setErrorText("");
    } catch (const DeviceNotFoundException& e) {
        setErrorText(e.what());
    } catch (const std::exception& e) {
        if (resetOnDriverError)
            resetField(resetOnDriverError);
        setErrorText(e.what());
    }
}

// The leading colons choose the free function; without them the name would find this method. The
// device is fetched anew for each row.
void SornMainWindow::sendProperties(const PropertyRows& rows)
{
    ::sendProperties([this] { return current(); }, rows);
}

// Runs the operation on the calling thread, so the window is blocked until the driver returns.
int SornMainWindow::callOperation(Operation operation)
{
    QLumSorn* device = current();
    return device->checkResult((device->iface()->*operation)());
}

void SornMainWindow::refreshStatus(bool getStatus)
{
    // A failed query raises, so updateStatus is skipped and the old values stay on display.
    if (getStatus)
        callOperation(&Lum::Sorn::ISorn::GetStatus);
    updateStatus();
}
