#pragma once

#include <QApplication>
#include <QString>

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/qt/dialog_answers.h"

class QWidget;

namespace SornTest {

// A test of Qt widgets: a QApplication for the test's process (platform "offscreen" unless QT_QPA_PLATFORM says
// otherwise) and the answers to the dialogs it opens; an answer left unused fails the test.
class WidgetTest : public ::testing::Test {
protected:
    WidgetTest();
    ~WidgetTest() override;
    void TearDown() override;

    // Writes the widget's picture to "<name>.png" under the build's test-artifacts folder; the file's path.
    static QString saveGrab(QWidget* widget, const QString& name);

private:
    std::unique_ptr<QApplication> m_application;

protected:
    DialogAnswers answers;
};

} // namespace SornTest
