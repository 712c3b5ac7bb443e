/*
 * Drives the programming section of the main window by filling widgets, clicking buttons and
 * comparing the outcome with the scripted driver behind `sorn`. Answers are set before a click,
 * because the slot reads them while it runs; afterwards the recorded calls, the filled widgets and
 * the error text are checked. `journal()` gives calls with their arguments, while `members()`
 * gives bare names. Calls pile up from one click to the next, so tests with several steps clear
 * them in between. Modal dialogs are answered by a callback queued ahead of the click that opens
 * them.
 */
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "tests/sorntest/handlers/journal_fixture.h"

using namespace SornTest;

namespace {

class ProgrammingJournal : public JournalTest {
protected:
    // Scripts a property as an integer; the value stays in force until it is answered anew, so one
    // call can serve several clicks.
    void answerInt(const char* getter, int value) { sorn->answer(getter, SornAnswer::ofValue(value)); }

    // A stored picture of that size whose pixels are all in the hex text (blue, green, red, alpha each).
    void answerPicture(int width, int height)
    {
        answerInt("get_Width", width);
        answerInt("get_Height", height);
        // Each pixel is eight hex digits, so a 2 x 2 picture answers with 32 characters. The group
        // `ff0000ff` is opaque blue and reads the same in both directions, so these pictures check
        // sizes, not the order of the bytes.
        sorn->answer("get_Caption",
                     SornAnswer::ofText(QStringLiteral("ff0000ff").repeated(width * height).toStdWString()));
    }

    // A label without a picture returns a null pixmap of size 0 x 0, which is why the tests can
    // ask `isEmpty()` for a cleared preview.
    QSize previewSize() const { return widget<QLabel>("lePicture")->pixmap(Qt::ReturnByValue).size(); }

