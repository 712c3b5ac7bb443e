#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace Lum {
namespace Ports {

struct NameLookup {
    enum End {
        Found,
        // The resolver failed or the time ran out: code and text are the resolver's.
        Failed,
        // Asked to end before it was done: the stop descriptor or a give-way.
        Stopped,
    };
    End end = Failed;
    int code = 0;
    std::wstring text;
    // IPv4 only, in the resolver's order.
    std::vector<in_addr> addresses;
};

// Looks up the IPv4 addresses of host as the system's resolver configuration says (its hosts file, its name servers
// and their options), without a thread of its own: the lookup runs inside this call, at most ms, and ends at once
// when stopFd (-1: none) becomes readable or the caller is asked to give way. Nothing of it is left running after
// the call, so an unload of the library never finds a lookup under way.
NameLookup lookUpIPv4(const std::string& host, int ms, int stopFd);

#ifdef SORN_TEST_SEAMS
// The tests' builds only: the lookups ask these name servers ("address:port", comma-separated) instead of the
// system's; empty: the system's again.
void setNameServersForTests(const std::string& servers);
#endif

} // namespace Ports
} // namespace Lum
