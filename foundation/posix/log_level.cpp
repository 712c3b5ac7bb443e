#include <atomic>
#include <fstream>
#include <string>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Utils {

int get_log_level()
{
    static std::atomic<int> cached{-1};
    const int known = cached.load();
    if (known >= 0)
        return known;

    std::wstring folder;
    get_default_path(folder);
    std::ifstream marker(Encodings::to_char(folder, Encodings::ENC_UTF8) + "/" + "enable_klv_log.txt",
                         std::ios::binary);
    if (marker) {
        std::string line;
        std::getline(marker, line);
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
