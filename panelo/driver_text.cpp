/*
 * Turns a wide-character buffer filled by a driver into a QString, bounded by both the answer and
 * the capacity.
 */
#include "panelo/driver_text.h"

#include <algorithm>

QString bufferText(const wchar_t* buffer, int answer, int capacity)
{
    if (!buffer || answer < 1 || capacity < 1)
        return QString();
    // An answer of 6 with a capacity of 4 gives min(5, 3), so at most 3 characters are read.
    const int limit = std::min(answer - 1, capacity - 1);
    int length = 0;
    while (length < limit && buffer[length] != L'\0')
        ++length;
    return QString::fromWCharArray(buffer, length);
}