    // Answers the save dialog with the path.
    void saveAs(const QString& path)
    {
        // The path is captured by value because the callback runs later, inside the click, when
        // this function has already returned.
        answers.modal([path](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Сохранить"));
            EXPECT_TRUE(files->isEnabled()) << "a person could not answer the dialog";
            files->selectFile(path);
            // `accept()` is protected in QFileDialog but public in QDialog. The call is virtual,
            // so the file dialog's own version still runs.
            static_cast<QDialog*>(files)->accept();
        });
    }
};

// A tab from the driver is shown as a visible marker in the field and turned back into a tab on
// sending. The purpose goes out before the operation in both directions, since it selects which
// caption is meant.
TEST_F(ProgrammingJournal, CaptionReadWithControlCharactersShowsMarkersAndGoesBackUnchanged)
{
    selectComboByCode(widget<QComboBox>("cmbCaptionPurpose"), 5);
    sorn->answerOnce("get_Caption", SornAnswer::ofText(L"x\ty"));
    click("pbtnGetCaption");
    EXPECT_EQ(journal(), (std::vector<std::string>{"put_CaptionPurpose(5)", "GetCaption()", "get_Caption"}));
    EXPECT_EQ(widget<ExtendedLineEdit>("leCaption")->text(), QStringLiteral("x»y"));

    sorn->clearCalls();
    click("pbtnSetCaption");
    EXPECT_EQ(journal(), (std::vector<std::string>{"put_CaptionPurpose(5)", "put_Caption(x\ty)", "SetCaption()"}));
}

TEST_F(ProgrammingJournal, TableSlotsSendTheirRows)
{
    selectComboByCode(widget<QComboBox>("cmbValuePurpose"), 83);
    widget<QDoubleSpinBox>("spinValue")->setValue(7.5);
    widget<QSpinBox>("spinTableNumber")->setValue(2);
    widget<QSpinBox>("spinRowNumber")->setValue(3);
    widget<QSpinBox>("spinFieldNumber")->setValue(4);
    selectComboByCode(widget<QComboBox>("cmbFieldType"), 1);
    widget<ExtendedLineEdit>("leFieldValue")->setText(QStringLiteral("a»b"));
    struct Case {
        const char* button;
        std::vector<std::string> calls;
    };
    // The order of the rows matters: the last one reads back the caption that the row before it
    // put. Both field buttons send table, row, field and type first, and only then differ.
    const Case cases[] = {
        {"pbtnSetValue", {"put_ValuePurpose(83)", "put_Value(7.5)", "SetValue()"}},
        {"pbtnSetField",
         {"put_Table(2)", "put_Row(3)", "put_Field(4)", "put_FieldType(1)", "put_Caption(a\tb)", "SetTableField()"}},
        {"pbtnGetField",
         {"put_Table(2)", "put_Row(3)", "put_Field(4)", "put_FieldType(1)", "GetTableField()", "get_Caption"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        sorn->clearCalls();
        click(c.button);
        EXPECT_EQ(journal(), c.calls);
    }
    // The caption the field read was the one the set wrote.
    EXPECT_EQ(widget<ExtendedLineEdit>("leFieldValue")->text(), QStringLiteral("a»b"));

    SornAnswer value;
    // Differs from the 7.5 sent above, so the spin box can show it only if the read filled it.
    value.number = 12.5;
    sorn->answer("get_Value", value);
    click("pbtnGetValue");
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinValue")->value(), 12.5);
}

// Every field starts with a value, so an empty one afterwards shows that the failed read cleared
// it rather than left it alone.
TEST_F(ProgrammingJournal, DriverErrorEmptiesTheFieldTheSlotFills)
{
    widget<ExtendedLineEdit>("leCaption")->setText(QStringLiteral("old"));
    widget<ExtendedLineEdit>("leFieldValue")->setText(QStringLiteral("old"));
    widget<QDoubleSpinBox>("spinValue")->setValue(5);
    sorn->setResult(-1, L"Нет связи");
    // The operation's own return value of -1 makes the slot take the error path; the code and text
    // set above are what the error line then shows as `[-1]` and the message.
    for (const char* operation : {"GetCaption", "GetValue", "GetTableField"})
        sorn->answer(operation, SornAnswer::returning(-1));
    click("pbtnGetCaption");
    EXPECT_EQ(widget<ExtendedLineEdit>("leCaption")->text(), QString());
    click("pbtnGetField");
    EXPECT_EQ(widget<ExtendedLineEdit>("leFieldValue")->text(), QString());
    click("pbtnGetValue");
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinValue")->value(), 0);
    EXPECT_EQ(errorText(), QStringLiteral("[-1] Нет связи"));
}

TEST_F(ProgrammingJournal, PictureStateShowsOpenOrClosed)
{
    struct Case {
        const char* button;
        int state;
        const char* text;
    };
    // Zero reads as closed, while 1 and 2 both read as open. Each button is tried with both
    // outcomes, so a text left by the row before cannot pass for the right one.
    const Case cases[] = {
        {"pbtnGetPictureArrayStatus", 1, "открыта"},
        {"pbtnGetPictureArrayStatus", 0, "закрыта"},
        {"pbtnGetPictureStatus", 2, "открыта"},
        {"pbtnGetPictureStatus", 0, "закрыта"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        answerInt("get_PictureState", c.state);
        click(c.button);
        EXPECT_EQ(widget<QLineEdit>("lePictureMemState")->text(), QString::fromUtf8(c.text)) << c.state;
    }
}

TEST_F(ProgrammingJournal, ArrayStatusesFillTheirFields)
{
    answerInt("get_Memory", 4096);
    answerInt("get_PictureNumber", 3);
    answerInt("get_BarcodeNumber", 7);
    click("pbtnGetPictureArrayStatus");
    EXPECT_EQ(members().front(), "GetPictureArrayStatus");
    EXPECT_EQ(widget<QLineEdit>("leFreeMemory")->text(), QStringLiteral("4096"));
    EXPECT_EQ(widget<QSpinBox>("spinPictureMemNumber")->value(), 3);

    sorn->clearCalls();
    click("pushGetBarcodeArrayStatus");
    EXPECT_EQ(members().front(), "GetBarcodeArrayStatus");
    EXPECT_EQ(widget<QLineEdit>("leBarcodeFreeMemory")->text(), QStringLiteral("4096"));
    EXPECT_EQ(widget<QSpinBox>("spinBarcodeMemNumber")->value(), 7);

    sorn->clearCalls();
    answerInt("get_Width", 600);
    answerInt("get_Height", 300);
    // Replaces the 3 that the array status put there, so the 2 sent below must come from the spin
    // box and not from an earlier answer.
    widget<QSpinBox>("spinPictureMemNumber")->setValue(2);
    click("pbtnGetPictureStatus");
    // Second in the list, because the picture's number has to reach the driver before the status
    // is asked for.
    EXPECT_EQ(members().at(1), "GetPictureStatus");
    EXPECT_EQ(sorn->callsOf("put_PictureNumber")[0].args, std::vector<std::wstring>{L"2"});
    EXPECT_EQ(widget<QSpinBox>("spinPictureMemWidth")->value(), 600);
    EXPECT_EQ(widget<QSpinBox>("spinPictureMemHeight")->value(), 300);

    // These commands take no parameters: the whole journal must be the single operation, with
    // nothing put before it or read after it.
    for (const auto& c : {std::make_pair("pbtnClearPictureArray", "ClearPictureArray()"),
                          std::make_pair("pbtnRemoveLastPicture", "DeleteLastPicture()"),
                          std::make_pair("pbtnDeleteBarcode", "DeleteLastBarcode()"),
                          std::make_pair("pbtnClearBarcodeArray", "ClearBarcodeArray()")}) {
        sorn->clearCalls();
        click(c.first);
        EXPECT_EQ(journal(), std::vector<std::string>{c.second});
    }
}

TEST_F(ProgrammingJournal, EmptyPreviewIsNotSent)
{
    // Makes sure the preview holds no picture; the slot must then stop with a message before its
    // first driver call and leave the window usable.
    widget<QLabel>("lePicture")->clear();
    click("pbtnLoadPictureFromBuffer");
    EXPECT_EQ(errorText(), QStringLiteral("Буфер изображения пуст"));
    EXPECT_TRUE(sorn->calls().empty());
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(ProgrammingJournal, PreviewGoesToTheRegisterAsSizeAndPixels)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    // Pixels are sent as alpha, red, green, blue: opaque red becomes `ffff0000` and opaque blue
    // `ff0000ff`, joined from left to right. Two different colours make a change in the order of
    // bytes or pixels visible.
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 255));
    widget<QLabel>("lePicture")->setPixmap(QPixmap::fromImage(image));
    answerInt("get_PictureNumber", 4);
    click("pbtnLoadPictureFromBuffer");
    EXPECT_EQ(journal(), (std::vector<std::string>{"put_Width(2)", "put_Height(1)", "put_Caption(ffff0000ff0000ff)",
                                                   "AddPicture()", "get_PictureNumber"}));
    // The number is read after the picture is added, so the spin box points at the picture just
    // stored.
    EXPECT_EQ(widget<QSpinBox>("spinPictureMemNumber")->value(), 4);
    EXPECT_EQ(errorText(), QString());
}

TEST_F(ProgrammingJournal, PictureReadBackIsFittedIntoThePreview)
{
    struct Case {
        int width;
        int height;
        QSize preview;
    };
    // 600 x 300 is scaled by a quarter to 150 x 75, keeping its proportions, and 100 x 100 is not
    // enlarged. The spin boxes show the stored size, not that of the preview.
    const Case cases[] = {{600, 300, QSize(150, 75)}, {100, 100, QSize(100, 100)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        answerPicture(c.width, c.height);
        click("pbtnSavePictureToBuffer");
        EXPECT_EQ(previewSize(), c.preview);
        EXPECT_EQ(widget<QSpinBox>("spinPictureMemWidth")->value(), c.width);
        EXPECT_EQ(widget<QSpinBox>("spinPictureMemHeight")->value(), c.height);
        EXPECT_EQ(errorText(), QString());
    }

    // The preview still holds the 100 x 100 picture here, so an empty one afterwards proves that
    // the failure removed it.
    sorn->answer("GetPicture", SornAnswer::returning(-1));
    sorn->setResult(-1, L"Нет связи");
    click("pbtnSavePictureToBuffer");
    EXPECT_TRUE(previewSize().isEmpty());
    EXPECT_EQ(errorText(), QStringLiteral("[-1] Нет связи"));
}

TEST_F(ProgrammingJournal, PictureSavedToFileIsPngWhateverTheName)
{
    answerPicture(2, 2);
    const QString path = QString::fromStdString(home.file("x.bmp"));
    saveAs(path);
    click("pbtnSavePictureToFile");
    // No answer left over means that the dialog really opened and took its path.
    EXPECT_EQ(answers.pending(), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The eight bytes are the PNG signature, found although the name ends in `.bmp`. The length is
    // given so that the array is compared as raw bytes.
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(previewSize(), QSize(2, 2));
    EXPECT_EQ(errorText(), QString());
}

TEST_F(ProgrammingJournal, PictureThatCannotBeSavedSaysSo)
{
    answerPicture(2, 2);
    // A folder nobody may create files in, also not root.
    saveAs(QStringLiteral("/proc/sorntest-picture.png"));
    click("pbtnSavePictureToFile");
    // The dialog was accepted, so the message below comes from the failed write and not from a
    // cancelled choice.
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(errorText(), QStringLiteral("Не удалось сохранить изображение"));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(ProgrammingJournal, TypedPictureNameShowsTheFileAndAnEmptyOneClearsIt)
{
    const QString path = QString::fromStdString(home.file("typed.png"));
    // The file must exist before its name is typed: changing the text alone loads it, with no
    // click. At 300 x 20 it is shown in full size, unlike a picture read back from the driver.
    ASSERT_TRUE(QImage(300, 20, QImage::Format_ARGB32).save(path, "PNG"));
    widget<QLineEdit>("lePictureMemFilename")->setText(path);
    EXPECT_EQ(previewSize(), QSize(300, 20));
    widget<QLineEdit>("lePictureMemFilename")->clear();
    EXPECT_TRUE(previewSize().isEmpty());
    EXPECT_TRUE(sorn->calls().empty());
}

TEST_F(ProgrammingJournal, StoredBarcodeIsDescribedByItsType)
{
    struct Case {
        int type;
        int lines;
        const char* contains;
    };
    // Lines are counted by their line breaks, the last line's included. All properties are
    // answered for every type, but the type decides which are described: types 0 and 11 give just
    // the first line.
    const Case cases[] = {
        {1, 3, "КС в штрихкоде: да\n"}, {4, 5, "Версия: 7\n"},      {5, 12, "Инвертирован: да\n"},
        {0, 1, "Штрихкод: 123 ("},      {11, 1, "Штрихкод: 123 ("},
    };
    sorn->answer("get_Barcode", SornAnswer::ofText(L"123"));
    answerInt("get_BarcodeControlCode", 1);
    answerInt("get_BarcodeInvert", 1);
    answerInt("get_BarcodeVersion", 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        answerInt("get_BarcodeType", c.type);
        click("pbtnGetBarcode");
        const QString text = widget<QTextEdit>("teBarcodeInfo")->toPlainText();
        EXPECT_EQ(text.count(QLatin1Char('\n')), c.lines) << qPrintable(text);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.contains))) << qPrintable(text);
        EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    }

    // For this type the parentheses after the barcode stay empty, and the text is still one
    // finished line.
    answerInt("get_BarcodeType", 12);
    click("pbtnGetBarcode");
    EXPECT_EQ(widget<QTextEdit>("teBarcodeInfo")->toPlainText(), QStringLiteral("Штрихкод: 123 ()\n"));

    sorn->answer("GetBarcode", SornAnswer::returning(-1));
    sorn->setResult(-1, L"Нет связи");
    click("pbtnGetBarcode");
    EXPECT_EQ(widget<QTextEdit>("teBarcodeInfo")->toPlainText(), QString());
}

TEST_F(ProgrammingJournal, StoredBarcodeNumberGoesOutBeforeTheRead)
{
    widget<QSpinBox>("spinBarcodeMemNumber")->setValue(6);
    answerInt("get_BarcodeType", 0);
    click("pbtnGetBarcode");
    const std::vector<std::string> names = members();
    // Stops the test here when there are fewer than two calls, since the lines below index the
    // list.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "put_BarcodeNumber");
    EXPECT_EQ(names[1], "GetBarcode");
    EXPECT_EQ(sorn->callsOf("put_BarcodeNumber")[0].args, std::vector<std::wstring>{L"6"});
}

} // namespace
