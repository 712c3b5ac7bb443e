// The four exports of libpanelo.so as a host sees them.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "tests/panelo/panelo_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace PaneloTest;
using SornTest::SornAnswer;

namespace {

constexpr wchar_t Unwritten = L'#';

TEST(EngineIdentity, NameAndVersionFollowTheBufferRule)
{
    struct Case {
        bool version;
        bool nullBuffer;
        int size;
        std::wstring written; // what the buffer holds before the first unwritten character
        int result;
    };
    const Case cases[] = {
        {false, true, 25, L"", 25},
        {false, false, 10, std::wstring(L"ВЭРК: Дра") + L'\0', 25},
        {false, false, 0, L"", 25},
        {false, false, 40, std::wstring(L"ВЭРК: Драйвер интерфейса") + L'\0', 25},
        {true, false, 12, std::wstring(L"9.12.2.6311") + L'\0', 12},
        {true, false, 5, std::wstring(L"9.12") + L'\0', 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.version ? "version" : "name") << " size " << c.size);
        std::wstring buffer(64, Unwritten);
        auto call = c.version ? engine().GetDriverVersion : engine().GetDriverName;
        EXPECT_EQ(call(c.nullBuffer ? nullptr : &buffer[0], c.size), c.result);
        EXPECT_EQ(buffer.substr(0, c.written.size()), c.written);
        EXPECT_EQ(buffer[c.written.size()], Unwritten);
    }
}

TEST(EngineIdentity, TheLibraryExportsTheFourEntryPointsOnly)
{
    const std::string command = std::string("nm -D --defined-only ") + PANELO_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
            names.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names,
              (std::set<std::string>{"GetDriverName", "GetDriverVersion", "ShowMessageBox", "ShowUDrvProperties"}));
}

// A host that is no Qt program: a call without a driver shows nothing and makes no application object.
TEST(EngineWithoutApplication, ANullDriverGivesZeroWithoutMakingAnApplication)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(engine().ShowUDrvProperties(L"Settings", nullptr), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(EngineLog, EachExportLogsItsEntryAndExitIntoItsOwnFileAndNoValue)
{
    SornTest::TempDir folder;
    SornTest::ScopedEnv logFolder("KLV9_LOG_DIR", folder.path().c_str());

    EXPECT_EQ(engine().ShowUDrvProperties(nullptr, nullptr), 0);
    EXPECT_EQ(engine().GetDriverVersion(nullptr, 0), 12);

    const std::string log = SornTest::readFile(folder.file("gui_log.txt"));
    EXPECT_NE(log.find(">> ShowUDrvProperties() "), std::string::npos) << log;
    EXPECT_NE(log.find("<< ShowUDrvProperties()"), std::string::npos) << log;
    EXPECT_NE(log.find(">> GetDriverVersion() "), std::string::npos) << log;
    EXPECT_EQ(SornTest::readFile(folder.file("sorn_log.txt")), "");
}

class EngineExports : public EngineTest {};

TEST_F(EngineExports, ShowMessageBoxShowsAWarningWithoutParentAndOneOkButton)
{
    answers.modal([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Заголовок"));
        EXPECT_EQ(box->text(), QStringLiteral("Текст сообщения"));
        SornTest::clickButton(box, QMessageBox::Ok);
    });
    EXPECT_EQ(engine().ShowMessageBox(L"Заголовок", L"Текст сообщения"), 1);
}

TEST_F(EngineExports, ShowMessageBoxTakesNullTextsAsEmpty)
{
    answers.modal([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QString());
        EXPECT_EQ(box->text(), QString());
        box->reject();
    });
    engine().ShowMessageBox(nullptr, nullptr);
}

TEST_F(EngineExports, TheHostWindowIsTheParentOnlyWhenItIsAWidgetOfTheApplication)
{
    QWidget host;
    int notAWidget = 0;
    struct Case {
        const char* name;
        void* handle;
        QWidget* parent;
    };
    for (const Case& c :
         {Case{"widget", &host, &host}, Case{"other pointer", &notAWidget, nullptr}, Case{"none", nullptr, nullptr}}) {
        SCOPED_TRACE(c.name);
        SornAnswer handle;
        handle.pointer = c.handle;
        sorn.answer("get_ApplicationHandle", handle);
        inspectAndReject([&c](QDialog* form) { EXPECT_EQ(form->parentWidget(), c.parent); });
        EXPECT_EQ(show(klvForm(L"")), 0);
    }
}

TEST_F(EngineExports, ACallFromAnotherThreadThanTheApplicationsGivesZeroAndShowsNothing)
{
    driver.serveForm(L"", klvForm(L""));
    int result = -1;
    int box = -1;
    std::thread other([&] {
        result = engine().ShowUDrvProperties(nullptr, &driver);
        box = engine().ShowMessageBox(L"t", L"x");
    });
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(box, 0);
    EXPECT_TRUE(driver.journal().empty());
}

TEST_F(EngineExports, AcceptingGivesOneAndClosingGivesZero)
{
    const std::wstring form = klvForm(L"", L"<Control Name=\"Ok\" Type=\"Button\" Caption=\"OK\" OnClick=\"Ok\"/>",
                                      L"<Action Name=\"Accept\" Type=\"CloseAccept\"/><List Name=\"Ok\">Accept</List>");
    answers.modal([](QWidget* window) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("OK"))
                button->click();
        }
    });
    EXPECT_EQ(show(form), 1);
    answers.modal([](QWidget* window) { window->close(); });
    EXPECT_EQ(show(form), 0);
}

} // namespace
