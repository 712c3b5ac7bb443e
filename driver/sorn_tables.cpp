#include "driver/sorn_tables.h"

#include <cwchar>

namespace Lum {
namespace Sorn {

bool isSecretCaptionPurpose(const SornPurposeName* captionNames, int purpose)
{
    if (!captionNames || purpose < 0)
        return false;
    // The first row of the id names it; the names tell the secret ones: the cashier, administrator, access and Wi-Fi
    // passwords and the Bluetooth PIN.
    for (const SornPurposeName* row = captionNames; row->id >= 0; ++row) {
        if (row->id == purpose)
            return row->name && (std::wcsstr(row->name, L"Пароль") || std::wcsstr(row->name, L"Пинкод"));
    }
    return false;
}

bool isSecretTableField(const Tables* tables, int table, int row, int field)
{
    if (table == PasswordTable && field == PasswordField)
        return true;
    if (!tables || !tables->captions)
        return false;
    for (const Location* place = tables->captions; place->purpose >= 0; ++place) {
        if (place->table == table && place->row == row && place->field == field &&
            isSecretCaptionPurpose(tables->captionNames, place->purpose))
            return true;
    }
    return false;
}

} // namespace Sorn
} // namespace Lum
