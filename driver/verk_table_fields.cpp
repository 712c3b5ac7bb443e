#include "driver/verk_table_fields.h"

#include <optional>

#include "driver/verk_drv.h"
#include "driver/verk_query_codes.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const unsigned char CommandReadField = 0x46;
const unsigned char CommandWriteField = 0x50;
const int AddressSize = 5;
const int FieldData = 2;

CmdBuf fieldAddress(unsigned char command, int table, int row, int field)
{
    CmdBuf buf;
    buf.push_back(command);
    buf.push_back(static_cast<unsigned char>(table));
    buf.push_back(static_cast<unsigned char>(row >> 8));
    buf.push_back(static_cast<unsigned char>(row));
    buf.push_back(static_cast<unsigned char>(field));
    return buf;
}

} // namespace

void hideSecretFieldOfRawCommand(const Tables* tables, const CmdBuf& command, std::optional<ScopedSecretFields>& hidden)
{
    if (command.size() < AddressSize || (command[0] != CommandReadField && command[0] != CommandWriteField))
        return;
    if (!isSecretTableField(tables, command[1], (command[2] << 8) | command[3], command[4]))
        return;
    if (command[0] == CommandReadField)
        hidden.emplace(CommandReadField, 0, 0, FieldData);
    else
        hidden.emplace(CommandWriteField, AddressSize, command.size() - AddressSize, -1);
}

const Location* getTrfk(const Tables* tables, int kind, int id)
{
    if (!tables)
        return nullptr;
    const Location* row = kind == CaptionLocations ? tables->captions
                          : kind == ValueLocations ? tables->values
                                                   : nullptr;
    if (!row)
        return nullptr;
    for (; row->purpose >= 0; ++row) {
        if (row->purpose == id)
            return row;
    }
    return nullptr;
}

CmdBuf readTableField(VerkDrv& drv, int table, int row, int field, bool secret)
{
    std::optional<ScopedSecretFields> hidden;
    if (secret || isSecretTableField(drv.tables(), table, row, field))
        hidden.emplace(CommandReadField, 0, 0, FieldData);
    return drv.query(fieldAddress(CommandReadField, table, row, field), FlagsDefault, DefaultTimeout);
}

void writeTableField(VerkDrv& drv, int table, int row, int field, const CmdBuf& bytes, bool secret)
{
    CmdBuf command = fieldAddress(CommandWriteField, table, row, field);
    command.append(bytes);
    std::optional<ScopedSecretFields> hidden;
    if (secret || isSecretTableField(drv.tables(), table, row, field))
        hidden.emplace(CommandWriteField, AddressSize, bytes.size(), -1);
    drv.query(command, FlagsDefault, DefaultTimeout);
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
