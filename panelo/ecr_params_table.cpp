/*
 * Builds a two-column tree of names and values from XML and places it in a form's grid. The table
 * walks its sections and a section its parameters, all pulling from one stream reader, so each
 * parsing function must leave the reader at the end of the element it was given. Rows travel
 * upwards: a parameter joins its section only after the form accepts its control, and a section
 * joins the model only if it gained a row.
 */
#include "panelo/ecr_params_table.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QStandardItemModel>
#include <QTreeView>
#include <QXmlStreamReader>

#include <memory>

#include "panelo/form_extensions.h"
#include "panelo/klv_form.h"
#include "panelo/klv_kkm_param.h"
#include "panelo/klv_kkm_param_delegate.h"
#include "panelo/klv_kkm_param_item.h"

namespace {

constexpr int NameColumnWidth = 300;

bool isElement(const QXmlStreamReader& reader, const char* name)
{
    return reader.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

QString attribute(const QXmlStreamReader& reader, const char* name)
{
    return reader.attributes().value(QLatin1String(name)).toString();
}

} // namespace

void parseEcrParams(QXmlStreamReader& reader, KLV_Form* form, QGridLayout* grid, int row, const QString& group)
{
    auto* view = new QTreeView;
    auto* model = new QStandardItemModel(view);
    view->setItemDelegate(new KLV_KKMParamDelegate(view));
    while (reader.readNextStartElement()) {
        if (isElement(reader, "ECRParamsSection"))
            parseEcrParamsSection(reader, form, model, group);
        else
            reader.skipCurrentElement();
    }
    model->setHorizontalHeaderLabels(
        {QCoreApplication::translate("KLV_Form", "Наименование"), QCoreApplication::translate("KLV_Form", "Значение")});
    // Added to the view's default triggers: moving to a value cell opens its editor at once, while
    // name and section cells are set non-editable.
    view->setEditTriggers(view->editTriggers() | QAbstractItemView::CurrentChanged);
    view->setModel(model);
    // Has to follow setModel, since before it the header has no column to resize.
    view->setColumnWidth(0, NameColumnWidth);
    grid->addWidget(view, row, 0, 1, -1);
}

void parseEcrParamsSection(QXmlStreamReader& reader, KLV_Form* form, QStandardItemModel* model, const QString& group)
{
    // The caption belongs to the start tag, so it is taken before the loop moves the reader on.
    auto section = std::make_unique<QStandardItem>(attribute(reader, "Caption"));
    section->setEditable(false);
    bool accepted = false;
    while (reader.readNextStartElement()) {
        if (isElement(reader, "Parameter")) {
            if (parseEcrParameter(reader, form, section.get(), group))
                accepted = true;
        } else {
            reader.skipCurrentElement();
        }
    }
    if (accepted)
        model->invisibleRootItem()->appendRow(section.release());
}

bool parseEcrParameter(QXmlStreamReader& reader, KLV_Form* form, QStandardItem* section, const QString& group)
{
    const int type = valueTypeCode(attribute(reader, "Type"));
    const QString number = attribute(reader, "Name");
    const QString minimum = attribute(reader, "Min");
    const QString maximum = attribute(reader, "Max");
    const QString priority = attribute(reader, "Priority");
    // The attributes are copied by now; skipping here leaves the reader at the element's end on
    // each return below, refusals included.
    reader.skipCurrentElement();
    if (type == KLV_TypeNone)
        return false;

    auto nameItem = std::make_unique<QStandardItem>();
    nameItem->setEditable(false);
    auto control = std::make_shared<KLV_Control_KKMParam>(KLV_Control_KKMParam::registryName(type, number), type, group,
                                                          nameItem.get());
    if (!maximum.isEmpty())
        control->setMaximum(maximum);
    if (!minimum.isEmpty())
        control->setMinimum(minimum);
    // "High" gives 0, "Low" 2 and anything else 1; unlike element names the match is
    // case-sensitive, so "low" stays at 1.
    control->setPriority(1);
    if (priority == QLatin1String("Low"))
        control->setPriority(2);
    else if (priority == QLatin1String("High"))
        control->setPriority(0);
    auto valueItem = std::make_unique<KLV_KKMParamItem>(control);
    // On refusal both cells are still owned here and get deleted; release() below hands them to
    // the section only once the form has taken the control.
    if (!form->registerValueControl(control))
        return false;
    section->appendRow({nameItem.release(), valueItem.release()});
    return true;
}

void readEcrParams(QXmlStreamReader& reader, KLV_Form* form, QGridLayout* grid, int row)
{
    parseEcrParams(reader, form, grid, row, QString());
}
