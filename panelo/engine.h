#pragma once

class QApplication;

// The engine's display name and version, as the exports and the About dialog give them.
constexpr const wchar_t* EngineDriverName = L"ВЭРК: Драйвер интерфейса";
constexpr const wchar_t* EngineVersion = L"9.12.2.6311";

// The process's application object, made (and kept until the process ends) for a host that is no Qt program; null
// when the process has a Qt application object without widgets.
QApplication* ensureApplication();
