#include <atomic>
#include <string>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/log_paths.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Utils {

namespace {

// The first line needs no more than this: a number, perhaps with a word after it.
const std::size_t MarkerBytes = 4096;

// The first line of the marker, read like the log is written (through the system, no stream a forked child shares):
// only a plain file under the name itself, never through a link, and never waiting on a pipe put there. False when
// there is none.
bool readMarkerLine(const std::string& name, std::string& line)
{
    SystemFile marker = SystemFile::openRegular(name);
    if (!marker.isOpen())
        return false;
    char buffer[MarkerBytes];
    std::size_t got = 0;
    while (got < sizeof(buffer)) {
        const long long n = marker.read(buffer + got, sizeof(buffer) - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    line.assign(buffer, got);
    const std::size_t end = line.find('\n');
    if (end != std::string::npos)
        line.erase(end);
    return true;
}

} // namespace

int get_log_level()
{
    static std::atomic<int> cached{-1};
    const int known = cached.load();
    if (known >= 0)
        return known;

    // In the log's folder when KLV9_LOG_DIR names one; otherwise in the root folder, which only an administrator may
    // write, never in the current folder (often writable by others).
    const std::string folder = logFolderName();
    const std::string marker = (folder.empty() ? std::string("/") : folder) + "enable_klv_log.txt";
    std::string line;
    if (readMarkerLine(marker, line)) {
        bool ok = false;
        const int level = line.empty() ? 0 : String::fromString<int>(line, &ok);
        if (ok) {
            if (level >= 0)
                cached = level;
            return level;
        }
    }
    cached = 4;
    return 4;
}

} // namespace Utils
} // namespace Lum
