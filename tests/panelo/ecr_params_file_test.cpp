// Export and import of the parameter table: the file's text, its owner-only mode, what an import sets and when it
// warns, and that a round trip leaves nothing to write.
#include <sys/stat.h>

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include <set>

#include "panelo/form_extensions.h"
#include "tests/panelo/ecr_params_fixture.h"
#include "tests/support/temp_dir.h"

using namespace PaneloTest;

namespace {

// Exports and imports the values of a small form with eight rows of seven types, over a driver
// double that journals its calls. Dialogs open inside exportEcrParams and importEcrParams, so a
// test first queues the file choice, then the expected warning if there is one, and only then
// makes the call. What an import changed is judged by applying the form and collecting the writes
// that reach the driver. Rows 0, 46, 42 and 15 travel as values with keys starting with v, the
// other four as captions with keys starting with c.
const std::wstring Rows =
    L"<ECRParamsSection Caption=\"S\"><Parameter Name=\"0\" Type=\"Number\" Min=\"1\" Max=\"255\"/>"
    L"<Parameter Name=\"46\" Type=\"Bool\"/><Parameter Name=\"42\" Type=\"List\"/>"
    L"<Parameter Name=\"119\" Type=\"Date\"/><Parameter Name=\"298\" Type=\"Time\"/>"
    L"<Parameter Name=\"89\" Type=\"String\"/><Parameter Name=\"6\" Type=\"String\"/>"
    L"<Parameter Name=\"15\" Type=\"Double\"/></ECRParamsSection>";

class EcrParamsFile : public EcrParamsTest {
protected:
    EcrParamsFile() { resetRegister(); }

    // Both maps are assigned whole, so nothing an earlier case wrote survives. The tab at the end
    // of caption 89 is there on purpose: the exported file has to show it as a visible mark.
    void resetRegister()
    {
        driver.values = {{0, 1}, {46, 0}, {42, 1}, {15, 12.5}};
        driver.captions = {{119, L"31.12.2024"}, {298, L"08:05"}, {89, L"abc\t"}, {6, L"1234"}};
    }

    // Answers the file dialog with the path; the proposed name and folder are given back.
    void chooseFile(const std::string& path, QString* proposed = nullptr, QString* folder = nullptr)
    {
        // Captures by copy because the callback runs after chooseFile has returned. The two
        // pointers are copied as pointers, so the caller's strings must live until the dialog has
        // been answered.
        answers.modal([=](QWidget* window) {
            auto* files = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Файл"));
            // Read before selectFile below replaces the proposed name.
            if (proposed && !files->selectedFiles().isEmpty())
                *proposed = QFileInfo(files->selectedFiles().first()).fileName();
            if (folder)
                *folder = files->directory().absolutePath();
            files->selectFile(QString::fromStdString(path));
            // Past the overwrite question of QFileDialog::accept: the file may exist.
            static_cast<QDialog*>(files)->done(QDialog::Accepted);
        });
    }

    void expectWarning(const char* text)
    {
        // Only the pointer is captured, so the text has to outlive the call; the tests pass string
        // literals.
        answers.modal([text](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка"));
            EXPECT_EQ(box->text(), QString::fromUtf8(text));
            SornTest::clickButton(box, QMessageBox::Ok);
        });
    }

    // Applies the form and gives back the writes as a set: their order is not compared, and equal
    // writes count once.
    std::set<std::string> writesOnApply()
    {
        driver.clearJournal();
        EXPECT_TRUE(form->applyAll());
        const std::vector<std::string> writes = driver.journalOf("Set");
        return std::set<std::string>(writes.begin(), writes.end());
    }

