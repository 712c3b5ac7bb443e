/*
 * Turns a KLV_GUI text into widgets, registered controls and form logic in one forward pass over
 * the XML. readKlvGui() requires the sections Form, SideControls and Actions in that order and
 * gives each to its own function. Those functions share the context, whose reader keeps the
 * position. Each begins on its own start element and must use it up to the matching end, or the
 * caller's loop would lose its place.
 */
#include "panelo/klv_reader.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <memory>

#include "panelo/form_extensions.h"
#include "panelo/klv_controls.h"
#include "panelo/klv_form.h"

namespace {

// Widest span a control may ask for: the Stretch attribute is outside input.
constexpr int MaxStretch = 16;

// Element names match in any case, while attribute() below needs the exact spelling.
bool isElement(const QXmlStreamReader& reader, const char* name)
{
    return reader.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

QString attribute(const QXmlStreamReader& reader, const char* name)
{
    return reader.attributes().value(QLatin1String(name)).toString();
}

// A missing attribute and one that is no whole decimal number, such as "12px", both give 0.
int numberAttribute(const QXmlStreamReader& reader, const char* name)
{
    bool ok = false;
    const int value = attribute(reader, name).toInt(&ok, 10);
    return ok ? value : 0;
}

void readParameter(KLV_ReaderContext& context, QGridLayout* grid, int row, const QString& group)
{
    QXmlStreamReader& reader = context.reader;
    // The attributes are copied before skipCurrentElement(), since they are gone once the reader
    // moves on.
    const QString type = attribute(reader, "Type");
    const QString caption = attribute(reader, "Caption");
    const QString name = attribute(reader, "Name");
    const QString minimum = attribute(reader, "Min");
    const QString maximum = attribute(reader, "Max");
    const QString inputMask = attribute(reader, "InputMask");
    const QString onChange = attribute(reader, "OnChange");
    reader.skipCurrentElement();

    QWidget* widget = createParameterWidget(name, type, minimum, maximum, inputMask);
    // The label is not created yet, so there is nothing to release here. The caller has already
    // counted the row.
    if (!widget)
        return;
    auto* label = new QLabel(caption);
    auto control = std::make_shared<KLV_Control_UDrvSetting>(name, valueTypeCode(type), group, widget, label);
    if (!onChange.isEmpty())
        control->setOnChange(onChange);
    if (!maximum.isEmpty())
        control->setMaximum(maximum);
    if (!minimum.isEmpty())
        control->setMinimum(minimum);
    // The form may refuse the control. Only an accepted one enters the grid; otherwise label and
    // widget have no parent to delete them, so it is done here.
    if (context.form->registerValueControl(control)) {
        grid->addWidget(label, row, 0);
        grid->addWidget(widget, row, 1);
    } else {
        delete label;
        delete widget;
    }
}

void readControl(KLV_ReaderContext& context, QGridLayout* grid, int row, const QString& group)
{
    QXmlStreamReader& reader = context.reader;
    const QString type = attribute(reader, "Type");
    const QString caption = attribute(reader, "Caption");
    const QString name = attribute(reader, "Name");
    int stretch = numberAttribute(reader, "Stretch");
    reader.skipCurrentElement();

    QWidget* widget = createControlWidget(context.form, type);
    if (!widget)
        return;
    // A missing or unreadable Stretch means one column. In a QGridLayout a span of -1 reaches to
    // the right edge, so "-7" becomes -1, while "40" is cut to 16.
    if (stretch == 0)
        stretch = 1;
    stretch = std::clamp(stretch, -1, MaxStretch);
    context.form->registerControl(std::make_shared<KLV_Control>(name, group, widget));
    if (!caption.isEmpty()) {
        grid->addWidget(new QLabel(caption), row, 0);
        grid->addWidget(widget, row, 1, 1, stretch);
    } else {
        // Without a caption the control starts in the label column, so no gap is left on its left.
        grid->addWidget(widget, row, 0, 1, stretch);
    }
}

// Calls itself for nested groups. The box is registered under the enclosing group's name, its
// children under the name of this one.
void readGroup(KLV_ReaderContext& context, QGridLayout* grid, int row, const QString& enclosing)
{
    QXmlStreamReader& reader = context.reader;
    const QString name = attribute(reader, "Name");
    auto* box = new QGroupBox(attribute(reader, "Caption"));
    auto* boxGrid = new QGridLayout;
    context.form->registerControl(std::make_shared<KLV_Control>(name, enclosing, box));
    // The span of -1 lets the box take the full width of its row, over both the label and the
    // widget column.
    grid->addWidget(box, row, 0, 1, -1);
    int childRow = 0;
    // readNextStartElement() returns false at the group's end tag or on an error, which ends the
    // loop. Unknown elements are skipped whole and use no row.
    while (reader.readNextStartElement()) {
        if (isElement(reader, "Group"))
            readGroup(context, boxGrid, childRow++, name);
        else if (isElement(reader, "Parameter"))
            readParameter(context, boxGrid, childRow++, name);
        else if (isElement(reader, "Control"))
            readControl(context, boxGrid, childRow++, name);
        else
            reader.skipCurrentElement();
    }
    // Hands the grid and the widgets placed in it to the box, which owns them from here on. The
    // loop has no early return, so this is reached even after a reading error.
    box->setLayout(boxGrid);
}

// Leaves caption, OnCreate and size in the context for the caller and builds the rows in text
// order. Direct children get an empty group name, and ECRParams is accepted only at this level,
// not inside a group.
void readForm(KLV_ReaderContext& context)
{
    QXmlStreamReader& reader = context.reader;
    context.caption = attribute(reader, "Caption");
    context.onCreate = attribute(reader, "OnCreate");
    context.height = numberAttribute(reader, "Height");
    context.width = numberAttribute(reader, "Width");
    int row = 0;
    while (reader.readNextStartElement()) {
        if (isElement(reader, "Group"))
            readGroup(context, context.formGrid, row++, QString());
        else if (isElement(reader, "Parameter"))
            readParameter(context, context.formGrid, row++, QString());
        else if (isElement(reader, "Control"))
            readControl(context, context.formGrid, row++, QString());
        else if (isElement(reader, "ECRParams"))
            readEcrParams(reader, context.form, context.formGrid, row++);
        else
            reader.skipCurrentElement();
    }
}

void readSideControls(KLV_ReaderContext& context)
{
    QXmlStreamReader& reader = context.reader;
    while (reader.readNextStartElement()) {
        if (!isElement(reader, "Control")) {
            reader.skipCurrentElement();
            continue;
        }
        const QString type = attribute(reader, "Type");
        // Spacer types are tried first; a true answer ends the work on this element. Types that
        // are neither spacer nor button are ignored.
        if (!addSideSpacer(type, context.sideColumn) &&
            type.compare(QLatin1String("Button"), Qt::CaseInsensitive) == 0) {
            auto* button = new QPushButton(attribute(reader, "Caption"));
            context.form->registerButton(std::make_shared<KLV_ButtonControl>(attribute(reader, "Name"), QString(),
                                                                             button, attribute(reader, "OnClick")));
            context.sideColumn->addWidget(button);
        }
        // Done last because the button's attributes are read from the reader while it still stands
        // on the start element.
        reader.skipCurrentElement();
    }
}

// Each entry is added only if it was read to its end without an error, so a text that breaks off
// inside an entry does not leave a half-read one in the form.
void readActions(KLV_ReaderContext& context)
{
    QXmlStreamReader& reader = context.reader;
    while (reader.readNextStartElement()) {
        if (isElement(reader, "Action")) {
            const KLV_Action action{attribute(reader, "Name"), attribute(reader, "Type"),
                                    attribute(reader, "Condition"), attribute(reader, "Value")};
            reader.skipCurrentElement();
            if (!reader.hasError())
                context.form->addAction(action);
        } else if (isElement(reader, "List")) {
            const QString name = attribute(reader, "Name");
            const QString condition = attribute(reader, "Condition");
            const QString onComplete = attribute(reader, "OnComplete");
            const QString onFail = attribute(reader, "OnFail");
            // Moves the reader to the end tag, so the attributes had to be taken before. A child
            // element inside the text raises an error, and the list is then dropped.
            const QString text = reader.readElementText();
            if (!reader.hasError())
                context.form->addList(KLV_List(name, text, condition, onComplete, onFail));
        } else if (isElement(reader, "Condition")) {
            KLV_Condition condition{attribute(reader, "Name"), attribute(reader, "Type"), attribute(reader, "Operand"),
                                    attribute(reader, "Value"), QString()};
            // The text is filled in afterwards, because reading it moves past the attributes used
            // above.
            condition.text = reader.readElementText();
            if (!reader.hasError())
                context.form->addCondition(condition);
        } else {
            reader.skipCurrentElement();
        }
    }
}

} // namespace

// The layouts and the form are only pointed to, so they must outlive the context.
KLV_ReaderContext::KLV_ReaderContext(const QString& text, QGridLayout* formGrid, QBoxLayout* sideColumn, KLV_Form* form)
    : reader(text), formGrid(formGrid), sideColumn(sideColumn), form(form)
{
}

bool readKlvGui(KLV_ReaderContext& context)
{
    QXmlStreamReader& reader = context.reader;
    // Keeps an error the XML reader already has, as that tells more about the cause, and raises
    // the general message only for well-formed text of the wrong shape.
    const auto refuse = [&reader] {
        if (!reader.hasError())
            reader.raiseError(QCoreApplication::translate("KLV_Form", "The file is not a KLV_GUI version 1.0 file."));
        return false;
    };
    // The version is compared as text, so "1" or "1.00" is refused.
    if (!reader.readNextStartElement() || !isElement(reader, "KLV_GUI") ||
        reader.attributes().value(QLatin1String("version")) != QLatin1String("1.0"))
        return refuse();
    if (!reader.readNextStartElement() || !isElement(reader, "Form"))
        return refuse();
    readForm(context);
    // The reader now stands at the end of Form, so the next start element has to be SideControls;
    // an error inside Form also ends here.
    if (!reader.readNextStartElement() || !isElement(reader, "SideControls"))
        return refuse();
    readSideControls(context);
    if (!reader.readNextStartElement() || !isElement(reader, "Actions"))
        return refuse();
    readActions(context);
    // The section functions return nothing, so an error met in the actions shows only in the
    // reader.
    return !reader.hasError();
}
