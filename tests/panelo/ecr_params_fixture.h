#pragma once

#include <QStandardItemModel>
#include <QString>
#include <QTreeView>

#include <memory>
#include <string>

#include "facade/settings_forms.h"
#include "panelo/klv_form.h"
#include "tests/panelo/panelo_fixture.h"
#include "tests/panelo/purpose_driver.h"
#include "tests/support/qt/widget_test.h"

namespace PaneloTest {

// The register-parameter form the driver serves.
inline QString servedParameterForm()
{
    const std::string* text = Lum::Sorn::SettingsForms::stored("ECRParams");
    return text ? QString::fromStdString(*text) : QString();
}

// A form of one "ECRParams" element holding the sections, with the served form's side buttons and actions.
inline QString parameterForm(const std::wstring& sections)
{
    return QString::fromStdWString(klvForm(
        L"<ECRParams>" + sections + L"</ECRParams>",
        L"<Control Name=\"Ok\" Type=\"Button\" Caption=\"OK\" OnClick=\"Ok\"/>",
        L"<Action Name=\"Close_Ok\" Type=\"CloseAccept\"/><Action Name=\"ApplyParameters\" Type=\"ApplyParameters\"/>"
        L"<List Name=\"Ok\">ApplyParameters Close_Ok</List>"));
}

// A table form built over the purpose driver, not shown until the test shows it.
class EcrParamsTest : public SornTest::WidgetTest {
protected:
    KLV_Form& build(const QString& text)
    {
        form = std::make_unique<KLV_Form>();
        form->build(text, &driver);
        return *form;
    }

    QTreeView* view() const { return form->findChild<QTreeView*>(); }
    QStandardItemModel* model() const { return qobject_cast<QStandardItemModel*>(view()->model()); }

    QStandardItem* section(const QString& caption) const
    {
        for (int i = 0; i < model()->rowCount(); ++i) {
            if (model()->item(i)->text() == caption)
                return model()->item(i);
        }
        return nullptr;
    }

    // The cell of the parameter with that registry name: column 0 its name, column 1 its value.
    QModelIndex cell(const QString& registryName, int column = 1) const
    {
        const QString prefix = QLatin1Char('[') + registryName + QStringLiteral("] ");
        for (int s = 0; s < model()->rowCount(); ++s) {
            QStandardItem* sectionItem = model()->item(s);
            for (int r = 0; r < sectionItem->rowCount(); ++r) {
                if (sectionItem->child(r, 0)->toolTip().startsWith(prefix))
                    return sectionItem->child(r, column)->index();
            }
        }
        ADD_FAILURE() << "no row " << qPrintable(registryName);
        return QModelIndex();
    }

    SornTest::RecordingSorn sorn;
    PurposeDriver driver{&sorn};
    std::unique_ptr<KLV_Form> form;
};

} // namespace PaneloTest
