/*
 * Turns device properties into finished lines of text. Helpers such as money and date return a
 * TextField, a function that remembers its getter and reads the device only when called. buildText
 * calls a row's fields in order and passes the translated template and the values to fillMarkers,
 * which puts each value at its numbered marker.
 */
#include "sorntest/state_text_rows.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

#include "sorntest/sorn_main_window.h"

using Lum::Sorn::ISorn;

namespace {

// A double past the integer's range has no truncated value in it: the nearest end stands for it, and not-a-number
// for 0, rather than an undefined conversion.
template <class Integer> Integer truncated(double value)
{
    // Has to come first: not-a-number compares false with both ends and would reach the cast.
    if (std::isnan(value))
        return 0;
    const double whole = std::trunc(value);
    if (whole <= static_cast<double>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    // The equality matters for 64 bits: the maximum, 9223372036854775807, becomes 2^63 as a
    // double, one past the range, so a value equal to it must not reach the cast.
    if (whole >= static_cast<double>(std::numeric_limits<Integer>::max()))
        return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(whole);
}

QString translated(const char* text)
{
    return QCoreApplication::translate("SornMainWindow", text);
}

} // namespace

namespace TextFields {

int readInt(const DeviceFetch& device, IntGetter getter)
{
    // The getter's return value is not looked at; starting from 0 means a getter that writes
    // nothing yields 0.
    int value = 0;
    (device()->iface()->*getter)(&value);
    return value;
}

double readDouble(const DeviceFetch& device, DoubleGetter getter)
{
    double value = 0;
    (device()->iface()->*getter)(&value);
    return value;
}

TextField money(DoubleGetter getter)
{
    return [getter](const DeviceFetch& device) { return QString::number(readDouble(device, getter), 'f', 2); };
}

TextField integer(IntGetter getter)
{
    return [getter](const DeviceFetch& device) { return QString::number(readInt(device, getter)); };
}

TextField hex2(IntGetter getter)
{
    return [getter](const DeviceFetch& device) {
        // Two digits is the least width, not a limit: 10 gives "0a" and 300 gives "12c".
        return QStringLiteral("%1").arg(readInt(device, getter), 2, 16, QLatin1Char('0'));
    };
}

TextField real(DoubleGetter getter)
{
    return [getter](const DeviceFetch& device) {
        return QStringLiteral("%1").arg(readDouble(device, getter), 0, 'g', -1);
    };
}

TextField whole32(DoubleGetter getter)
{
    // The fraction is dropped towards zero, so 2.9 gives 2 and -2.9 gives -2; 3000000000 gives
    // 2147483647.
    return
        [getter](const DeviceFetch& device) { return QString::number(truncated<qint32>(readDouble(device, getter))); };
}

TextField whole64(DoubleGetter getter)
{
    return
        [getter](const DeviceFetch& device) { return QString::number(truncated<qint64>(readDouble(device, getter))); };
}

TextField bits8(IntGetter getter)
{
    return [getter](const DeviceFetch& device) {
        // Pads to eight digits but never cuts: 5 gives "00000101" and 300 gives "100101100".
        return QString::number(readInt(device, getter), 2).rightJustified(8, QLatin1Char('0'));
    };
}

TextField text(TextGetter getter)
{
    return [getter](const DeviceFetch& device) { return device()->getString(getter); };
}

TextField date(TripleGetter getter)
{
    return [getter](const DeviceFetch& device) {
        return device()->getDate(getter).toString(QStringLiteral("dd.MM.yyyy"));
    };
}

TextField time(TripleGetter getter, const char* format)
{
    // Only the pointer to the format is kept, so the string must outlive the field, as a literal
    // does.
    return [getter, format](const DeviceFetch& device) {
        return device()->getTime(getter).toString(QLatin1String(format));
    };
}

TextField chequeState(IntGetter getter)
{
    return [getter](const DeviceFetch& device) { return SornMainWindow::chequeStateText(readInt(device, getter)); };
}

TextField modeText()
{
    return [](const DeviceFetch& device) {
        const int advanced = readInt(device, &ISorn::get_AdvancedMode);
        const int mode = readInt(device, &ISorn::get_Mode);
        // Puts the advanced mode above the low four bits: 2 and 3 give 35. A mode over 15 would
        // run into the upper part. The unsigned casts keep the shift defined for a negative value.
        return SornMainWindow::advancedModeText(
            static_cast<int>(static_cast<unsigned>(advanced) << 4 | static_cast<unsigned>(mode)));
    };
}

TextField choice(IntGetter getter, const char* nonZero, const char* zero, bool translate)
{
    return [=](const DeviceFetch& device) {
        const char* chosen = readInt(device, getter) != 0 ? nonZero : zero;
        return translate ? translated(chosen) : QString::fromUtf8(chosen);
    };
}

} // namespace TextFields

QString fillMarkers(const QString& text, const QStringList& values)
{
    // The result is built apart from the template in one pass, so a "%1" inside a value is not
    // taken for a marker, as it could be with chained arg calls.
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1].isDigit()) {
            // The longest marker that names a value: "%10" is the tenth value when there are ten.
            int number = text[i + 1].digitValue();
            int length = 2;
            // With three values "%10" is the first value followed by a 0. A third digit is not
            // looked at.
            if (i + 2 < text.size() && text[i + 2].isDigit()) {
                const int longer = number * 10 + text[i + 2].digitValue();
                if (longer >= 1 && longer <= values.size()) {
                    number = longer;
                    length = 3;
                }
            }
            // A marker with no value, such as "%0" or "%4" with three values, is copied as it
            // stands.
            if (number >= 1 && number <= values.size()) {
                result += values[number - 1];
                // One less than the marker's length, because the loop's own step adds the last
                // one.
                i += length - 1;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

QString buildText(const TextRow& row, const DeviceFetch& device)
{
    QStringList values;
    // The order of the fields sets the numbering: the first one fills "%1".
    for (const TextField& field : row.fields)
        values << field(device);
    return fillMarkers(translated(row.text), values);
}
