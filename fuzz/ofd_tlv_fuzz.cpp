// The relay's tag-length-value stream from the register: messages split across reads, late and cut, and the relay's
// handling of every message that does not reach out to the network (versions, packet sizes, ports, closing).
//
// Input: pieces of the register's stream, one each time the relay writes or finds nothing to read; an empty piece
// is a read that runs out.

#include <cstddef>
#include <cstdint>

#include "foundation/error.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_port.h"
#include "link/tunnel/ofd.h"

using namespace SornFuzz;

namespace {

FuzzClock* clock_ = nullptr;

// Connecting and sending to the operator would leave the process.
bool staysInside(unsigned char tag)
{
    return tag != Ofd::U2E_TLV_TX_CONNECT0 && tag != Ofd::U2E_TLV_TX_CONNECT1 && tag != Ofd::U2E_TLV_TX_DATA0 &&
           tag != Ofd::U2E_TLV_TX_DATA1;
}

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
    FuzzPort port(*clock_, [&input](FuzzPort& p) {
        if (!input.empty())
            p.queue(input.piece());
    });
    port.open();
    Ofd ofd;
    ofd.setTransport(&port);
    // A run of empty reads ends the stream; every message read is handled and encoded again.
    int idle = 0;
    while (idle < 4) {
        Ofd::TlvField message;
        if (!ofd.recv(message)) {
            ++idle;
            continue;
        }
        idle = 0;
        const CmdBuf encoded = ofd.tlvEncode(message);
        if (encoded.size() != message.value.size() + 2 || encoded[0] != message.tag)
            __builtin_trap();
        if (staysInside(message.tag)) {
            try {
                ofd.process(message);
            } catch (const Lum::Exception&) {
            }
        }
    }
    ofd.setTransport(nullptr);
    return 0;
}
