/*
 * Runs modal dialogs whose content comes from the driver as text. runDriverForm fetches the text
 * and build has it read into controls, actions, conditions and lists kept by name. Button clicks
 * and value changes then run lists, and a list runs its actions one by one against the driver
 * until one fails. An action can open a further form through runDriverForm, so forms nest and
 * s_openForms limits the depth. Driver texts pass through the shared m_workBuffer, so each has to
 * be converted before the next call fills it.
 */
#include "panelo/klv_form.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>

#include <algorithm>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "panelo/driver_text.h"
#include "panelo/form_extensions.h"
#include "panelo/klv_reader.h"
#include "sorntest/common/dialog_helpers.h"

namespace {

// Only a first guess: runDriverForm asks again with a larger buffer when the driver reports a
// longer text.
constexpr int FirstFormBufferSize = 8192;
// A form text is outside input: an answer above this many characters is refused rather than allocated.
constexpr int MaxFormTextSize = 1048576;
// Forms open at once; a form that opens itself again would otherwise nest until the stack ends.
constexpr int MaxOpenForms = 8;
constexpr int ProgrammingMode = 4;
constexpr int ModelWithShiftCheck = 114;

// Shared by all forms and changed only by the OpenForm guard in runDriverForm, so it falls again
// however that function is left.
int s_openForms = 0;

// Empty parts are kept, so an empty text gives one empty name and not an empty list. InSet relies
// on this: an empty set text matches an empty value.
QStringList namesOf(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

bool isKeyword(const QString& text, const char* keyword)
{
    return text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// The model choice is the one list whose captions are long: its popup is made wider than the box.
void widenModelPopups(KLV_Form* form)
{
    // Only lists inside a group box are found. The search goes through all levels, so a list in
    // nested boxes is visited more than once, with the same result each time.
    for (QGroupBox* box : form->findChildren<QGroupBox*>()) {
        for (QComboBox* combo : box->findChildren<QComboBox*>()) {
            if (combo->objectName().compare(QLatin1String("Model"), Qt::CaseInsensitive) != 0)
                continue;
            QAbstractItemView* view = combo->view();
            const QFontMetrics metrics = view->fontMetrics();
            int widest = 0;
            for (int i = 0; i < combo->count(); ++i)
                widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
            // Half the text width is added as room: a longest caption of 200 pixels gives a popup
            // of at least 300.
            view->setMinimumWidth(static_cast<int>(widest * 1.5));
        }
    }
}

} // namespace

// Action names are split with empty parts dropped, so two spaces in a row do not produce an
// unknown action that would fail the list. The condition stays a single name.
KLV_List::KLV_List(const QString& name, const QString& actions, const QString& condition, const QString& onComplete,
                   const QString& onFail)
    : name(name), actions(actions.split(QLatin1Char(' '), Qt::SkipEmptyParts)), condition(condition),
      onComplete(onComplete.split(QLatin1Char(' '), Qt::SkipEmptyParts)),
      onFail(onFail.split(QLatin1Char(' '), Qt::SkipEmptyParts))
{
}

KLV_Form::KLV_Form(QWidget* parent) : NoHelpButtonDialog(parent), m_workBuffer(WorkBufferSize, L'\0')
{
    connect(&m_buttonMapper, &QSignalMapper::mappedString, this, &KLV_Form::buttonClickEvent);
}

KLV_Form::~KLV_Form() = default;

// Fails only for an empty text or a missing driver; the outcome of the OnCreate list does not
// change the result.
bool KLV_Form::build(const QString& text, AbstractUnifiedDriver* driver)
{
    if (text.isEmpty() || !driver)
        return false;
    // Set before the text is read, because registerValueControl refuses controls while there is no
    // driver.
    m_driver = driver;
    auto* outer = new QGridLayout;
    auto* formGrid = new QGridLayout;
    auto* sideColumn = new QVBoxLayout;
    KLV_ReaderContext context(text, formGrid, sideColumn, this);
    readKlvGui(context);
    setWindowTitle(context.caption);
    outer->addLayout(formGrid, 0, 0);
    outer->addLayout(sideColumn, 0, 1);
    setLayout(outer);
    // Both sizes have to be given; otherwise the layout decides.
    if (context.width >= 1 && context.height >= 1)
        resize(context.width, context.height);
    // Runs last, when the controls, the lists and the layout are in place. It is looked up as one
    // list name, not split at spaces like OnClick and OnChange.
    if (!context.onCreate.isEmpty())
        runList(context.onCreate);
    return true;
}

bool KLV_Form::registerControl(const std::shared_ptr<KLV_Control>& control)
{
    m_controls.insert(control->name(), control);
    return true;
}

bool KLV_Form::registerButton(const std::shared_ptr<KLV_ButtonControl>& button)
{
    // The mapper turns a click into the button's name for buttonClickEvent. A widget that is not a
    // button is still registered by name but gets no click handling.
    if (auto* widget = qobject_cast<QAbstractButton*>(button->widget())) {
        connect(widget, &QAbstractButton::clicked, &m_buttonMapper, QOverload<>::of(&QSignalMapper::map));
        m_buttonMapper.setMapping(widget, button->name());
    }
    m_controls.insert(button->name(), button);
    return true;
}

bool KLV_Form::registerValueControl(const std::shared_ptr<KLV_Control_WithValue>& control)
{
    // setDriver fills and connects the widget before the form listens to the control, so nothing
    // it does can start an OnChange list.
    if (!m_driver || !control->setDriver(m_driver))
        return false;
    connect(control.get(), &KLV_Control_WithValue::valueChangedSignal, this, &KLV_Form::valueChangeEvent);
    m_controls.insert(control->name(), control);
    // The priority decides the order in applyAll and refreshAll: 0 first, then 1, then 2. A
    // control with another priority stays in m_controls and still runs its OnChange, but apply,
    // refresh and ParamCheck do not reach it.
    switch (control->priority()) {
    case 0:
        m_high.insert(control->name(), control);
        break;
    case 1:
        m_normal.insert(control->name(), control);
        break;
    case 2:
        m_low.insert(control->name(), control);
        break;
    default:
        break;
    }
    return true;
}

void KLV_Form::addAction(const KLV_Action& action)
{
    m_actions.insert(action.name, action);
}

void KLV_Form::addCondition(const KLV_Condition& condition)
{
    m_conditions.insert(condition.name, condition);
}

void KLV_Form::addList(const KLV_List& list)
{
    m_lists.insert(list.name, list);
}

std::shared_ptr<KLV_Control_WithValue> KLV_Form::valueControl(const QString& name) const
{
    // Normal priority is searched first, unlike the high-first order used elsewhere. It matters
    // only if one name is registered under two priorities: with 0 and 1, the control of priority 1
    // is found.
    for (const ValueRegistry* registry : {&m_normal, &m_low, &m_high}) {
        auto found = registry->constFind(name);
        if (found != registry->constEnd())
            return found.value();
    }
    return nullptr;
}

std::vector<std::shared_ptr<KLV_Control_WithValue>> KLV_Form::valueControls() const
{
    std::vector<std::shared_ptr<KLV_Control_WithValue>> controls;
    for (const ValueRegistry* registry : {&m_high, &m_normal, &m_low}) {
        for (const std::shared_ptr<KLV_Control_WithValue>& control : registry->values())
            controls.push_back(control);
    }
    return controls;
}

void KLV_Form::closeEvent(QCloseEvent* event)
{
    emit aboutToClose();
    NoHelpButtonDialog::closeEvent(event);
}

void KLV_Form::runLists(const QString& names)
{
    if (names.isEmpty())
        return;
    // Results are ignored, so for "A B" list B runs even if A failed.
    for (const QString& list : namesOf(names))
        runList(list);
}

void KLV_Form::buttonClickEvent(const QString& name)
{
    // The local shared pointer keeps the control alive while its lists run. An unknown name gives
    // null, and the cast then gives null too.
    const std::shared_ptr<KLV_Control> control = m_controls.value(name);
    if (const auto* button = dynamic_cast<const KLV_ButtonControl*>(control.get()))
        runLists(button->onClick());
}

// Called for edits by the user and also when deviceValue loads a value, so a refresh can run
// OnChange lists as well.
void KLV_Form::valueChangeEvent(QString name)
{
    // Only a value control's change runs lists: a later plain element of the same name has no OnChange.
    const std::shared_ptr<KLV_Control> control = m_controls.value(name);
    if (const auto* value = dynamic_cast<const KLV_Control_WithValue*>(control.get()))
        runLists(value->onChange());
}

// Makes a text from the last driver answer; the buffer is reused, so call it before the next call
// that fills it.
QString KLV_Form::workText(int answer) const
{
    return bufferText(m_workBuffer.data(), answer, WorkBufferSize);
}

bool KLV_Form::runList(const QString& name)
{
    auto found = m_lists.constFind(name);
    // A list that is already running is refused. Otherwise a list that refreshes settings could
    // start itself again: the refresh emits a change, the change runs OnChange, and OnChange may
    // name the same list.
    if (found == m_lists.constEnd() || m_runningLists.contains(name))
        return false;
    // Copied, so that nothing an action does to m_lists can affect the loops below.
    const KLV_List list = found.value();
    m_runningLists.insert(name);
    bool result = true;
    if (!list.condition.isEmpty() && !checkCondition(list.condition)) {
        result = false;
    } else {
        for (const QString& action : list.actions) {
            if (!executeAction(action)) {
                result = false;
                break;
            }
        }
    }
    // Both a refused condition and a failed action lead here. Results of the OnFail actions are
    // ignored, so each of them runs.
    if (!result) {
        for (const QString& action : list.onFail)
            executeAction(action);
    }
    // Runs after success and after failure alike, behind the OnFail actions, and does not change
    // the result.
    for (const QString& action : list.onComplete)
        executeAction(action);
    // Every path past the insert has to reach this line, or the list could not run again in this
    // form.
    m_runningLists.remove(name);
    return result;
}

// Unknown condition names, types and operands give false, so a misspelt condition blocks its
// action or list.
bool KLV_Form::checkCondition(const QString& name)
{
    auto found = m_conditions.constFind(name);
    if (found == m_conditions.constEnd())
        return false;
    const KLV_Condition condition = found.value();
    if (isKeyword(condition.type, "ParamCheck")) {
        const std::shared_ptr<KLV_Control_WithValue> control = valueControl(condition.value);
        if (!control)
            return false;
        // Tests the value as edited in the form, which may not be applied yet. If none is loaded,
        // this reads it from the device.
        const QString value = control->editedValue().toString();
        const QString& operand = condition.operand;
        // For the set "1 2 5" the value "2" is in and "25" is not, as whole words are compared.
        if (isKeyword(operand, "InSet"))
            return namesOf(condition.text).contains(value);
        if (isKeyword(operand, "NotInSet"))
            return !namesOf(condition.text).contains(value);
        // Accepts whole decimal numbers in the range of int: "12" passes, while "1.5", an empty
        // text and "2147483648" do not.
        if (isKeyword(operand, "IsNumber")) {
            bool ok = false;
            value.toInt(&ok, 10);
            return ok;
        }
        // A plain comparison of text with regard to case, unlike sameValue: "1" and "1.0" are not
        // equal here.
        if (isKeyword(operand, "Equal"))
            return value == condition.text;
        if (isKeyword(operand, "NotEqual"))
            return value != condition.text;
        if (isKeyword(operand, "StartWith"))
            return value.startsWith(condition.text);
        return false;
    }
    if (isKeyword(condition.type, "CheckRC")) {
        bool ok = false;
        const int expected = condition.text.toInt(&ok, 10);
        // A text that is not a number fails the condition; it would otherwise be compared as 0.
        if (!ok || !m_driver)
            return false;
        Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver();
        if (!sorn)
            return false;
        int code = 0;
        sorn->get_ResultCode(&code);
        return code == expected;
    }
    return false;
}

// Stops at the first control that fails. The ones before it have already been handed to the driver
// and are not taken back.
bool KLV_Form::applyAll()
{
    for (const ValueRegistry* registry : {&m_high, &m_normal, &m_low}) {
        for (const std::shared_ptr<KLV_Control_WithValue>& control : registry->values()) {
            if (!control->apply())
                return false;
        }
    }
    return true;
}

// Goes on after a failed control and always succeeds. A changed value can run its OnChange list
// between two refreshes, when later controls still hold their old values.
bool KLV_Form::refreshAll()
{
    for (const ValueRegistry* registry : {&m_high, &m_normal, &m_low}) {
        for (const std::shared_ptr<KLV_Control_WithValue>& control : registry->values())
            control->refresh();
    }
    return true;
}

void KLV_Form::setControlsEnabled(const QString& names, bool enabled)
{
    // Names without a control are skipped, and so is the single empty name that an empty text
    // gives.
    for (const QString& name : namesOf(names)) {
        const std::shared_ptr<KLV_Control> control = m_controls.value(name);
        if (control && control->widget())
            control->widget()->setEnabled(enabled);
    }
}

// Writes to the line edit registered as "Result" and fails without one. An empty text asks for the
// driver's status description and, if there is none, shows the result code in brackets: code 5
// appears as "[5]".
bool KLV_Form::showResult(const QString& text)
{
    const std::shared_ptr<KLV_Control> control = m_controls.value(QStringLiteral("Result"));
    auto* line = control ? qobject_cast<QLineEdit*>(control->widget()) : nullptr;
    if (!line || !m_driver)
        return false;
    QString shown = text;
    if (shown.isEmpty()) {
        const int answer = m_driver->get_StatusDescription(m_workBuffer.data(), WorkBufferSize);
        if (answer >= 1) {
            shown = workText(answer);
        } else {
            int code = 0;
            if (Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver())
                sorn->get_ResultCode(&code);
            shown = QStringLiteral("[%1]").arg(code);
        }
    }
    line->setText(shown);
    return true;
}

bool KLV_Form::resultOk() const
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    // Starts at a value other than 0, so success needs a call that worked and a code it set to 0.
    int code = -1;
    return sorn && sorn->get_ResultCode(&code) == 0 && code == 0;
}

bool KLV_Form::enableDevice()
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn)
        return false;
    int enabled = 0;
    // The state is read back after it is set, so an accepted call that left the device off still
    // counts as a failure.
    return sorn->put_DeviceEnabled(1) == 0 && sorn->get_DeviceEnabled(&enabled) == 0 && enabled != 0;
}

