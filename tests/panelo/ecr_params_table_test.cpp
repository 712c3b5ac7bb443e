// The register-parameter table: the tree the served form becomes, reading values only when shown, the editors of
// the value cells, writing by priority and the failed write, and the cells of passwords.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimeEdit>

#include <algorithm>
#include <set>

#include "panelo/klv_kkm_param_item.h"
#include "panelo/lum_line_edit.h"
#include "panelo/lum_nullable_date_widget.h"
#include "tests/panelo/ecr_params_fixture.h"

using namespace PaneloTest;

namespace {

// Checks the parameter table through its item model and delegate, with a driver double in place of
// the register. A test usually sets the driver's values, builds the form and reaches cells by
// registry name. Reading a cell asks the driver, setData or an editor's setModelData changes the
// cell, and applyAll or the "Ok" list sends the changed rows. The driver's journal shows which
// calls were made, so it is cleared just before a step whose calls are counted. A cell keeps what
// it has read, so a value changed later is seen only after clearValues or a successful write.
class EcrParamsTable : public EcrParamsTest {
protected:
    // Follows the view's own path: createEditor, then setEditorData. Null means that the cell has
    // no editor. The caller owns the widget and must delete it before the form, whose viewport is
    // its parent.
    QWidget* editor(const QModelIndex& index)
    {
        QStyleOptionViewItem option;
        option.rect = view()->visualRect(index);
        QWidget* made = view()->itemDelegate()->createEditor(view()->viewport(), option, index);
        if (made)
            view()->itemDelegate()->setEditorData(made, index);
        return made;
    }

