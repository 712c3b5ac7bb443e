#pragma once

#include "tests/support/emulator/bytes.h"

#include <array>
#include <cstdint>
#include <vector>

// The peripherals the register tunnels (channel 0 the pin pad's serial port, 1 the modem, 2 the Wi-Fi unit): their
// power, the state status item 0 shows and what the host wrote to them.
namespace SornTest::Emu {

struct TunnelChannel {
    // What a connect command (0xE4 [channel] 0x01) leads to once the connecting state has been shown.
    enum class Outcome {
        Connect,   // state 4
        Stall,     // stays connecting
        FallBack,  // back to state 2 (initialised, or joined to the access point)
        SwitchOff, // state 0
    };

    bool powered = false;
    // Status item 0 (modem: 0 off, 2 initialised, 3 connecting, 4 connected, 7 initialised with GPRS).
    std::uint8_t state = 0;
    Outcome outcome = Outcome::Connect;
    int connectingPolls = 1;      // state polls that show 3 (connecting) after a connect command
    int pollsLeft = 0;            // of the current connect
    std::uint8_t closedState = 2; // what a close command (0xE4 [channel] 0x02 or 0x04) leaves
    bool serialOpen = false;      // the pin pad's channel (0xE4 0x00 0x01 / 0x02)
    // Status items 1 to 3 (modem): signal on the 0-31 scale, operator name, last error text; none: answer without
    // data.
    std::uint8_t signal = 99;
    Bytes operatorName;
    Bytes errorText;
    // Status item 4: bytes waiting to go to the device, bytes received from it.
    std::uint16_t waitingOut = 0;
    std::uint16_t received = 0;
    std::vector<Bytes> connects; // every connect command, whole
    std::vector<Bytes> written;  // the data of every 0xE1, without its three header bytes
    std::vector<std::uint8_t> blockFlags;
    bool echo = false; // 0xE1 data comes back as 0xE3 right after the answer
};

struct TunnelChannels {
    std::array<TunnelChannel, 3> channel;
};

} // namespace SornTest::Emu
