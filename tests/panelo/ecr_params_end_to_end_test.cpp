// The register-parameter table end to end: a real driver object of the built libsorn.so opens its settings form with
// the built engine, "Параметры ККТ" opens the table over the register emulator, and an edited cashier name goes to
// the register's table on OK.
#include <dlfcn.h>

#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

#include "facade/isorn.h"
#include "tests/panelo/panelo_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_tables.h"

using namespace PaneloTest;
using Lum::Sorn::ISorn;
namespace Emu = SornTest::Emu;

namespace {

// Drives the built driver library through its two exported functions against an emulated register
// and checks the bytes that register received. The fixture starts the emulator and creates the
// driver; the test then fills the emulator's tables, points the driver at the emulator's port and
// calls ShowProperties. The windows are answered by nested callbacks: the one for the settings
// form queues the one for the table before it clicks the button that opens the table. The command
// log is cleared right before the edit, so the final search sees only what the edit and OK caused.
void clickText(QWidget* window, const QString& text)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << qPrintable(text);
}

Emu::EmulatorOptions modelRegister()
{
    Emu::EmulatorOptions options;
    options.registerModel = true;
    return options;
}

class ParameterTableEndToEnd : public SornTest::WidgetTest {
protected:
    // tables is built on emulator.model(), so the emulator member has to stay declared before it.
    ParameterTableEndToEnd() : emulator(modelRegister()), tables(emulator.model())
    {
        // The same model number as the "Model" setting the test gives the driver.
        emulator.model().update([](Emu::RegisterState& s) { s.identity.model = 57; });
        // Held until the process ends: the driver library keeps its log and the engine it loads.
        void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        // A constructor cannot use ASSERT, so it returns with sorn still null. The test's first
        // check then stops it, and the destructor skips the release.
        if (!library)
            return;
        auto create = reinterpret_cast<ISorn* (*)(int)>(dlsym(library, "CreateSornInterface"));
        m_release = reinterpret_cast<void (*)(ISorn**)>(dlsym(library, "ReleaseSornInterface"));
        sorn = create(15);
    }
    // A non-null sorn means the constructor got past the lookup of m_release. The driver is
    // released here, while the emulator member still exists.
    ~ParameterTableEndToEnd() override
    {
        if (sorn)
            m_release(&sorn);
    }

    // Each command as spaced hex text, so that a test can match a whole command or only its first
    // bytes.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> texts;
        for (const auto& c : emulator.commands())
            texts.push_back(Emu::toHex(c.command));
        return texts;
    }

    Emu::RegisterEmulator emulator;
    SornTest::RegisterTables tables;
    ISorn* sorn = nullptr;

private:
    void (*m_release)(ISorn**) = nullptr;
};

TEST_F(ParameterTableEndToEnd, AnEditedCashierNameIsWrittenInProgrammingModeOnOk)
{
    ASSERT_NE(sorn, nullptr);
    // Cashier 1: password 1234 (4 BCD bytes), name as register text of the field's length.
    tables.set(3, 1, 1, {0x00, 0x00, 0x12, 0x34});
    tables.set(3, 1, 2, {'I', 'v', 'a', 'n', 'o', 'v', ' ', ' ', ' ', ' '});
    // Drops the last path component: "/a/b/lib.so" becomes "/a/b".
    const QString engineFolder = QStringLiteral(PANELO_LIBRARY_PATH).section(QLatin1Char('/'), 0, -2);
    sorn->put_DeviceSingleSetting(L"Model", 57);
    sorn->put_DeviceSingleSetting(L"Protocol", 1);
    sorn->put_DeviceSingleSetting(L"Port", L"TCPIP");
    sorn->put_DeviceSingleSetting(L"IPAddress", L"127.0.0.1");
    sorn->put_DeviceSingleSetting(L"IPPort", emulator.port());
    sorn->put_DeviceSingleSetting(L"AccessPassword", L"30");
    sorn->put_DeviceSingleSetting(L"SearchDir", engineFolder.toStdWString().c_str());
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);

    bool tableShown = false;
    // Queued before ShowProperties, because the window opens and closes inside that call.
    answers.modal([&](QWidget* settings) {
        answers.modal([&](QWidget* table) {
            // An ASSERT inside a callback leaves only the callback, so the flag tells the test
            // body whether the table was reached at all.
            tableShown = true;
            const std::vector<std::string> before = commands();
            EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string& c) {
                return c.rfind("56 04", 0) == 0;
            })) << ::testing::PrintToString(before);
            EXPECT_EQ(table->windowTitle(), QStringLiteral("Параметры ККТ"));
            auto* view = table->findChild<QTreeView*>();
            ASSERT_NE(view, nullptr);
            auto* model = qobject_cast<QStandardItemModel*>(view->model());
            QStandardItem* cashiers = nullptr;
            // Sections are the top-level items; their child rows hold the name in column 0 and the
            // value in column 1.
            for (int i = 0; i < model->rowCount(); ++i) {
                if (model->item(i)->text() == QStringLiteral("5 Кассиры"))
                    cashiers = model->item(i);
            }
            ASSERT_NE(cashiers, nullptr);
            view->expand(cashiers->index());
            QStringList names;
            QModelIndex name;
            for (int r = 0; r < cashiers->rowCount(); ++r) {
                names << cashiers->child(r, 0)->text();
                if (cashiers->child(r, 0)->text() == QStringLiteral("Имя кассира 1:"))
                    name = cashiers->child(r, 1)->index();
            }
            EXPECT_TRUE(names.contains(QStringLiteral("Пароль кассира 1:")));
            ASSERT_TRUE(name.isValid()) << qPrintable(names.join(QLatin1Char('|')));
            // The ten stored bytes end in four spaces, which the cell does not show.
            EXPECT_EQ(name.data(Qt::EditRole).toString(), QStringLiteral("Ivanov"));
            emulator.clearLog();
            model->setData(name, QStringLiteral("Petrov"), Qt::EditRole);
            clickText(table, QStringLiteral("OK"));
        });
        clickText(settings, QStringLiteral("Параметры ККТ"));
        // The settings form is cancelled, yet the write must be found below: the table's own OK is
        // enough to send it.
        clickText(settings, QStringLiteral("Отмена"));
    });
    sorn->ShowProperties();
    EXPECT_TRUE(tableShown);

    const std::vector<std::string> sent = commands();
    // After the leading 50 come table 3, row 00 01 and field 02, the same place as tables.set(3,
    // 1, 2). Then "Petrov" as 50 65 74 72 6F 76 and four 20 bytes that fill the field to ten.
    const auto write = std::find(sent.begin(), sent.end(), "50 03 00 01 02 50 65 74 72 6F 76 20 20 20 20");
    ASSERT_NE(write, sent.end()) << ::testing::PrintToString(sent);
    // The mode is left after the write.
    EXPECT_TRUE(std::any_of(write, sent.end(), [](const std::string& c) { return c.rfind("48", 0) == 0; }))
        << ::testing::PrintToString(sent);
    EXPECT_EQ(tables.get(3, 1, 2), (Emu::Bytes{'P', 'e', 't', 'r', 'o', 'v', ' ', ' ', ' ', ' '}));
}

} // namespace
