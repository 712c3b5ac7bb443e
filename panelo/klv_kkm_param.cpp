/*
 * Reads and writes one numbered register parameter through the driver. Attaching a driver runs
 * describe(), which checks that the parameter is supported and fetches its name and, for a list,
 * its mapping. Reading goes through readParameter(), writing through apply() and then
 * writeParameter(). Each exchange first sets CaptionPurpose or ValuePurpose, because the calls
 * that follow carry no parameter number and depend on that selection.
 */
#include "panelo/klv_kkm_param.h"

#include <QCoreApplication>
#include <QDate>
#include <QMessageBox>
#include <QStandardItem>
#include <QTime>

#include <string>
#include <vector>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "panelo/driver_text.h"
#include "panelo/mapping_helpers.h"
#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/common/text_markers.h"

namespace {

constexpr int TextSize = 2048;
constexpr int MappingSize = 4096;
constexpr int ErrorNameSize = 128;

const QString DateFormat = QStringLiteral("dd.MM.yyyy");
const QString TimeFormat = QStringLiteral("HH:mm");

// Walks back from the end, so "AB  " becomes "AB", leading spaces stay and a text of spaces only
// becomes empty.
QString withoutTrailingSpace(QString text)
{
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

} // namespace

KLV_Control_KKMParam::KLV_Control_KKMParam(const QString& name, int type, const QString& group, QStandardItem* nameItem)
    : KLV_Control_WithValue(name, type, group, nullptr, nullptr), m_nameItem(nameItem)
{
    // The first character of the name is the channel letter, so "c12" gives 12; a rest that is not
    // a decimal number gives -1.
    bool ok = false;
    const int number = name.mid(1).toInt(&ok, 10);
    m_number = ok ? number : -1;
}

bool KLV_Control_KKMParam::usesCaptions(int type)
{
    return type == KLV_TypeString || type == KLV_TypeDate || type == KLV_TypeStringEx || type == KLV_TypeTime;
}

QString KLV_Control_KKMParam::registryName(int type, const QString& number)
{
    return (usesCaptions(type) ? QStringLiteral("c") : QStringLiteral("v")) + number;
}

// Matches words in the name fetched by describe(), with case counting, so it is false until
// describe() has succeeded.
bool KLV_Control_KKMParam::isSecret() const
{
    return (m_type == KLV_TypeString || m_type == KLV_TypeStringEx) &&
           (m_displayName.contains(QStringLiteral("Пароль")) || m_displayName.contains(QStringLiteral("Пинкод")));
}

bool KLV_Control_KKMParam::resultOk() const
{
    Lum::Sorn::ISorn* sorn = m_driver ? m_driver->get_BaseDriver() : nullptr;
    // Starts at -1 so that a code the call leaves unfilled counts as a failure.
    int code = -1;
    return sorn && sorn->get_ResultCode(&code) == 0 && code == 0;
}

bool KLV_Control_KKMParam::setDriver(AbstractUnifiedDriver* driver)
{
    m_driver = driver;
    return describe();
}

bool KLV_Control_KKMParam::describe()
{
    if (!m_driver || !m_nameItem)
        return false;
    const bool captions = usesCaptions(m_type);
    if (m_driver->ExecuteSetter(captions ? L"CaptionPurpose" : L"ValuePurpose", m_number) != 0)
        return false;
    int supported = 0;
    if (m_driver->ExecuteGetter(captions ? L"CaptionIsSupported" : L"ValueIsSupported", &supported) != 0 ||
        supported == 0)
        return false;
    // The buffer is zeroed and the driver is told one character less than its size, which leaves
    // room for a closing zero.
    std::vector<wchar_t> buffer(TextSize, L'\0');
    const int answer = m_driver->ExecuteGetter(captions ? L"CaptionName" : L"ValueName", buffer.data(), TextSize - 1);
    if (answer < 0)
        return false;
    const QString displayName = bufferText(buffer.data(), answer, TextSize - 1);
    if (m_type == KLV_TypeList) {
        std::vector<wchar_t> mapping(MappingSize, L'\0');
        const int mapped = m_driver->ExecuteGetter(L"ValueMapping", mapping.data(), MappingSize - 1);
        if (mapped < 0)
            return false;
        m_mapping = bufferText(mapping.data(), mapped, MappingSize - 1);
    }
    // Set only after every driver call has worked, so a failed mapping read leaves the old name
    // and cell text in place.
    m_displayName = displayName;
    m_nameItem->setText(displayName + QLatin1Char(':'));
    m_nameItem->setToolTip(QLatin1Char('[') + name() + QStringLiteral("] ") + displayName);
    return true;
}

QVariant KLV_Control_KKMParam::readValue()
{
    return readParameter();
}

// An invalid QVariant means the read failed. An unreadable date or time still gives a valid
// QVariant holding a null QDate or QTime, so apply() does not take it for a failed read.
QVariant KLV_Control_KKMParam::readParameter()
{
    if (!m_driver)
        return QVariant();
    if (usesCaptions(m_type)) {
        // The method's own return value is not enough: resultOk() also asks the register for its
        // result code before the text is fetched.
        if (m_driver->ExecuteSetter(L"CaptionPurpose", m_number) != 0 || m_driver->ExecuteMethod(L"GetCaption") != 0 ||
            !resultOk())
            return QVariant();
        std::vector<wchar_t> buffer(TextSize, L'\0');
        const int answer = m_driver->ExecuteGetter(L"Caption", buffer.data(), TextSize - 1);
        if (answer < 0)
            return QVariant();
        const QString text = bufferText(buffer.data(), answer, TextSize - 1);
        if (m_type == KLV_TypeDate)
            return QDate::fromString(text, DateFormat);
        if (m_type == KLV_TypeTime)
            return QTime::fromString(text, TimeFormat);
        return withoutTrailingSpace(fromDriverText(text));
    }
    double value = 0;
    if (m_driver->ExecuteSetter(L"ValuePurpose", m_number) != 0 || m_driver->ExecuteMethod(L"GetValue") != 0 ||
        !resultOk() || m_driver->ExecuteGetter(L"Value", &value) < 0)
        return QVariant();
    // A list is shown by caption: a value of 2.0 is cut to code 2 and looked up in the mapping. An
    // unknown code gives an empty but valid text, not a failed read.
    if (m_type == KLV_TypeList) {
        QString caption;
        if (!findOptionByCode(m_mapping, static_cast<int>(value), &caption))
            return QString();
        return caption;
    }
    return value;
}

// Writes only a value that differs from the one read. False comes only from a failed write, and
// clearValues() is then not reached, so the edit stays for another try.
bool KLV_Control_KKMParam::apply()
{
    const QVariant read = deviceValue(false);
    if (!read.isValid())
        return true;
    const QVariant edited = editedValue();
    if (sameValue(edited, read))
        return true;
    if (!writeParameter(edited))
        return false;
    clearValues();
    return true;
}

// Reverses the conversions of readParameter(): 5 March 2024 goes out as "05.03.2024", a list
// caption as its code.
bool KLV_Control_KKMParam::writeParameter(const QVariant& value)
{
    if (!m_driver)
        return false;
    bool written = false;
    if (usesCaptions(m_type)) {
        QString text;
        if (m_type == KLV_TypeDate) {
            const QDate date = value.toDate();
            text = date.isValid() ? date.toString(DateFormat) : QString();
        } else if (m_type == KLV_TypeTime) {
            text = value.toTime().toString(TimeFormat);
        } else {
            text = toDriverText(value.toString());
        }
        // Kept in a named variable so that the pointer from c_str() stays valid during the setter
        // call.
        const std::wstring wide = text.toStdWString();
        // The chain stops at the first failure, so SetCaption never runs after a failed selection
        // or with a text the driver refused.
        written = m_driver->ExecuteSetter(L"CaptionPurpose", m_number) == 0 &&
                  m_driver->ExecuteSetter(L"Caption", wide.c_str()) >= 0 &&
                  m_driver->ExecuteMethod(L"SetCaption") == 0 && resultOk();
    } else {
        double number = 0;
        if (m_type == KLV_TypeList) {
            const int key = findOptionCode(m_mapping, value.toString());
            if (key < 0)
                return true;
            number = key;
        } else {
            number = value.toDouble();
        }
        written = m_driver->ExecuteSetter(L"ValuePurpose", m_number) == 0 &&
                  m_driver->ExecuteSetter(L"Value", number) >= 0 && m_driver->ExecuteMethod(L"SetValue") == 0 &&
                  resultOk();
    }
    if (!written)
        reportWriteFailure();
    return written;
}

// Needs a driver, which writeParameter() has checked, and the purpose it selected: the name getter
// below relies on that selection.
void KLV_Control_KKMParam::reportWriteFailure()
{
    int code = 0;
    QString description;
    QString displayName;
    if (Lum::Sorn::ISorn* sorn = m_driver->get_BaseDriver()) {
        // The result is taken before the name is asked for, so that the later driver call cannot
        // replace it.
        sorn->get_ResultCode(&code);
        std::vector<wchar_t> buffer(TextSize, L'\0');
        description = bufferText(buffer.data(), sorn->get_ResultDescription(buffer.data(), TextSize - 1), TextSize - 1);
    }
    std::vector<wchar_t> name(ErrorNameSize, L'\0');
    const int answer =
        m_driver->ExecuteGetter(usesCaptions(m_type) ? L"CaptionName" : L"ValueName", name.data(), ErrorNameSize - 1);
    if (answer >= 0)
        displayName = bufferText(name.data(), answer, ErrorNameSize - 1);
    // The four texts go into a single arg() call, which substitutes in one pass, so a "%1" inside
    // a name or description is left as it is.
    const QString text = tr("Параметр <%1> [%2]\n\n[%3] %4\nИсправьте ошибку и повторите снова")
                             .arg(displayName, QString::number(m_number), QString::number(code), description);
    askQuestion(nullptr, tr("Ошибка записи параметра"), text, QMessageBox::Ok, QMessageBox::Ok);
}
