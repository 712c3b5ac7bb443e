/*
 * Checks the printing side of the window against the recording driver: reports, barcodes, texts,
 * fonts and pictures. The tests compare the properties sent before an operation, their order and
 * the form of their texts. The first test also looks at the window from inside a running call, to
 * see it locked with a busy text and to learn which thread made the call. The barcode tests show
 * that the chosen type decides both which properties go out and which parameter page is shown.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

#include <algorithm>
#include <thread>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "tests/sorntest/handlers/journal_fixture.h"

using namespace SornTest;

namespace {

// Adds helpers that work on member names alone, for tests where the order of the properties
// matters more than their values.
class PrintJournal : public JournalTest {
protected:
    // The member names sent before the operation, the operation left out.
    std::vector<std::string> namesBefore(const std::string& operation) const
    {
        std::vector<std::string> names;
        // Stops at the first call of the operation. If it was never called, the names of all
        // recorded calls come back, so a comparison with a short list still fails.
        for (const std::string& name : members()) {
            if (name == operation)
                break;
            names.push_back(name);
        }
        return names;
    }

    // The ten properties that go out first whatever the barcode type; those of the type itself
    // follow them, and PrintBarcode comes last.
    static std::vector<std::string> commonBarcodeNames()
    {
        return {"put_BarcodePrintType",
                "put_BarcodeType",
                "put_Barcode",
                "put_Scale",
                "put_Alignment",
                "put_LeftMargin",
                "put_BarcodeControlCode",
                "put_PrintBarcodeText",
                "put_BarcodeDeferredPrint",
                "put_BottomMargin"};
    }
};

TEST_F(PrintJournal, LongCallsLockTheWindowWithTheirTextAndUnlockAfterAFailure)
{
    struct Case {
        const char* button;
        const char* member;
        const char* busy;
        bool worker;
    };
    // The last value tells whether the call must leave the window's thread. ContinuePrint is the
    // exception: it locks the window like the others but runs on the window's own thread.
    const Case cases[] = {
        {"pbtnRegistrationReport", "Report", "Идет печать...", true},
        {"pbtnPrintLastCheckCopy", "PrintLastCheckCopy", "Идет печать...", true},
        {"pbtnPrintBarcode", "PrintBarcode", "Идет печать...", true},
        {"pbtnPrintPictureFromFile", "PrintPicture", "Идет печать...", true},
        {"pbtnContinuePrint", "ContinuePrint", "Подождите...", false},
        {"pbtnLoadPictureFromFile", "AddPictureFromFile", "Подождите...", true},
        {"pbtnGetBarcode", "GetBarcode", "Подождите...", true},
    };
    // The busy text is collected from visible labels only, and a label in a window that is not
    // shown does not count as visible, so without this the text would always be empty.
    window->show();
    const std::thread::id gui = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Both outcomes are run for each button, because the window must be unlocked and the busy
        // text gone after a failed call as well.
        for (const bool fails : {false, true}) {
            sorn->clearCalls();
            bool enabled = true;
            QString busy;
            // The hook runs while the driver call is in progress, the only time the lock can be
            // seen. It copies the state into local variables, which are checked after the click
            // has returned.
            sorn->during(c.member, [&] {
                // Widgets may be touched only on their own thread. From a worker this waits until
                // the window's thread has run the look, so that thread must keep handling events
                // during the call.
                onWindowThread([&] {
                    enabled = window->isEnabled();
                    busy = busyText();
                });
            });
            // The member returns -1 while the result code is -3: the label must show the -3, which
            // proves that the reason was fetched from the driver.
            sorn->answer(c.member, SornAnswer::returning(fails ? -1 : 0));
            sorn->setResult(fails ? -3 : 0, L"Ошибка печати");
            click(c.button);
            // The hook refers to enabled and busy, which end with this pass of the loop, so it is
            // removed before a later call could write to them.
            sorn->during(c.member, nullptr);
            EXPECT_FALSE(enabled);
            EXPECT_EQ(busy, QString::fromUtf8(c.busy));
            EXPECT_TRUE(window->isEnabled());
            EXPECT_EQ(busyText(), QString());
            EXPECT_EQ(errorText(), fails ? QStringLiteral("[-3] Ошибка печати") : QString());
            const auto calls = sorn->callsOf(c.member);
            ASSERT_EQ(calls.size(), 1u);
            // True when the call came from another thread than the test's, which is the window's
            // thread.
            EXPECT_EQ(calls[0].thread != gui, c.worker);
        }
    }
}

TEST_F(PrintJournal, BarcodeSendsTheCommonPropertiesThenThoseOfItsType)
{
    struct Case {
        int type;
        std::vector<std::string> own;
    };
    // Types 4 and 5 have lists of their own and share only put_BarcodeCorrection; types 7 and 0
    // both send nothing but the height.
    const Case cases[] = {
        {4, {"put_BarcodeVersion", "put_BarcodeCorrection", "put_BarcodeEncoding", "put_BarcodeEncodingMode"}},
        {5,
         {"put_BarcodeCorrection", "put_BarcodePackingMode", "put_BarcodeProportions", "put_BarcodePixelProportions",
          "put_BarcodeRows", "put_BarcodeColumns", "put_BarcodeUseColumns", "put_BarcodeUseRows",
          "put_BarcodeUseProportions", "put_BarcodeUseCodeWords", "put_BarcodeUseCorrection", "put_BarcodeInvert"}},
        {7, {"put_Height"}},
        {0, {"put_Height"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        selectComboByCode(widget<QComboBox>("cmbBarcodeType"), c.type);
        // The page shown does not choose the properties: the type does.
        widget<QStackedWidget>("stackedWidgetBarcodes")->setCurrentIndex(0);
        sorn->clearCalls();
        click("pbtnPrintBarcode");
        EXPECT_EQ(members(), joined(joined(commonBarcodeNames(), c.own), {"PrintBarcode"}));
        EXPECT_EQ(sorn->callsOf("put_BarcodeType")[0].args, std::vector<std::wstring>{std::to_wstring(c.type)});
    }
}

TEST_F(PrintJournal, BarcodeValuesComeFromTheirControls)
{
    // Type 5 is needed for the last two checks: put_BarcodeInvert is in that type's list only, and
    // the correction must then come from the PDF control set below.
    selectComboByCode(widget<QComboBox>("cmbBarcodeType"), 5);
    widget<QLineEdit>("leBarcode")->setText(QStringLiteral("a»b"));
    widget<QDoubleSpinBox>("spinBarcodeScale")->setValue(150);
    widget<QCheckBox>("cbBarcodeCheckCRC")->setChecked(true);
    widget<QSpinBox>("spinBarcodePDFCorrection")->setValue(3);
    widget<QCheckBox>("cbBarcodePDFInvert")->setChecked(true);
    click("pbtnPrintBarcode");
    const std::vector<std::string> lines = journal();
    // Only the properties set above are looked up, wherever they stand; their order is checked in
    // the test before. The marker in the barcode must go out unconverted.
    for (const char* expected : {"put_Barcode(a»b)", "put_Scale(150)", "put_BarcodeControlCode(1)",
                                 "put_BarcodeCorrection(3)", "put_BarcodeInvert(1)"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

TEST_F(PrintJournal, PrintTypeFollowsTheRadioButtons)
{
    auto* software = widget<QRadioButton>("rbBarcodeSoftware");
    auto* hardware = widget<QRadioButton>("rbBarcodeHardware");
    auto* automatic = widget<QRadioButton>("rbBarcodeAuto");
    software->setChecked(true);
    click("pbtnPrintBarcode");
    hardware->setChecked(true);
    click("pbtnPrintBarcode");
    // Qt does not let the checked button of an exclusive group be unchecked, so exclusivity is
    // switched off first. With no button checked, the slot is expected to send 2.
    for (QRadioButton* button : {software, hardware, automatic}) {
        button->setAutoExclusive(false);
        button->setChecked(false);
    }
    click("pbtnPrintBarcode");
    std::vector<std::wstring> types;
    for (const SornCall& call : sorn->callsOf("put_BarcodePrintType"))
        types.push_back(call.args.at(0));
    EXPECT_EQ(types, (std::vector<std::wstring>{L"0", L"1", L"2"}));
}

TEST_F(PrintJournal, FailingBarcodeTypeSendsNothingMore)
{
    // The type is the second property sent, so one setter succeeds before the failure. Neither the
    // remaining properties nor PrintBarcode may follow, and the window must be usable afterwards.
    sorn->answer("put_BarcodeType", SornAnswer::returning(-1));
    sorn->setResult(-6, L"Недопустимое значение", 1, L"Тип штрихкода");
    click("pbtnPrintBarcode");
    EXPECT_EQ(namesBefore("get_ResultCode"), (std::vector<std::string>{"put_BarcodePrintType", "put_BarcodeType"}));
    EXPECT_TRUE(sorn->callsOf("PrintBarcode").empty());
    EXPECT_TRUE(sorn->callsOf("put_Barcode").empty());
    EXPECT_EQ(errorText(), QStringLiteral("[-6] Недопустимое значение (Тип штрихкода)"));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(PrintJournal, BarcodeTypeShowsThePageOfItsParameters)
{
    auto* pages = widget<QStackedWidget>("stackedWidgetBarcodes");
    auto* type = widget<QComboBox>("cmbBarcodeType");
    const std::pair<int, const char*> cases[] = {
        {4, "pageQR"}, {5, "pagePDF"}, {7, "pageSimpleBarcodes"}, {5, "pagePDF"}, {0, "pageSimpleBarcodes"},
        {4, "pageQR"}};
    // Types 7 and 0 share a page, and 5 and 4 come up again after others, so a page that changed
    // only on the first choice of a type would be caught.
    for (const auto& c : cases) {
        type->setCurrentIndex(c.first);
        EXPECT_EQ(pages->currentWidget(), widget(c.second)) << c.first;
    }
}

TEST_F(PrintJournal, TextSlotsSendTheirRowsTextsInTheirOwnForms)
{
    widget<ExtendedLineEdit>("leText")->setText(QStringLiteral("a»b"));
    selectComboByCode(widget<QComboBox>("cmbTextWrap"), 1);
    selectComboByCode(widget<QComboBox>("cmbTextAlignment"), 2);
    widget<ExtendedLineEdit>("leFieldText")->setText(QStringLiteral("»x"));
    widget<QCheckBox>("cbTextFieldTestMode")->setChecked(true);
    widget<QCheckBox>("cbFontNegative")->setChecked(true);
    widget<QCheckBox>("cbFontUnderline")->setChecked(false);
    widget<QCheckBox>("cbFontBold")->setChecked(true);
    // A file name keeps the marker, because a tab in its place would name another file. The text
    // and field captions above are converted: a»b goes out as a, tab, b.
    widget<QLineEdit>("lePictureFilename")->setText(QStringLiteral("/tmp/a»b.png"));
    widget<QSpinBox>("spinPictureLeftMargine")->setValue(8);
    widget<QDoubleSpinBox>("spinPictureScale")->setValue(50);
    selectComboByCode(widget<QComboBox>("cmbPictureAlignment"), 1);
    widget<QSpinBox>("spinPrintPictureNumber")->setValue(3);
    widget<QSpinBox>("spinBarcodeNumber")->setValue(9);
    selectComboByCode(widget<QComboBox>("cmbBarcodePrintPurpose"), 1);
    struct Case {
        const char* button;
        std::vector<std::string> calls;
    };
    // The left margin of 8 serves pictures from a file and from the device, but the latter send
    // neither scale nor alignment. Only the footer is followed by the status reads.
    const Case cases[] = {
        {"pbtnPrintText", {"put_TextWrap(1)", "put_Alignment(2)", "put_Caption(a\tb)", "PrintString()"}},
        {"pbtnPrintHeader", {"PrintHeader()"}},
        {"pbtnPrintFooter", joined({"PrintFooter()"}, statusReads())},
        {"pbtnContinuePrint", {"ContinuePrint()"}},
        {"pbtnAddField",
         {"put_TestMode(1)", "put_FontNegative(1)", "put_FontUnderline(0)", "put_FontBold(1)", "put_Caption(\tx)",
          "AddTextField()"}},
        {"pbtnPrintPictureFromFile",
         {"put_FileName(/tmp/a»b.png)", "put_LeftMargin(8)", "put_Scale(50)", "put_Alignment(1)", "PrintPicture()"}},
        {"pbtnPrintPictureFromDevice", {"put_PictureNumber(3)", "put_LeftMargin(8)", "PrintPictureByNumber()"}},
        {"pbtnPrintBarcodeByNumber", {"put_BarcodeNumber(9)", "put_PrintPurpose(1)", "PrintBarcodeByNumber()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        sorn->clearCalls();
        click(c.button);
        EXPECT_EQ(journal(), c.calls);
        EXPECT_EQ(errorText(), QString());
    }
}

TEST_F(PrintJournal, FormattedTextSendsEveryFontPropertyInOrder)
{
    click("pbtnPrintFormattedText");
    // Names alone are compared, so the start values of the controls can change without breaking
    // this test, except for the print purpose checked below.
    EXPECT_EQ(members(), (std::vector<std::string>{"put_TestMode", "put_TextWrap", "put_Alignment", "put_FontNegative",
                                                   "put_FontUnderline", "put_FontBold", "put_FontDblWidth",
                                                   "put_PrintPurpose", "put_ReceiptFont", "put_ReceiptFontHeight",
                                                   "put_ReceiptBrightness", "put_ReceiptLinespacing", "put_JournalFont",
                                                   "put_JournalFontHeight", "put_JournalBrightness",
                                                   "put_JournalLinespacing", "put_Caption", "PrintFormattedText"}));
    // The start value of the print purpose.
    EXPECT_EQ(sorn->callsOf("put_PrintPurpose")[0].args, std::vector<std::wstring>{L"2"});
}

TEST_F(PrintJournal, PictureFileDialogFillsTheNameOnlyWhenAFileIsChosen)
{
    const std::string picture = home.file("chosen.png");
    QImage(4, 4, QImage::Format_ARGB32).save(QString::fromStdString(picture), "PNG");
    auto* name = widget<QLineEdit>("lePictureFilename");
    name->setText(QStringLiteral("before"));
    // The reaction is set up before the click, since the click does not return until the modal
    // dialog is closed. Closing it without a choice must leave the name as it was.
    answers.modal([](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Открыть"));
        dialog->close();
    });
    click("toolbtnPictureFileNameDialog");
    EXPECT_EQ(name->text(), QStringLiteral("before"));
    answers.modal([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->nameFilters(), QStringList{QStringLiteral("Изображения (*.bmp *.png)")});
        files->selectFile(QString::fromStdString(picture));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs and takes over the selected file.
        static_cast<QDialog*>(files)->accept();
    });
    click("toolbtnPictureFileNameDialog");
    EXPECT_EQ(name->text(), QString::fromStdString(picture));
    // Choosing a file only fills in the name; the driver hears of it when a picture button is
    // clicked.
    EXPECT_TRUE(sorn->calls().empty());
}

} // namespace
