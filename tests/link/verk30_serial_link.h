#pragma once

#include <memory>

#include "foundation/settings.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/support/pseudo_terminal.h"

namespace SornTest {

// A 3.0 link on the slave of pty at baud, not opened: the test plays the register on the master.
inline std::unique_ptr<Lum::Sorn::Verk::Verk30Protocol> serialLink(const PseudoTerminal& pty, int baud)
{
    Settings settings;
    settings.set(L"Port", L"TTY");
    settings.set(L"TTYSuffix", pty.suffix());
    settings.set(L"BaudRate", baud);
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    auto link = std::make_unique<Lum::Sorn::Verk::Verk30Protocol>();
    link->init(settings);
    return link;
}

} // namespace SornTest
