#pragma once

#include <QString>
#include <QXmlStreamReader>

class KLV_Form;
class QBoxLayout;
class QGridLayout;

// The stream over a form text and where its parts go: the rows into the form grid, the side controls into the side
// column, the named elements and the behaviour into the form; the Form's own attributes are kept here.
struct KLV_ReaderContext {
    KLV_ReaderContext(const QString& text, QGridLayout* formGrid, QBoxLayout* sideColumn, KLV_Form* form);

    QXmlStreamReader reader;
    QGridLayout* formGrid;
    QBoxLayout* sideColumn;
    KLV_Form* form;
    QString caption;
    QString onCreate;
    int width = 0;
    int height = 0;
};

// Reads a KLV_GUI document; false with the stream's error when it is none or breaks off. What was read before the
// error stays in the form.
bool readKlvGui(KLV_ReaderContext& context);
