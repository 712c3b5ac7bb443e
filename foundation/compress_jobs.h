#pragma once

#include <string>

#include "foundation/compress_future.h"
#include "foundation/log_file.h"

namespace Lum {
namespace Utils {

// Starts the background compression of a moved log (the file of that identity under the name); the rotation does not
// wait for it.
void startLogCompression(const std::string& file, const FileIdentity& identity, const MovedLogOrigin& origin);
// At the library's teardown: every compression still running is told to stop and, where mayWait, joined. A later
// rotation leaves its moved log uncompressed.
void closeLogCompressions(bool mayWait);

} // namespace Utils
} // namespace Lum
