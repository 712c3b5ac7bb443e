// The driver's own settings form end to end: a real driver object of the built libsorn.so opens it through
// ShowProperties with the built engine, over the register emulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBoxLayout>
#include <QComboBox>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <functional>

#include "facade/isorn.h"
#include "tests/panelo/panelo_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace PaneloTest;
using Lum::Sorn::ISorn;

namespace {

// A port on 127.0.0.1 where nobody listens.
int unusedPort()
{
    // The port in the zeroed address is 0, which makes bind choose a free one; getsockname then
    // reads the choice back. As listen is never called, a connection to that port is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Passed in as the room available and overwritten with the size used, so it must be set before
    // the call.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // The socket address holds the port in network byte order, while the settings need a plain
    // number.
    return ntohs(address.sin_port);
}

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Owns the register emulator and a driver object made through the library's exported functions.
// The destructor's body runs before the members are destroyed, so the driver object is released
// while the emulator still exists.
class DesktopForm : public SornTest::WidgetTest {
protected:
    // Uses the same transport entry from which configure takes the model, so the emulated register
    // and the driver's settings agree.
    DesktopForm() : emulator(SornTest::registerTransports[0].emulatorOptions())
    {
        // Held until the process ends: the driver library keeps its log and the engine it loads.
        void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        // A constructor can't use the ASSERT macros, so the failure is noted and the body left by
        // hand. sorn then stays null, which configure and the destructor check.
        EXPECT_NE(library, nullptr) << dlerror();
        if (!library)
            return;
        // dlsym returns an untyped pointer, so the compiler can't check these signatures; they
        // have to match the exported functions exactly.
        auto create = reinterpret_cast<ISorn* (*)(int)>(dlsym(library, "CreateSornInterface"));
        m_release = reinterpret_cast<void (*)(ISorn**)>(dlsym(library, "ReleaseSornInterface"));
        sorn = create(15);
    }
    ~DesktopForm() override
    {
        if (sorn)
            m_release(&sorn);
    }

    void configure(int port)
    {
        ASSERT_NE(sorn, nullptr);
        // Drops the last path component, so /a/b/lib.so gives /a/b, the folder in which the driver
        // is to look for the engine.
        const QString engineFolder = QStringLiteral(PANELO_LIBRARY_PATH).section(QLatin1Char('/'), 0, -2);
        sorn->put_DeviceSingleSetting(L"Model", SornTest::registerTransports[0].model);
        sorn->put_DeviceSingleSetting(L"Protocol", 0);
        sorn->put_DeviceSingleSetting(L"Port", L"TCPIP");
        sorn->put_DeviceSingleSetting(L"IPAddress", L"127.0.0.1");
        sorn->put_DeviceSingleSetting(L"IPPort", port);
        sorn->put_DeviceSingleSetting(L"AccessPassword", L"30");
        sorn->put_DeviceSingleSetting(L"SearchDir", wide(engineFolder).c_str());
        // Comes after all the values have been put, so that they are applied as one set.
        ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    }

    // Asks for the length with no buffer first, then fetches the text. The length includes the
    // closing zero: a reported 5 means a buffer of 5 and a result of 4 characters. For zero or a
    // negative result the buffer still has one character, which keeps &text[0] valid, and the text
    // returned is empty.
    std::wstring settings() const
    {
        const int length = sorn->get_DeviceSettings(nullptr, 0);
        std::wstring text(static_cast<std::size_t>(std::max(length, 1)), L'\0');
        sorn->get_DeviceSettings(&text[0], length);
        text.resize(static_cast<std::size_t>(std::max(length - 1, 0)));
        return text;
    }

