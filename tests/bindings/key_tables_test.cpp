/*
 * Checks the keyboard and glyph tables that the library exports as data. One test lists the
 * dynamic symbols of the built library with an external tool and compares the table sizes. The
 * others index the tables declared in the C header by virtual key, scan code or character code and
 * compare sampled entries, then sweep a whole table for rules that hold for every entry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/sorn_api.h"

namespace {

// Sizes of the data objects in the library's dynamic symbol table: what a host that looks a table up by name gets.
std::map<std::string, unsigned long> exportedObjectSizes()
{
    // The single quotes keep a path with spaces in one shell argument; -S adds the size column
    // that the parser below expects.
    const std::string command = std::string(SORN_NM) + " -D -S --defined-only '" + SORN_LIBRARY_PATH + "'";
    std::map<std::string, unsigned long> sizes;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty map makes the caller report the first table as missing, so a tool that could not be
    // started still fails the test.
    if (!pipe)
        return sizes;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, size, kind, name;
        // A symbol listed without a size has only three fields and is skipped. The size is
        // hexadecimal: 400 is stored as 1024, the size of a table of 256 four-byte entries.
        if (fields >> address >> size >> kind >> name)
            sizes[name] = std::stoul(size, nullptr, 16);
    }
    pclose(pipe);
    return sizes;
}

// First index of vkey_shift_as_char: adding 1 selects the shifted plane, adding 2 the Russian one,
// so shifted Russian is 3.
enum Plane { LatinPlain = 0, LatinShifted = 1, RussianPlain = 2, RussianShifted = 3 };

// One glyph drawn row by row, '#' for a dot.
std::vector<std::string> drawGlyph(const unsigned char* rows)
{
    std::vector<std::string> picture;
    for (int r = 0; r < 8; ++r) {
        std::string line;
        // Bit 4 is the leftmost dot: 0x12 is drawn as "#..#.". Higher bits are not drawn, so the
        // glyph test checks them separately.
        for (int bit = 4; bit >= 0; --bit)
            line += (rows[r] >> bit) & 1 ? '#' : '.';
        picture.push_back(line);
    }
    return picture;
}

} // namespace

TEST(ExportedKeyTables, LibraryExportsEachTableWithItsFullSize)
{
    const auto sizes = exportedObjectSizes();
    // Sizes are in bytes: the four planes take 4 * 256 * 4 = 4096, and the 128 glyphs of eight
    // one-byte rows take 1024.
    const std::map<std::string, unsigned long> expected = {
        {"vkey_as_str", 256 * sizeof(const wchar_t*)},
        {"vkey_shift_as_char", 4 * 256 * 4},
        {"vkey_spec_scan", 256 * 4},
        {"cyrilic_smb", 128 * 8},
    };
    for (const auto& [name, size] : expected) {
        const auto found = sizes.find(name);
        // Must be fatal, since the next line dereferences the iterator.
        ASSERT_NE(sizes.end(), found) << name;
        EXPECT_EQ(size, found->second) << name;
    }
}

TEST(ExportedKeyTables, VirtualKeyNames)
{
    const struct {
        int code;
        const wchar_t* name;
    } cases[] = {
        {0x00, L""},         {0x08, L"VK_BACK"},      {0x0D, L"VK_RETURN"}, {0x10, L"VK_SHIFT"}, {0x1B, L"VK_ESCAPE"},
        {0x20, L"VK_SPACE"}, {0x30, L"VK_0"},         {0x39, L"VK_9"},      {0x3A, L""},         {0x41, L"VK_A"},
        {0x5A, L"VK_Z"},     {0x60, L"VK_NUMPAD0"},   {0x70, L"VK_F1"},     {0x87, L"VK_F24"},   {0xA0, L"VK_LSHIFT"},
        {0xBA, L"VK_OEM_1"}, {0xFE, L"VK_OEM_CLEAR"}, {0xFF, L""},
    };
    for (const auto& c : cases) {
        // Fatal, because comparing a std::wstring with a null pointer would read through it. A
        // code without a name holds an empty string, not null.
        ASSERT_NE(nullptr, vkey_as_str[c.code]) << std::hex << c.code;
        EXPECT_EQ(std::wstring(c.name), vkey_as_str[c.code]) << std::hex << c.code;
    }
    // A host may print any entry without a test of its own.
    for (int code = 0; code < 256; ++code)
        EXPECT_NE(nullptr, vkey_as_str[code]) << std::hex << code;
}

TEST(ExportedKeyTables, CharactersByScanCodeInTheFourPlanes)
{
    // Zero means that the key gives no character. The planes differ in more than letters: key 3
    // shifted is # in Latin and № in Russian, and the key with / gives a full stop in Russian.
    const struct {
        int scan;
        int latin;
        int latinShifted;
        int russian;
        int russianShifted;
    } cases[] = {
        {0x00, 0, 0, 0, 0},               // no key
        {0x01, 0, 0, 0, 0},               // Esc
        {0x02, L'1', L'!', L'1', L'!'},   // key 1
        {0x03, L'2', L'@', L'2', L'"'},   // key 2
        {0x04, L'3', L'#', L'3', L'№'},   // key 3
        {0x10, L'q', L'Q', L'й', L'Й'},   // key Q
        {0x1C, 0, 0, 0, 0},               // Enter
        {0x1E, L'a', L'A', L'ф', L'Ф'},   // key A
        {0x27, L';', L':', L'ж', L'Ж'},   // key ;
        {0x29, L'`', L'~', L'ё', L'Ё'},   // key `
        {0x2B, L'\\', L'|', L'\\', L'/'}, // backslash key
        {0x33, L',', L'<', L'б', L'Б'},   // key ,
        {0x35, L'/', L'?', L'.', L','},   // key /
        {0x39, L' ', L' ', L' ', L' '},   // space
        {0x3B, 0, 0, 0, 0},               // F1
        {0x47, 0, 0, 0, 0},               // keypad 7: its character depends on Num Lock
        {0xFF, 0, 0, 0, 0},               // no key
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.latin, vkey_shift_as_char[LatinPlain][c.scan]) << std::hex << c.scan;
        EXPECT_EQ(c.latinShifted, vkey_shift_as_char[LatinShifted][c.scan]) << std::hex << c.scan;
        EXPECT_EQ(c.russian, vkey_shift_as_char[RussianPlain][c.scan]) << std::hex << c.scan;
        EXPECT_EQ(c.russianShifted, vkey_shift_as_char[RussianShifted][c.scan]) << std::hex << c.scan;
    }
}

TEST(ExportedKeyTables, ModifierAndFunctionKeysAreFlaggedAndNoCharacterKeyIs)
{
    for (int scan : {0x1D, 0x2A, 0x36, 0x38, 0x3A, 0x45, 0x3B, 0x44, 0x57, 0x58})
        EXPECT_EQ(1, vkey_spec_scan[scan]) << std::hex << scan;
    // Unflagged does not mean printable: Esc (0x01) and Enter (0x1C) have neither a flag nor a
    // character.
    for (int scan : {0x00, 0x01, 0x1C, 0x1E, 0x39, 0x47, 0xFF})
        EXPECT_EQ(0, vkey_spec_scan[scan]) << std::hex << scan;
    for (int scan = 0; scan < 256; ++scan) {
        EXPECT_TRUE(vkey_spec_scan[scan] == 0 || vkey_spec_scan[scan] == 1) << std::hex << scan;
        for (int plane = 0; plane < 4; ++plane) {
            // The rule runs one way: a scan code with a character in any plane must not be
            // flagged, while one without a character may be either.
            if (vkey_shift_as_char[plane][scan] != 0) {
                EXPECT_EQ(0, vkey_spec_scan[scan]) << std::hex << scan;
            }
        }
    }
}

TEST(ExportedKeyTables, CyrillicGlyphsAreFiveDotsWideTopRowFirst)
{
    // Code page 866: 0x80 is А, 0x86 is Ж, 0xFF the no-break space.
    const std::vector<std::string> capitalA = {
        ".....", ".##..", "#..#.", "#..#.", "####.", "#..#.", "#..#.", ".....",
    };
    const std::vector<std::string> capitalZhe = {
        ".....", "#.#.#", "#.#.#", ".###.", "#.#.#", "#.#.#", "#.#.#", ".....",
    };
    // The table starts at code 0x80, so the code less 0x80 is the glyph's index: Ж at 0x86 is
    // glyph 6.
    EXPECT_EQ(capitalA, drawGlyph(cyrilic_smb[0x80 - 0x80]));
    EXPECT_EQ(capitalZhe, drawGlyph(cyrilic_smb[0x86 - 0x80]));
    EXPECT_EQ(std::vector<std::string>(8, "....."), drawGlyph(cyrilic_smb[0xFF - 0x80]));
    // The mask keeps every bit above the five dots, so a stray dot that drawGlyph would leave out
    // still fails here.
    for (int code = 0x80; code <= 0xFF; ++code)
        for (int row = 0; row < 8; ++row)
            EXPECT_EQ(0, cyrilic_smb[code - 0x80][row] & ~0x1F) << std::hex << code << " row " << row;
}
