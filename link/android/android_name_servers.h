#pragma once

namespace Lum {
namespace Ports {

// Lets the name lookup find the name servers of the device's active network: since Android 8 only the platform's
// ConnectivityManager tells them, which the resolver reads through the process's Java VM and Android context. True
// once done; false while there is no VM or context yet, or the platform refused (tried again at the next lookup).
bool shareNameServersWithResolver();

} // namespace Ports
} // namespace Lum
