/*
 * Saves the values of a form's controls to an XML file and loads them back, matching them by
 * control name. Both directions first gather the controls into a table keyed by name. Export turns
 * each edited value into text with exportText(), and import reverses that with importValue()
 * before handing the result to the control. The two conversions have to agree on every format, so
 * a change to one needs the same change in the other.
 */
#include <QDate>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

#include "panelo/form_extensions.h"
#include "panelo/klv_controls.h"
#include "panelo/klv_form.h"
#include "sorntest/common/dialog_helpers.h"

namespace {

// A parameter file is a few dozen kilobytes; anything far beyond is no such file and is not read into memory.
constexpr qint64 MaxImportSize = 4 * 1024 * 1024;
constexpr int Indent = 4;

using ControlTable = QMap<QString, std::shared_ptr<KLV_Control_WithValue>>;

ControlTable gatherControls(const KLV_Form* form)
{
    ControlTable table;
    for (const std::shared_ptr<KLV_Control_WithValue>& control : form->valueControls()) {
        // The first control with a given name wins; later ones of that name are neither exported
        // nor set by an import. The map is sorted, so the file lists the parameters in key order.
        if (!table.contains(control->name()))
            table.insert(control->name(), control);
    }
    return table;
}

QString exportText(int type, const QVariant& value)
{
    // The caller still writes the parameter element, only with no text in it.
    if (!value.isValid())
        return QString();
    switch (type) {
    case KLV_TypeBool:
        // 1 or 0 whether the value was read (a number) or toggled (a bool): the import reads a number.
        return value.toDouble() != 0 ? QStringLiteral("1") : QStringLiteral("0");
    case KLV_TypeDate: {
        const QDate date = value.toDate();
        return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }
    case KLV_TypeTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return value.toString();
    }
}

QVariant importValue(int type, const QString& text)
{
    switch (type) {
    case KLV_TypeBool: {
        const QString trimmed = text.trimmed();
        // Accepts "true" in any letter case besides numbers: "TRUE" and "1" give 1, while "yes" or
        // an empty text gives 0.
        if (trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return 1;
        bool ok = false;
        const int value = trimmed.toInt(&ok, 10);
        return ok ? value : 0;
    }
    case KLV_TypeDouble:
        return text.toDouble();
    case KLV_TypeTime:
        return QTime::fromString(text, QStringLiteral("hh:mm:ss"));
    default:
        // Dates pass through as text too; QVariant converts the yyyy-MM-dd form to a QDate when
        // one is asked for.
        return text;
    }
}

void warn(KLV_Form* form, const char* text)
{
    showWarning(form, KLV_Form::tr("Ошибка"), KLV_Form::tr(text), QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace

bool exportEcrParams(KLV_Form* form)
{
    const QString path = getSaveFileName(form, KLV_Form::tr("Файл"), QStringLiteral("ecr_params.xml"), QString());
    // A cancelled dialog answers true, as it does in the import: false is kept for failures, so
    // true does not prove that a file was written.
    if (path.isEmpty())
        return true;
    const ControlTable controls = gatherControls(form);
    // The document is completed in memory before the file is opened, so the target is not
    // truncated until there is something to write, and the written size can be checked against it.
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(Indent);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("ecr_parameters"));
    for (auto it = controls.constBegin(); it != controls.constEnd(); ++it) {
        writer.writeStartElement(QStringLiteral("parameter"));
        writer.writeAttribute(QStringLiteral("key"), it.key());
        writer.writeCharacters(exportText(it.value()->valueType(), it.value()->editedValue()));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();

    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        // Still empty here: the passwords go only into a file no one else may read.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // write() may only have filled a buffer, so the flush is part of the test; otherwise a
        // full disk could go unnoticed.
        written = file.write(document) == document.size() && file.flush();
        file.close();
    }
    if (!written) {
        warn(form, "Не удалось записать файл");
        return false;
    }
    return true;
}

bool importEcrParams(KLV_Form* form)
{
    const QString path = getOpenFileName(form, KLV_Form::tr("Файл"), QDir::currentPath(), QString());
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Read up to one byte past the limit, so a device or pipe without a size is bounded too.
    const QByteArray content = file.read(MaxImportSize + 1);
    if (content.size() > MaxImportSize) {
        warn(form, "Не удалось прочитать файл");
        return false;
    }
    const ControlTable controls = gatherControls(form);
    QXmlStreamReader reader(content);
    int matched = 0;
    while (!reader.atEnd()) {
        // Matches a parameter element at any depth and skips every other token, the root included.
        // A parse error makes atEnd() true, which ends the loop.
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("parameter"))
            continue;
        const QString key = reader.attributes().value(QLatin1String("key")).toString();
        // A child element inside a parameter is an error for this call, so reading stops there;
        // values set earlier stay set.
        const QString text = reader.readElementText();
        if (reader.hasError())
            break;
        const std::shared_ptr<KLV_Control_WithValue> control = controls.value(key);
        // An unknown key yields a null pointer and is skipped. The range test relies on the order
        // of the type constants: a type outside KLV_TypeString to KLV_TypeTime is not imported.
        if (!control || control->valueType() < KLV_TypeString || control->valueType() > KLV_TypeTime)
            continue;
        control->setEditedValue(importValue(control->valueType(), text));
        ++matched;
    }
    // One recognised parameter is enough for success. An empty file, or XML with no key this form
    // knows, ends here.
    if (matched == 0) {
        warn(form, "Не удалось прочитать файл");
        return false;
    }
    return true;
}
