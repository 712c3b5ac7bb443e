// A generic plugin that a Qt application loads when QT_QPA_GENERIC_PLUGINS names it: when a modal dialog shows, it
// prints, one "key<TAB>value" line each, how the process prints and reads the number 1.5 and the texts of the standard
// context menu of the dialog's first editable line edit (without their shortcuts, joined by "|"), switches the
// process to the environment's locale, then rejects the dialog.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void report(const char* key, const QString& value)
{
    std::printf("%s\t%s\n", key, value.toUtf8().constData());
    std::fflush(stdout);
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
        if (m_clock.elapsed() > 60000) {
            report("timeout", QString());
            std::_Exit(3);
        }
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        report("dialog", dialog->windowTitle());
        // The host's other threads go on while the dialog is open: its numbers are already its own again.
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.2f", 1.5);
        report("during printed", QString::fromLatin1(printed));
        report("during read", QString::number(static_cast<int>(std::strtod("1.5", nullptr) * 10)));
        // Whatever in the dialog takes the environment's locale (a platform theme starting GTK does), the host gets
        // its own back when the dialog closes.
        std::setlocale(LC_ALL, "");
        QLineEdit* line = nullptr;
        for (QLineEdit* candidate : dialog->findChildren<QLineEdit*>()) {
            if (!line && !candidate->isReadOnly())
                line = candidate;
        }
        if (line) {
            const std::unique_ptr<QMenu> menu(line->createStandardContextMenu());
            QStringList texts;
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator())
                    texts << action->text().section(QLatin1Char('\t'), 0, 0);
            }
            report("menu", texts.join(QLatin1Char('|')));
        }
        dialog->reject();
    }

    QTimer m_poll;
    QElapsedTimer m_clock;
};

class ProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject* create(const QString& name, const QString&) override
    {
        return name.compare(QLatin1String("paneloprobe"), Qt::CaseInsensitive) == 0 ? new Probe : nullptr;
    }
};

} // namespace

#include "dialog_probe.moc"
