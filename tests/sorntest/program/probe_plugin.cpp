// A generic plugin that sorntest loads when QT_QPA_GENERIC_PLUGINS names it: once the main window shows, it clicks
// "Свойства", in the settings dialog "Проверка связи" and then "Отмена", closes the window, and writes what it saw
// into the file of SORNTEST_PROBE_REPORT, one "key<TAB>value" line each. With SORNTEST_PROBE_PICTURE set it ticks
// "Включено" instead and saves the window as that PNG file (the README's picture), then closes it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

void report(const QString& key, const QString& value)
{
    QFile file(QString::fromLocal8Bit(qgetenv("SORNTEST_PROBE_REPORT")));
    if (file.open(QIODevice::Append)) {
        QString line = value;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        file.write((key + QLatin1Char('\t') + line + QLatin1Char('\n')).toUtf8());
    }
}

QPushButton* buttonOf(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

class Probe : public QObject {
public:
    Probe()
    {
        connect(&m_poll, &QTimer::timeout, this, &Probe::step);
        m_poll.start(50);
        m_clock.start();
    }

private:
    void step()
    {
        if (m_clock.elapsed() > 90000) {
            report(QStringLiteral("timeout"), QString::number(m_stage));
            std::_Exit(3);
        }
        if (m_stage == 0)
            openProperties();
        else if (m_stage == 1)
            answerDialog();
    }

    void openProperties()
    {
        QMainWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<QMainWindow*>(widget); main && main->isVisible())
                window = main;
        }
        if (!window)
            return;
        auto* devices = window->findChild<QComboBox*>(QStringLiteral("cmbDeviceList"));
        auto* properties = window->findChild<QPushButton*>(QStringLiteral("pbtnProperties"));
        auto* errorLine = window->findChild<QLabel*>(QStringLiteral("errorLabel"));
        if (!devices || !properties || !errorLine) {
            report(QStringLiteral("window"), QStringLiteral("incomplete"));
            window->close();
            m_stage = 2;
            return;
        }
        report(QStringLiteral("device"), devices->currentText());
        const QString picture = QString::fromLocal8Bit(qgetenv("SORNTEST_PROBE_PICTURE"));
        if (!picture.isEmpty()) {
            if (auto* enable = window->findChild<QCheckBox*>(QStringLiteral("cbEnable")))
                enable->setChecked(true);
            QApplication::processEvents();
            report(QStringLiteral("picture"), window->grab().save(picture) ? picture : QString());
            report(QStringLiteral("error line"), errorLine->text());
            m_stage = 2;
            window->close();
            return;
        }
        m_stage = 1;
        // The click runs the modal dialog: from a timer of its own, so that this one keeps polling inside it.
        QTimer::singleShot(0, window, [window, properties, errorLine, this] {
            properties->click();
            report(QStringLiteral("error line"), errorLine->text());
            m_stage = 2;
            window->close();
        });
    }

    void answerDialog()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        report(QStringLiteral("dialog"), dialog->windowTitle());
        if (QPushButton* test = buttonOf(dialog, QStringLiteral("Проверка связи"))) {
            test->click();
            for (QLineEdit* line : dialog->findChildren<QLineEdit*>()) {
                if (line->isReadOnly() && line->objectName().isEmpty())
                    report(QStringLiteral("result"), line->text());
            }
        }
        m_stage = 2;
        if (QPushButton* cancel = buttonOf(dialog, QStringLiteral("Отмена")))
            cancel->click();
        else
            dialog->reject();
    }

    QTimer m_poll;
    QElapsedTimer m_clock;
    int m_stage = 0;
};

class ProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject* create(const QString& name, const QString&) override
    {
        return name.compare(QLatin1String("sorntestprobe"), Qt::CaseInsensitive) == 0 ? new Probe : nullptr;
    }
};

} // namespace

#include "probe_plugin.moc"
