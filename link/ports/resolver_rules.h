#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace Lum {
namespace Ports {

// What the system's resolver (glibc) takes from the "options" of resolv.conf and from RES_OPTIONS that c-ares reads
// otherwise or not at all; its defaults where they name nothing, its limits where they name more. rotate is c-ares'
// reading of the same words, set by the lookup.
struct ResolverOptions {
    int timeoutSeconds = 5;
    int attempts = 2;
    bool rotate = false;
    bool useVc = false;
    bool noTldQuery = false;
};

// Applies the words of one "options" line (or of RES_OPTIONS): "timeout:", "attempts:", "use-vc", "no-tld-query";
// others are not ours.
void applyResolverOptions(const std::string& words, ResolverOptions& options);

// The options a resolv.conf text gives, its "options" lines in order.
ResolverOptions resolverOptionsOf(const std::string& resolvConf);

// One try of a query: the name server asked (its index in the resolver's list) and how long its answer is awaited.
struct ResolverTry {
    int server;
    int ms;
};

// The tries of one query as glibc makes them: attempts rounds over the servers (its first three), each round from
// the first, or, when rotating, from the server first; a try of the n-th server (from 0) of count waits
// timeout × 2^n / count seconds, the first server's the time-out itself, and never less than a second.
std::vector<ResolverTry> resolverSchedule(const ResolverOptions& options, int servers, unsigned first);

// True for a name the resolver would ask a name server about: labels of letters, digits, '-' and '_' (escapes as a
// name server's text form allows), none empty but a final one, at most 63 bytes each and 255 in all on the wire, and
// no '-' first.
bool isDnsHostName(const std::string& name);

// How the name servers left one name of a search.
struct NameEnd {
    enum Kind {
        // The lookup ends here, found or not (an answer with records, a stop, no memory): the asker holds how.
        Final,
        // The name does not exist (NXDOMAIN), or has no address (an answer without records).
        NoName,
        NoData,
        // Every try used, the last reply heard a server failure (SERVFAIL).
        ServerFailure,
        // Every try used otherwise (no answer in time, the last reply refused), or an answer of another error.
        Failed,
        // No server could be reached at all: no reply and no try whose time passed.
        Unreachable,
    };
    Kind kind;
    // The resolver's code for a lookup that ends so.
    int code;
};

// Asks the names of host in the order glibc's search does, calling ask for each, and returns how the search ended:
// host as it is first when it has at least ndots dots (alone when it ends with a dot), then host in each domain of
// the search list while they end with no such name, no address or a server failure, then host as it is if not
// asked yet (for a name without dots unless noTldQuery). No server reachable ends the search.
NameEnd searchAsTheResolverDoes(const std::string& host, const std::vector<std::string>& domains, int ndots,
                                bool noTldQuery, const std::function<NameEnd(const std::string&)>& ask);

// The IPv4 addresses a hosts file gives name, as glibc reads it: a line's address as inet_pton reads it (an
// IPv4-mapped IPv6 address as its IPv4 one, the IPv6 loopback as the IPv4 loopback; another form, another IPv6
// address: no line), its names after it, '#' to the end of the line a comment; every line naming name (in any
// case), in the file's order.
std::vector<in_addr> hostsFileAddresses(const std::string& hostsText, const std::string& name);

// What the system knows of the way to an address: whether it has one (a source address to send from), that
// source, and the prefix length of the source's network where the system tells it (0: not told).
struct AddressRoute {
    bool usable = false;
    in_addr source{};
    int prefixLength = 0;
};

// Orders addresses (their routes beside them) as glibc's getaddrinfo orders IPv4 results by RFC 6724 with its
// default table: reachable ones first, then those whose source is of the same scope, the smaller scope (loopback
// and link-local before the others), the longer prefix shared with the source inside the source's network, and
// otherwise the order given.
void sortAsTheSystemDoes(std::vector<in_addr>& addresses, const std::vector<AddressRoute>& routes);

} // namespace Ports
} // namespace Lum
