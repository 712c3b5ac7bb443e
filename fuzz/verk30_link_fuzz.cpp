// The 3.0 link: the packet layer (start byte, length, id, escapes, check byte) and the task layer above it (the
// status of each answer, results, lost and refused tasks, unsolicited packets and the data slipped into results) in
// one whole query, against a register that answers with the fuzzer's packets.
//
// Input: one byte of options (bits 0-2 the query flags 0x01, 0x02, 0x04; bits 3-5 the command), a command piece
// when bits 3-5 are 7, then records of what the register sends, one each time the link writes or finds nothing to read:
// [kind] [payload piece], where kind bits 0-1 are 0 a packet under the id of the link's last packet, 1 an unsolicited
// packet (id 0xF0), 2 a packet under the next input byte as its id, 3 the piece as raw bytes; bit 2 spoils the check
// byte, bit 3 holds the last byte back for the next record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/error.h"
#include "foundation/settings.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_port.h"
#include "link/protocol/verk30_protocol.h"

using namespace SornFuzz;
using Lum::Sorn::Verk::TransportException;
using Lum::Sorn::Verk::Verk30Protocol;

namespace {

FuzzClock* clock_ = nullptr;

class Link : public Verk30Protocol {
public:
    void reconnectToDevice() override { Lum::Utils::sleep_msec(5000); }
    void reopenPort() override {}
};

// CRC-8, polynomial 0x31, initial 0xFF, over the id and the payload.
unsigned char check(unsigned char id, const std::vector<std::uint8_t>& payload)
{
    unsigned char crc = 0xFF;
    auto add = [&crc](unsigned char byte) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<unsigned char>(crc & 0x80 ? (crc << 1) ^ 0x31 : crc << 1);
    };
    add(id);
    for (unsigned char byte : payload)
        add(byte);
    return crc;
}

void putEscaped(std::vector<std::uint8_t>& out, unsigned char byte)
{
    if (byte == 0xFE || byte == 0xFD) {
        out.push_back(0xFD);
        out.push_back(byte == 0xFE ? 0xEE : 0xED);
    } else {
        out.push_back(byte);
    }
}

// The id of the packet the link wrote last, unescaped.
unsigned char lastId(const std::vector<std::uint8_t>& written)
{
    if (written.size() < 4 || written[0] != 0xFE)
        return 0;
    if (written[3] != 0xFD || written.size() < 5)
        return written[3];
    return written[4] == 0xEE ? 0xFE : 0xFD;
}

std::vector<std::uint8_t> packet(unsigned char id, const std::vector<std::uint8_t>& payload, bool spoil)
{
    std::vector<std::uint8_t> out{0xFE, static_cast<std::uint8_t>(payload.size() & 0x7F),
                                  static_cast<std::uint8_t>(payload.size() >> 7)};
    putEscaped(out, id);
    for (unsigned char byte : payload)
        putEscaped(out, byte);
    putEscaped(out, static_cast<unsigned char>(check(id, payload) ^ (spoil ? 1 : 0)));
    return out;
}

const unsigned char Commands[][4] = {
    {0x45}, {0x3F}, {0xA5}, {0x91, 0x17, 0, 0}, {0xE2, 1}, {0xC3, 1, 0, 0}, {0x47},
};
const int CommandLengths[] = {1, 1, 1, 4, 2, 4, 1};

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
    } else {
        command = CmdBuf(Commands[which], CommandLengths[which]);
    }

    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", 1);
    settings.set(L"OfdPort", L"NONE");
    settings.set(L"AccessPassword", L"30");

    std::vector<std::uint8_t> heldBack;
    Link link;
    link.init(settings);
    link.setPort(new FuzzPort(*clock_, [&](FuzzPort& port) {
        if (!heldBack.empty()) {
            port.queue(heldBack);
            heldBack.clear();
        }
        if (input.empty())
            return;
        const int kind = input.byte();
        unsigned char id = lastId(port.lastWrite());
        if ((kind & 0x03) == 1)
            id = Verk30Protocol::UnsolicitedId;
        else if ((kind & 0x03) == 2)
            id = input.byte();
        const std::vector<std::uint8_t> payload = input.piece();
        std::vector<std::uint8_t> bytes = (kind & 0x03) == 3 ? payload : packet(id, payload, (kind & 0x04) != 0);
        if ((kind & 0x08) && !bytes.empty()) {
            heldBack.push_back(bytes.back());
            bytes.pop_back();
        }
        port.queue(bytes);
    }));
    link.open();
    try {
        link.query(command, 0, options & 0x07);
    } catch (const Lum::Exception&) {
    } catch (const TransportException&) {
        // Never meant to leave the link: caught here only so that the fuzzer goes on, and counted as a fault below.
        __builtin_trap();
    }
    return 0;
}