    SornTest::TempDir temp;
};

TEST_F(EcrParamsFile, TheExportHoldsEveryParameterAsTextAndOnlyItsOwnerMayReadIt)
{
    const std::string path = temp.file("params.xml");
    // An existing file with longer rights, so the test shows that the old text is replaced and
    // that the mode is narrowed even when the file was already there.
    SornTest::writeFile(path, "old content, longer than nothing");
    ::chmod(path.c_str(), 0644);
    build(parameterForm(Rows));
    // The register still holds 0 for 46. The 1 expected in the file proves that the export takes
    // the cell's edited value.
    model()->setData(cell(QStringLiteral("v46")), Qt::Checked, Qt::CheckStateRole);
    QString proposed;
    chooseFile(path, &proposed);
    EXPECT_TRUE(exportEcrParams(form.get()));
    EXPECT_EQ(proposed, QStringLiteral("ecr_params.xml"));

    const QString text = QString::fromStdString(SornTest::readFile(path));
    EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ecr_parameters>\n")))
        << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("</ecr_parameters>\n"))) << qPrintable(text);
    // The file has its own forms: the list as its caption and not its key 1, 31.12.2024 as
    // 2024-12-31, 08:05 with seconds, and the tab as ».
    for (const char* line :
         {"    <parameter key=\"v0\">1</parameter>\n", "    <parameter key=\"v46\">1</parameter>\n",
          "    <parameter key=\"v42\">Да</parameter>\n", "    <parameter key=\"c119\">2024-12-31</parameter>\n",
          "    <parameter key=\"c298\">08:05:00</parameter>\n", "    <parameter key=\"c89\">abc»</parameter>\n",
          "    <parameter key=\"c6\">1234</parameter>\n", "    <parameter key=\"v15\">12.5</parameter>\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
    // One element for each row of Rows, so nothing is exported twice or added.
    EXPECT_EQ(text.count(QStringLiteral("<parameter ")), 8);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The ticked switch is still an unsaved edit; exporting must not send it to the register.
    EXPECT_TRUE(driver.journalOf("Set").empty());
}

TEST_F(EcrParamsFile, AnExportedFileImportedAgainLeavesNothingToWriteButRestoresAToggledSwitch)
{
    const std::string toggled = temp.file("toggled.xml");
    build(parameterForm(Rows));
    model()->setData(cell(QStringLiteral("v46")), Qt::Checked, Qt::CheckStateRole);
    chooseFile(toggled);
    ASSERT_TRUE(exportEcrParams(form.get()));

    // A new form forgets the tick, and the register still holds 0. After the import only 46
    // differs from the register, so one write is expected although the file names all eight rows.
    build(parameterForm(Rows));
    chooseFile(toggled);
    EXPECT_TRUE(importEcrParams(form.get()));
    EXPECT_EQ(writesOnApply(), std::set<std::string>{"SetValue(46, 1)"});

    const std::string same = temp.file("same.xml");
    // Back to 0, since the apply above sent 1.
    driver.values[46] = 0;
    build(parameterForm(Rows));
    chooseFile(same);
    ASSERT_TRUE(exportEcrParams(form.get()));
    QString folder;
    chooseFile(same, nullptr, &folder);
    EXPECT_TRUE(importEcrParams(form.get()));
    // The import dialog starts in the current directory, not in the folder of the file exported
    // just before.
    EXPECT_EQ(folder, QDir::currentPath());
    EXPECT_TRUE(writesOnApply().empty());
}

TEST_F(EcrParamsFile, AnImportTakesTheKnownKeysWhereverTheyStand)
{
    struct Case {
        const char* name;
        std::string content;
        // Also decides the expected result: importEcrParams returns false exactly in the cases
        // that warn.
        bool warned;
        std::set<std::string> writes;
    };
    // In the second case no entry counts: v999 has no row, "0" lacks the leading letter, and param
    // is another element name. In the broken file the complete c89 entry is kept and the v0 entry
    // with the wrong closing tag is dropped, without a warning. The last file has a known key, but
    // its comment alone holds 4194304 spaces, so the whole file is refused.
    const Case cases[] = {
        {"another root", "<other><x><parameter key=\"v0\">9</parameter></x></other>", false, {"SetValue(0, 9)"}},
        {"only unknown keys",
         "<ecr_parameters><parameter key=\"v999\">9</parameter><parameter key=\"0\">9</parameter>"
         "<param key=\"v0\">9</param></ecr_parameters>",
         true,
         {}},
        {"switch as a word",
         "<ecr_parameters><parameter key=\"v46\">true</parameter></ecr_parameters>",
         false,
         {"SetValue(46, 1)"}},
        {"switch as a number",
         "<ecr_parameters><parameter key=\"v46\">1</parameter></ecr_parameters>",
         false,
         {"SetValue(46, 1)"}},
        {"broken after a known key",
         "<ecr_parameters><parameter key=\"c89\">Петров</parameter><parameter key=\"v0\">9</broken>",
         false,
         {"SetCaption(89, Петров)"}},
        {"list caption and time",
         "<ecr_parameters><parameter key=\"v42\">Авто</parameter><parameter key=\"c298\">21:40:00</parameter>"
         "</ecr_parameters>",
         false,
         {"SetValue(42, 2)", "SetCaption(298, 21:40)"}},
        {"larger than four mebibytes",
         "<ecr_parameters><parameter key=\"v0\">9</parameter><!--" + std::string(4 * 1024 * 1024, ' ') +
             "--></ecr_parameters>",
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetRegister();
        const std::string path = temp.file("import.xml");
        SornTest::writeFile(path, c.content);
        // A fresh form for each case, or cells set by the case before would add their writes.
        build(parameterForm(Rows));
        chooseFile(path);
        if (c.warned)
            expectWarning("Не удалось прочитать файл");
        EXPECT_EQ(importEcrParams(form.get()), !c.warned);
        EXPECT_EQ(writesOnApply(), c.writes);
    }
}

TEST_F(EcrParamsFile, AnExportThatCannotBeWrittenSaysSo)
{
    // Two different failures: the first path cannot be opened because its folder is missing, while
    // /dev/full opens and then fails the write as a full disk would.
    for (const std::string& path : {temp.file("missing/params.xml"), std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        build(parameterForm(Rows));
        chooseFile(path);
        expectWarning("Не удалось записать файл");
        EXPECT_FALSE(exportEcrParams(form.get()));
    }
}

TEST_F(EcrParamsFile, AnswersLeftEmptyEndQuietly)
{
    build(parameterForm(Rows));
    for (bool exporting : {true, false}) {
        answers.modal([](QWidget* window) { static_cast<QDialog*>(window)->reject(); });
        // Cancelling counts as success, so true does not mean that a file was written or read.
        EXPECT_TRUE(exporting ? exportEcrParams(form.get()) : importEcrParams(form.get()));
    }
    // A cancelled export has not read a single cell from the register either.
    EXPECT_TRUE(driver.valueTraffic().empty());
}

} // namespace
