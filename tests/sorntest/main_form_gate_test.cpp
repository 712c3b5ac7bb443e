/*
 * Compares the built form with fixed tables: how many widgets of each class it holds, the names of
 * its labels, the ranges of its spin boxes and the signals its handlers need. Each test gets a
 * fresh form from `MainFormTest`, which only runs `setupUi` on a bare window, so what is inspected
 * is the form itself and not the program's behaviour. Counts are gathered in maps keyed by text
 * and compared with the expected ones, so a deliberate change to the form needs the matching
 * number changed here.
 */
#include <QFrame>
#include <QLabel>
#include <QMetaMethod>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

#include <map>

#include <gtest/gtest.h>

#include "sorntest/common/extended_line_edit.h"
#include "tests/sorntest/main_form_fixture.h"

using namespace SornTest;

namespace {

// One expected binding: the slot's full name, the name of the object that emits and the signal's
// signature.
struct HandlerRow {
    const char* slot;
    const char* object;
    const char* signal;
};

// The macro must be defined before the include, as it turns each entry of the data file into one
// row of this array.
const HandlerRow handlerRows[] = {
#define SORN_FORM_HANDLER(slot, object, signal) {slot, object, signal},
#include "tests/sorntest/data/main_form_handlers.def"
#undef SORN_FORM_HANDLER
};

// The widgets the form itself creates and names, not the inner parts of compound widgets (an extended line edit's
// editor and button, a tab bar's scroll buttons, Qt's own "qt_" parts).
QList<QWidget*> formWidgets(const QMainWindow& window)
{
    QList<QWidget*> own;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        bool inner = false;
        // The walk begins at the parent, so an extended line edit or a tab bar itself is kept
        // while everything below it is dropped. Without this the inner editors would be counted as
        // controls of their own.
        for (QWidget* up = w->parentWidget(); up && up != &window; up = up->parentWidget())
            inner = inner || qobject_cast<ExtendedLineEdit*>(up) || qobject_cast<QTabBar*>(up);
        if (!inner)
            own << w;
    }
    return own;
}

using MainFormGateTest = MainFormTest;

TEST_F(MainFormGateTest, TheFormHoldsEveryWidgetOfItsTablesAndNoOther)
{
    std::map<QString, int> classes;
    int lines = 0;
    QStringList labels;
    for (QWidget* w : formWidgets(window)) {
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        ++classes[cls];
        // The exact class name is compared because other widgets, QLabel among them, derive from
        // QFrame too.
        if (cls == QLatin1String("QFrame") && qobject_cast<QFrame*>(w)->frameShape() == QFrame::HLine)
            ++lines;
        if (qobject_cast<QLabel*>(w))
            labels << w->objectName();
    }
    const std::map<QString, int> controls = {
        {QStringLiteral("QPushButton"), 151}, {QStringLiteral("QToolButton"), 2},
        {QStringLiteral("QCheckBox"), 28},    {QStringLiteral("QRadioButton"), 3},
        {QStringLiteral("QGroupBox"), 1},     {QStringLiteral("QComboBox"), 52},
        {QStringLiteral("QSpinBox"), 62},     {QStringLiteral("QDoubleSpinBox"), 13},
        {QStringLiteral("QLineEdit"), 30},    {QStringLiteral("ExtendedLineEdit"), 6},
        {QStringLiteral("QTextEdit"), 7},     {QStringLiteral("QListWidget"), 1},
        {QStringLiteral("QDateEdit"), 3},     {QStringLiteral("QTimeEdit"), 1},
    };
    // Looking up a class the form lacks adds it with count 0, which then fails against the table.
    // The added key does no harm in the loop below, since it is a known control.
    for (const auto& [cls, count] : controls)
        EXPECT_EQ(classes[cls], count) << qPrintable(cls);
    // Besides the controls only containers, lines and labels.
    const QStringList others = {QStringLiteral("QWidget"),        QStringLiteral("QFrame"),
                                QStringLiteral("QStackedWidget"), QStringLiteral("QTabWidget"),
                                QStringLiteral("QScrollArea"),    QStringLiteral("QStatusBar"),
                                QStringLiteral("QLabel"),         QStringLiteral("SqueezedLabel")};
    // The opposite direction: a widget of a class in neither list fails, so a new kind of control
    // cannot slip in uncounted.
    for (const auto& [cls, count] : classes)
        EXPECT_TRUE(controls.count(cls) || others.contains(cls)) << qPrintable(cls) << " " << count;
    EXPECT_EQ(lines, 7);

    EXPECT_EQ(ui.stackedWidgetMain->count(), 14);
    int tabs = 0;
    for (QTabWidget* tabWidget : window.findChildren<QTabWidget*>())
        tabs += tabWidget->count();
    EXPECT_EQ(tabs, 18);
    EXPECT_EQ(ui.stackedWidgetBarcodes->count(), 3);

    // The numbers 2 to 164 without 72 and 73 give 161 names; with the plain `label` and the five
    // named ones that makes 167. `lePicture` belongs here because it is a label despite its
    // prefix.
    QStringList expectedLabels = {QStringLiteral("label")};
    for (int n = 2; n <= 164; ++n) {
        if (n != 72 && n != 73)
            expectedLabels << QStringLiteral("label_%1").arg(n);
    }
    expectedLabels << QStringLiteral("lbCurrentDeviceName") << QStringLiteral("lbCharLineLength")
                   << QStringLiteral("lbSessionState") << QStringLiteral("lbChequeState")
                   << QStringLiteral("lePicture");
    // Both lists are sorted as text, so creation order does not matter, while a missing, extra or
    // repeated name still does.
    expectedLabels.sort();
    labels.sort();
    EXPECT_EQ(labels, expectedLabels);
}

