#pragma once

#include <map>
#include <string>

#include "addin1c/method_set.h"
#include "addin1c/native_api.h"

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Lum {
namespace Utils {
class SornLibrary;

// The folder the driver library is looked for in and handed to every driver object as SearchDir.
std::wstring getMainDriverPath();
// The named attribute of element; def when the element is null, has no such attribute, or its value is empty.
std::string safeAttribute(const tinyxml2::XMLElement* element, const char* name, const char* def);

} // namespace Utils

namespace Sorn {

// The connection errors: after one of them an open receipt is left to the register.
bool isErrorConnection(int code);

// The add-in object of the component VERK_KKT_1C83_V9: one per component instance the platform makes. It drives
// registers only through the driver's C API, one driver object per open device.
class Sorn1C : public IComponentBase {
public:
    explicit Sorn1C(const std::wstring& name);
    ~Sorn1C() override;
    Sorn1C(const Sorn1C&) = delete;
    Sorn1C& operator=(const Sorn1C&) = delete;

    // IInitDoneBase
    bool Init(void* connection) override;
    bool setMemManager(void* memoryManager) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(WCHAR_T** extensionName) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* propName) override;
    const WCHAR_T* GetPropName(long propNum, long propAlias) override;
    bool GetPropVal(const long propNum, tVariant* propVal) override;
    bool SetPropVal(const long propNum, tVariant* propVal) override;
    bool IsPropReadable(const long propNum) override;
    bool IsPropWritable(const long propNum) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* methodName) override;
    const WCHAR_T* GetMethodName(const long methodNum, const long methodAlias) override;
    long GetNParams(const long methodNum) override;
    bool GetParamDefValue(const long methodNum, const long paramNum, tVariant* paramDefValue) override;
    bool HasRetVal(const long methodNum) override;
    bool CallAsProc(const long methodNum, tVariant* params, const long paramCount) override;
    bool CallAsFunc(const long methodNum, tVariant* returnValue, tVariant* params, const long paramCount) override;

    // LocaleBase
    void SetLocale(const WCHAR_T* locale) override;

    // The process-wide driver entry table, loaded from getMainDriverPath(); a failed load raises.
    static Utils::SornLibrary& lib();

    // The print options of the settings, set by applySettings for every device of the object.
    struct PrintOptions {
        bool printBarcodeText = false;
        int eanBarcodeScale = 0;
        int qrBarcodeScale = 0;
        bool printNomenclature = false;
    };

    const PrintOptions& printOptions() const { return m_printOptions; }
    IMemoryManager* memoryManager() const { return m_memoryManager; }

protected:
    // Method bodies: result and params are the platform's variants, params holding the method's declared count.
    void GetVersion(tVariant* result, tVariant* params);
    void GetDescription(tVariant* result, tVariant* params);
    void GetLastError(tVariant* result, tVariant* params);
    void GetParameters(tVariant* result, tVariant* params);
    void SetParameter(tVariant* result, tVariant* params);
    void Open(tVariant* result, tVariant* params);
    void Close(tVariant* result, tVariant* params);
    void DeviceTest(tVariant* result, tVariant* params);
    void GetAdditionalActions(tVariant* result, tVariant* params);
    void DoAdditionalAction(tVariant* result, tVariant* params);

    // The driver handle of an open device; DeviceNotFoundException for any other id.
    void* device(const std::wstring& id) const;
    // A negative driver result: the handle's code and text (with the bad-parameter text for -6) into the record,
    // then RegularErrorException with them. Zero and positive results pass.
    void checkResult(void* handle, int result);
    void resetError(int code, const std::wstring& text);

    // Settings (the settings form and the values 1C hands back).
    void setDefaultSettings();
    void applySettings(void* handle);
    std::wstring parameters();
    std::wstring modelsMapping(void* handle);

    // A new driver object or RegularErrorException -7 (Open and DeviceTest).
    void* createDriver();
    // Disables and releases a driver object after a failure; errors of either call are not examined.
    void dropDriver(void*& handle);

    // A string for the platform from its manager (see Utils::wchar_to_short_alloc).
    tVariant text(const std::wstring& value) const;

    IMemoryManager* m_memoryManager = nullptr;
    void* m_connection = nullptr;
    bool m_russian = false;
    std::map<std::wstring, std::wstring> m_settings;
    std::map<std::wstring, void*> m_devices;
    int m_deviceCounter = 0;
    int m_lastErrorCode = 0;
    std::wstring m_lastErrorText;
    std::wstring m_name;
    Wrapper1C::MethodSet m_methods;
    PrintOptions m_printOptions;
};

} // namespace Sorn
} // namespace Lum
