#pragma once

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/reports/abstract_report.h"
#include "driver/sorn_driver_types.h"
#include "facade/display_port.h"
#include "facade/fiscal_property.h"
#include "facade/input_port.h"
#include "facade/isorn.h"
#include "foundation/error.h"
#include "foundation/settings.h"
#include "foundation/value.h"

namespace Lum {
class PaneloLib;

namespace Sorn {

class AbstractSornDriver;

// The driver object behind ISorn: one object drives one register through the register driver it makes from its
// settings. Calls on one object must not overlap; the object has no lock.
class Sorn : public ISorn {
public:
    static const int InterfaceVersion = 15;
    static const int SettingsVersion = 5;
    static constexpr const wchar_t* DriverVersion = L"9.12.2.6311";

    Sorn();
    ~Sorn() override;
    Sorn(const Sorn&) = delete;
    Sorn& operator=(const Sorn&) = delete;

#define SORN_MEMBER SORN_OVERRIDE_MEMBER
#include "facade/isorn_members.def"

    // True when a register driver exists and its connection is open.
    bool isEnable() const;
    // Opens (1) or closes (0) the connection when its state differs; the driver's state afterwards.
    int enable(int state);
    // The device information into the properties; -11 while the device is not enabled.
    int info();
    // Makes the register driver anew from the current settings, carrying the enabled state over.
    void applySettingsAndResetSingle();
    // Mode := the register's mode and submode byte, unless the last call failed and force is 0. A failed read
    // leaves Mode and the error record as they were and gives -1.
    int checkMode(int force);
    // The register's line widths into the properties; nothing without a register driver, -11 while not enabled.
    void updateChequeLineWidth();
    // The money point position from the register, once per object until SetPointPosition; nothing without a
    // register driver, -11 while not enabled.
    void updatePointPosition();
    // The receipt state into the properties; nothing without a register driver, -11 while not enabled.
    void updateChequeState();
    // One position; a sale, return and the like open a receipt of their type first when none is open.
    int registration(RegistrationType type);
    // The settings-dialog engine of the process, loaded from the folders of "SearchDir" when it is not yet.
    Lum::PaneloLib& gui() const;

private:
    // The member frames: the entry line, then the work inside the catch frame.
    void enter(const char* member);
    void enter(const char* member, const std::wstring& arguments);
    template <typename Body> int guarded(Body&& body);
    template <typename Body> int operation(const char* member, Body&& body);
    template <typename Body> int setter(const char* member, const std::wstring& value, Body&& body);
    // A setter whose argument text (shown() gives it) is made only for an entry line that is written.
    template <typename Shown, typename Body> int shownSetter(const char* member, Shown&& shown, Body&& body);
    bool entryLineWanted() const;
    template <typename Body> int getter(const char* member, Body&& body);
    int fail(const Lum::Exception& e);
    int failOutOfMemory();
    void logUnhandled(const std::exception& e);
    void logUnknown();

    void requireEnabled() const;
    int notBuilt();
    // Discount and Charge: |summ| scaled by DiscountType, handed to the register driver as a discount or a charge.
    void discount(double summ, int charge);
    // CashIncome and CashOutcome: the range check first, then the point position, then the movement.
    void moveCash(CashMoveDirection direction);
    // ShowProperties on the builds that have the engine.
    int runSettingsDialog();

    void* applicationHandle = nullptr;
    Settings settings;
    Settings pendingSettings;
    Properties properties;
    std::unique_ptr<AbstractSornDriver> driver;
    // The report BeginReport read, with its cursor; GetRecord walks it until EndReport or the next BeginReport.
    std::unique_ptr<Reports::AbstractReport> keptReport;
    Lum::SornError error;
    Lum::AbstractErrorHandler* errorHandler = nullptr;
    Lum::AbstractScannerEventHandler* scannerHandler = nullptr;
    bool configured = false;
    bool pointPositionKnown = false;
    DisplayPort displayPort;
    InputPort inputPort;
    // The tags of a composite tag, collected between BeginFormFiscalProperty and EndFormFiscalProperty instead of
    // going to the register driver.
    bool composingFiscalProperty = false;
    std::vector<FiscalProperty> fiscalProperties;
};

template <typename Body> int Sorn::guarded(Body&& body)
{
    try {
        return body();
    } catch (const Lum::Exception& e) {
        return fail(e);
    } catch (const std::bad_alloc&) {
        return failOutOfMemory();
    } catch (const std::exception& e) {
        logUnhandled(e);
        throw;
    } catch (...) {
        logUnknown();
        throw;
    }
}

template <typename Body> int Sorn::operation(const char* member, Body&& body)
{
    enter(member);
    error.reset();
    return guarded(body);
}

template <typename Body> int Sorn::setter(const char* member, const std::wstring& value, Body&& body)
{
    return shownSetter(member, [&value] { return value; }, body);
}

template <typename Shown, typename Body> int Sorn::shownSetter(const char* member, Shown&& shown, Body&& body)
{
    if (entryLineWanted())
        enter(member, shown());
    error.reset();
    return guarded(body);
}

template <typename Body> int Sorn::getter(const char* member, Body&& body)
{
    enter(member);
    return guarded(body);
}

} // namespace Sorn
} // namespace Lum