bool KLV_Form::showInfoLine()
{
    if (!enableDevice())
        return false;
    const int answer = m_driver->get_InfoLine(m_workBuffer.data(), WorkBufferSize);
    if (answer < 1)
        return false;
    // The info line is copied out of the work buffer before the device is turned off again.
    const QString info = workText(answer);
    if (m_driver->get_BaseDriver()->put_DeviceEnabled(0) != 0)
        return false;
    const std::shared_ptr<KLV_Control> control = m_controls.value(QStringLiteral("Result"));
    auto* line = control ? qobject_cast<QLineEdit*>(control->widget()) : nullptr;
    if (!line)
        return false;
    line->setText(info);
    return true;
}

// Keeps the settings as one text for RestoreSettingsBlob. Without a driver object there is nothing
// to keep, and it still returns true so that the list goes on.
bool KLV_Form::saveSettingsBlob()
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn)
        return true;
    // The whole document, however long: a cut one could not be restored and the settings would be lost.
    const int needed = sorn->get_DeviceSettings(nullptr, 0);
    // The call with no buffer gave the length. A text longer than the work buffer gets a buffer of
    // its own.
    if (needed > WorkBufferSize && needed <= MaxFormTextSize) {
        std::vector<wchar_t> buffer(static_cast<std::size_t>(needed), L'\0');
        sorn->get_DeviceSettings(buffer.data(), needed);
        m_settingsBlob = bufferText(buffer.data(), needed, needed);
        return true;
    }
    // The buffer still holds earlier texts; clearing it keeps their tail from following a shorter
    // settings text.
    std::fill(m_workBuffer.begin(), m_workBuffer.end(), L'\0');
    sorn->get_DeviceSettings(m_workBuffer.data(), WorkBufferSize);
    m_settingsBlob = bufferText(m_workBuffer.data(), WorkBufferSize, WorkBufferSize);
    return true;
}

