#pragma once

// Installs Qt's own translations for the system's language and Qt's own Russian translation (preferred), once per
// process: each from Qt's translations folder, else from "translations" beside the program. A missing file is not
// reported; Qt's texts then stay untranslated.
void installTranslator();
