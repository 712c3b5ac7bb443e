#pragma once

#include "driver/sorn_driver_types.h"
#include "driver/sorn_purpose_name.h"

namespace Lum {
namespace Sorn {

// One allowed value of a device value with its caption. A list ends at the first negative value.
struct Choice {
    int value;
    const wchar_t* caption;
};

// Where a model keeps one caption or value purpose. A list ends at the first row with a negative purpose.
struct Location {
    int purpose;
    int table;
    // Sent as two bytes, high byte first.
    int row;
    int field;
    // How the field's bytes turn into the value or the text.
    int format;
    // Values only: the allowed values, or null.
    const Choice* choices;
};

// What one row of the model table tells the register driver about its model's settings tables.
struct Tables {
    const SornPurposeName* captionNames;
    const Location* captions;
    const SornPurposeName* valueNames;
    const Location* values;
};

// A caption purpose whose text is a password or a PIN, which no log may show: its name in the caption names table
// (null: none) tells it.
bool isSecretCaptionPurpose(const SornPurposeName* captionNames, int purpose);

// The registers' table of cashier passwords: field 1 of each row holds one.
const int PasswordTable = 3;
const int PasswordField = 1;
// A field that holds a password, whichever way it is reached: field 1 of the password table on any model, or a place
// the model's caption list (tables may be null) gives to a password purpose.
bool isSecretTableField(const Tables* tables, int table, int row, int field);

namespace Verk {

// The location lists of a model of the model table (empty where no row is known); null for a model outside it.
const Location* captionLocations(Model model);
const Location* valueLocations(Model model);

} // namespace Verk
} // namespace Sorn
} // namespace Lum
