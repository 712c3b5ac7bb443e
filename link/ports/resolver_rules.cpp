#include "link/ports/resolver_rules.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace Lum {
namespace Ports {

namespace {

const int kMostTimeoutSeconds = 30;
const int kMostAttempts = 5;
const size_t kMostLabel = 63;
const size_t kMostWireName = 255;

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// As atoi, the resolver's reading: what is no number counts as 0.
int numberAfter(const std::string& word, size_t from)
{
    return std::atoi(word.c_str() + from);
}

bool isHostByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

void applyResolverOptions(const std::string& words, ResolverOptions& options)
{
    std::istringstream in(words);
    std::string word;
    while (in >> word) {
        if (startsWith(word, "timeout:"))
            options.timeoutSeconds = std::min(numberAfter(word, 8), kMostTimeoutSeconds);
        else if (startsWith(word, "attempts:"))
            options.attempts = std::min(numberAfter(word, 9), kMostAttempts);
        else if (startsWith(word, "rotate"))
            options.rotate = true;
    }
}

ResolverOptions resolverOptionsOf(const std::string& resolvConf)
{
    ResolverOptions options;
    std::istringstream in(resolvConf);
    std::string line;
    while (std::getline(in, line)) {
        if (startsWith(line, "options") && line.size() > 7 && isBlank(line[7]))
            applyResolverOptions(line.substr(8), options);
    }
    return options;
}

std::vector<ResolverTry> resolverSchedule(const ResolverOptions& options, int servers, unsigned first)
{
    std::vector<ResolverTry> tries;
    const int count = std::min(servers, kResolverServers);
    if (count <= 0)
        return tries;
    const int timeout = std::max(options.timeoutSeconds, 0);
    const unsigned start = options.rotate ? first % static_cast<unsigned>(count) : 0;
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        for (int shift = 0; shift < count; ++shift) {
            const int server = static_cast<int>((start + static_cast<unsigned>(shift)) % static_cast<unsigned>(count));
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
            if (label == 0 && !(name.size() == 1))
                return false;
            wire += label + 1;
            label = 0;
            continue;
        }
        if (c == '\\') {
            if (++i == name.size())
                return false;
            c = static_cast<unsigned char>(name[i]);
            if (c >= '0' && c <= '9') {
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
        if (!isHostByte(c) || (firstByte && c == '-'))
            return false;
        firstByte = false;
        if (++label > kMostLabel)
            return false;
    }
    if (label > 0)
        wire += label + 1;
    return wire <= kMostWireName;
}

} // namespace Ports
} // namespace Lum
