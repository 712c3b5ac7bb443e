// The settings document a host puts (`put_DeviceSettings`: any version, any names and values, the upgrade of old
// versions, a driver made from it), single settings put, applied and read back, and the choice lists of
// `get_DeviceSingleSettingMapping`, each text read into buffers of every size the host may give.
//
// Input: [operation byte] with its texts, repeated; texts are one byte a character, 0xFF and a word for a wider one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/verk_drv.h"
#include "driver/verk_drv_new.h"
#include "facade/factory.h"
#include "facade/isorn.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_link.h"

using namespace SornFuzz;
using Lum::Sorn::Factory;

namespace {

// Drivers as the library makes them, on a link that never reaches a wire: a document names ports and library
// folders that a fuzz run must not open.
class Builder : public Factory::Builder {
public:
    Lum::Sorn::Verk::VerkProtocol* makeProtocol(Factory::ProtocolKind) override { return new FuzzLink(m_silent); }
    Lum::Sorn::AbstractSornDriver* makeDriver(Factory::DriverClass driverClass, const Factory::DriverDesc& row,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        if (driverClass == Factory::ClassVerkDrvNew)
            return new Lum::Sorn::Verk::VerkDrvNew(row.model, row.flags, row.tables, protocol);
        return new Lum::Sorn::Verk::VerkDrv(row.model, row.flags, row.tables, protocol);
    }

private:
    FuzzInput m_silent{nullptr, 0};
};

const wchar_t* const Names[] = {L"Model",          L"Model54",        L"Model1C",      L"Protocol",  L"OfdPort",
                                L"Port",           L"BaudRate",       L"Bits",         L"Parity",    L"StopBits",
                                L"ConnectionType", L"AccessPassword", L"UserPassword", L"SearchDir", L""};

// A text getter asked the way hosts ask: the length first, then a buffer of a size the fuzzer picks around it,
// exactly as big as the getter is told, so that a write past it shows.
template <typename Get> void readText(FuzzInput& input, Get get)
{
    const int length = get(nullptr, 0);
    if (length < 0 || length > (1 << 20))
        return;
    const int size = static_cast<int>(input.byte() % 4) == 0 ? length : static_cast<int>(input.byte()) % (length + 2);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size > 0 ? size : 1));
    get(size > 0 ? buffer.data() : nullptr, size);
}

// The object is made once: making one asks the system for its description (several programs started), which would
// cost more than the rest of a run. Each run starts from the same settings.
Lum::Sorn::ISorn* sorn = nullptr;
const wchar_t BaseDocument[] = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings version=\"5\">"
                               L"<value name=\"Model\">30</value><value name=\"Protocol\">0</value>"
                               L"<value name=\"Port\">TCPIP</value><value name=\"OfdPort\">NONE</value></settings>";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    new FuzzClock();
    quietLog();
    static Builder builder;
    Factory::setBuilder(&builder);
    sorn = CreateSornInterface(15);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    if (!sorn || sorn->put_DeviceSettings(BaseDocument) != 0 || sorn->ResetSingleSettings() != 0)
        __builtin_trap();
    while (!input.empty()) {
        switch (input.byte() % 6) {
        case 0: {
            const std::wstring document = input.text(input.word());
            sorn->put_DeviceSettings(document.c_str());
            break;
        }
        case 1:
            readText(input, [&](wchar_t* b, int s) { return sorn->get_DeviceSettings(b, s); });
            break;
        case 2: {
            const int pick = input.byte();
            const std::wstring name = pick < 15 ? std::wstring(Names[pick]) : input.textPiece();
            readText(input,
                     [&](wchar_t* b, int s) { return sorn->get_DeviceSingleSettingMapping(name.c_str(), b, s); });
            break;
        }
        case 3: {
            const int pick = input.byte() % 15;
            const std::wstring name = pick < 14 ? std::wstring(Names[pick]) : input.textPiece();
            const std::wstring value = input.textPiece();
            sorn->put_DeviceSingleSetting(name.c_str(), value.c_str());
            readText(input, [&](wchar_t* b, int s) { return sorn->get_DeviceSingleSetting(name.c_str(), b, s); });
            break;
        }
        case 4:
            sorn->ApplySingleSettings();
            break;
        default:
            sorn->ResetSingleSettings();
            break;
        }
    }
    return 0;
}
