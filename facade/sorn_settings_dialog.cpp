#include <string>

#include "facade/sorn.h"
#include "facade/unified_driver_sorn.h"
#include "foundation/dynamic_library.h"
#include "foundation/log.h"
#include "foundation/panelo_lib.h"

namespace Lum {
namespace Sorn {

namespace {
const wchar_t* const NoDisplayText =
    L"Окно настроек не может быть показано: нет дисплея (DISPLAY или WAYLAND_DISPLAY не задан или недоступен)";
} // namespace

int Sorn::ShowProperties()
{
    return operation(__func__, [this] {
#ifdef __ANDROID__
        // Android applications draw their own settings screens; the engine is a desktop library.
        Lum::raiseError(-12, 0, std::wstring());
        return -1;
#else
        return runSettingsDialog();
#endif
    });
}

Lum::PaneloLib& Sorn::gui() const
{
    static Lum::Utils::DynamicLibraryLoader<Lum::PaneloLib> holder;
    holder.dirs = settings.value(L"SearchDir").toWString(L"");
    Lum::PaneloLib& engine = *holder.getLib();
    engine.load(holder.dirs);
    return engine;
}

int Sorn::runSettingsDialog()
{
    // The dialog may test the connection and rebuild the register driver: it starts from a closed connection,
    // and the host gets back the state it had, whatever becomes of the dialog.
    const bool wasEnabled = isEnable();
    enable(0);
    UnifiedDriver_Sorn adapter(this);
    int answer = 0;
    try {
        answer = gui().showProperties(nullptr, &adapter);
    } catch (...) {
        if (wasEnabled) {
            try {
                enable(1);
            } catch (const Lum::Exception& e) {
                // The failure of the dialog is what the host must see; this one only goes to the log.
                log()->write_log(2, L"Не удалось включить устройство после ошибки диалога настроек: %d", e.code());
            }
        }
        throw;
    }
    // The engine answers -1 when no window can be shown in this process (no display): an error, not a rejection.
    if (answer < 0) {
        enable(wasEnabled ? 1 : 0);
        Lum::raiseError(-23, 0, NoDisplayText);
    }
    configured = true;
    enable(wasEnabled ? 1 : 0);
    return answer;
}

} // namespace Sorn
} // namespace Lum