// Has three answers: 1 for the same model, 0 for a different one and -1 when a call failed and
// nothing can be said. Callers must not treat it as a bool, since -1 would count as true.
int KLV_Form::compareModel()
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn || m_driver->ExecuteMethod(L"GetStatus") != 0 || !resultOk())
        return -1;
    int registerModel = 0;
    if (m_driver->ExecuteGetter(L"Model", &registerModel) != 0)
        return -1;
    int configuredModel = 0;
    if (sorn->get_DeviceSingleSetting(L"Model", &configuredModel) != 0)
        return -1;
    return registerModel == configuredModel ? 1 : 0;
}

bool KLV_Form::isSessionOpened()
{
    if (!m_driver)
        return false;
    // Both start at 0, so a getter that writes nothing leaves the session counted as closed. For
    // any model other than ModelWithShiftCheck the answer is false whatever the device says.
    int model = 0;
    int opened = 0;
    m_driver->ExecuteGetter(L"Model", &model);
    m_driver->ExecuteGetter(L"SessionOpened", &opened);
    return model == ModelWithShiftCheck && opened != 0;
}

bool KLV_Form::checkActualModel()
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn)
        return false;
    int wasEnabled = 0;
    sorn->get_DeviceEnabled(&wasEnabled);
    // The device is turned on only if it was off, and each way out below turns it off again only
    // in that case.
    if (!wasEnabled)
        sorn->put_DeviceEnabled(1);
    if (!resultOk()) {
        if (!wasEnabled)
            sorn->put_DeviceEnabled(0);
        return false;
    }
    const int same = compareModel();
    // The earlier state is restored before the warning, so the device is not kept on while the
    // message waits for the user.
    if (!wasEnabled)
        sorn->put_DeviceEnabled(0);
    // Only a proven difference is shown. A failed comparison, -1, returns false without a message.
    if (same == 0) {
        showWarning(this, tr("Внимание!"),
                    tr("Выбранная модель отличается от определенной.\nПожалуйста, проверьте настройки."),
                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    }
    return same == 1;
}

