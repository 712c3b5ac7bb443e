// The 2.x link's receive side: one whole query (ENQ, frame, acknowledgements, the answer frame with its escapes and
// check byte, the routing of scanner and tunnelled data) against a register that answers with the fuzzer's bytes.
//
// Input: one byte of options (bits 0-1 the query flags, bit 2 scanner data to a handler, bits 3-5 the command), a
// command piece when bits 3-5 are 7, then pieces of register bytes: each piece arrives when the link writes or
// finds nothing to read; an empty piece is a read that runs out.

#include <cstddef>
#include <cstdint>

#include "foundation/error.h"
#include "foundation/settings.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_port.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/protocol/verk20_protocol.h"

using namespace SornFuzz;

namespace {

FuzzClock* clock_ = nullptr;

class Scanner : public Lum::AbstractScannerEventHandler {
public:
    int on_data_event(const unsigned char* data, int size) override
    {
        // Reads every byte handed over, so that a handout past the answer shows.
        unsigned sum = 0;
        for (int i = 0; i < size; ++i)
            sum += data[i];
        return static_cast<int>(sum & 1);
    }
};

// The link as the driver has it, except that a reconnection keeps the fuzzer's port.
class Link : public Lum::Sorn::Verk::Verk20Protocol {
public:
    void reconnectToDevice() override { Lum::Utils::sleep_msec(5000); }
    void reopenPort() override {}
    void scannerTo(Lum::AbstractScannerEventHandler* handler)
    {
        // Set directly: the mode's setter would start the background thread, which must not share the fuzzer's port.
        m_scannerMode = 1;
        m_scannerHandler = handler;
    }
};

const unsigned char Commands[][4] = {
    {0x45}, {0x3F}, {0xA5}, {0x91, 0x17, 0, 0}, {0x46, 1, 2, 3}, {0xC3, 1, 0, 0}, {0x47},
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    clock_ = new FuzzClock();
    quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const int options = input.byte();
    CmdBuf command;
    const int which = (options >> 3) & 0x07;
    if (which == 7) {
        const std::vector<std::uint8_t> bytes = input.piece();
        command = CmdBuf(bytes.data(), static_cast<int>(bytes.size()));
    } else if (which < 7) {
        const int lengths[] = {1, 1, 1, 4, 4, 4, 1};
        command = CmdBuf(Commands[which], lengths[which]);
    }

    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", 1);
    settings.set(L"OfdPort", L"NONE");
    settings.set(L"AccessPassword", (options & 0x40) ? L"-1" : L"30");

    Scanner scanner;
    Link link;
    link.init(settings);
    link.setPort(new FuzzPort(*clock_, [&input](FuzzPort& port) {
        if (!input.empty())
            port.queue(input.piece());
    }));
    link.open();
    if (options & 0x04)
        link.scannerTo(&scanner);
    try {
        link.query(command, 0, options & 0x03);
    } catch (const Lum::Exception&) {
    }
    return 0;
}
