/*
 * Writes frames to the log with secret byte ranges masked. dumpSecretFrame builds a copy without
 * the escape bytes of hidden pairs, then dumps it under a HiddenWireSpans guard. The guard also
 * works alone, around dumps of the original frame made elsewhere.
 */
#include "link/protocol/secret_frame_dump.h"

#include <algorithm>

#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

void dumpSecretFrame(int level, const std::wstring& title, const unsigned char* frame, int size,
                     const WireSpans& hidden, unsigned char escape)
{
    if (hidden.empty()) {
        write_dmp(level, title, frame, size, size);
        return;
    }
    if (!log()->isLineWanted(level) || size < 1)
        return;
    std::vector<bool> secret(static_cast<std::size_t>(size), false);
    for (const std::pair<int, int>& span : hidden)
        for (int i = std::max(0, span.first); i < std::min(size, span.second); ++i)
            secret[i] = true;

    std::vector<unsigned char> shown;
    shown.reserve(static_cast<std::size_t>(size));
    WireSpans shownHidden;
    for (int i = 0; i < size; ++i) {
        // With E the escape byte and E B C hidden after A, the copy is A B C and its hidden span
        // [1, 3).
        if (secret[i] && frame[i] == escape && i + 1 < size && secret[i + 1])
            ++i;
        const int at = static_cast<int>(shown.size());
        if (secret[i]) {
            if (!shownHidden.empty() && shownHidden.back().second == at)
                ++shownHidden.back().second;
            else
                shownHidden.emplace_back(at, at + 1);
        }
        shown.push_back(frame[i]);
    }
    // Built once shown has stopped growing, since it is given pointers into that buffer.
    const HiddenWireSpans hide(shown.data(), shownHidden);
    write_dmp(level, title, shown.data(), static_cast<int>(shown.size()), static_cast<int>(shown.size()));
}

HiddenWireSpans::HiddenWireSpans(const unsigned char* frame, const WireSpans& spans, int escape)
{
    for (const std::pair<int, int>& span : spans) {
        if (span.second <= span.first)
            continue;
        int shown = 0;
        // The default escape of -1 matches no byte, so each one counts.
        for (int i = span.first; i < span.second; ++i, ++shown)
            if (frame[i] == escape && i + 1 < span.second)
                ++i;
        m_hidden.push_back(std::make_unique<ScopedSecretBytes>(frame + span.first, span.second - span.first, shown));
    }
}

// Defined here because unique_ptr needs the complete ScopedSecretBytes to delete it.
HiddenWireSpans::~HiddenWireSpans() = default;

} // namespace Verk
} // namespace Sorn
} // namespace Lum
