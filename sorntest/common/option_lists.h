#pragma once

#include <QString>

class QComboBox;

// Option lists: "code:caption;" entries; the code is the text before the first colon, the caption all after it.

// True with the caption of the first entry whose code is key; false leaves caption untouched.
bool findOption(const QString& list, const QString& key, QString* caption);
bool findOptionByCode(const QString& list, int code, QString* caption);
// The caption of the code, or the empty text.
QString optionText(const QString& list, int code);

// Replaces the items of the combo by the entries of the list, each with its code as item data (Qt::UserRole).
void fillCombo(QComboBox* combo, const QString& list, bool withCodes);
// Makes current the item whose code is the number; none when no item carries it.
void selectComboByCode(QComboBox* combo, int code);
// The code of the current item; -1 for a null combo or none selected, 0 when the data is not a number.
int comboCode(QComboBox* combo);