    // The texts of the editor's context menu.
    QStringList menuOf(QWidget* edit)
    {
        QStringList texts;
        // Queued first, because the menu opens inside sendEvent below. The callback has run by the
        // time sendEvent returns, so capturing the local list by reference is enough.
        answers.popup([&texts](QMenu* menu) {
            texts = SornTest::actionTexts(menu);
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(edit, &event);
        return texts;
    }

    // The purposes of the rows of a section, as "GetCaption(n)" or "GetValue(n)".
    std::set<std::string> readsOf(QStandardItem* sectionItem) const
    {
        std::set<std::string> reads;
        for (int r = 0; r < sectionItem->rowCount(); ++r) {
            const QString tip = sectionItem->child(r, 0)->toolTip();
            // For a tip starting with "[c89] " the bracket is at 4, so mid(1, 3) gives "c89". The
            // letter c then selects GetCaption, and the rest gives "GetCaption(89)".
            const QString name = tip.mid(1, tip.indexOf(QLatin1Char(']')) - 1);
            reads.insert((name.startsWith(QLatin1Char('c')) ? "GetCaption(" : "GetValue(") + name.mid(1).toStdString() +
                         ")");
        }
        return reads;
    }
};

TEST_F(EcrParamsTable, TheServedFormOpensWithoutReadingAndASectionReadsOnlyItsOwnRows)
{
    build(servedParameterForm());
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(model()->rowCount(), 21);
    int rows = 0;
    for (int s = 0; s < model()->rowCount(); ++s)
        rows += model()->item(s)->rowCount();
    EXPECT_EQ(rows, 460);
    QStandardItem* cashiers = section(QStringLiteral("5 Кассиры"));
    ASSERT_NE(cashiers, nullptr);
    EXPECT_EQ(cashiers->rowCount(), 90);
    for (int r = 0; r < cashiers->rowCount(); ++r)
        EXPECT_EQ(cashiers->child(r, 1)->data(KLV_KKMParamItem::TypeRole).toInt(), KLV_TypeString);
    EXPECT_NE(form->valueControl(QStringLiteral("c89")), nullptr);
    EXPECT_NE(form->valueControl(QStringLiteral("v0")), nullptr);
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Наименование"));
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    EXPECT_EQ(view()->columnWidth(0), 300);
    EXPECT_EQ(cell(QStringLiteral("v0"), 0).data().toString(), QStringLiteral("Номер ККТ в магазине:"));
    EXPECT_EQ(cell(QStringLiteral("v0"), 0).data(Qt::ToolTipRole).toString(),
              QStringLiteral("[v0] Номер ККТ в магазине"));

    form->show();
    // Grabbing paints the view, which would read any value it had to show. All sections are still
    // collapsed, so no traffic is expected.
    view()->grab();
    EXPECT_TRUE(driver.valueTraffic().empty());

    view()->expand(cashiers->index());
    view()->grab();
    const std::vector<std::string> reads = driver.valueTraffic();
    EXPECT_FALSE(reads.empty());
    const std::set<std::string> own = readsOf(cashiers);
    // Asks only that each read belongs to this section. Rows outside the visible part need not
    // have been read, so the two sets are not compared for equality.
    for (const std::string& read : reads)
        EXPECT_TRUE(own.count(read)) << read;
}

TEST_F(EcrParamsTable, UnknownTypesAndUnsupportedParametersLeaveNoRowAndAnEmptySectionVanishes)
{
    // Set before the build, because it is the build that leaves out rows the driver does not
    // support.
    driver.unsupportedValues = {7};
    // Section A loses all three rows, two for their type and 7 as unsupported, and disappears with
    // its caption. Section B loses 7 as well, and 9 is not taken because it stands inside a
    // foreign element, so only 8 remains.
    build(parameterForm(L"<ECRParamsSection Caption=\"A\"><Parameter Name=\"1\" Type=\"ROString\"/>"
                        L"<Parameter Name=\"2\" Type=\"Picture\"/><Parameter Name=\"7\" Type=\"Number\"/>"
                        L"</ECRParamsSection>"
                        L"<ECRParamsSection Caption=\"B\"><Parameter Name=\"7\" Type=\"Bool\"/>"
                        L"<Parameter Name=\"8\" Type=\"Number\"/><Foreign><Parameter Name=\"9\" Type=\"Number\"/>"
                        L"</Foreign></ECRParamsSection>"));
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(model()->item(0)->text(), QStringLiteral("B"));
    ASSERT_EQ(model()->item(0)->rowCount(), 1);
    EXPECT_TRUE(model()->item(0)->child(0, 0)->toolTip().startsWith(QStringLiteral("[v8] ")));
}

TEST_F(EcrParamsTable, EachTypeGetsItsEditor)
{
    // The values are set before any cell is read, so the editors below open with them.
    driver.captions[201] = L"*";
    driver.captions[69] = L"Спасибо";
    driver.captions[119] = L"";
    driver.captions[298] = L"23:30";
    driver.values[42] = 1;
    build(servedParameterForm());

    std::unique_ptr<QWidget> number(editor(cell(QStringLiteral("v0"))));
    auto* spin = qobject_cast<QSpinBox*>(number.get());
    ASSERT_NE(spin, nullptr);
    // The limits come from the form's text, not from the register.
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 255);

    std::unique_ptr<QWidget> string(editor(cell(QStringLiteral("c201"))));
    auto* line = qobject_cast<LUM_LineEdit*>(string.get());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->maxLength(), 1);
    EXPECT_EQ(line->echoMode(), QLineEdit::Normal);
    QStringList menu = menuOf(line);
    // This field offers only the doubling mark; c69 below offers all three.
    EXPECT_TRUE(menu.contains(QStringLiteral("Символ удвоения")));
    EXPECT_FALSE(menu.contains(QStringLiteral("Изображение из памяти")));
    EXPECT_FALSE(menu.contains(QStringLiteral("ШК из памяти")));

    std::unique_ptr<QWidget> stringEx(editor(cell(QStringLiteral("c69"))));
    ASSERT_NE(qobject_cast<LUM_LineEdit*>(stringEx.get()), nullptr);
    EXPECT_EQ(qobject_cast<LUM_LineEdit*>(stringEx.get())->text(), QStringLiteral("Спасибо"));
    menu = menuOf(stringEx.get());
    for (const char* marker : {"Символ удвоения", "Изображение из памяти", "ШК из памяти"})
        EXPECT_TRUE(menu.contains(QString::fromUtf8(marker))) << marker;

