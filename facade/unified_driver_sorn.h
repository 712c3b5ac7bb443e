#pragma once

#include <string>

#include "foundation/abstract_unified_driver.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace Lum {
namespace Sorn {

class ISorn;

// What the settings-dialog engine drives for the time of one dialog: a fixed set of ISorn members by name and the
// four forms the driver serves. Nothing thrown leaves it: every operation answers with a code.
class UnifiedDriver_Sorn final : public UnifiedDriver::AbstractUnifiedDriver {
public:
    explicit UnifiedDriver_Sorn(ISorn* baseDriver);
    ~UnifiedDriver_Sorn() = default;
    UnifiedDriver_Sorn(const UnifiedDriver_Sorn&) = delete;
    UnifiedDriver_Sorn& operator=(const UnifiedDriver_Sorn&) = delete;

    ISorn* get_BaseDriver() override;
    int get_StatusDescription(wchar_t* buf, int size) override;
    int get_InfoLine(wchar_t* buf, int size) override;
    int ExecuteMethod(const wchar_t* name) override;
    int ExecuteGetter(const wchar_t* name, int* value) override;
    int ExecuteGetter(const wchar_t* name, double* value) override;
    int ExecuteGetter(const wchar_t* name, wchar_t* buf, int size) override;
    int ExecuteSetter(const wchar_t* name, int value) override;
    int ExecuteSetter(const wchar_t* name, double value) override;
    int ExecuteSetter(const wchar_t* name, const wchar_t* value) override;
    int GetFormData(const wchar_t* name, wchar_t* buf, int size) override;
    int DoTest() override;

    // The settings form as this build serves it into text; 1, or 0 with text empty when the stored form does not
    // parse.
    int prepareSettingsXml(std::string& text) const;
    void removeTTYSuffix(tinyxml2::XMLDocument& document) const;
    void onlyAndroidSettings(tinyxml2::XMLDocument& document) const;
    void removeAndroidSettings(tinyxml2::XMLDocument& document) const;
    void removeBluetoothSettings(tinyxml2::XMLDocument& document) const;

    // statusDescription := "[code] description", with " (bad parameter description)" for -6; returns the code.
    int deviceErrorString();

private:
    int serveForm(const wchar_t* name, wchar_t* buf, int size);

    ISorn* baseDriver;
    std::wstring statusDescription;
    std::string settingsForm;
};

} // namespace Sorn
} // namespace Lum
