#pragma once

#include <string>

class QApplication;
class QString;

// The engine's display name and version, as the exports and the About dialog give them.
constexpr const wchar_t* EngineDriverName = L"ВЭРК: Драйвер интерфейса";
constexpr const wchar_t* EngineVersion = L"9.12.2.6311";

// The process's application object, made (and kept until the process ends) for a host that is no Qt program, with
// Qt's own translations installed as the test program installs them; null when the process has a Qt application
// object without widgets, or when none can be made because Qt could not start its windowing platform here (Qt would
// end the process): then problem, when given, receives the reason. Making it leaves the process's C locale as it was.
QApplication* ensureApplication(QString* problem = nullptr);

// The C library's locale of the process, taken when made and put back when destroyed. Qt sets the process's locale
// from the environment when it makes its application; the host goes on printing and reading its own numbers by the
// locale it chose.
class KeptLocale {
public:
    KeptLocale();
    ~KeptLocale();
    KeptLocale(const KeptLocale&) = delete;
    KeptLocale& operator=(const KeptLocale&) = delete;

private:
    std::string m_locale;
};

// Why Qt could not start any of the windowing platforms it would try in this process (no display, a display that
// does not answer, no plugin for the platform), or an empty text when one of them can start.
QString windowingProblem();
