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
    // IPv4 only, in the order the system sorts them.
    std::vector<in_addr> addresses;
};

// Looks up the IPv4 addresses of host as getaddrinfo with an IPv4 hint does: a numeric form is the address it names;
// otherwise the hosts file and the name servers in the order and with the options of the system's resolver files
// (resolv.conf's first three servers, its search list, "ndots:", "timeout:", "attempts:", "rotate", "use-vc" and
// "no-tld-query"; RES_OPTIONS and LOCALDOMAIN), each name of the search asked on the whole schedule of tries, the
// addresses found in the order the system sorts them; no name server is asked about what is no host name. Without a
// thread of its own: the lookup runs inside this call, for at most what the resolver's schedule gives each name it
// asks, and ends at once when stopFd (-1: none) becomes readable or the caller is asked to give way. Nothing of it is
// left running after the call, so an unload of the library never finds a lookup under way. mostMs (-1: none) ends it
// sooner, for a caller whose own time is shorter than the schedule.
NameLookup lookUpIPv4(const std::string& host, int stopFd, int mostMs = -1);

#ifdef SORN_TEST_SEAMS
// The tests' builds only: the lookups read resolvConf instead of /etc/resolv.conf (hosts, when not empty, instead of
// /etc/hosts) and ask these name servers ("address:port", comma-separated) instead of those it names; empty
// servers: the system's files and servers again.
void setResolverForTests(const std::string& servers, const std::string& resolvConf, const std::string& hosts);
#endif

} // namespace Ports
} // namespace Lum
