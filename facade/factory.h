#pragma once

#include <string>

#include "driver/sorn_driver_types.h"
#include "driver/sorn_tables.h"

namespace Lum {
namespace Sorn {

class AbstractSornDriver;

namespace Verk {
class VerkProtocol;
} // namespace Verk

// The setting "Protocol": 0 the default of the model's driver class, 1 the 2.x framing, 2 the 3.0 transport.
using Protocol = int;

// The register models the driver supports and the making of a register driver for one of them.
class Factory {
public:
    enum DriverClass { ClassVerkDrv, ClassVerkDrvNew };
    // The wire protocol a driver is made with: the values of setting "Protocol" that name one.
    enum ProtocolKind { Verk20 = 1, Verk30 = 2 };

    // One row of the model table.
    struct DriverDesc {
        Model model;
        const wchar_t* caption;
        const Tables* tables;
        int flags;
        bool enabled;
        DriverClass driverClass;
    };

    // Makes the protocol object and the driver around it; the driver takes the protocol over.
    class Builder {
    public:
        virtual ~Builder() = default;
        virtual Verk::VerkProtocol* makeProtocol(ProtocolKind kind) = 0;
        virtual AbstractSornDriver* makeDriver(DriverClass driverClass, const DriverDesc& row,
                                               Verk::VerkProtocol* protocol) = 0;
    };

    // A new driver owned by the caller; -24 "Не удалось создать драйвер для модели %d" for a model without an
    // enabled row.
    static AbstractSornDriver* create(Model model, Protocol protocol);

    // "id:caption;" for every enabled row in table order; the second only with flag 0x200, the third with 0x800.
    static std::wstring list();
    static std::wstring list_fz54();
    static std::wstring list_for_1c();

    static ProtocolKind protocolKind(DriverClass driverClass, Protocol protocol);
    // The enabled row of the model; null when there is none.
    static const DriverDesc* find(Model model);

    // Replaces the builder (not owned; null: the library's own); returns the previous one. For tests.
    static Builder* setBuilder(Builder* builder);
};

} // namespace Sorn
} // namespace Lum
