/*
 * Creates, configures and releases the object behind ISorn, and supplies the helpers its member
 * frames use. Construction fills the default properties and settings, then makes a register driver
 * from them; applySettingsAndResetSingle can repeat that last step on its own. Failures raised as
 * Lum::Exception or bad_alloc end in the error record and a -1, while other exceptions are logged
 * and passed on by guarded. The two C functions at the end control the object's lifetime.
 */
#include "facade/sorn.h"

#include "driver/abstract_sorn_driver.h"
#include "driver/verk_defaults.h"
#include "facade/factory.h"
#include "facade/sorn_property_ids.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "link/protocol/protocol_base.h"

namespace Lum {
namespace Sorn {

namespace {

// Read when the settings name no model: no row carries it, so such settings make no driver.
const int ModelWhenUnset = 14;

// Member names and exception texts are narrow, while the log's %ls takes wide text.
std::wstring widened(const char* text)
{
    return Lum::Utils::Encodings::to_wchar(std::string(text), 101);
}

// Must run before applySettingsAndResetSingle, which hands ModemMode, PinPadMode and WiFiMode from
// here to the register driver.
void setPropertyDefaults(Properties& p)
{
    p(PropertyId::BarcodeVersion) = 0;
    p(PropertyId::Alignment) = 0;
    p(PropertyId::TextWrap) = 1;
    p(PropertyId::ReportType) = 1;
    p(PropertyId::Height) = 32;
    p(PropertyId::Scale) = 100.0;
    p(PropertyId::ClearFlag) = true;
    p(PropertyId::Date_Year) = 1998;
    p(PropertyId::Date_Month) = 1;
    p(PropertyId::Date_Day) = 1;
    p(PropertyId::SummPointPosition) = 2;
    p(PropertyId::QuantityPointPosition) = 3;
    p(PropertyId::SlotNumber) = 1;
    p(PropertyId::BarcodePrintType) = 2;
    p(PropertyId::BarcodeControlCode) = 0;
    p(PropertyId::LogicalNumber) = 1;
    p(PropertyId::NeedResultFlag) = true;
    p(PropertyId::PinPadMode) = 2;
    p(PropertyId::ModemMode) = 2;
    p(PropertyId::ModemConnectionType) = 1;
    p(PropertyId::WiFiMode) = 2;
    p(PropertyId::WiFiConnectionType) = 1;
    p(PropertyId::BottomMargin) = 0;
    p(PropertyId::DiscountNumber) = 0;
    p(PropertyId::TimeoutACK) = 500;
    p(PropertyId::TimeoutENQ) = 5000;
    p(PropertyId::PrintCheck) = true;
    p(PropertyId::FiscalPropertyUser) = false;
    // Mirrors the log's current level instead of setting one.
    p(PropertyId::LogLvl) = Lum::Utils::get_log_level();
    p(PropertyId::BarcodeOverlay) = false;
    p(PropertyId::UseOnlyTaxNumber) = false;
}

void setSettingsDefaults(Settings& s)
{
    s.set(L"Model", 51);
    s.set(L"Port", L"BLUETOOTH");
    s.set(L"OfdPort", L"NONE");
    s.set(L"Protocol", 0);
    s.set(L"AccessPassword", ProtocolBase::DefaultAccessPassword);
    s.set(L"UserPassword", static_cast<int>(Verk::DefaultUserPassword));
    s.set(L"BaudRate", 9600);
    s.set(L"Bits", 8);
    s.set(L"Parity", 0);
    s.set(L"StopBits", 0);
    s.set(L"TTYSuffix", L"ttyMT1");
    s.set(L"IPAddress", L"192.168.1.100");
    s.set(L"IPPort", 5555);
    s.set(L"MACAddress", L"");
    s.set(L"DeviceName", L"Device #1");
    s.set(L"AutoDisableBluetooth", 0);
    s.set(L"AutoEnableBluetooth", 1);
    s.set(L"ConnectionType", L"1");
    s.set(L"UseJournal", 0);
}

} // namespace

Sorn::Sorn() : properties(PropertyId::Count), displayPort(this), inputPort(this)
{
    log()->write_log(2, L"Создание объекта Sorn(0x%p)", static_cast<void*>(this));
    log()->write_log(2, L"Версия драйвера - %ls", DriverVersion);
    setPropertyDefaults(properties);
    setSettingsDefaults(settings);
    // Needs both sets of defaults in place. If it raises -23, construction fails, the destructor
    // does not run and CreateSornInterface returns null.
    applySettingsAndResetSingle();
}

Sorn::~Sorn()
{
    log()->write_log(2, L"Разрушение объекта Sorn(0x%p)", static_cast<void*>(this));
    // Nothing may leave a destructor; the frame has already logged whatever it let through.
    try {
        put_DeviceEnabled(0);
    } catch (...) {
    }
    // Done explicitly so the driver goes before the error record and the ports; members declared
    // after it would otherwise be destroyed first.
    driver.reset();
}

void Sorn::applySettingsAndResetSingle()
{
    // Remembered before the old driver is closed, since the new one has no state to ask.
    bool wasEnabled = false;
    if (driver) {
        wasEnabled = driver->isEnable();
        driver->enable(0);
        // The old driver is destroyed before its successor is made, so the two never hold a
        // connection side by side.
        driver.reset();
    }

    properties(PropertyId::UserPassword) =
        settings.value(L"UserPassword").toInt(static_cast<int>(Verk::DefaultUserPassword));
    const Model model = settings.value(L"Model").toInt(ModelWhenUnset);
    const Protocol protocol = settings.value(L"Protocol").toInt(0);

    driver.reset(Factory::create(model, protocol));
    log()->write_log(2, L"Объект Sorn(0x%p) использует модель %d.%d (%p)", static_cast<void*>(this), model, protocol,
                     static_cast<void*>(driver.get()));
    // The old driver is already gone here, so after -23 the object has none and isEnable gives
    // false.
    if (!driver)
        Lum::raiseError(-23);

    driver->setSettings(settings);
    driver->setErrorHandler(errorHandler);
    driver->setScannerMode(properties(PropertyId::ScannerMode).toInt(0));
    driver->setScannerEventHandler(scannerHandler);
    driver->setModemMode(properties(PropertyId::ModemMode).toInt(0));
    driver->setPinPadMode(properties(PropertyId::PinPadMode).toInt(0));
    driver->setWiFiMode(properties(PropertyId::WiFiMode).toInt(0));
    // Comes after the set calls so that a reopened connection starts with the current settings,
    // handlers and modes. An exception here leaves the new driver in place but skips
    // ResetSingleSettings.
    driver->enable(wasEnabled ? 1 : 0);

    ResetSingleSettings();
}

bool Sorn::isEnable() const
{
    return driver && driver->isEnable();
}

int Sorn::enable(int state)
{
    if (!driver || isEnable() == (state != 0))
        return 0;
    // A negative state counts as nonzero in the test above, so it gets here only while the
    // connection is closed; the driver is then not called and the result is 0.
    if (state >= 0)
        driver->enable(state);
    return driver->isEnable() ? 1 : 0;
}

int Sorn::info()
{
    // Also guarantees that driver is not null for the call below.
    requireEnabled();
    driver->info(properties);
    return 0;
}

void Sorn::requireEnabled() const
{
    // A missing driver and a closed connection both count as not enabled, so either raises -11.
    if (!isEnable())
        Lum::raiseError(-11);
}

int Sorn::notBuilt()
{
    Lum::raiseError(-12);
    return -1;
}

// Lets shownSetter skip building the argument text when the line would not be written.
bool Sorn::entryLineWanted() const
{
    return log()->isLineWanted(3);
}

void Sorn::enter(const char* member)
{
    // Tested before widening the name, so a quiet log costs no conversion.
    if (!log()->isLineWanted(3))
        return;
    log()->write_log(3, L">> %ls()", widened(member).c_str());
}

void Sorn::enter(const char* member, const std::wstring& arguments)
{
    if (!log()->isLineWanted(3))
        return;
    log()->write_log(3, L">> %ls() %ls", widened(member).c_str(), arguments.c_str());
}

int Sorn::fail(const Lum::Exception& e)
{
    // Recorded even when the code is 0; only the log line is left out then, and the result is
    // still -1.
    error.init(e);
    if (error.code() != 0) {
        const std::wstring description = error.codeDescription();
        // The parameter is shown only when there is one: code -6 with parameter -118 logs as
        // "-6.-118", code -11 with parameter 0 as "-11".
        if (error.param() == 0)
            log()->write_log(2, L"Объекту (0x%p) присвоен код ошибки %d (%ls)", static_cast<void*>(this), error.code(),
                             description.c_str());
        else
            log()->write_log(2, L"Объекту (0x%p) присвоен код ошибки %d.%d (%ls)", static_cast<void*>(this),
                             error.code(), error.param(), description.c_str());
    }
    return -1;
}

int Sorn::failOutOfMemory()
{
    // bad_alloc carries no register error code, so the record gets -22 with no parameter and an
    // empty text.
    error.init(-22, 0, std::wstring());
    log()->write_log(2, L"Объекту (0x%p) присвоен код ошибки %d (%ls) [bad alloc]", static_cast<void*>(this),
                     error.code(), error.codeDescription().c_str());
    return -1;
}

// Only logs: guarded rethrows afterwards, so the error record is not set and the caller sees the
// exception instead of -1.
void Sorn::logUnhandled(const std::exception& e)
{
    log()->write_log(2, L"Необрабатываемое исключение (%ls)", widened(e.what()).c_str());
}

void Sorn::logUnknown()
{
    log()->write_log(2, L"Неизвестное исключение");
}

} // namespace Sorn
} // namespace Lum

using Lum::Sorn::ISorn;

extern "C" ISorn* CreateSornInterface(int version)
{
    Lum::Utils::logSystemInfo();
    Lum::Utils::logCompilerInfo();
    log()->write_log(3, L">> %ls()", L"CreateSornInterface");
    try {
        // A caller passes the interface version it was built against, 15 here, or -1 to skip the
        // check; 14 would be logged and get null.
        if (version != Lum::Sorn::Sorn::InterfaceVersion && version != -1) {
            log()->write_log(3, L"Несовпадение версии интерфейса");
            return nullptr;
        }
        // The caller owns the object and gives it back through ReleaseSornInterface.
        return new Lum::Sorn::Sorn();
    } catch (...) {
        // Whatever the constructor throws, -23 included, becomes a null without an error code.
        return nullptr;
    }
}

extern "C" void ReleaseSornInterface(ISorn** object)
{
    log()->write_log(3, L">> %ls()", L"ReleaseSornInterface");
    if (!object)
        return;
    // Deleting null does nothing, and the caller's pointer is nulled afterwards, so a second
    // release through the same variable has no effect.
    delete *object;
    *object = nullptr;
}
