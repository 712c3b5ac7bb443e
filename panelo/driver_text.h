#pragma once

#include <QString>

// The text a driver left in a buffer of capacity characters, given its answer (the text's length plus one): at most
// what the buffer holds less its terminator, and never past a NUL inside it.
QString bufferText(const wchar_t* buffer, int answer, int capacity);
