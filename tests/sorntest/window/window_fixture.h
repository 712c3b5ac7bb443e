#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QString>
#include <QXmlStreamWriter>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <gtest/gtest.h>

#include "facade/isorn.h"
#include "sorntest/sorn_main_window.h"
#include "tests/support/qt/widget_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace SornTest {

// One real main window per test process, its configuration in a temporary home, the libsorn.so the build put
// beside the test program.
//
// The library's process log is made on its first use and never freed, so it would be lost when the window unloads
// the library: the fixture holds the library from the start and makes that log while the leak checker looks away.
class WindowTest : public WidgetTest {
protected:
    WindowTest()
        : xdgConfig("XDG_CONFIG_HOME", home.file(".config").c_str()), homeEnv("HOME", home.path().c_str()),
          library(QCoreApplication::applicationDirPath() + QStringLiteral("/libsorn.so"))
    {
        if (!library.load())
            return;
        auto create = reinterpret_cast<Lum::Sorn::ISorn* (*)(int)>(library.resolve("CreateSornInterface"));
        auto release = reinterpret_cast<void (*)(Lum::Sorn::ISorn**)>(library.resolve("ReleaseSornInterface"));
        m_create = create;
        m_release = release;
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler disabled;
#endif
        Lum::Sorn::ISorn* first = create(15);
        release(&first);
    }
    ~WindowTest() override
    {
        window.reset();
    }

    // The configuration folder the program uses under the temporary home.
    QString configFolder() const
    {
        return QString::fromStdString(home.path()) + QStringLiteral("/.config/VERK/suite9/");
    }
    QString configFile() const
    {
        return configFolder() + QStringLiteral("sorn.cfg");
    }

    void writeConfig(const QByteArray& content)
    {
        QDir().mkpath(configFolder());
        QFile file(configFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The settings document of a register of model 51 reached over TCP at the port.
    QString registerSettings(int port)
    {
        Lum::Sorn::ISorn* object = m_create(15);
        object->put_DeviceSingleSetting(L"Model", L"51");
        object->put_DeviceSingleSetting(L"Port", L"TCPIP");
        object->put_DeviceSingleSetting(L"IPAddress", L"127.0.0.1");
        object->put_DeviceSingleSetting(L"IPPort", std::to_wstring(port).c_str());
        object->put_DeviceSingleSetting(L"AccessPassword", L"30");
        object->ApplySingleSettings();
        std::vector<wchar_t> buffer(65536, L'\0');
        object->get_DeviceSettings(buffer.data(), static_cast<int>(buffer.size()));
        m_release(&object);
        return QString::fromWCharArray(buffer.data());
    }

    // A device file with these (name, type, settings) objects, written as the program writes one.
    static QByteArray deviceFile(const std::vector<std::pair<QString, QString>>& devices)
    {
        QByteArray content;
        QXmlStreamWriter writer(&content);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("lum_settings_array"));
        writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        for (const auto& device : devices) {
            writer.writeStartElement(QStringLiteral("object"));
            writer.writeAttribute(QStringLiteral("name"), device.first);
            writer.writeAttribute(QStringLiteral("type"), QStringLiteral("0"));
            writer.writeCharacters(device.second);
            writer.writeEndElement();
        }
        writer.writeEndDocument();
        return content;
    }

    SornMainWindow& open()
    {
        window = std::make_unique<SornMainWindow>();
        return *window;
    }

    template <class T = QWidget> T* widget(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }

    TempDir home;
    ScopedEnv xdgConfig;
    ScopedEnv homeEnv;
    QLibrary library;
    std::unique_ptr<SornMainWindow> window;

private:
    Lum::Sorn::ISorn* (*m_create)(int) = nullptr;
    void (*m_release)(Lum::Sorn::ISorn**) = nullptr;
};

} // namespace SornTest
