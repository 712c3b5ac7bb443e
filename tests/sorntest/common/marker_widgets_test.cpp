/*
 * Drives the line edit with its context menu and edit button, and the text, picture and barcode
 * dialogs behind them, as a user would. Answers for menus and dialogs are registered in the order
 * in which the windows will appear, and then one call or click starts the chain. A chosen action
 * puts a marker at the cursor or replaces the whole text with a reference such as ¶3,15¶ or ¥12¥,
 * and the test reads the text afterwards. Child widgets are found by object name, so renaming one
 * in a form breaks these tests.
 */
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolButton>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "sorntest/common/barcode_in_memory_dialog.h"
#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/picture_in_memory_dialog.h"
#include "sorntest/common/text_edit_dialog.h"
#include "tests/support/qt/widget_test.h"

using namespace SornTest;

namespace {

// These texts serve twice: as the captions of the menu actions, and for picture and barcode also
// as the expected titles of the dialogs those actions open.
const QString doubleWidth = QStringLiteral("Символ двойной ширины");
const QString pictureFromMemory = QStringLiteral("Изображение из памяти");
const QString barcodeFromMemory = QStringLiteral("ШК из памяти");

// Searches all descendants by type and object name. A miss is recorded as a failure that names the
// widget, but does not stop the test, and the caller gets null.
template <class T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Gives each test a fresh, visible editor with all three extra menu actions. The lineEdit pointer
// is borrowed: the widget belongs to the editor's child tree and lives as long as edit does.
class MarkerWidgets : public WidgetTest {
protected:
    MarkerWidgets()
    {
        // 7 is 1 + 2 + 4, one bit for each of the double width, picture and barcode actions.
        edit.setMenuFlags(7);
        // A child of a hidden parent always reports itself as not visible, so the check for the
        // hidden edit button means something only because the editor is shown.
        edit.show();
        lineEdit = edit.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    }

    // Opens the line edit's context menu and chooses the action; then answers the dialog the action opens.
    void choose(const QString& action, std::function<void(QWidget*)> dialog = nullptr)
    {
        // The menu's answer comes first because the menu opens first; the dialog appears only once
        // the action has been chosen.
        answers.popup([action](QMenu* menu) { chooseAction(menu, action); });
        // Left empty for an action that opens no dialog, such as the double width marker. An
        // answer registered without need would wait for a window that never comes.
        if (dialog)
            answers.modal(dialog);
        edit.showContextMenu(QPoint(5, 5));
    }

    // The picture dialog's answer: the picture number and offset, accepted.
    static std::function<void(QWidget*)> picture(int number, int offset)
    {
        // The numbers are captured by value, since the returned function runs after this call has
        // ended.
        return [number, offset](QWidget* dialog) {
            child<QSpinBox>(dialog, "spinPictureNumber")->setValue(number);
            child<QSpinBox>(dialog, "spinLeftMargin")->setValue(offset);
            clickButton(dialog, QDialogButtonBox::Ok);
        };
    }

