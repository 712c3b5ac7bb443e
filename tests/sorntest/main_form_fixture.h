#pragma once

#include <QLayout>
#include <QMainWindow>
#include <QString>
#include <QWidget>

#include <ostream>

#include <gtest/gtest.h>

#include "sorntest/common/extended_line_edit.h"
#include "tests/support/qt/widget_test.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace SornTest {

// The main window's form set up on a bare QMainWindow, as the window does first thing.
class MainFormTest : public WidgetTest {
protected:
    MainFormTest() { ui.setupUi(&window); }

    // The widget of that name and class; null (and a failed test) when there is none.
    template <class T = QWidget> T* widget(const QString& name) const
    {
        T* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << "no " << T::staticMetaObject.className() << " " << qPrintable(name);
        return found;
    }

    // The form's own layout of that name: an extended line edit's inner layout shares the name "horizontalLayout" with
    // one of the form's.
    QLayout* layout(const QString& name) const
    {
        QLayout* found = nullptr;
        for (QLayout* candidate : window.findChildren<QLayout*>(name)) {
            if (qobject_cast<ExtendedLineEdit*>(candidate->parentWidget()))
                continue;
            EXPECT_EQ(found, nullptr) << "two layouts " << qPrintable(name);
            found = candidate;
        }
        EXPECT_NE(found, nullptr) << "no layout " << qPrintable(name);
        return found;
    }

    QMainWindow window;
    Ui::SornMainWindow ui;
};

} // namespace SornTest
