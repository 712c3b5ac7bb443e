/*
 * Looks up a register model in a constant table and makes the protocol object and the driver for
 * it. The table is generated from model_table.def, which is included once for the indexes, once
 * for the name tables and once for the rows. create finds the enabled row, settles the protocol
 * from the driver class and the setting, and leaves the construction to the current builder, which
 * setBuilder can replace. The list methods walk the same rows in table order.
 */
#include "facade/factory.h"

#include <atomic>
#include <map>
#include <memory>

#include "driver/abstract_sorn_driver.h"
#include "driver/verk_drv.h"
#include "driver/verk_drv_new.h"
#include "facade/purpose_names.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"
#include "link/protocol/verk20_protocol.h"
#include "link/protocol/verk30_protocol.h"

namespace Lum {
namespace Sorn {

namespace {

const int FlagFz54 = 0x200;
const int FlagFor1C = 0x800;

// The enum gives each model its position, so that a row can point at its own entry in rowTables.
// model_table.def must leave SORN_MODEL undefined at its end, because the next block defines it
// with another body.
enum RowIndex {
#define SORN_MODEL(model, caption, flags, enabled, driverClass) Row##model,
#include "facade/model_table.def"
    // Comes after the last row and so equals the number of rows; it sizes both arrays.
    RowCount
};

// The common name tables and the model's own location lists.
const Tables rowTables[RowCount] = {
#define SORN_MODEL(model, caption, flags, enabled, driverClass)                                                        \
    {captionNames, Verk::captionLocations(model), valueNames, Verk::valueLocations(model)},
#include "facade/model_table.def"
};

// The pointers into rowTables stay valid for the whole run, as both arrays are static.
const Factory::DriverDesc rows[RowCount] = {
#define SORN_MODEL(model, caption, flags, enabled, driverClass)                                                        \
    {model, caption, &rowTables[Row##model], flags, enabled, Factory::Class##driverClass},
#include "facade/model_table.def"
};

class LibraryBuilder : public Factory::Builder {
public:
    Verk::VerkProtocol* makeProtocol(Factory::ProtocolKind kind) override
    {
        // Every kind other than Verk30 gets the 2.x framing.
        if (kind == Factory::Verk30)
            return new Verk::Verk30Protocol();
        return new Verk::Verk20Protocol();
    }

    AbstractSornDriver* makeDriver(Factory::DriverClass driverClass, const Factory::DriverDesc& row,
                                   Verk::VerkProtocol* protocol) override
    {
        if (driverClass == Factory::ClassVerkDrvNew)
            return new Verk::VerkDrvNew(row.model, row.flags, row.tables, protocol);
        return new Verk::VerkDrv(row.model, row.flags, row.tables, protocol);
    }
};

// Null means the library's own builder. The pointer is not owned, so a custom builder must outlive
// its use here.
std::atomic<Factory::Builder*> customBuilder{nullptr};

Factory::Builder& builder()
{
    static LibraryBuilder library;
    Factory::Builder* custom = customBuilder.load();
    return custom ? *custom : library;
}

// Built on the first call and never changed afterwards; the language makes that first
// initialization thread-safe.
const std::map<Model, const Factory::DriverDesc*>& modelMap()
{
    static const std::map<Model, const Factory::DriverDesc*> map = [] {
        std::map<Model, const Factory::DriverDesc*> m;
        for (const Factory::DriverDesc& row : rows) {
            // Disabled rows stay out of the map, so find treats their models as unknown. Should
            // two enabled rows share a model, the later one wins.
            if (row.enabled)
                m[row.model] = &row;
        }
        return m;
    }();
    return map;
}

std::wstring listRows(int mask)
{
    std::wstring text;
    for (const Factory::DriverDesc& row : rows) {
        // Mask 0 takes every enabled row; otherwise one common bit is enough. Model 7 with caption
        // X adds "7:X;".
        if (!row.enabled || (mask != 0 && (row.flags & mask) == 0))
            continue;
        text += std::to_wstring(row.model);
        text += L":";
        text += row.caption;
        text += L";";
    }
    return text;
}

} // namespace

AbstractSornDriver* Factory::create(Model model, Protocol protocol)
{
    const DriverDesc* row = find(model);
    // The code below dereferences row, so it relies on raiseError not returning.
    if (!row)
        Lum::raiseError(-24, 0, Lum::Utils::String::format(L"Не удалось создать драйвер для модели %d", model));

    // Taken once, so that protocol and driver come from the same builder even if setBuilder is
    // called in between.
    Builder& make = builder();
    // Holds the protocol while the driver is being made: if makeDriver throws, the protocol is
    // deleted.
    std::unique_ptr<Verk::VerkProtocol> link(make.makeProtocol(protocolKind(row->driverClass, protocol)));
    AbstractSornDriver* driver = make.makeDriver(row->driverClass, *row, link.get());
    // Only now does the driver own the protocol; releasing it earlier would leak it on an
    // exception.
    link.release();
    return driver;
}

const Factory::DriverDesc* Factory::find(Model model)
{
    const auto& map = modelMap();
    const auto it = map.find(model);
    return it == map.end() ? nullptr : it->second;
}

// Only the setting that names the other protocol overrides the class default. Protocol 0, or an
// unknown value such as 5, gives Verk30 for ClassVerkDrvNew and Verk20 for ClassVerkDrv.
Factory::ProtocolKind Factory::protocolKind(DriverClass driverClass, Protocol protocol)
{
    if (driverClass == ClassVerkDrvNew)
        return protocol == Verk20 ? Verk20 : Verk30;
    return protocol == Verk30 ? Verk30 : Verk20;
}

std::wstring Factory::list()
{
    return listRows(0);
}

std::wstring Factory::list_fz54()
{
    return listRows(FlagFz54);
}

std::wstring Factory::list_for_1c()
{
    return listRows(FlagFor1C);
}

Factory::Builder* Factory::setBuilder(Builder* builder)
{
    // Swaps in one atomic step and hands back the old pointer, with which a test can restore the
    // earlier state.
    return customBuilder.exchange(builder);
}

} // namespace Sorn
} // namespace Lum
