// A library that links the foundation as the driver does, for tests that load and unload it: one call writes one
// line to the process log of the library's own copy of the foundation, another closes that log's file.
#include "foundation/log.h"

extern "C" __attribute__((visibility("default"))) void sorn_log_probe_line(const wchar_t* text)
{
    log()->write_log(0, L"%ls", text);
}

extern "C" __attribute__((visibility("default"))) void sorn_log_probe_close()
{
    log()->closeFile();
}
