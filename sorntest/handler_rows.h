#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

#include "facade/isorn.h"

class ExtendedLineEdit;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QLumSorn;
class QSpinBox;
class QWidget;

// One property a handler sends: the driver's setter, the control its value is read from when it is sent, and how
// the control's state becomes the value. The handlers are lists of these rows, sent in order by sendProperties.
class PropertyRow {
public:
    using IntSetter = int (Lum::Sorn::ISorn::*)(int);
    using DoubleSetter = int (Lum::Sorn::ISorn::*)(double);
    using TextSetter = int (Lum::Sorn::ISorn::*)(const wchar_t*);

    PropertyRow(IntSetter setter, QCheckBox* box);             // 1 when ticked, else 0
    PropertyRow(IntSetter setter, QSpinBox* spin);             // its value
    PropertyRow(IntSetter setter, QComboBox* combo);           // the current item's code, -1 without one
    PropertyRow(IntSetter setter, int value);                  // a fixed value
    PropertyRow(IntSetter setter, std::function<int()> value); // worked out when sent
    PropertyRow(DoubleSetter setter, QDoubleSpinBox* spin);    // its value, unscaled
    PropertyRow(TextSetter setter, QLineEdit* edit);           // the text as typed
    PropertyRow(TextSetter setter, ExtendedLineEdit* edit);    // the markers turned into the driver's characters

    // Writes the value with the setter; a failure raises the driver's error text.
    void send(const QLumSorn& device) const;

private:
    IntSetter m_intSetter = nullptr;
    DoubleSetter m_doubleSetter = nullptr;
    TextSetter m_textSetter = nullptr;
    std::function<int()> m_int;
    std::function<double()> m_double;
    std::function<QString()> m_text;
};

using PropertyRows = std::vector<PropertyRow>;

// Sends the rows in order, each to the device the fetch gives at that moment (it raises DeviceNotFoundException
// when there is none); the first failure raises and nothing after it is sent.
void sendProperties(const std::function<QLumSorn*()>& device, const PropertyRows& rows);

// The rows of the numbers (counted from 1) in the table's order, for a handler that sends part of a shared table.
PropertyRows pickRows(const PropertyRows& table, std::initializer_list<int> numbers);

// A field a handler empties when the driver fails: line edits, labels and text boxes lose their text, spin boxes
// go to 0.
void resetField(QWidget* field);
