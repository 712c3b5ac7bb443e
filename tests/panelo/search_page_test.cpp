// The device search page over a recording driver object: its choices, the combinations it tries on its worker
// thread, what it lists and what it writes back.
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <set>

#include "panelo/search_widget.h"
#include "panelo/search_worker.h"
#include "tests/panelo/panelo_fixture.h"
#include "tests/panelo/search_fixture.h"
#include "tests/support/discovery_responder.h"

using namespace PaneloTest;
using SornTest::SornAnswer;
using SornTest::SornCall;

namespace {

// Works the page's widgets by object name as a user would, while MappingSorn and SearchDriver
// script the driver's answers and record what the search asked for. open() builds a fresh page in
// one of the modes, the test narrows the choices, and search() starts the run and handles events
// until the start button is usable again. The outcome is then compared as combinations such as
// COM1/61/9600/0 (port, model, baud rate, parity), as table rows and as setting writes. The gate
// parks the worker thread inside a driver test, so that a running search can be inspected, stopped
// or closed.
const std::wstring SettingsBefore = L"<settings before the search/>";

// Holds the tests of chosen combinations until the test lets them go.
class Gate {
public:
    // A starts-with test: the prefix COM2/ holds COM2/61/9600/0 and, thanks to the slash, would
    // not hold COM20. The worker reads the prefix without the lock, so hold() belongs before the
    // start of the search.
    bool holds(const std::string& combination) const { return combination.rfind(m_prefix, 0) == 0; }
    void hold(const std::string& prefix) { m_prefix = prefix; }
    // Called on the testing thread, which stays here until release(). The 30 second limit lets the
    // worker go on even when a test fails before it opens the gate.
    void enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    }
    // Polled through runUntil instead of waited for, because the GUI thread has to keep handling
    // the page's events meanwhile.
    bool entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    // No combination starts with this character, so nothing is held until hold() is called; an
    // empty prefix would hold everything.
    std::string m_prefix = "\x01";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    // Not set back anywhere: once opened, the gate lets every later test through, so one fixture
    // can hold a search only once.
    bool m_released = false;
};

class SearchPage : public SornTest::WidgetTest {
protected:
    SearchPage()
    {
        // A choice list is a text of code:name; entries, and the code is what ends up in the
        // items' data and in the setting writes.
        sorn.setMapping(L"Model", L"57:Модель A;61:Модель B;");
        sorn.setMapping(L"ExistedSerial", L"COM1:Порт 1;COM2:Порт 2;");
        sorn.setMapping(L"ExistedTty", L"TTY$ttyUSB0:USB 0;");
        sorn.setMapping(L"BaudRate", L"9600:9600 бод;115200:115200 бод;");
        sorn.setMapping(L"Parity", L"0:Нет;2:Четность;");
        // Model 61 is the one the tests expect to find preselected; the write is wiped from the
        // record below so that it does not count as one of the search's.
        sorn.put_DeviceSingleSetting(L"Model", 61);
        sorn.answer("get_DeviceSettings", SornAnswer::ofText(SettingsBefore));
        sorn.clearCalls();
        // SearchDriver runs the hook after letting go of its mutex, so the GUI thread can still
        // read tests() while the worker is parked in the gate.
        driver.duringTest([this](const std::string& combination) {
            if (gate.holds(combination))
                gate.enter();
        });
    }
    ~SearchPage() override
    {
        // Opened first because taking the page down may wait for the test in progress, as when an
        // ASSERT left the test with the gate still closed.
        gate.release();
        page.reset();
    }

