// A generic plugin that a Qt application loads when QT_QPA_GENERIC_PLUGINS names it: when a modal dialog shows, it
// prints the texts of the standard context menu of the dialog's first editable line edit (without their shortcuts) as a
// "menu<TAB>text|text|..." line, then rejects the dialog.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTimer>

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
