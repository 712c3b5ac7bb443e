#pragma once

#include <QString>

class KLV_Form;
class QGridLayout;
class QStandardItem;
class QStandardItemModel;
class QXmlStreamReader;

// The register-parameter table of an "ECRParams" element: a tree of sections and parameter rows, one
// KLV_Control_KKMParam per row, registered with the form (which drops the parameters the register lacks).

// Reads the element the reader stands on, up to its end, into a tree view at that row of the form grid.
void parseEcrParams(QXmlStreamReader& reader, KLV_Form* form, QGridLayout* grid, int row, const QString& group);
// One section; it joins the model only when at least one of its parameters was accepted.
void parseEcrParamsSection(QXmlStreamReader& reader, KLV_Form* form, QStandardItemModel* model, const QString& group);
// One parameter; true when its row was added to the section.
bool parseEcrParameter(QXmlStreamReader& reader, KLV_Form* form, QStandardItem* section, const QString& group);
