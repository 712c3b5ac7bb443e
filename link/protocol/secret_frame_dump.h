#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ScopedSecretBytes;

namespace Lum {
namespace Sorn {
namespace Verk {

// Spans [first, second) of a frame's wire bytes, each beginning and ending between two escape pairs.
using WireSpans = std::vector<std::pair<int, int>>;

// Dumps a frame with the bytes of the spans shown as "**". An escape pair inside them shows as one "**": the number
// of hidden bytes, and so the frame's length, would tell which of them had to be escaped. escape is the byte that
// escapes the byte after it on this link. A frame that carries a secret hides its check byte too, through a span.
void dumpSecretFrame(int level, const std::wstring& title, const unsigned char* frame, int size,
                     const WireSpans& hidden, unsigned char escape);

// While it lives, the bytes of the spans show as "**" in every dump written on this thread: the port's raw dumps of
// the frame's write. Given the link's escape byte (0-255), an escape pair inside a span shows and counts as one "**",
// as in dumpSecretFrame.
class HiddenWireSpans {
public:
    HiddenWireSpans(const unsigned char* frame, const WireSpans& spans, int escape = -1);
    ~HiddenWireSpans();
    HiddenWireSpans(const HiddenWireSpans&) = delete;
    HiddenWireSpans& operator=(const HiddenWireSpans&) = delete;

private:
    std::vector<std::unique_ptr<ScopedSecretBytes>> m_hidden;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
