#pragma once

// A register-side link protocol: serves the host over a Channel, asking a Script what to answer.
namespace SornTest::Emu {

class RegisterLink {
public:
    virtual ~RegisterLink() = default;
    // Serves until the channel throws Stopped; survives the host's disconnections.
    virtual void run() = 0;
};

} // namespace SornTest::Emu