bool KLV_Form::showEcrParams(const QString& formName)
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (!sorn)
        return false;
    int wasEnabled = 0;
    sorn->get_DeviceEnabled(&wasEnabled);
    if (!wasEnabled)
        sorn->put_DeviceEnabled(1);
    bool result = false;
    if (resultOk()) {
        // Model and session are read before the mode is changed below.
        const int same = compareModel();
        const bool shiftOpen = isSessionOpened();
        bool refused = false;
        if (shiftOpen) {
            // Any answer but Ok, closing the message included, keeps the form from opening.
            refused =
                showWarning(this, tr("Внимание!"), tr("Смена открыта.\nСохранение некоторых настроек невозможно."),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) != QMessageBox::Ok;
        }
        // Only a proven model difference, 0, stops here; 1 and the undecided -1 both go on.
        if (!refused && same != 0) {
            // The order matters: the mode is chosen, then set, then the result is checked, and
            // only then does the form open. The form is modal, so ResetMode below waits until it
            // closes.
            if (m_driver->ExecuteSetter(L"Mode", ProgrammingMode) == 0 && m_driver->ExecuteMethod(L"SetMode") == 0 &&
                resultOk())
                result = runDriverForm(formName, m_driver, this);
        }
        if (m_driver->ExecuteMethod(L"ResetMode") == 0) {
            int code = 0;
            sorn->get_ResultCode(&code);
        }
    }
    // Restores the state found at the start, also when the device reported an error.
    sorn->put_DeviceEnabled(wasEnabled ? 1 : 0);
    return result;
}

