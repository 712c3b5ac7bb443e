#pragma once

#include <QHash>
#include <QSet>
#include <QSignalMapper>
#include <QString>

#include <memory>
#include <vector>

#include "panelo/klv_controls.h"
#include "panelo/klv_records.h"
#include "sorntest/common/no_help_button_dialog.h"

class QCloseEvent;

// A dialog built from a form text of the driver: its named elements, values by priority, and the actions, lists and
// conditions it runs against the driver.
class KLV_Form : public NoHelpButtonDialog {
    Q_OBJECT
public:
    // Size of the buffer every text read from the driver goes through.
    static constexpr int WorkBufferSize = 4096;

    explicit KLV_Form(QWidget* parent = nullptr);
    ~KLV_Form() override;

    // False only for an empty text or a null driver; a text the reader refuses still builds what came before.
    bool build(const QString& text, AbstractUnifiedDriver* driver);

    bool registerControl(const std::shared_ptr<KLV_Control>& control);
    bool registerButton(const std::shared_ptr<KLV_ButtonControl>& button);
    bool registerValueControl(const std::shared_ptr<KLV_Control_WithValue>& control);
    void addAction(const KLV_Action& action);
    void addCondition(const KLV_Condition& condition);
    void addList(const KLV_List& list);

    bool executeAction(const QString& name);
    bool runList(const QString& name);
    bool checkCondition(const QString& name);
    bool applyAll();
    bool refreshAll();
    void setControlsEnabled(const QString& names, bool enabled);
    bool showResult(const QString& text);
    int compareModel();
    bool isSessionOpened();
    bool checkActualModel();
    bool showEcrParams(const QString& formName);
    bool initSearchPage(int mode);
    bool initServicePage();

    AbstractUnifiedDriver* driver() const { return m_driver; }
    std::shared_ptr<KLV_Control> control(const QString& name) const { return m_controls.value(name); }
    // The value control of that name in the registries, looked up Normal, Low, High; null when none has it.
    std::shared_ptr<KLV_Control_WithValue> valueControl(const QString& name) const;
    // Every registered value control, high, then normal, then low priority.
    std::vector<std::shared_ptr<KLV_Control_WithValue>> valueControls() const;
    const QString& settingsBlob() const { return m_settingsBlob; }

signals:
    void aboutToClose();

public slots:
    void buttonClickEvent(const QString& name);
    void valueChangeEvent(QString name);
    void showAboutDialog();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    using ValueRegistry = QHash<QString, std::shared_ptr<KLV_Control_WithValue>>;

    // The text of a driver answer read into the work buffer.
    QString workText(int answer) const;
    bool saveSettingsBlob();
    bool showInfoLine();
    bool enableDevice();
    // The result record's code is 0, and asking for it worked.
    bool resultOk() const;
    void runLists(const QString& names);

    QHash<QString, std::shared_ptr<KLV_Control>> m_controls;
    ValueRegistry m_low;
    ValueRegistry m_high;
    ValueRegistry m_normal;
    QHash<QString, KLV_Action> m_actions;
    QHash<QString, KLV_Condition> m_conditions;
    QHash<QString, KLV_List> m_lists;
    AbstractUnifiedDriver* m_driver = nullptr;
    QString m_settingsBlob;
    std::vector<wchar_t> m_workBuffer;
    QSignalMapper m_buttonMapper;
    // Lists now running: one is not started again from inside itself (an OnChange list that refreshes would
    // otherwise recurse for ever).
    QSet<QString> m_runningLists;
};

// Fetches the form of that name from the driver, builds and runs it modally over the parent; true when accepted.
bool runDriverForm(const QString& name, AbstractUnifiedDriver* driver, QWidget* parent);
