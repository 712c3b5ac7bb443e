#pragma once

#include <climits>

// The secrets a dump must not show: the bytes of the ScopedSecretBytes and the dumps under the ScopedSecretFields
// scopes of the calling thread (declared in foundation/log.h).

namespace Lum {
namespace Utils {
namespace LogSecrets {

// How many of the len bytes at data a dump shows.
int shownCount(const unsigned char* data, int len);

// Each byte as two upper-case hex digits and a space; masked and secret bytes as "**". At most maxShown bytes show;
// false when more were left out.
template <typename Text>
bool appendHex(Text& text, const unsigned char* data, int len, int maskOffset, int maskLength, int maxShown = INT_MAX);

// Whether the dumps of this thread are left out: inside an active HiddenDumps, the second byte of an escape pair.
bool dumpsLeftOut();

} // namespace LogSecrets
} // namespace Utils
} // namespace Lum