bool KLV_Form::initSearchPage(int mode)
{
    const std::shared_ptr<KLV_Control> page = m_controls.value(QStringLiteral("SearchPage"));
    // The page's widget receives the content; a missing page or widget gives false before anything
    // is attached. The mode is passed on unchanged, and executeAction uses 0, 1 and 2.
    return page && page->widget() && attachSearchPage(this, page->widget(), m_driver, mode);
}

bool KLV_Form::initServicePage()
{
    const std::shared_ptr<KLV_Control> page = m_controls.value(QStringLiteral("ServicePage"));
    return page && page->widget() && attachServicePage(this, page->widget(), m_driver);
}

void KLV_Form::showAboutDialog()
{
    QString version;
    QString name;
    if (Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr) {
        // The version becomes a QString before the next line fills the same buffer with the name.
        version = workText(sorn->get_Version(m_workBuffer.data(), WorkBufferSize));
        name = workText(sorn->get_DriverName(m_workBuffer.data(), WorkBufferSize));
    }
    ::showAboutDialog(this, name, version);
}

// False ends the calling list and starts its OnFail actions, so the return value is the control
// flow of a form. Actions that merely report or show something return true whatever happened.
bool KLV_Form::executeAction(const QString& name)
{
    auto found = m_actions.constFind(name);
    if (found == m_actions.constEnd())
        return false;
    const KLV_Action action = found.value();
    // An unmet condition is a failure, not a skipped step: the actions after it do not run.
    if (!action.condition.isEmpty() && !checkCondition(action.condition))
        return false;
    const QString& type = action.type;
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    if (isKeyword(type, "CloseAccept")) {
        // Ends the dialog's exec loop but not the running list, so actions after this one are
        // still executed.
        accept();
        return true;
    }
    if (isKeyword(type, "CloseReject")) {
        reject();
        return true;
    }
    if (isKeyword(type, "SaveSettingsBlob"))
        return saveSettingsBlob();
    if (isKeyword(type, "RestoreSettingsBlob")) {
        // Puts back the text from the last SaveSettingsBlob, which has to have run earlier in this
        // form.
        if (sorn)
            sorn->put_DeviceSettings(m_settingsBlob.toStdWString().c_str());
        return true;
    }
    // Differs from ApplyParameters only in the closing ApplySingleSettings call, which is left out
    // if a control failed.
    if (isKeyword(type, "ApplySettings")) {
        if (!applyAll())
            return false;
        if (sorn)
            sorn->ApplySingleSettings();
        return true;
    }
    if (isKeyword(type, "ApplyParameters"))
        return applyAll();
    if (isKeyword(type, "RefreshSettings"))
        return refreshAll();
    if (isKeyword(type, "RefreshResult")) {
        showResult(QString());
        return true;
    }
    if (isKeyword(type, "EnableDevice"))
        return enableDevice();
    if (isKeyword(type, "EnableControl")) {
        setControlsEnabled(action.value, true);
        return true;
    }
    if (isKeyword(type, "DisableControl")) {
        setControlsEnabled(action.value, false);
        return true;
    }
    if (isKeyword(type, "ShowInfoLine"))
        return showInfoLine();
    if (isKeyword(type, "DoTest"))
        return m_driver && m_driver->DoTest() == 0;
    if (isKeyword(type, "About")) {
        showAboutDialog();
        return true;
    }
    // The result of the inner form counts here: a dialog the user rejects fails the action. The
    // page variants below ignore it.
    if (isKeyword(type, "ShowDialog"))
        return runDriverForm(action.value, m_driver, this);
    if (isKeyword(type, "ShowSearchPage") || isKeyword(type, "ShowServicePage")) {
        runDriverForm(action.value, m_driver, this);
        return true;
    }
    if (isKeyword(type, "ShowECRParams"))
        return showEcrParams(action.value);
    if (isKeyword(type, "CheckActualECRModel")) {
        checkActualModel();
        return true;
    }
    if (isKeyword(type, "ExportECRParams")) {
        exportEcrParams(this);
        return true;
    }
    if (isKeyword(type, "ImportECRParams")) {
        importEcrParams(this);
        return true;
    }
    if (isKeyword(type, "InitSearchPage")) {
        initSearchPage(0);
        return true;
    }
    if (isKeyword(type, "InitSearchPageWithParity")) {
        initSearchPage(1);
        return true;
    }
    if (isKeyword(type, "InitSearchPageWithUDPPort")) {
        initSearchPage(2);
        return true;
    }
    if (isKeyword(type, "InitServicePage")) {
        initServicePage();
        return true;
    }
    // An unknown type counts as done, while an unknown action name fails above.
    return true;
}