    void open(int mode)
    {
        // An earlier page of the same test is destroyed here, before the new one is initialised.
        // The calls made by init() are cleared at the end, so the record starts with the user's
        // first action.
        page = std::make_unique<SearchWidget>();
        page->init(&driver, mode);
        page->show();
        sorn.clearCalls();
    }
    template <typename T> T* child(const char* name) const
    {
        T* widget = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Leaves checked only the items of the list whose data is among the keys.
    void keepChecked(const char* list, const QStringList& keys) const
    {
        // Items are matched by their code, not their shown text: the USB port is kept by TTY, and
        // an empty key list unchecks everything.
        auto* widget = child<QListWidget>(list);
        for (int i = 0; i < widget->count(); ++i) {
            QListWidgetItem* item = widget->item(i);
            item->setCheckState(keys.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    void chooseModel(const QString& code) const
    {
        auto* models = child<QComboBox>("cbModel");
        models->setCurrentIndex(models->findData(code));
    }
    void stopAtFirst(bool on) const { child<QCheckBox>("cbAutoSearchStop")->setChecked(on); }
    QString status() const { return fullText(child<QLabel>("lbCurrentSearchSettings")); }
    // Starts a search and lets it run to its end.
    void search()
    {
        // The wait below relies on the click disabling the start button before it returns;
        // otherwise it would be over at once.
        child<QPushButton>("pbtnSearchStart")->click();
        EXPECT_TRUE(runUntil([this] { return child<QPushButton>("pbtnSearchStart")->isEnabled(); }));
    }
    QStringList row(int index) const
    {
        auto* table = child<QTableWidget>("tableResults");
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << (table->item(index, column) ? table->item(index, column)->text() : QStringLiteral("<none>"));
        return cells;
    }
    ParamsList record(int index) const
    {
        // The whole result record hangs on the first column's item, not on the cells that show its
        // parts.
        return child<QTableWidget>("tableResults")->item(index, 0)->data(Qt::UserRole).value<ParamsList>();
    }
    // The settings written, as "name=value", in order.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> texts;
        for (const SornCall& call : sorn.calls()) {
            if (call.member == "put_DeviceSingleSetting" && call.args.size() == 2) {
                const std::wstring text = call.args[0] + L"=" + call.args[1];
                texts.push_back(QString::fromStdWString(text).toStdString());
            } else if (call.member == "ApplySingleSettings") {
                texts.push_back("ApplySingleSettings");
            }
        }
        return texts;
    }
    std::vector<std::string> writesOf(const std::string& name) const
    {
        std::vector<std::string> values;
        for (const std::string& write : writes()) {
            // The equals sign and the match at position 0 keep names apart: Port takes Port=COM1
            // as COM1 but passes over IPPort=5001.
            if (write.rfind(name + "=", 0) == 0)
                values.push_back(write.substr(name.size() + 1));
        }
        return values;
    }
    void clickCell(int row, int column) const { emit child<QTableWidget>("tableResults")->cellClicked(row, column); }

    // Order matters: the driver refers to sorn and its hook to the gate, and the page, declared
    // last, is destroyed first.
    MappingSorn sorn;
    SearchDriver driver{sorn};
    Gate gate;
    std::unique_ptr<SearchWidget> page;
};

QStringList itemTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

TEST_F(SearchPage, TheChoicesComeFromTheDriversListsAndTheModeAddsParitiesOrTheNetwork)
{
    struct Case {
        int mode;
        bool parities;
        QStringList ports;
    };
    // Mode 0 offers the listed serial and USB ports, mode 1 adds the parity list and mode 2 the
    // UDP/IP entry.
    for (const Case& c : {Case{0, false, {"Порт 1", "Порт 2", "USB 0"}}, Case{1, true, {"Порт 1", "Порт 2", "USB 0"}},
                          Case{2, false, {"Порт 1", "Порт 2", "USB 0", "UDP/IP"}}}) {
        SCOPED_TRACE(c.mode);
        open(c.mode);
        auto* models = child<QComboBox>("cbModel");
        ASSERT_EQ(models->count(), 3);
        EXPECT_EQ(models->itemText(0), QStringLiteral("Все"));
        EXPECT_EQ(models->itemData(0).toString(), QStringLiteral("X"));
        EXPECT_EQ(models->currentData().toString(), QStringLiteral("61"));

        auto* ports = child<QListWidget>("listPorts");
        EXPECT_EQ(itemTexts(ports), c.ports);
        const QStringList data = {"COM1", "COM2", "TTY", "UDPIP"};
        for (int i = 0; i < ports->count(); ++i) {
            EXPECT_EQ(ports->item(i)->data(Qt::UserRole).toString(), data[i]);
            EXPECT_EQ(ports->item(i)->checkState(), Qt::Checked);
            EXPECT_TRUE(ports->item(i)->flags() & Qt::ItemIsUserCheckable);
        }
        // The suffix lies one role above the port code, so TTY and ttyUSB0 can be written as
        // separate settings.
        EXPECT_EQ(ports->item(2)->data(Qt::UserRole + 1).toString(), QStringLiteral("ttyUSB0"));
        EXPECT_EQ(itemTexts(child<QListWidget>("listBaudrates")), (QStringList{"9600 бод", "115200 бод"}));
        EXPECT_EQ(child<QListWidget>("listParity")->isHidden(), !c.parities);
        if (c.parities) {
            EXPECT_EQ(itemTexts(child<QListWidget>("listParity")), (QStringList{"Нет", "Четность"}));
        }
        EXPECT_TRUE(child<QPushButton>("pbtnSearchStart")->isEnabled());
        EXPECT_FALSE(child<QPushButton>("pbtnSearchStop")->isEnabled());
        EXPECT_FALSE(child<QPushButton>("pbtnCreate")->isEnabled());
        EXPECT_TRUE(child<QCheckBox>("cbAutoSearchStop")->isChecked());
        EXPECT_EQ(child<QTableWidget>("tableResults")->columnCount(), 4);
    }
}

TEST_F(SearchPage, LongListsAreReadWholeOversizedOnesAndKeylessEntriesGiveNothing)
{
    // The 600 entries come to 12384 characters: 15 fixed ones each, plus the number twice, with
    // one digit 9 times, two digits 90 times and three digits 501 times. A reader with a fixed
    // buffer of 4096 would cut the list.
    std::wstring many;
    for (int model = 1; model <= 600; ++model)
        many += std::to_wstring(model) + L":Модель номер " + std::to_wstring(model) + L";";
    ASSERT_GT(many.size(), 4096u);
    sorn.setMapping(L"Model", many);
    sorn.answerMappingWith(L"BaudRate", 1048577);
    // The first entry has no code and the second only the separator between two empty parts, so
    // COM1 alone is usable.
    sorn.setMapping(L"ExistedSerial", L":Без ключа;$:Без частей;COM1:Порт 1;");
    sorn.answerMappingWith(L"ExistedTty", -1);
    open(2);

    auto* models = child<QComboBox>("cbModel");
    ASSERT_EQ(models->count(), 601);
    EXPECT_EQ(models->itemText(600), QStringLiteral("Модель номер 600"));
    EXPECT_EQ(child<QListWidget>("listBaudrates")->count(), 0);
    EXPECT_EQ(itemTexts(child<QListWidget>("listPorts")), (QStringList{"Порт 1", "UDP/IP"}));
}

TEST_F(SearchPage, TheOversizedListIsNotAskedForAgain)
{
    sorn.answerMappingWith(L"BaudRate", 1048577);
    // open() is not used here because it would clear the very calls being counted.
    page = std::make_unique<SearchWidget>();
    page->init(&driver, 0);
    int baudrateReads = 0;
    for (const SornCall& call : sorn.callsOf("get_DeviceSingleSettingMapping"))
        baudrateReads += call.args.at(0) == L"BaudRate" ? 1 : 0;
    // One call is the measuring; a second would mean that the page tried to read or measure the
    // oversized list again.
    EXPECT_EQ(baudrateReads, 1);
}

TEST_F(SearchPage, AMissingChoiceIsReportedAndNothingIsTried)
{
    struct Case {
        int mode;
        const char* emptied;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "cbModel", "Не выбрана ни одна модель"}, Case{0, "listPorts", "Не выбран ни один порт"},
          Case{0, "listBaudrates", "Не выбрана ни одна скорость"},
          Case{1, "listParity", "Не выбрана ни одна четность"}}) {
        SCOPED_TRACE(c.emptied);
        open(c.mode);
        if (QString::fromLatin1(c.emptied) == QLatin1String("cbModel"))
            child<QComboBox>("cbModel")->setCurrentIndex(-1);
        else
            keepChecked(c.emptied, {});
        QString title;
        QString text;
        // Queued before the click, because the message box keeps click() from returning until it
        // is answered.
        answers.modal([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            SornTest::clickButton(box, QMessageBox::Ok);
        });
        child<QPushButton>("pbtnSearchStart")->click();
        EXPECT_EQ(title, QStringLiteral("Ошибка"));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // No call at all, so the choices are checked before the settings are read or anything is
        // written.
        EXPECT_TRUE(sorn.calls().empty());
        EXPECT_TRUE(driver.tests().empty());
        EXPECT_TRUE(child<QPushButton>("pbtnSearchStart")->isEnabled());
    }
}

TEST_F(SearchPage, AllModelsAreTriedInComboOrderOnEveryKindOfPort)
{
    open(0);
    chooseModel(QStringLiteral("X"));
    keepChecked("listPorts", {"COM1", "TTY"});
    keepChecked("listBaudrates", {"9600"});
    stopAtFirst(false);
    search();

    EXPECT_EQ(driver.tests(), (std::vector<std::string>{"COM1/57/9600/0", "COM1/61/9600/0", "TTY$ttyUSB0/57/9600/0",
                                                        "TTY$ttyUSB0/61/9600/0"}));
    // Port is written once per port, while model and parity are written for each attempt; parity 0
    // is used although this mode offers no parity list.
    EXPECT_EQ(writesOf("Model"), (std::vector<std::string>{"57", "61", "57", "61"}));
    EXPECT_EQ(writesOf("Port"), (std::vector<std::string>{"COM1", "TTY"}));
    EXPECT_EQ(writesOf("TTYSuffix"), (std::vector<std::string>{"ttyUSB0"}));
    EXPECT_EQ(writesOf("Parity"), (std::vector<std::string>(4, "0")));
    // Two ports times two models times one speed times one parity, the fixed 0, make 4 attempts.
    EXPECT_EQ(child<QProgressBar>("pbSearchProgress")->maximum(), 2 * 2 * 1 * 1);
    EXPECT_EQ(child<QTableWidget>("tableResults")->rowCount(), 0);
    EXPECT_EQ(status(), QStringLiteral("Поиск завершен"));
}

TEST_F(SearchPage, ChosenParitiesAreEachTriedAndCountInTheProgress)
{
    open(1);
    keepChecked("listPorts", {"COM1"});
    stopAtFirst(false);
    search();
    // Parity changes fastest, then the baud rate, so each speed is finished with both parities
    // before the next.
    EXPECT_EQ(driver.tests(),
              (std::vector<std::string>{"COM1/61/9600/0", "COM1/61/9600/2", "COM1/61/115200/0", "COM1/61/115200/2"}));
    EXPECT_EQ(child<QProgressBar>("pbSearchProgress")->maximum(), 1 * 1 * 2 * 2);
}

TEST_F(SearchPage, RefusedSettingsSkipTheirCombinations)
{
    // The refused write is recorded all the same, so a search that ignored the -6 would show up as
    // a test of COM1/57 or of 115200. One of the 2 x 2 combinations is left.
    sorn.refuse(L"Model", 57);
    sorn.refuse(L"BaudRate", 115200);
    open(0);
    chooseModel(QStringLiteral("X"));
    keepChecked("listPorts", {"COM1"});
    stopAtFirst(false);
    search();
    EXPECT_EQ(driver.tests(), (std::vector<std::string>{"COM1/61/9600/0"}));
}

TEST_F(SearchPage, TheTestResultDecidesWhatIsFoundAndWhatIsWritten)
{
    struct Case {
        int result;
        int identified; // the driver's model getter; 0: it has none
        bool found;
        QString modelCell;
    };
    // Result 0 is a find, and -6 is one too but leaves the model unnamed; the other negative
    // results here count as nothing found. A model code reported by the driver wins over the one
    // tried: 57 is tested, 61 is reported and model B is listed.
    const Case cases[] = {
        {-1, 0, false, ""},  {-3, 0, false, ""},       {-14, 0, false, ""},       {-20, 0, false, ""},
        {-21, 0, false, ""}, {0, 0, true, "Модель A"}, {0, 61, true, "Модель B"}, {-6, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        SCOPED_TRACE(c.identified);
        driver.answerTest("COM1/57/9600/0", c.result);
        driver.answerModel(c.identified ? 0 : -12, c.identified);
        driver.clear();
        open(0);
        chooseModel(QStringLiteral("X"));
        keepChecked("listPorts", {"COM1"});
        stopAtFirst(false);
        search();

        auto* table = child<QTableWidget>("tableResults");
        if (!c.found) {
            EXPECT_EQ(table->rowCount(), 0);
            EXPECT_EQ(driver.tests().size(), 4u);
            continue;
        }
        // The port's other models and baud rates are not tested after the find.
        EXPECT_EQ(driver.tests(), (std::vector<std::string>{"COM1/57/9600/0"}));
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(row(0), (QStringList{c.modelCell, "Порт 1", "9600 бод", "Info COM1/57/9600/0"}));
        EXPECT_EQ(record(0).value("WithError"), QString::number(c.result));
        // The key is there with an empty value, since mode 0 has no parity to choose; applying
        // still writes Parity=0.
        EXPECT_EQ(record(0).value("Parity"), QString());
        EXPECT_TRUE(record(0).contains("Parity"));

        clickCell(0, 1);
        ASSERT_TRUE(child<QPushButton>("pbtnCreate")->isEnabled());
        sorn.clearCalls();
        bool closed = false;
        QObject::connect(page.get(), &SearchWidget::closed, [&closed] { closed = true; });
        child<QPushButton>("pbtnCreate")->click();
        std::vector<std::string> expected = {"Port=COM1", "BaudRate=9600", "Parity=0", "ApplySingleSettings"};
        // The model goes right behind the port, and only when it is known: after -6 there is no
        // Model write.
        if (!c.modelCell.isEmpty())
            expected.insert(expected.begin() + 1, c.identified ? "Model=61" : "Model=57");
        EXPECT_EQ(writes(), expected);
        EXPECT_TRUE(closed);
    }
}

TEST_F(SearchPage, ANetworkRegisterIsFoundByDiscoveryTriedAtOneSpeedAndAppliedByAddress)
{
    SornTest::DiscoveryResponder responder;
    ASSERT_TRUE(responder.listening());
    responder.answerWith("127.0.0.1", "127.0.0.1", 5001, {0x8A, 0x8A, 0x92});
    // The driver answers for the address and port that discovery returned, so a test under another
    // combination would find nothing.
    driver.answerTest("UDPIP$127.0.0.1$5001/61/9600/0", 0);
    open(2);
    DiscoveryTarget target;
    target.address = QHostAddress(QStringLiteral("127.0.0.1"));
    target.port = static_cast<quint16>(responder.port());
    target.windowMs = 1500;
    page->setDiscoveryTarget(target);
    keepChecked("listPorts", {"UDPIP"});
    child<QPushButton>("pbtnSearchStart")->click();
    EXPECT_TRUE(runUntil([this] { return status() == QStringLiteral("[UDP] рассылаются поисковые сообщения"); }));
    EXPECT_TRUE(runUntil([this] { return child<QPushButton>("pbtnSearchStart")->isEnabled(); }));

    EXPECT_EQ(responder.requests().size(), 1u);
    EXPECT_EQ(driver.tests(), (std::vector<std::string>{"UDPIP$127.0.0.1$5001/61/9600/0"}));
    // Both speeds are still checked, but a network port is tried only with the first, 9600.
    EXPECT_EQ(writesOf("BaudRate"), (std::vector<std::string>{"9600"}));
    auto* table = child<QTableWidget>("tableResults");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(row(0), (QStringList{"Модель B", "127.0.0.1:5001", "", "Info UDPIP$127.0.0.1$5001/61/9600/0"}));
    // No speed in the record means no BaudRate write when it is applied; compare the list of
    // writes below.
    EXPECT_FALSE(record(0).contains("Baudrate"));
    // One text carries type, address and port; applying splits it into the Port, IPAddress and
    // IPPort settings.
    EXPECT_EQ(record(0).value("Port"), QStringLiteral("UDPIP$127.0.0.1$5001"));

    clickCell(0, 3);
    sorn.clearCalls();
    child<QPushButton>("pbtnCreate")->click();
    EXPECT_EQ(writes(), (std::vector<std::string>{"IPAddress=127.0.0.1", "IPPort=5001", "Port=UDPIP", "Model=61",
                                                  "Parity=0", "ApplySingleSettings"}));
}

TEST_F(SearchPage, ALongInfoLineIsReadWhole)
{
    driver.answerTest("COM1/61/9600/0", 0);
    driver.padInfoLine(3000);
    open(0);
    keepChecked("listPorts", {"COM1"});
    search();
    ASSERT_EQ(child<QTableWidget>("tableResults")->rowCount(), 1);
    const QString info = record(0).value("Info");
    EXPECT_EQ(info.size(), 3000);
    EXPECT_TRUE(info.startsWith(QStringLiteral("Info COM1/61/9600/0..."))) << info.left(40).toStdString();
    EXPECT_TRUE(info.endsWith(QLatin1Char('.')));
}

TEST_F(SearchPage, AFinishedSearchShowsAllItsProgressAndItsResultsUncut)
{
    sorn.setMapping(L"Model", L"57:Модель A;61:Контрольно-кассовая техника с длинным наименованием;");
    sorn.setMapping(L"ExistedSerial", L"COM1:Последовательный порт номер один;COM2:Порт 2;");
    sorn.setMapping(L"BaudRate", L"9600:9600 бод, восемь бит, без четности;115200:115200 бод;");
    driver.answerTest("COM1/61/9600/0", 0);
    driver.answerModel(0, 61);
    open(0);
    keepChecked("listPorts", {"COM1", "COM2"});
    // Stopped at the first find: the search ended before its last combination and still counts as done.
    stopAtFirst(true);
    search();
    auto* progress = child<QProgressBar>("pbSearchProgress");
    // Two ports, two speeds and the one preselected model give 4 attempts, of which only the first
    // is made; the end of the search fills the bar.
    EXPECT_EQ(progress->maximum(), 2 * 2 * 1);
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_EQ(progress->text(), QStringLiteral("100%"));

    auto* table = child<QTableWidget>("tableResults");
    ASSERT_EQ(table->rowCount(), 1);
    for (int column = 0; column < 3; ++column) {
        const QString text = table->item(0, column)->text();
        SCOPED_TRACE(text.toStdString());
        EXPECT_GT(text.size(), 15);
        EXPECT_GE(table->columnWidth(column), table->fontMetrics().horizontalAdvance(text));
    }
}

TEST_F(SearchPage, StopAtFirstEndsTheSearchAtTheFirstFindElseEachPortGivesOneRow)
{
    struct Case {
        bool stopAtFirst;
        std::vector<std::string> tests;
    };
    // A find ends its port in both cases, so 115200 is not tried; without stopping, the search
    // then goes on to COM2.
    for (const Case& c : {Case{true, {"COM1/61/9600/0"}}, Case{false, {"COM1/61/9600/0", "COM2/61/9600/0"}}}) {
        SCOPED_TRACE(c.stopAtFirst);
        driver.answerTest("COM1/61/9600/0", 0);
        driver.answerTest("COM2/61/9600/0", 0);
        driver.clear();
        open(0);
        keepChecked("listPorts", {"COM1", "COM2"});
        stopAtFirst(c.stopAtFirst);
        search();
        EXPECT_EQ(driver.tests(), c.tests);
        EXPECT_EQ(child<QTableWidget>("tableResults")->rowCount(), static_cast<int>(c.tests.size()));
        EXPECT_EQ(status(), QStringLiteral("Поиск завершен"));
    }
}

TEST_F(SearchPage, AClickedResultEnablesApplyAndANewSearchClearsTheTable)
{
    driver.answerTest("COM1/61/9600/0", 0);
    open(0);
    keepChecked("listPorts", {"COM1"});
    search();
    ASSERT_EQ(child<QTableWidget>("tableResults")->rowCount(), 1);
    EXPECT_FALSE(child<QPushButton>("pbtnCreate")->isEnabled());
    clickCell(0, 2);
    EXPECT_TRUE(child<QPushButton>("pbtnCreate")->isEnabled());
    EXPECT_EQ(child<QTableWidget>("tableResults")->currentRow(), 0);
    clickCell(-1, -1);
    EXPECT_FALSE(child<QPushButton>("pbtnCreate")->isEnabled());
    // Selected again so that the new search starts with apply enabled and has to disable it
    // itself.
    clickCell(0, 0);

    // The second search runs on the thread the first one left.
    driver.answerTest("COM1/61/9600/0", -20);
    child<QPushButton>("pbtnSearchStart")->click();
    EXPECT_EQ(child<QTableWidget>("tableResults")->rowCount(), 0);
    EXPECT_FALSE(child<QPushButton>("pbtnCreate")->isEnabled());
    EXPECT_TRUE(runUntil([this] { return child<QPushButton>("pbtnSearchStart")->isEnabled(); }));
    // The record runs on over both searches: one test up to the find, then both speeds of COM1
    // without one.
    EXPECT_EQ(driver.tests().size(), 1u + 2u);
    EXPECT_EQ(child<QTableWidget>("tableResults")->rowCount(), 0);
    EXPECT_FALSE(child<QPushButton>("pbtnCreate")->isEnabled());
}

TEST_F(SearchPage, StopDuringATestEndsTheSearchAfterItAndKeepsTheResults)
{
    driver.answerTest("COM1/61/9600/0", 0);
    // COM1 is let through to give a result first; COM2 is then held in its first test.
    gate.hold("COM2/");
    open(0);
    keepChecked("listPorts", {"COM1", "COM2", "TTY"});
    stopAtFirst(false);
    child<QPushButton>("pbtnSearchStart")->click();
    ASSERT_TRUE(runUntil([this] { return gate.entered(); }));
    // The row is shown by the GUI thread, so it may appear a little after the worker has reached
    // the gate.
    EXPECT_TRUE(runUntil([this] { return child<QTableWidget>("tableResults")->rowCount() == 1; }));
    const std::set<std::string> usable = {"pbtnSearchStop"};
    for (const char* name : {"pbtnSearchStart", "pbtnSearchStop", "pbtnCreate", "pbtnCancel", "cbModel", "listPorts",
                             "listBaudrates", "listParity", "tableResults", "cbAutoSearchStop"})
        EXPECT_EQ(child<QWidget>(name)->isEnabled(), usable.count(name) == 1) << name;
    SornTest::WidgetTest::saveGrab(page.get(), QStringLiteral("panelo_search_page_searching"));

    child<QPushButton>("pbtnSearchStop")->click();
    QApplication::processEvents();
    // The stop is only a request: the worker is still inside the test, so the page must not report
    // the interruption yet.
    EXPECT_NE(status(), QStringLiteral("Прервано пользователем"));
    gate.release();
    EXPECT_TRUE(runUntil([this] { return status() == QStringLiteral("Прервано пользователем"); }));
    // The held test finishes, but neither the other speed of COM2 nor the USB port is tried.
    EXPECT_EQ(driver.tests(), (std::vector<std::string>{"COM1/61/9600/0", "COM2/61/9600/0"}));
    EXPECT_EQ(child<QTableWidget>("tableResults")->rowCount(), 1);
    EXPECT_TRUE(child<QPushButton>("pbtnSearchStart")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("pbtnSearchStop")->isEnabled());
    // An interrupted search empties the bar, unlike one that ran to its end.
    EXPECT_EQ(child<QProgressBar>("pbSearchProgress")->value(), 0);
}

TEST_F(SearchPage, EveryDriverCallOfASearchIsMadeOnItsWorkerThread)
{
    driver.answerTest("COM1/61/9600/0", 0);
    driver.answerModel(0, 61);
    open(2);
    keepChecked("listPorts", {"COM1", "COM2"});
    stopAtFirst(false);
    search();
    // Once more: the settings document, read on the page's thread before the first search only, is read before.
    driver.clear();
    sorn.clearCalls();
    search();

    const std::thread::id gui = std::this_thread::get_id();
    std::set<std::thread::id> threads;
    std::set<std::string> members;
    for (const SornCall& call : sorn.calls()) {
        threads.insert(call.thread);
        members.insert(call.member);
    }
    for (const SearchDriver::Call& call : driver.calls()) {
        threads.insert(call.thread);
        members.insert(call.what);
    }
    // Both records share one set, so a single entry covers calls to the base driver as well as to
    // the unified one; the next line rules out the GUI thread.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(gui), 0u);
    for (const char* member : {"put_DeviceSingleSetting", "ApplySingleSettings", "DoTest", "put_DeviceEnabled",
                               "get_InfoLine", "ExecuteGetter(Model)"})
        EXPECT_EQ(members.count(member), 1u) << member;
    EXPECT_EQ(members.count("get_DeviceSettings"), 0u);
}

TEST_F(SearchPage, LeavingWithoutApplyPutsBackTheSettingsReadBeforeTheFirstSearch)
{
    enum Leave { Cancel, Apply, CloseWhileTesting };
    struct Case {
        const char* name;
        bool searched;
        Leave leave;
        bool restored;
    };
    // Without a search there is nothing to put back, so that cancel writes no settings, and
    // applying keeps the chosen ones.
    for (const Case& c : {Case{"cancel", true, Cancel, true}, Case{"apply", true, Apply, false},
                          Case{"cancel before any search", false, Cancel, false},
                          Case{"close during a test", true, CloseWhileTesting, true}}) {
        SCOPED_TRACE(c.name);
        driver.answerTest("COM1/61/9600/0", 0);
        open(0);
        keepChecked("listPorts", {"COM1", "COM2"});
        stopAtFirst(false);
        if (c.leave == CloseWhileTesting) {
            gate.hold("COM2/");
            child<QPushButton>("pbtnSearchStart")->click();
            ASSERT_TRUE(runUntil([this] { return gate.entered(); }));
            // The close waits for the test in progress, which ends a moment later.
            QTimer::singleShot(100, [this] { gate.release(); });
            // The release is a timer of this same thread, so it can fire during close() only if
            // the wait inside goes on handling events.
            page->close();
            EXPECT_EQ(driver.tests().back(), "COM2/61/9600/0");
        } else {
            if (c.searched) {
                // The second search must not read the settings again: they would by then be those
                // left by the first.
                search();
                search();
            }
            if (c.leave == Apply) {
                clickCell(0, 0);
                child<QPushButton>("pbtnCreate")->click();
            } else {
                child<QPushButton>("pbtnCancel")->click();
            }
        }
        EXPECT_TRUE(page->isHidden());
        EXPECT_EQ(sorn.callsOf("get_DeviceSettings").size(), c.searched ? 2u : 0u); // measured, then read
        const std::vector<SornCall> puts = sorn.callsOf("put_DeviceSettings");
        ASSERT_EQ(puts.size(), c.restored ? 1u : 0u);
        if (c.restored) {
            EXPECT_EQ(puts[0].args.at(0), SettingsBefore);
            // Putting the document back comes last, so no later write can change it again.
            EXPECT_EQ(sorn.members().back(), "put_DeviceSettings");
        }
        page.reset();
        EXPECT_EQ(sorn.callsOf("put_DeviceSettings").size(), c.restored ? 1u : 0u);
    }
}

TEST_F(SearchPage, TheStatusLineNamesPortBaudRateAndModelOfTheAttempt)
{
    open(0);
    struct Case {
        const char* model;
        const char* port;
        const char* baudrate;
        const char* shown;
    };
    int step = 0;
    // Port codes with a list entry show its text, a network port shows address:port, and codes
    // missing from the lists leave empty places, as in the last case.
    for (const Case& c : {Case{"57", "COM1", "9600", "Порт 1 (9600 бод) Модель A"},
                          Case{"61", "TTY$ttyUSB0", "115200", "USB 0 (115200 бод) Модель B"},
                          Case{"61", "UDPIP$127.0.0.1$5001", "9600", "127.0.0.1:5001 (9600 бод) Модель B"},
                          Case{"62", "COM9", "1200", " () "}}) {
        SCOPED_TRACE(c.port);
        // Adds one to the maximum rather than setting it: a QProgressBar takes no value above its
        // maximum, and the bar has to reach 4 here.
        page->updateProgressMax(1);
        page->updateProgress(QString::fromUtf8(c.model), QString::fromUtf8(c.port), QString::fromUtf8(c.baudrate));
        EXPECT_EQ(status(), QString::fromUtf8(c.shown));
        EXPECT_EQ(child<QProgressBar>("pbSearchProgress")->value(), ++step);
    }
}

// The driver's search form as served: the page alone, initialised for the network entry.
const wchar_t ServedSearchForm[] = LR"(<?xml version="1.0" encoding="UTF-8"?>
<KLV_GUI version="1.0">
    <Form Caption="Поиск" OnCreate="OnCreate">
        <Control Name="SearchPage" Type="SearchPage"/>
    </Form>
    <SideControls/>
    <Actions>
        <Action Name="InitSearchPage" Type="InitSearchPageWithUDPPort"/>
        <List Name="OnCreate">InitSearchPage</List>
    </Actions>
</KLV_GUI>
)";

TEST_F(SearchPage, TheServedFormOffersTheNetworkEntryAndItsCancelAcceptsTheForm)
{
    // Wraps the same sorn, so the served form fills its lists from the fixture's mappings.
    SornTest::ScriptedUnifiedDriver served(&sorn);
    served.serveForm(L"", ServedSearchForm);
    answers.modal([](QWidget* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Поиск"));
        auto* models = form->findChild<QComboBox*>(QStringLiteral("cbModel"));
        ASSERT_NE(models, nullptr);
        EXPECT_EQ(models->itemText(0), QStringLiteral("Все"));
        EXPECT_EQ(models->itemData(0).toString(), QStringLiteral("X"));
        EXPECT_EQ(models->currentData().toString(), QStringLiteral("61"));
        auto* ports = form->findChild<QListWidget*>(QStringLiteral("listPorts"));
        ASSERT_NE(ports, nullptr);
        ASSERT_GT(ports->count(), 0);
        QListWidgetItem* last = ports->item(ports->count() - 1);
        EXPECT_EQ(last->text(), QStringLiteral("UDP/IP"));
        EXPECT_EQ(last->data(Qt::UserRole).toString(), QStringLiteral("UDPIP"));
        EXPECT_EQ(last->checkState(), Qt::Checked);
        EXPECT_TRUE(form->findChild<QListWidget*>(QStringLiteral("listParity"))->isHidden());
        EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("pbtnSearchStop"))->isEnabled());
        EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("pbtnCreate"))->isEnabled());
        // Cancel leaves the page but accepts the form around it, which is why ShowUDrvProperties
        // gives 1 below.
        form->findChild<QPushButton*>(QStringLiteral("pbtnCancel"))->click();
    });
    EXPECT_EQ(engine().ShowUDrvProperties(nullptr, &served), 1);
    EXPECT_TRUE(sorn.callsOf("put_DeviceSettings").empty());
}

} // namespace
