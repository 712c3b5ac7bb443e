#pragma once

#include "foundation/settings.h"

namespace SornTest {

// A 2.x link to the register emulator on loopback. No fiscal-data traffic on it, so the tunnelled channels are the
// protocol thread's only consumers.
inline Settings emulatorLinkSettings(int port)
{
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", port);
    settings.set(L"AccessPassword", 30);
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

} // namespace SornTest
