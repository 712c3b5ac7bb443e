#pragma once

#include "tests/support/emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The SD card of models 52 and 53 as the register keeps it: files by name, one directory listing and one open file
// at a time.
namespace SornTest::Emu {

struct SdCard {
    // By name as the register reads it: the name field up to its first zero byte, in Windows-1251.
    std::map<std::string, Bytes> files;
    // The listing 0xCB opened: the names with the size of each, handed out one per 0xCC.
    std::optional<std::vector<std::pair<std::string, std::uint32_t>>> listing;
    std::size_t nextEntry = 0;
    std::string listedDirectory;
    // The file 0xC6 opened and its mode and type bits.
    std::optional<std::string> openFile;
    std::uint8_t openBits = 0;
    std::vector<std::string> deleted; // every name 0xCA removed
};

} // namespace SornTest::Emu