// Shows the named form and returns true only if it was accepted. False also covers a missing
// driver, too many open forms and a missing or oversized text.
bool runDriverForm(const QString& name, AbstractUnifiedDriver* driver, QWidget* parent)
{
    if (!driver || s_openForms >= MaxOpenForms)
        return false;
    const std::wstring formName = name.toStdWString();
    std::vector<wchar_t> buffer(FirstFormBufferSize, L'\0');
    int capacity = FirstFormBufferSize;
    int answer = driver->GetFormData(formName.c_str(), buffer.data(), capacity);
    // An answer above the buffer size is the length needed: for 10000 the text is fetched again
    // into 10000 characters, while 2000000 is refused.
    if (answer > FirstFormBufferSize) {
        if (answer > MaxFormTextSize)
            return false;
        capacity = answer;
        buffer.assign(static_cast<std::size_t>(capacity), L'\0');
        answer = driver->GetFormData(formName.c_str(), buffer.data(), capacity);
    }
    if (answer <= 0)
        return false;
    const QString text = bufferText(buffer.data(), answer, capacity);

    // Counts this form for as long as the function runs. Eight nested forms are allowed, and the
    // ninth is refused at the top.
    struct OpenForm {
        OpenForm() { ++s_openForms; }
        ~OpenForm() { --s_openForms; }
    } counted;
    // The parent may take the dialog with it while it runs.
    QPointer<KLV_Form> form = new KLV_Form(parent);
    form->build(text, driver);
    // Has to follow build, because it measures the captions already in the lists.
    widenModelPopups(form);
    const int result = form->exec();
    // If the parent has already deleted the form, the pointer is null and the delete does nothing.
    delete form.data();
    return result != 0;
}
