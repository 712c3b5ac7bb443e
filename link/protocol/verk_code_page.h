#pragma once

#include <cstdint>
#include <string>

// The register's one-byte code page. Language 1 is Kazakh, any other value Russian.

extern "C" {
// A Windows-1251 byte to the register's byte.
extern const int32_t WinToVerk[256];
// A register byte to a Unicode character; the reading tables are not the inverse of WinToVerk.
extern const int32_t VerkRUToWide[256];
extern const int32_t VerkKZToWide[256];
}

char wideToRU(wchar_t ch);
char wideToRUFZ54(wchar_t ch);
char wideToKZ(wchar_t ch);

// Writes min(size, text length) bytes to out, no terminator; returns 0.
int wideToVerk(std::wstring const& text, char* out, int size, int language, bool fz54);
// Replaces out with one character per byte; returns 0.
int verkToWide(char const* data, int size, std::wstring& out, int language);
