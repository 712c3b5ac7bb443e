#pragma once

#include <string>
#include <vector>

namespace Lum {
namespace Ports {

// What the system's resolver (glibc) takes from the "options" of resolv.conf and from RES_OPTIONS; its defaults where
// they name nothing, its limits where they name more.
struct ResolverOptions {
    int timeoutSeconds = 5;
    int attempts = 2;
    bool rotate = false;
};

// Applies the words of one "options" line (or of RES_OPTIONS): "timeout:", "attempts:", "rotate"; others are not ours.
void applyResolverOptions(const std::string& words, ResolverOptions& options);

// The options a resolv.conf text gives, its "options" lines in order.
ResolverOptions resolverOptionsOf(const std::string& resolvConf);

// The resolver asks no more than its first three name servers.
const int kResolverServers = 3;

// One try of a query: the name server asked (its index in the resolver's list) and how long its answer is awaited.
struct ResolverTry {
    int server;
    int ms;
};

// The tries of one query as glibc makes them: attempts rounds over the servers, each round from the first, or, when
// rotating, from the server first; a try of the n-th server (from 0) of count waits timeout × 2^n / count seconds,
// the first server's the time-out itself, and never less than a second.
std::vector<ResolverTry> resolverSchedule(const ResolverOptions& options, int servers, unsigned first);

// True for a name the resolver would ask a name server about: labels of letters, digits, '-' and '_' (escapes as a
// name server's text form allows), none empty but a final one, at most 63 bytes each and 255 in all on the wire, and
// no '-' first.
bool isDnsHostName(const std::string& name);

} // namespace Ports
} // namespace Lum
