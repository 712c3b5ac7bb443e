#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "sorntest/common/qlum_sorn.h"

// The current device, fetched anew for every call; DeviceNotFoundException when there is none.
using DeviceFetch = std::function<QLumSorn*()>;

// One value of a result text: read from the device when the text is built (the getters' results are not
// examined) and written as the text's format wants it.
using TextField = std::function<QString(const DeviceFetch&)>;

// One line or block of a result text: the translatable template of the context "SornMainWindow" and the fields
// for its markers %1, %2, ... in order.
struct TextRow {
    const char* text;
    std::vector<TextField> fields;
};

namespace TextFields {

using IntGetter = int (Lum::Sorn::ISorn::*)(int*);
using DoubleGetter = int (Lum::Sorn::ISorn::*)(double*);
using TextGetter = QLumSorn::TextGetter;
using TripleGetter = QLumSorn::TripleGetter;

int readInt(const DeviceFetch& device, IntGetter getter);
double readDouble(const DeviceFetch& device, DoubleGetter getter);

TextField money(DoubleGetter getter);                    // 'f' with 2 decimals
TextField integer(IntGetter getter);                     // base 10
TextField hex2(IntGetter getter);                        // base 16, at least 2 digits, '0' filled
TextField real(DoubleGetter getter);                     // 'g' as QString::arg gives it
TextField whole32(DoubleGetter getter);                  // truncated toward zero
TextField whole64(DoubleGetter getter);                  // truncated toward zero
TextField bits8(IntGetter getter);                       // base 2, at least 8 digits, '0' filled
TextField text(TextGetter getter);                       // as read
TextField date(TripleGetter getter);                     // "dd.MM.yyyy"; empty when invalid
TextField time(TripleGetter getter, const char* format); // "hh:mm:ss" or "HH:mm"; empty when invalid
TextField chequeState(IntGetter getter);                 // SornMainWindow::chequeStateText
TextField modeText();                                    // advancedModeText of AdvancedMode << 4 | Mode
// The first text when the value is non-zero, else the second; translated in the context "SornMainWindow" unless
// translate is false.
TextField choice(IntGetter getter, const char* nonZero, const char* zero, bool translate = true);

} // namespace TextFields

// Puts each value in place of its marker %1 ... %99 in one pass, so a value holding a marker stays as it is.
QString fillMarkers(const QString& text, const QStringList& values);

// The row's translated template with its fields read and filled in.
QString buildText(const TextRow& row, const DeviceFetch& device);
