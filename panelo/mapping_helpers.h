#pragma once

#include <QString>

class QComboBox;
class QListWidget;

// Mapping texts hold one entry per choice: the key, ":", the caption and ";".

// The key of the first entry with that caption (case-sensitive); -1 when there is none.
int findOptionCode(const QString& mapping, const QString& caption);
// Makes current the first item whose data (or display text) equals the text exactly; none found: no current item.
void selectComboByData(QComboBox* combo, const QString& text);
void selectComboByText(QComboBox* combo, const QString& text);
// One checked, checkable item per entry: the key's first "$" part as data, a "TTY$suffix" key's suffix in the next
// role. An entry whose key is empty is skipped.
void fillCheckList(QListWidget* list, const QString& mapping);