    SornTest::Emu::RegisterEmulator emulator;
    ISorn* sorn = nullptr;

private:
    void (*m_release)(ISorn**) = nullptr;
};

// Searches the whole widget tree by object name. With QWidget as T it matches a widget of any
// class, which lets the enabled checks treat combo boxes and line edits alike.
template <typename T> T* find(QWidget* form, const char* name)
{
    T* widget = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Selects by the entry's stored key, not its visible text, so the choice doesn't depend on the
// wording of the list.
void choosePort(QWidget* form, const char* key)
{
    auto* port = find<QComboBox>(form, "Port");
    const int index = port->findData(QString::fromLatin1(key));
    ASSERT_GE(index, 0) << key;
    port->setCurrentIndex(index);
}

void click(QWidget* form, const QString& text)
{
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            // The click's handlers run before this call returns, so a caller can read the result
            // at once. The search stops here because the button may just have closed the form.
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << qPrintable(text);
}

// The result line has no object name, so it is recognised by being nameless, read-only and placed
// directly in the form's grid. The grid test leaves out line edits nested inside other widgets.
QString resultText(QWidget* form)
{
    QGridLayout* grid = formGrid(form);
    for (QLineEdit* edit : form->findChildren<QLineEdit*>()) {
        if (edit->objectName().isEmpty() && edit->isReadOnly() && grid && grid->indexOf(edit) >= 0)
            return edit->text();
    }
    ADD_FAILURE() << "no result line";
    return QString();
}

// Lists the layout in row 0, column 1 of the outer grid from top to bottom, with spacers as "gap"
// and other items left out. A missing layout gives an empty list, so the comparison fails instead
// of a null pointer being used.
QStringList sideColumn(QWidget* form)
{
    QStringList items;
    auto* outer = qobject_cast<QGridLayout*>(form->layout());
    QLayoutItem* side = outer ? outer->itemAtPosition(0, 1) : nullptr;
    QLayout* column = side ? side->layout() : nullptr;
    for (int i = 0; column && i < column->count(); ++i) {
        QLayoutItem* item = column->itemAt(i);
        if (auto* button = qobject_cast<QPushButton*>(item->widget()))
            items << button->text();
        else if (item->spacerItem())
            items << QStringLiteral("gap");
    }
    return items;
}

TEST_F(DesktopForm, ThePortChoiceSwitchesItsFieldsTheTestShowsTheRegisterAndOkKeepsTheEdits)
{
    configure(emulator.port());
    // Has to be set before ShowProperties, which returns only once the form is closed; the handler
    // works on the open form and closes it with a button.
    answers.modal([this](QWidget* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Свойства"));
        EXPECT_EQ(sideColumn(form), (QStringList{"OK", "Отмена", "gap", "Проверка связи", "Параметры ККТ", "Поиск",
                                                 "Сервис", "gap", "О программе"}));
        const char* serial[] = {"BaudRate", "Bits", "Parity", "StopBits"};
        const char* network[] = {"IPAddress", "IPPort"};
        struct Case {
            const char* port;
            bool serial;
            bool tty;
            bool network;
        };
        // The form opens on TCPIP, so starting with UDPIP makes each step a real change of the
        // selection. Ending on TCPIP restores the port that the connection check below needs.
        for (const Case& c :
             {Case{"UDPIP", false, false, true}, Case{"TTY", true, true, false}, Case{"TCPIP", false, false, true}}) {
            SCOPED_TRACE(c.port);
            choosePort(form, c.port);
            for (const char* name : serial)
                EXPECT_EQ(find<QWidget>(form, name)->isEnabled(), c.serial) << name;
            EXPECT_EQ(find<QWidget>(form, "TTYSuffix")->isEnabled(), c.tty);
            for (const char* name : network)
                EXPECT_EQ(find<QWidget>(form, name)->isEnabled(), c.network) << name;
        }
        saveGrab(form, QStringLiteral("panelo_settings_form"));

        click(form, QStringLiteral("Проверка связи"));
        const QString info = resultText(form);
        EXPECT_FALSE(info.isEmpty());
        // Errors are shown with a bracketed code in front, as the closed-port test expects, so a
        // text without one is a successful answer.
        EXPECT_FALSE(info.startsWith(QLatin1Char('['))) << qPrintable(info);
        // Shows that the register was really asked over the connection.
        EXPECT_FALSE(emulator.commands().empty());
        saveGrab(form, QStringLiteral("panelo_settings_form_tested"));

        auto* ipPort = find<QLineEdit>(form, "IPPort");
        ipPort->setText(QStringLiteral("7777"));
        // setText alone doesn't emit this signal; it normally follows Enter or loss of focus.
        // Sending it by hand makes the form treat the text as a finished edit.
        emit ipPort->editingFinished();
        click(form, QStringLiteral("OK"));
    });
    // OK gives 1 and Cancel gives 0, as the next test shows.
    EXPECT_EQ(sorn->ShowProperties(), 1);
    const std::wstring saved = settings();
    EXPECT_NE(saved.find(L"<value name=\"IPPort\">7777</value>"), std::wstring::npos)
        << QString::fromStdWString(saved).toStdString();
}

TEST_F(DesktopForm, OnAClosedPortTheTestShowsTheErrorAndCancelPutsTheSettingsBack)
{
    configure(unusedPort());
    // Taken after configure and before the form opens, so it is exactly the state that Cancel has
    // to bring back.
    const std::wstring before = settings();
    answers.modal([](QWidget* form) {
        // A finished edit made before cancelling; without it the final comparison would hold even
        // if Cancel restored nothing.
        find<QLineEdit>(form, "IPAddress")->setText(QStringLiteral("127.0.0.2"));
        emit find<QLineEdit>(form, "IPAddress")->editingFinished();
        click(form, QStringLiteral("Проверка связи"));
        const QString shown = resultText(form);
        // Requires a negative code in brackets, one space and then some text, so a bare code
        // without a description fails.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[-\\d+\\] \\S.*$")).match(shown).hasMatch())
            << qPrintable(shown);
        click(form, QStringLiteral("Отмена"));
    });
    EXPECT_EQ(sorn->ShowProperties(), 0);
    EXPECT_EQ(settings(), before);
}

// A device whose settings lack "Protocol" (written before the setting had a place in them, or by hand) shows the
// list's default entry, as a new device does, and keeps it on OK.
TEST_F(DesktopForm, ASettingTheDeviceLacksShowsTheListsDefaultEntry)
{
    const QString engineFolder = QStringLiteral(PANELO_LIBRARY_PATH).section(QLatin1Char('/'), 0, -2);
    const std::wstring document =
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings version=\"5\"><value name=\"Model\">51</value>"
        L"<value name=\"Port\">TCPIP</value><value name=\"IPAddress\">127.0.0.1</value><value name=\"IPPort\">" +
        std::to_wstring(emulator.port()) + L"</value><value name=\"OfdPort\">NONE</value><value name=\"SearchDir\">" +
        wide(engineFolder) + L"</value></settings>";
    ASSERT_NE(sorn, nullptr);
    ASSERT_EQ(sorn->put_DeviceSettings(document.c_str()), 0);
    // Makes sure that loading the document didn't add the setting by itself; otherwise the form's
    // own default would go untested.
    ASSERT_EQ(settings().find(L"Protocol"), std::wstring::npos);
    answers.modal([](QWidget* form) {
        // Parity and StopBits are absent from the document too, so all three lists have to fall
        // back to their defaults.
        const std::pair<const char*, const char*> shown[] = {
            {"Protocol", "По умолчанию"}, {"Parity", "Нет"}, {"StopBits", "1 бит"}};
        for (const auto& entry : shown)
            EXPECT_EQ(find<QComboBox>(form, entry.first)->currentText(), QString::fromUtf8(entry.second))
                << entry.first;
        click(form, QStringLiteral("OK"));
    });
    EXPECT_EQ(sorn->ShowProperties(), 1);
    // OK stores the entry that was shown, so the setting missing before is now present with the
    // value 0.
    EXPECT_NE(settings().find(L"<value name=\"Protocol\">0</value>"), std::wstring::npos);
}

} // namespace