TEST_F(MainFormGateTest, SpinBoxRangesAreThoseOfTheTables)
{
    std::map<QString, int> ranges;
    // The key is the range as text, such as `0..99`. The expected counts add up to 62, the number
    // of QSpinBox controls in the test above; double spin boxes are a separate class and are not
    // included.
    for (QSpinBox* spin : window.findChildren<QSpinBox*>())
        ++ranges[QStringLiteral("%1..%2").arg(spin->minimum()).arg(spin->maximum())];
    const std::map<QString, int> expected = {
        {QStringLiteral("0..999999999"), 32}, {QStringLiteral("0..99"), 16},   {QStringLiteral("0..99999"), 5},
        {QStringLiteral("0..999"), 3},        {QStringLiteral("0..65535"), 2}, {QStringLiteral("0..255"), 1},
        {QStringLiteral("0..3"), 1},          {QStringLiteral("1..16"), 1},    {QStringLiteral("0..99999999"), 1},
    };
    EXPECT_EQ(ranges, expected);
}

// Handlers are bound by name when the form is built: a target missing, named twice or without the signal leaves its
// handler unbound without a word.
TEST_F(MainFormGateTest, EveryHandlerTargetExistsOnceWithItsSignal)
{
    std::map<QString, int> bySignal;
    for (const HandlerRow& row : handlerRows) {
        const QString object = QString::fromUtf8(row.object);
        // Brings the signature to the form Qt's meta-object uses, so `textChanged(const QString&)`
        // would become `textChanged(QString)`.
        const QByteArray signal = QMetaObject::normalizedSignature(row.signal);
        SCOPED_TRACE(row.slot);
        // The slot's name must follow from the other two columns: object `pbtnGetCaption` with
        // `clicked()`, cut at the parenthesis, gives `on_pbtnGetCaption_clicked`.
        EXPECT_EQ(QString::fromUtf8(row.slot),
                  QStringLiteral("on_%1_%2").arg(object, QString::fromLatin1(signal.left(signal.indexOf('(')))));
        const QList<QObject*> found = window.findChildren<QObject*>(object);
        ASSERT_EQ(found.size(), 1);
        // The search covers inherited signals as well, so `clicked()` is found on a push button
        // although a base class declares it; -1 means there is none.
        const int index = found.first()->metaObject()->indexOfSignal(signal);
        ASSERT_GE(index, 0) << signal.constData();
        EXPECT_EQ(found.first()->metaObject()->method(index).methodType(), QMetaMethod::Signal);
        ++bySignal[QString::fromLatin1(signal)];
    }
    // The counts add up to 160, one for each row, so a row added to or dropped from the data file
    // shows up here.
    const std::map<QString, int> expected = {
        {QStringLiteral("clicked()"), 153},
        {QStringLiteral("toggled(bool)"), 2},
        {QStringLiteral("currentIndexChanged(int)"), 2},
        {QStringLiteral("valueChanged(double)"), 2},
        {QStringLiteral("textChanged(QString)"), 1},
    };
    EXPECT_EQ(bySignal, expected);
}

} // namespace
