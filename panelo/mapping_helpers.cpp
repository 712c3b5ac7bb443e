/*
 * Searches and unpacks the "key:caption;" texts for combo boxes and check lists, each function
 * working on its arguments alone.
 */
#include "panelo/mapping_helpers.h"

#include <QComboBox>
#include <QListWidget>
#include <QStringList>

int findOptionCode(const QString& mapping, const QString& caption)
{
    // In "1:A;2:B;" the caption "B" is found as ":B;" at 5; the ";" before it is at 3, so the key
    // is the text from 4 up to 5, "2". A last entry without its ";" is not matched.
    const int at = mapping.indexOf(QLatin1Char(':') + caption + QLatin1Char(';'), 0, Qt::CaseSensitive);
    // At 0 the entry has no key, and at - 1 would make lastIndexOf() count from the end.
    if (at <= 0)
        return -1;
    const int start = mapping.lastIndexOf(QLatin1Char(';'), at - 1) + 1;
    bool ok = false;
    const int key = mapping.mid(start, at - start).toInt(&ok, 10);
    // A caption found under a key that is no number, such as "X", gives 0, not -1.
    return ok ? key : 0;
}

void selectComboByData(QComboBox* combo, const QString& text)
{
    if (!combo)
        return;
    int found = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i, Qt::UserRole).toString() == text) {
            found = i;
            break;
        }
    }
    combo->setCurrentIndex(found);
}

void selectComboByText(QComboBox* combo, const QString& text)
{
    if (!combo)
        return;
    int found = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == text) {
            found = i;
            break;
        }
    }
    combo->setCurrentIndex(found);
}

// Appends without clearing, so several mappings can share one list.
void fillCheckList(QListWidget* list, const QString& mapping)
{
    if (!list)
        return;
    for (const QString& entry : mapping.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Only the first colon divides, so a caption may hold more of them.
        const int colon = entry.indexOf(QLatin1Char(':'));
        const QString key = colon < 0 ? entry : entry.left(colon);
        const QString caption = colon < 0 ? QString() : entry.mid(colon + 1);
        const QStringList keyParts = key.split(QLatin1Char('$'), Qt::SkipEmptyParts);
        // An entry without a key names nothing to try or write.
        if (keyParts.isEmpty())
            continue;
        auto* item = new QListWidgetItem(caption);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setData(Qt::UserRole, keyParts.value(0));
        // "TTY$S0" is stored as "TTY" and "S0"; any other key keeps its first part only.
        if (keyParts.size() == 2 && keyParts.at(0) == QLatin1String("TTY"))
            item->setData(Qt::UserRole + 1, keyParts.at(1));
        list->addItem(item);
    }
}
