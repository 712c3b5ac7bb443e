#pragma once

#include <QString>

// The register's inline control characters are edited as visible markers: U+00BB for U+0009 (next character double
// width), U+00B6 for U+000A (picture from the register's memory), U+00A5 for U+000B (barcode from its memory).
// Both conversions replace character for character, so the length never changes.
QString toDriverText(const QString& text);
QString fromDriverText(const QString& text);
