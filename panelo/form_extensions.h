#pragma once

#include <QString>

class KLV_Form;
class QGridLayout;
class QWidget;
class QXmlStreamReader;

namespace Lum {
namespace UnifiedDriver {
class AbstractUnifiedDriver;
} // namespace UnifiedDriver
} // namespace Lum

// Where the device search and service pages, the register-parameter table and the About dialog plug into the form
// machinery.

// The page widget of a form Control ("SearchPage", "ServicePage"), parent the form; null for any other type.
QWidget* createPageWidget(KLV_Form* form, const QString& type);
// Reads the "ECRParams" element the reader stands on (up to its end) into the table at the row of the form grid.
void readEcrParams(QXmlStreamReader& reader, KLV_Form* form, QGridLayout* grid, int row);
// Hands the driver to a page widget; false when the widget is no page of that kind.
bool attachSearchPage(KLV_Form* form, QWidget* page, Lum::UnifiedDriver::AbstractUnifiedDriver* driver, int mode);
bool attachServicePage(KLV_Form* form, QWidget* page, Lum::UnifiedDriver::AbstractUnifiedDriver* driver);
void showAboutDialog(QWidget* parent, const QString& driverName, const QString& version);
// The values of the form's value controls to and from an XML file with the root "ecr_parameters" (one "parameter" per
// control: its registry name in "key", its edited value as text). An import sets edited values only. Export: true
// when nothing was asked for or the file was written (owner-only: it holds the register's passwords); a file that
// cannot be written is reported. Import: false when the file cannot be opened, or (with a warning) is too large or
// names no control.
bool exportEcrParams(KLV_Form* form);
bool importEcrParams(KLV_Form* form);
