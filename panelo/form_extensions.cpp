#include "panelo/form_extensions.h"

#include <QXmlStreamReader>

QWidget* createPageWidget(KLV_Form*, const QString&)
{
    return nullptr;
}

void readEcrParams(QXmlStreamReader& reader, KLV_Form*, QGridLayout*, int)
{
    reader.skipCurrentElement();
}

bool attachSearchPage(KLV_Form*, QWidget*, Lum::UnifiedDriver::AbstractUnifiedDriver*, int)
{
    return false;
}

bool attachServicePage(KLV_Form*, QWidget*, Lum::UnifiedDriver::AbstractUnifiedDriver*)
{
    return false;
}

void showAboutDialog(QWidget*, const QString&, const QString&)
{
}

void exportEcrParams(KLV_Form*)
{
}

void importEcrParams(KLV_Form*)
{
}
