/*
 * Holds the resolver's decisions as plain functions over text, numbers and lists. Reading files,
 * sending queries and finding routes are left to the caller, who passes in the text, the ask
 * callback and the routes. Option words fill a ResolverOptions, which resolverSchedule turns into
 * the servers to try and the wait for each. The search function chooses which names to ask and
 * folds their separate ends into one. Hosts-file matching and address ordering work on their
 * arguments alone, and no state is kept between calls.
 */
#include "link/ports/resolver_rules.h"

#include <ares.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

namespace Lum {
namespace Ports {

namespace {

// The resolver asks no more than its first three name servers.
const int kResolverServers = 3;
// Upper limits only: a negative number passes through std::min and is dealt with in
// resolverSchedule.
const int kMostTimeoutSeconds = 30;
const int kMostAttempts = 5;
const size_t kMostLabel = 63;
const size_t kMostWireName = 255;

bool startsWith(const std::string& text, const char* prefix)
{
    // compare clips the length to what text holds, so a text shorter than prefix simply compares
    // unequal.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// As atoi, the resolver's reading: what is no number counts as 0.
int numberAfter(const std::string& word, size_t from)
{
    return std::atoi(word.c_str() + from);
}

bool isHostByte(unsigned char c)
{
    // Spelled-out ASCII ranges keep the answer independent of the locale. The dot is absent
    // because isDnsHostName takes separators first, so an escaped dot is refused here.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// Changes only what the words name, so calls can be layered and the last value wins. "timeout:99"
// gives 30, and "timeout:" without digits gives 0.
void applyResolverOptions(const std::string& words, ResolverOptions& options)
{
    std::istringstream in(words);
    std::string word;
    while (in >> word) {
        if (startsWith(word, "timeout:"))
            options.timeoutSeconds = std::min(numberAfter(word, 8), kMostTimeoutSeconds);
        else if (startsWith(word, "attempts:"))
            options.attempts = std::min(numberAfter(word, 9), kMostAttempts);
        else if (startsWith(word, "use-vc"))
            options.useVc = true;
        else if (startsWith(word, "no-tld-query") || startsWith(word, "no_tld_query"))
            options.noTldQuery = true;
    }
}

ResolverOptions resolverOptionsOf(const std::string& resolvConf)
{
    ResolverOptions options;
    std::istringstream in(resolvConf);
    std::string line;
    while (std::getline(in, line)) {
        // The keyword must start the line and be followed by a blank. The size test comes first so
        // that line[7] and substr(8) stay within the line.
        if (startsWith(line, "options") && line.size() > 7 && isBlank(line[7]))
            applyResolverOptions(line.substr(8), options);
    }
    return options;
}

std::vector<ResolverTry> resolverSchedule(const ResolverOptions& options, int servers, unsigned first)
{
    std::vector<ResolverTry> tries;
    const int count = std::min(servers, kResolverServers);
    // Must come before the remainders below, which would otherwise divide by zero.
    if (count <= 0)
        return tries;
    // A negative time-out becomes 0 before it is shifted, and the one-second floor below then
    // applies to it.
    const int timeout = std::max(options.timeoutSeconds, 0);
    const unsigned start = options.rotate ? first % static_cast<unsigned>(count) : 0;
    // Zero or negative attempts give an empty schedule.
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        for (int shift = 0; shift < count; ++shift) {
            const int server = static_cast<int>((start + static_cast<unsigned>(shift)) % static_cast<unsigned>(count));
            // The wait follows the server's index, not its place in the round. With 5 seconds and
            // three servers the waits are 5, 10/3 = 3 and 20/3 = 6 seconds; rotating from server 1
            // makes the round 3, 6, 5.
            int seconds = server == 0 ? timeout : (timeout << server) / count;
            if (seconds <= 0)
                seconds = 1;
            tries.push_back({server, seconds * 1000});
        }
    }
    return tries;
}

bool isDnsHostName(const std::string& name)
{
    if (name.empty())
        return false;
    // The wire form counts each label's length byte and the root's.
    size_t wire = 1;
    size_t label = 0;
    bool firstByte = true;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            // Refuses a leading dot and "a..b", but lets the root name "." through.
            if (label == 0 && !(name.size() == 1))
                return false;
            // "a.bc" counts 1 for the root, 2 for "a" and 3 for "bc", 6 in all; "a.bc." gives the
            // same.
            wire += label + 1;
            label = 0;
            continue;
        }
        if (c == '\\') {
            if (++i == name.size())
                return false;
            c = static_cast<unsigned char>(name[i]);
            if (c >= '0' && c <= '9') {
                // A decimal escape needs exactly three digits. It stands for one byte: "\065" is
                // checked and counted as a single 'A'.
                if (i + 2 >= name.size() || name[i + 1] < '0' || name[i + 1] > '9' || name[i + 2] < '0' ||
                    name[i + 2] > '9')
                    return false;
                const int value = (c - '0') * 100 + (name[i + 1] - '0') * 10 + (name[i + 2] - '0');
                if (value > 255)
                    return false;
                c = static_cast<unsigned char>(value);
                i += 2;
            }
        }
        // firstByte is cleared once for the whole name, so a '-' opening a later label is
        // accepted.
        if (!isHostByte(c) || (firstByte && c == '-'))
            return false;
        firstByte = false;
        if (++label > kMostLabel)
            return false;
    }
    // A last label without a final dot has not been counted in the loop.
    if (label > 0)
        wire += label + 1;
    return wire <= kMostWireName;
}

NameEnd searchAsTheResolverDoes(const std::string& host, const std::vector<std::string>& domains, int ndots,
                                bool noTldQuery, const std::function<NameEnd(const std::string&)>& ask)
{
    const long dots = std::count(host.begin(), host.end(), '.');
    const bool trailingDot = !host.empty() && host.back() == '.';
    NameEnd last{NameEnd::NoName, ARES_ENOTFOUND};
    bool triedAsIs = false;
    NameEnd asIs = last;
    if (dots >= ndots || trailingDot) {
        last = ask(host);
        if (last.kind == NameEnd::Final || trailingDot)
            return last;
        // Kept because the later names overwrite last, while this result is the one reported if
        // the search finds nothing final.
        asIs = last;
        triedAsIs = true;
    }
    bool searched = false;
    bool rootListed = false;
    bool noData = false;
    bool serverFailure = false;
    for (const std::string& listed : domains) {
        // "." and "" stand for the root: the name with a final dot.
        const std::string domain = !listed.empty() && listed[0] == '.' ? listed.substr(1) : listed;
        // With the root listed, the loop itself asks "host.", so the bare name is not asked again
        // afterwards.
        rootListed = rootListed || domain.empty();
        searched = true;
        last = ask(host + "." + domain);
        if (last.kind == NameEnd::Final || last.kind == NameEnd::Unreachable)
            return last;
        // These ends let the search go on but are remembered, since a later "no such name" must
        // not hide them. A Failed end leaves the loop.
        if (last.kind == NameEnd::NoData)
            noData = true;
        else if (last.kind == NameEnd::ServerFailure)
            serverFailure = true;
        else if (last.kind != NameEnd::NoName)
            break;
    }
    // For "db" with ndots 1 and domains "a.example" and "b.example", the order is db.a.example,
    // db.b.example, then db. With noTldQuery the last is dropped, yet an empty search list still
    // has db asked.
    if ((dots > 0 || !searched || !noTldQuery) && !triedAsIs && !rootListed) {
        last = ask(host);
        if (last.kind == NameEnd::Final)
            return last;
    }
    // Precedence when nothing was final: the name as it is, then no data, then server failure,
    // then the last end.
    if (triedAsIs)
        return asIs;
    if (noData)
        return {NameEnd::NoData, ARES_ENODATA};
    if (serverFailure)
        return {NameEnd::ServerFailure, ARES_ESERVFAIL};
    return last;
}

std::vector<in_addr> hostsFileAddresses(const std::string& hostsText, const std::string& name)
{
    std::vector<in_addr> addresses;
    if (name.empty())
        return addresses;
    std::istringstream in(hostsText);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos; min turns that into the line's length, and nothing is
        // erased.
        line.erase(std::min(line.find('#'), line.size()));
        std::istringstream fields(line);
        std::string text;
        if (!(fields >> text))
            continue;
        in_addr address{};
        in6_addr six{};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
            if (inet_pton(AF_INET6, text.c_str(), &six) != 1)
                continue;
            // The last four bytes of a mapped address are already in network order, while the
            // loopback constant needs htonl.
            if (IN6_IS_ADDR_V4MAPPED(&six))
                std::memcpy(&address, six.s6_addr + 12, sizeof(address));
            else if (IN6_IS_ADDR_LOOPBACK(&six))
                address.s_addr = htonl(INADDR_LOOPBACK);
            else
                continue;
        }
        std::string named;
        while (fields >> named) {
            // Equal sizes are checked first because std::equal reads as many bytes of name as
            // named has.
            if (named.size() == name.size() && std::equal(named.begin(), named.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                addresses.push_back(address);
                break;
            }
        }
    }
    return addresses;
}

namespace {

// RFC 6724's scopes of IPv4 addresses, as glibc's default table gives them: loopback and link-local 2, others 14.
int scopeOf(in_addr address)
{
    const std::uint32_t a = ntohl(address.s_addr);
    return (a & 0xFF000000u) == 0x7F000000u || (a & 0xFFFF0000u) == 0xA9FE0000u ? 2 : 14;
}

// The bits an address shares with its source, counted only inside the source's network; glibc counts 32 for the
// source itself, and without the network's length takes the whole address as the network.
int sharedPrefix(in_addr destination, const AddressRoute& route)
{
    const std::uint32_t d = ntohl(destination.s_addr);
    const std::uint32_t s = ntohl(route.source.s_addr);
    const int length = route.prefixLength;
    // Lengths of 0 and 32 are kept away from the shift, as shifting 32 bits by 32 is undefined.
    // With the full mask only the source itself matches.
    const std::uint32_t mask = length <= 0 || length >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - length);
    if ((d & mask) != (s & mask))
        return 0;
    int shared = 0;
    for (std::uint32_t bit = 0x80000000u; bit != 0 && ((d ^ s) & bit) == 0; bit >>= 1)
        ++shared;
    return shared;
}

} // namespace

