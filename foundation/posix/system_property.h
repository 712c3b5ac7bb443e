#pragma once

namespace Lum {
namespace Utils {

// A system property as the program at this absolute path prints it for the name (Android's getprop), newlines
// removed, into a buffer of SystemPropertyValueSize bytes; its length, or -1 when the path is not absolute, the name
// is not made of letters, digits, '.', '_' and '-', or no pipe can be made. When the program cannot be run the value
// is empty.
int readSystemProperty(const char* program, const char* name, char* value);

} // namespace Utils
} // namespace Lum
