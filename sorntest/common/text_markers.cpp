/*
 * Swaps three control characters and their visible markers in both directions; a marker typed as
 * ordinary text is converted like the others.
 */
#include "sorntest/common/text_markers.h"

QString toDriverText(const QString& text)
{
    QString result = text;
    result.replace(QChar(0x00BB), QChar(0x0009));
    result.replace(QChar(0x00B6), QChar(0x000A));
    result.replace(QChar(0x00A5), QChar(0x000B));
    return result;
}

QString fromDriverText(const QString& text)
{
    QString result = text;
    result.replace(QChar(0x0009), QChar(0x00BB));
    result.replace(QChar(0x000A), QChar(0x00B6));
    result.replace(QChar(0x000B), QChar(0x00A5));
    return result;
}