    ExtendedLineEdit edit;
    QLineEdit* lineEdit = nullptr;
};

// The flags go 1, 7, 2: the first call adds one action, the second only the two still missing, and
// the third neither adds a duplicate nor removes what its value leaves out.
TEST_F(MarkerWidgets, MenuFlagsOnlyAddTheMissingActionsInBitOrder)
{
    ExtendedLineEdit fresh;
    fresh.setMenuFlags(1);
    fresh.setMenuFlags(7);
    fresh.setMenuFlags(2);
    answers.popup([](QMenu* menu) {
        const QStringList texts = actionTexts(menu);
        ASSERT_GE(texts.size(), 3);
        // The line edit's standard actions come before the added ones, so only the last three
        // entries are compared.
        EXPECT_EQ(texts.mid(texts.size() - 3), (QStringList{doubleWidth, pictureFromMemory, barcodeFromMemory}));
        EXPECT_EQ(texts.count(doubleWidth), 1);
        EXPECT_EQ(texts.count(pictureFromMemory), 1);
        EXPECT_EQ(texts.count(barcodeFromMemory), 1);
        // Closing the menu without a choice lets showContextMenu() return.
        menu->close();
    });
    fresh.showContextMenu(QPoint(1, 1));
}

// The enabled states of Cut, Copy and Select All as a menu shows them, by their texts without accelerator and
// shortcut (the line edit's actions have no object names).
std::map<QString, bool> editStates(const QMenu* menu)
{
    std::map<QString, bool> states;
    for (const QAction* action : menu->actions()) {
        // Cuts the shortcut off at the tab and drops the accelerator mark, so "Cu&t" followed by a
        // tab and "Ctrl+X" becomes "Cut".
        const QString text = action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        // Other entries are left out; Paste, for one, depends on the clipboard and not on the text
        // or selection. An expected action that is absent gets no key, so comparing the whole map
        // fails for it too.
        if (text == QLatin1String("Cut") || text == QLatin1String("Copy") || text == QLatin1String("Select All"))
            states[text] = action->isEnabled();
    }
    return states;
}

// The menus are made once, when the editor is empty: what they offer follows the text and selection when shown.
TEST_F(MarkerWidgets, CutCopyAndSelectAllFollowTheSelectionWhenTheMenuIsShown)
{
    // One state of the text and selection, tried in both the line edit and the text dialog. A
    // selectLength of 0 means that nothing is selected.
    struct Case {
        const char* name;
        QString text;
        int selectFrom;
        int selectLength;
        std::map<QString, bool> states;
    };
    const Case cases[] = {
        {"a part selected", QStringLiteral("ABC"), 1, 1, {{"Cut", true}, {"Copy", true}, {"Select All", true}}},
        {"nothing selected", QStringLiteral("ABC"), 0, 0, {{"Cut", false}, {"Copy", false}, {"Select All", true}}},
        {"no text", QString(), 0, 0, {{"Cut", false}, {"Copy", false}, {"Select All", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit.setText(c.text);
        lineEdit->setSelection(c.selectFrom, c.selectLength);
        answers.popup([&c](QMenu* menu) {
            EXPECT_EQ(editStates(menu), c.states);
            menu->close();
        });
        edit.showContextMenu(QPoint(5, 5));

        answers.modal(
            [&c](QWidget* window) {
                auto* text = child<QTextEdit>(window, "textEdit");
                QTextCursor cursor = text->textCursor();
                // Placing the cursor and then moving it with the anchor kept makes the selection:
                // for 1 and 1 it goes from 1 to 2 and selects the "B" of "ABC". With length 0
                // anchor and cursor coincide and nothing is selected, as in the line edit above.
                cursor.setPosition(c.selectFrom);
                cursor.setPosition(c.selectFrom + c.selectLength, QTextCursor::KeepAnchor);
                text->setTextCursor(cursor);
                // Queued, so the menu opens from the event loop after this answer has returned. A
                // direct call would run the menu while the answer is still in progress.
                QMetaObject::invokeMethod(window, "showContextMenu", Qt::QueuedConnection, Q_ARG(QPoint, QPoint(5, 5)));
            },
            DialogAnswers::StaysOpen);
        answers.popup([&c](QMenu* menu) {
            EXPECT_EQ(editStates(menu), c.states);
            menu->close();
        });
        // The text dialog stayed open after the first answer, so a second one is needed to close
        // it once the menu is gone.
        answers.modal([](QWidget* window) { clickButton(window, QDialogButtonBox::Cancel); });
        TextEditDialog::getText(nullptr, QStringLiteral("Строка"), c.text, 1);
        // A leftover answer would mean that an expected menu or dialog did not open, and it would
        // be taken by a window of the next case.
        EXPECT_EQ(answers.pending(), 0);
    }
}

TEST_F(MarkerWidgets, DoubleWidthMarkerGoesInAtTheCursor)
{
    edit.setText(QStringLiteral("ABC"));
    lineEdit->setCursorPosition(1);
    choose(doubleWidth);
    EXPECT_EQ(edit.text(), QStringLiteral("A»BC"));
}

TEST_F(MarkerWidgets, PictureReferenceReplacesTheWholeText)
{
    // The cursor position plays no part here: "ABC" disappears as a whole, unlike with the double
    // width marker.
    edit.setText(QStringLiteral("ABC"));
    choose(pictureFromMemory, picture(3, 15));
    EXPECT_EQ(edit.text(), QStringLiteral("¶3,15¶"));

    choose(pictureFromMemory, [](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), pictureFromMemory);
        // Reopened over ¶3,15¶, the dialog starts at picture 1 again but with offset 15, so
        // accepting it unchanged gives ¶1,15¶.
        EXPECT_EQ(child<QSpinBox>(dialog, "spinPictureNumber")->value(), 1);
        EXPECT_EQ(child<QSpinBox>(dialog, "spinLeftMargin")->value(), 15);
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(edit.text(), QStringLiteral("¶1,15¶"));
}

// The number field starts at 1, so 0 cannot be entered as a barcode number and is free to stand
// for the dynamic barcode.
TEST_F(MarkerWidgets, BarcodeReferenceIsZeroForTheDynamicBarcode)
{
    edit.setText(QStringLiteral("ABC"));
    choose(barcodeFromMemory, [](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), barcodeFromMemory);
        child<QRadioButton>(dialog, "rbDynamicBarcode")->click();
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(edit.text(), QStringLiteral("¥0¥"));

    // No radio button is touched this time: a newly opened dialog has the choice by number
    // selected, even after the dynamic barcode was used.
    choose(barcodeFromMemory, [](QWidget* dialog) {
        child<QSpinBox>(dialog, "spinBarcodeNum")->setValue(12);
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(edit.text(), QStringLiteral("¥12¥"));
}

// Each entry takes the cancelling answer and starts its dialog in its own way: the first two
// through the context menu, the last through the edit button.
TEST_F(MarkerWidgets, CancellingAnyDialogLeavesTheText)
{
    const struct {
        const char* what;
        std::function<void(std::function<void(QWidget*)>)> open;
    } dialogs[] = {
        {"picture", [this](std::function<void(QWidget*)> cancel) { choose(pictureFromMemory, cancel); }},
        {"barcode", [this](std::function<void(QWidget*)> cancel) { choose(barcodeFromMemory, cancel); }},
        {"text",
         [this](std::function<void(QWidget*)> cancel) {
             answers.modal(cancel);
             child<QToolButton>(&edit, "toolButton")->click();
         }},
    };
    for (const auto& dialog : dialogs) {
        edit.setText(QStringLiteral("Молоко"));
        dialog.open([](QWidget* window) {
            // Where the dialog has a text editor its content is changed before Cancel, so the
            // unchanged line edit proves that the edit was thrown away.
            if (QTextEdit* text = window->findChild<QTextEdit*>())
                text->setPlainText(QStringLiteral("changed"));
            clickButton(window, QDialogButtonBox::Cancel);
        });
        EXPECT_EQ(edit.text(), QStringLiteral("Молоко")) << dialog.what;
    }
}

TEST_F(MarkerWidgets, EditButtonOpensTheTextDialogAndTakesItsText)
{
    edit.setText(QStringLiteral("<b>Молоко</b>"));
    answers.modal([](QWidget* window) {
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Текст"));
        auto* text = child<QTextEdit>(window, "textEdit");
        // The text is taken as it is, not read as markup, so accepting it unchanged keeps it.
        EXPECT_EQ(text->toPlainText(), QStringLiteral("<b>Молоко</b>"));
        EXPECT_EQ(text->textCursor().position(), text->toPlainText().size());
        // textCursor() returns a copy, but inserting through it still changes the document. The
        // cursor stands at the end, so " 1л" is appended.
        text->textCursor().insertText(QStringLiteral(" 1л"));
        clickButton(window, QDialogButtonBox::Ok);
    });
    child<QToolButton>(&edit, "toolButton")->click();
    EXPECT_EQ(edit.text(), QStringLiteral("<b>Молоко</b> 1л"));
}

TEST_F(MarkerWidgets, HiddenEditButtonLeavesTheLineEditAsFocusProxy)
{
    edit.hideEditButton();
    EXPECT_FALSE(child<QToolButton>(&edit, "toolButton")->isVisible());
    // Focus given to the compound widget is passed on to the line edit inside it.
    EXPECT_EQ(edit.focusProxy(), lineEdit);
    EXPECT_EQ(edit.focusPolicy(), Qt::TabFocus);
}

TEST_F(MarkerWidgets, TextDialogMenuInsertsMarkersInItsEditor)
{
    // The double-width marker at the cursor, then a picture reference in place of the whole text.
    answers.modal(
        [](QWidget* window) {
            EXPECT_EQ(window->windowTitle(), QStringLiteral("Строка"));
            auto* text = child<QTextEdit>(window, "textEdit");
            QTextCursor cursor = text->textCursor();
            cursor.setPosition(1);
            text->setTextCursor(cursor);
            QMetaObject::invokeMethod(window, "showContextMenu", Qt::QueuedConnection, Q_ARG(QPoint, QPoint(5, 5)));
        },
        DialogAnswers::StaysOpen);
    answers.popup([](QMenu* menu) {
        // Flags 3 are 1 + 2, so the barcode action is absent and the last two entries are the
        // marker and the picture.
        EXPECT_EQ(actionTexts(menu).mid(actionTexts(menu).size() - 2), (QStringList{doubleWidth, pictureFromMemory}));
        chooseAction(menu, doubleWidth);
    });
    // The same text dialog is answered again after the menu has closed. It shows the marker
    // already inserted ("ABC" with the cursor at 1 gives "A»BC"), then asks for its menu a second
    // time and stays open.
    answers.modal(
        [](QWidget* window) {
            EXPECT_EQ(child<QTextEdit>(window, "textEdit")->toPlainText(), QStringLiteral("A»BC"));
            QMetaObject::invokeMethod(window, "showContextMenu", Qt::QueuedConnection, Q_ARG(QPoint, QPoint(5, 5)));
        },
        DialogAnswers::StaysOpen);
    answers.popup([](QMenu* menu) { chooseAction(menu, pictureFromMemory); });
    // The picture dialog opens on top of the text dialog, so its answer goes before the final OK
    // for the text dialog.
    answers.modal(picture(3, 15));
    answers.modal([](QWidget* window) { clickButton(window, QDialogButtonBox::Ok); });
    EXPECT_EQ(TextEditDialog::getText(nullptr, QStringLiteral("Строка"), QStringLiteral("ABC"), 3),
              QStringLiteral("¶3,15¶"));
}

TEST_F(MarkerWidgets, TextDialogCancelledGivesTheTextBack)
{
    answers.modal([](QWidget* window) {
        child<QTextEdit>(window, "textEdit")->setPlainText(QStringLiteral("other"));
        clickButton(window, QDialogButtonBox::Cancel);
    });
    // Cancelling returns the text that was passed in, not an empty string as the plain getText()
    // helper does.
    EXPECT_EQ(TextEditDialog::getText(nullptr, "t", QStringLiteral("»A"), 1), QStringLiteral("»A"));
}

TEST_F(MarkerWidgets, PictureDialogForm)
{
    PictureInMemoryDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("PictureInMemoryDialog"));
    EXPECT_EQ(dialog.size(), QSize(285, 84));
    EXPECT_EQ(child<QLabel>(&dialog, "label")->text(), QStringLiteral("Номер:"));
    EXPECT_EQ(child<QLabel>(&dialog, "label_2")->text(), QStringLiteral("Смещение:"));
    for (const char* name : {"spinPictureNumber", "spinLeftMargin"}) {
        auto* spin = child<QSpinBox>(&dialog, name);
        // Both fields accept 0, whereas the barcode number starts at 1.
        EXPECT_EQ(spin->minimum(), 0) << name;
        EXPECT_EQ(spin->maximum(), 999999999) << name;
    }

    answers.modal([](QWidget* window) {
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Картинка"));
        saveGrab(window, QStringLiteral("picture_in_memory_dialog"));
        clickButton(window, QDialogButtonBox::Cancel);
    });
    // An empty result stands for a cancelled dialog.
    EXPECT_EQ(PictureInMemoryDialog::getPicture(nullptr, QStringLiteral("Картинка")), QString());
}

TEST_F(MarkerWidgets, BarcodeNumberIsEditableOnlyWhileChosenByNumber)
{
    EXPECT_EQ(BarcodeInMemoryDialog().size(), QSize(292, 140));
    answers.modal([](QWidget* window) {
        auto* byNumber = child<QRadioButton>(window, "rbBarcodeByNum");
        auto* number = child<QSpinBox>(window, "spinBarcodeNum");
        EXPECT_TRUE(byNumber->isChecked());
        EXPECT_TRUE(number->isEnabled());
        EXPECT_EQ(number->minimum(), 1);
        EXPECT_EQ(number->maximum(), 999999999);
        EXPECT_TRUE(child<QGroupBox>(window, "groupBox")->isFlat());
        saveGrab(window, QStringLiteral("barcode_in_memory_dialog"));
        // The same open dialog is switched to dynamic and back, so the number field must follow
        // the radio buttons each time and not only at the start.
        child<QRadioButton>(window, "rbDynamicBarcode")->click();
        EXPECT_FALSE(number->isEnabled());
        byNumber->click();
        EXPECT_TRUE(number->isEnabled());
        number->setValue(5);
        clickButton(window, QDialogButtonBox::Ok);
    });
    // The dialog returns the bare number; the ¥ signs around it appear only in the line edit's
    // text.
    EXPECT_EQ(BarcodeInMemoryDialog::getBarcode(nullptr, QStringLiteral("ШК")), QStringLiteral("5"));

    answers.modal([](QWidget* window) { clickButton(window, QDialogButtonBox::Cancel); });
    EXPECT_EQ(BarcodeInMemoryDialog::getBarcode(nullptr, QStringLiteral("ШК")), QString());
}

TEST_F(MarkerWidgets, FormsAreDrawnWhole)
{
    edit.setText(QStringLiteral("»Молоко ¶1,15¶"));
    // The width is fixed for the picture while the height stays the editor's own.
    edit.resize(260, edit.height());
    saveGrab(&edit, QStringLiteral("extended_line_edit"));
    EXPECT_EQ(TextEditDialog(7).size(), QSize(400, 300));
    answers.modal([](QWidget* window) {
        saveGrab(window, QStringLiteral("text_edit_dialog"));
        clickButton(window, QDialogButtonBox::Ok);
    });
    TextEditDialog::getText(nullptr, QStringLiteral("Текст"), QStringLiteral("Съешь же ещё этих мягких булок »Я"), 7);
}

} // namespace
