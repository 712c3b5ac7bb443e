#pragma once

#include <string>

#include "driver/abstract_sorn_driver.h"
#include "foundation/value.h"

namespace Lum {
namespace Sorn {

// A register driver operation that prints one line of text.
using PrintLineOperation = int (AbstractSornDriver::*)(const std::wstring& text, Properties& properties);

// Cuts text into lines at line feeds, wraps each by TextWrap to the receipt line width (halved for a double-width
// font when doubleWidth allows it and the driver prints such text itself), aligns it by Alignment and prints it
// through print, one call per line. A line too long with wrapping off raises -6 with badParameter before anything
// is printed. Returns 0, also when nothing is printed (no driver, or a line width the register reports as 0).
int PrintText(AbstractSornDriver* driver, const std::wstring& text, int badParameter, PrintLineOperation print,
              bool doubleWidth, Properties& properties);

} // namespace Sorn
} // namespace Lum