void sortAsTheSystemDoes(std::vector<in_addr>& addresses, const std::vector<AddressRoute>& routes)
{
    // The two lists are paired by index, so without a route for each address the order is left as
    // given.
    if (routes.size() != addresses.size())
        return;
    std::vector<size_t> order(addresses.size());
    // Positions are sorted instead of addresses, so that each address stays tied to its route.
    std::iota(order.begin(), order.end(), 0);
    // Rules 3 to 7 tell no IPv4 address from another with glibc's default table.
    std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
        const AddressRoute& a = routes[i];
        const AddressRoute& b = routes[j];
        if (a.usable != b.usable)
            return a.usable;
        const int scopeA = scopeOf(addresses[i]);
        const int scopeB = scopeOf(addresses[j]);
        // Both sides agree on usable by now, so testing one suffices; without a usable route the
        // source is not consulted.
        if (a.usable) {
            const bool matchA = scopeA == scopeOf(a.source);
            const bool matchB = scopeB == scopeOf(b.source);
            if (matchA != matchB)
                return matchA;
        }
        if (scopeA != scopeB)
            return scopeA < scopeB;
        if (a.usable) {
            const int sharedA = sharedPrefix(addresses[i], a);
            const int sharedB = sharedPrefix(addresses[j], b);
            if (sharedA != sharedB)
                return sharedA > sharedB;
        }
        // Neither goes before the other, and the stable sort then keeps their given order.
        return false;
    });
    std::vector<in_addr> sorted;
    sorted.reserve(addresses.size());
    for (size_t i : order)
        sorted.push_back(addresses[i]);
    addresses = std::move(sorted);
}

} // namespace Ports
} // namespace Lum