    std::unique_ptr<QWidget> list(editor(cell(QStringLiteral("v42"))));
    auto* combo = qobject_cast<QComboBox*>(list.get());
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Авто"));
    // The driver gave key 1, and the editor has to open on that key's caption.
    EXPECT_EQ(combo->currentText(), QStringLiteral("Да"));

    std::unique_ptr<QWidget> date(editor(cell(QStringLiteral("c119"))));
    auto* nullable = qobject_cast<LUM_NullableDateWidget*>(date.get());
    ASSERT_NE(nullable, nullptr);
    // An empty caption means no date: the box is unticked, the date field is disabled and the
    // widget returns an invalid date.
    EXPECT_FALSE(nullable->checkBox()->isChecked());
    EXPECT_FALSE(nullable->dateEdit()->isEnabled());
    EXPECT_FALSE(nullable->date().isValid());

    std::unique_ptr<QWidget> time(editor(cell(QStringLiteral("c298"))));
    auto* timeEdit = qobject_cast<QTimeEdit*>(time.get());
    ASSERT_NE(timeEdit, nullptr);
    EXPECT_EQ(timeEdit->displayFormat(), QStringLiteral("HH:mm"));
    EXPECT_EQ(timeEdit->time(), QTime(23, 30));

    const QModelIndex flag = cell(QStringLiteral("v46"));
    // A switch is ticked in the cell itself, so it needs no editor and shows no text beside the
    // box.
    EXPECT_EQ(editor(flag), nullptr);
    EXPECT_TRUE(flag.flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(flag.data(Qt::DisplayRole).isValid());
}

TEST_F(EcrParamsTable, CellsShowTheRegisterValueInDisplayForm)
{
    struct Case {
        const char* registryName;
        std::wstring caption;
        double value;
        const char* shown;
    };
    // Trailing spaces are cut, and control characters become visible marks: tab », line feed ¶,
    // vertical tab ¥. List key 7 has no entry and shows as an empty text.
    const Case cases[] = {
        {"c89", L"abc\t  ", 0, "abc»"},
        {"c89", L"\n1,0\n", 0, "¶1,0¶"},
        {"c69", L"\v5\v ", 0, "¥5¥"},
        {"v42", L"", 1, "Да"},
        {"v42", L"", 7, ""},
        {"v0", L"", 12, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registryName);
        // Every case fills all four parameters, but only the row named by the case is looked at.
        driver.captions[89] = c.caption;
        driver.captions[69] = c.caption;
        driver.values[42] = c.value;
        driver.values[0] = c.value;
        build(servedParameterForm());
        const QVariant shown = cell(QString::fromLatin1(c.registryName)).data(Qt::DisplayRole);
        // An empty text is still a valid value here, unlike a cell whose read failed, which gives
        // an invalid one.
        ASSERT_TRUE(shown.isValid());
        EXPECT_EQ(shown.toString(), QString::fromUtf8(c.shown));
    }
}

TEST_F(EcrParamsTable, AValueThatCannotBeReadLeavesTheCellEmptyAndIsAskedForAgain)
{
    build(parameterForm(L"<ECRParamsSection Caption=\"S\"><Parameter Name=\"0\" Type=\"Number\"/>"
                        L"</ECRParamsSection>"));
    // Set after the build: the row exists, and only reading its value fails.
    driver.unreadableValues = {0};
    EXPECT_FALSE(cell(QStringLiteral("v0")).data(Qt::DisplayRole).isValid());
    EXPECT_EQ(editor(cell(QStringLiteral("v0"))), nullptr);
    // One read for the display and one for the editor: a failed read is not remembered.
    EXPECT_EQ(driver.journalOf("GetValue").size(), 2u);
}

TEST_F(EcrParamsTable, OnlyChangedRowsAreWrittenAndTheLowOnesLast)
{
    driver.values = {{0, 1}, {34, 0}, {35, 0}, {42, 0}, {46, 1}};
    driver.captions[89] = L"Иванов";
    // Parameters 34 and 35 are the low-priority rows here; they are edited first below and must
    // still be written last.
    build(servedParameterForm());
    // Shown but unchanged: nothing to write.
    for (const char* name : {"v46", "c119", "v15"})
        cell(QString::fromLatin1(name)).data(Qt::DisplayRole);
    QAbstractItemModel* m = model();
    m->setData(cell(QStringLiteral("v34")), QStringLiteral("Да"), Qt::EditRole);
    m->setData(cell(QStringLiteral("v35")), QStringLiteral("Авто"), Qt::EditRole);
    m->setData(cell(QStringLiteral("v0")), 5, Qt::EditRole);
    // The visible mark is turned back into the tab it stands for when the caption is written.
    m->setData(cell(QStringLiteral("c89")), QStringLiteral("Петров»"), Qt::EditRole);
    // A caption that is not in the list changes nothing, so 42 is missing from the writes.
    m->setData(cell(QStringLiteral("v42")), QStringLiteral("Нет такого"), Qt::EditRole);
    // Toggled twice: back to the register's value.
    m->setData(cell(QStringLiteral("v46")), Qt::Unchecked, Qt::CheckStateRole);
    m->setData(cell(QStringLiteral("v46")), Qt::Checked, Qt::CheckStateRole);
    driver.clearJournal();

    EXPECT_TRUE(form->applyAll());
    const std::vector<std::string> writes = driver.journalOf("Set");
    // Four of the six edited rows remain, and the ranges below rely on this count.
    ASSERT_EQ(writes.size(), 4u);
    // Two groups of two: the order inside a group is left open, the order of the groups is not.
    const std::set<std::string> first(writes.begin(), writes.begin() + 2);
    EXPECT_EQ(first, (std::set<std::string>{"SetValue(0, 5)", "SetCaption(89, Петров\t)"}));
    const std::set<std::string> low(writes.begin() + 2, writes.end());
    EXPECT_EQ(low, (std::set<std::string>{"SetValue(34, 1)", "SetValue(35, 2)"}));

    // A successful write shows the register's value again.
    driver.clearJournal();
    EXPECT_EQ(cell(QStringLiteral("v0")).data(Qt::DisplayRole).toString(), QStringLiteral("5"));
    // The write dropped the value the cell had kept, so showing it again costs exactly one read.
    EXPECT_EQ(driver.journalOf("GetValue"), std::vector<std::string>{"GetValue(0)"});
}

TEST_F(EcrParamsTable, EditorsGiveBackTheirValueAndAChosenEntryWritesItsKey)
{
    driver.values[42] = 0;
    driver.captions[119] = L"01.04.2024";
    build(servedParameterForm());
    // Does what the view does when an edit ends: the editor is filled from the cell, changed, and
    // handed back through setModelData.
    auto commit = [this](const char* name, const std::function<void(QWidget*)>& edit) {
        const QModelIndex index = cell(QString::fromLatin1(name));
        std::unique_ptr<QWidget> made(editor(index));
        ASSERT_NE(made, nullptr);
        edit(made.get());
        view()->itemDelegate()->setModelData(made.get(), model(), index);
    };
    commit("v42", [](QWidget* w) { qobject_cast<QComboBox*>(w)->setCurrentIndex(2); });
    // Unticking the box removes the date, which is written as an empty caption.
    commit("c119", [](QWidget* w) { qobject_cast<LUM_NullableDateWidget*>(w)->checkBox()->setChecked(false); });
    commit("v0", [](QWidget* w) {
        auto* spin = qobject_cast<QSpinBox*>(w);
        // Goes through the spin box's inner line edit, as typing does, instead of setValue.
        spin->findChild<QLineEdit*>()->setText(QStringLiteral("17"));
    });
    driver.clearJournal();
    EXPECT_TRUE(form->applyAll());
    const std::vector<std::string> writes = driver.journalOf("Set");
    EXPECT_EQ(std::set<std::string>(writes.begin(), writes.end()),
              (std::set<std::string>{"SetValue(42, 2)", "SetCaption(119, )", "SetValue(0, 17)"}));
}

TEST_F(EcrParamsTable, AFailedWriteNamesTheParameterAndStopsTheApplyWithTheFormOpen)
{
    // The refused parameter comes before the low-priority 34, so the test can see that 34 is not
    // tried after the failure.
    driver.refusedValues = {0};
    driver.refusalText = L"Неверное значение";
    driver.values = {{0, 1}, {34, 0}};
    build(servedParameterForm());
    model()->setData(cell(QStringLiteral("v0")), 7, Qt::EditRole);
    model()->setData(cell(QStringLiteral("v34")), QStringLiteral("Да"), Qt::EditRole);
    form->show();
    answers.modal([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка записи параметра"));
        // The name stands without the colon of its cell, followed by the parameter number in
        // brackets and then the driver's error code and text.
        EXPECT_EQ(box->text(), QStringLiteral("Параметр <Номер ККТ в магазине> [0]\n\n[-6] Неверное значение\n"
                                              "Исправьте ошибку и повторите снова"));
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->buttons().size(), 1);
        SornTest::clickButton(box, QMessageBox::Ok);
    });
    driver.clearJournal();
    // The "Ok" list applies first and closes second. The failed apply ends the list, so the
    // closing action does not run and the form stays open.
    EXPECT_FALSE(form->runList(QStringLiteral("Ok")));
    EXPECT_EQ(driver.journalOf("Set"), std::vector<std::string>{"SetValue(0, 7)"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // The refused value stays in the cell, so the user can correct it instead of typing it again.
    EXPECT_EQ(cell(QStringLiteral("v0")).data(Qt::EditRole).toInt(), 7);
}

TEST_F(EcrParamsTable, PasswordCellsLookTheSameWhateverThePasswordAndEditHidden)
{
    driver.captions[89] = L"Иванов";
    build(servedParameterForm());
    // The cell must be laid out and scrolled into view, or there would be no picture of it to
    // compare.
    form->resize(700, 600);
    form->show();
    view()->expand(section(QStringLiteral("5 Кассиры"))->index());
    const QModelIndex password = cell(QStringLiteral("c6"));
    view()->scrollTo(password);
    auto grabCell = [this](const QModelIndex& index) {
        return view()->viewport()->grab(view()->visualRect(index)).toImage();
    };
    driver.captions[6] = L"1234";
    // Makes the cell forget the value it has read, so the next picture is painted from the new
    // caption.
    form->valueControl(QStringLiteral("c6"))->clearValues();
    const QImage first = grabCell(password);
    driver.captions[6] = L"9876";
    form->valueControl(QStringLiteral("c6"))->clearValues();
    const QImage second = grabCell(password);
    // Compares pixels, so a difference drawn by the delegate would be noticed even if the model's
    // text gave nothing away.
    EXPECT_EQ(first, second);
    // The counter-check: the name cells of two rows do differ, so the equality above does not come
    // from empty pictures.
    EXPECT_NE(grabCell(cell(QStringLiteral("c6"), 0)), grabCell(cell(QStringLiteral("c7"), 0)));
    EXPECT_NE(password.data(Qt::DisplayRole).toString(), QStringLiteral("9876"));

    std::unique_ptr<QWidget> secret(editor(password));
    ASSERT_NE(qobject_cast<QLineEdit*>(secret.get()), nullptr);
    // In this mode Qt shows the characters while they are being typed and masks them otherwise.
    EXPECT_EQ(qobject_cast<QLineEdit*>(secret.get())->echoMode(), QLineEdit::PasswordEchoOnEdit);
    // The editor does hold the real password; only its appearance is hidden.
    EXPECT_EQ(qobject_cast<QLineEdit*>(secret.get())->text(), QStringLiteral("9876"));
    std::unique_ptr<QWidget> plain(editor(cell(QStringLiteral("c89"))));
    // A name in the same section is edited openly, so the hiding goes by the parameter and not by
    // the section.
    EXPECT_EQ(qobject_cast<QLineEdit*>(plain.get())->echoMode(), QLineEdit::Normal);
}

} // namespace
