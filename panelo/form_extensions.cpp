/*
 * Creates the form's special pages by type name and connects a search page to its driver. Closing
 * works both ways: the form's aboutToClose closes the page, and the search page's closed signal
 * accepts the form.
 */
#include "panelo/form_extensions.h"

#include <QXmlStreamReader>

#include "panelo/ecr_service_dialog.h"
#include "panelo/klv_form.h"
#include "panelo/search_widget.h"

QWidget* createPageWidget(KLV_Form* form, const QString& type)
{
    if (type.compare(QLatin1String("SearchPage"), Qt::CaseInsensitive) == 0) {
        auto* page = new SearchWidget(form);
        QObject::connect(form, &KLV_Form::aboutToClose, page, &QWidget::close);
        return page;
    }
    if (type.compare(QLatin1String("ServicePage"), Qt::CaseInsensitive) == 0) {
        auto* page = new EcrServiceDialog(form);
        QObject::connect(form, &KLV_Form::aboutToClose, page, &QWidget::close);
        return page;
    }
    return nullptr;
}

bool attachSearchPage(KLV_Form* form, QWidget* page, Lum::UnifiedDriver::AbstractUnifiedDriver* driver, int mode)
{
    // The cast gives null for a null page or another kind of widget, so nothing is connected then.
    auto* search = qobject_cast<SearchWidget*>(page);
    if (!search)
        return false;
    QObject::connect(search, &SearchWidget::closed, form, &QDialog::accept);
    search->init(driver, mode);
    return true;
}
