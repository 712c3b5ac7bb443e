/*
 * Parses "code:caption" lists and ties their codes to combo boxes. Lookups stop at the first
 * matching entry, and fillCombo keeps each code as text in the item data, so selecting and reading
 * a code later convert between number and text.
 */
#include "sorntest/common/option_lists.h"

#include <QComboBox>
#include <QStringList>

bool findOption(const QString& list, const QString& key, QString* caption)
{
    const QStringList entries = list.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (const QString& entry : entries) {
        // The first colon splits the entry, so "5:A:B" has code "5" and caption "A:B". An entry
        // without a colon never matches, even when its whole text equals the key.
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0 || entry.left(colon) != key)
            continue;
        if (caption)
            *caption = entry.mid(colon + 1);
        return true;
    }
    return false;
}

bool findOptionByCode(const QString& list, int code, QString* caption)
{
    return findOption(list, QString::number(code), caption);
}

QString optionText(const QString& list, int code)
{
    QString caption;
    // The result can be ignored because a failed search leaves caption empty.
    findOptionByCode(list, code, &caption);
    return caption;
}

void fillCombo(QComboBox* combo, const QString& list, bool withCodes)
{
    if (!combo)
        return;
    combo->clear();
    const QStringList entries = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        const QString code = colon < 0 ? entry : entry.left(colon);
        // Unlike findOption, an entry without a colon is kept here: "7" becomes an item with code
        // "7" and no caption.
        const QString caption = colon < 0 ? QString() : entry.mid(colon + 1);
        combo->addItem(withCodes ? QStringLiteral("%1 - %2").arg(code, caption) : caption, code);
    }
}

void selectComboByCode(QComboBox* combo, int code)
{
    if (!combo)
        return;
    // Codes compare as text, so 1 does not find an item stored as "01". findData gives -1 for a
    // missing code, and that index clears the selection.
    combo->setCurrentIndex(
        combo->findData(QString::number(code), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

int comboCode(QComboBox* combo)
{
    if (!combo || combo->currentIndex() < 0)
        return -1;
    return combo->currentData(Qt::UserRole).toString().toInt();
}
