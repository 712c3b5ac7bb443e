#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "addin1c/method_set.h"
#include "addin1c/native_api.h"
#include "facade/fiscal_property.h"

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

// What Init adds once the platform has given a connection: the Android start in the add-in inside libsorn, nothing
// elsewhere. It never fails the Init: what it cannot do is logged and left out.
void platformStart(void* connection);

// The add-in object of the component VERK_KKT_1C83_V9: one per component instance the platform makes. It drives
// registers only through the driver's C API, one driver object per open device.
class Sorn1C : public IComponentBase {
public:
    explicit Sorn1C(const std::wstring& name);
    ~Sorn1C() override;
    Sorn1C(const Sorn1C&) = delete;
    Sorn1C& operator=(const Sorn1C&) = delete;

    // IInitDoneBase
    bool ADDIN_MEMBER Init(void* connection) override;
    bool ADDIN_MEMBER setMemManager(void* memoryManager) override;
    long ADDIN_MEMBER GetInfo() override;
    void ADDIN_MEMBER Done() override;

    // ILanguageExtenderBase
    bool ADDIN_MEMBER RegisterExtensionAs(WCHAR_T** extensionName) override;
    long ADDIN_MEMBER GetNProps() override;
    long ADDIN_MEMBER FindProp(const WCHAR_T* propName) override;
    const WCHAR_T* ADDIN_MEMBER GetPropName(long propNum, long propAlias) override;
    bool ADDIN_MEMBER GetPropVal(const long propNum, tVariant* propVal) override;
    bool ADDIN_MEMBER SetPropVal(const long propNum, tVariant* propVal) override;
    bool ADDIN_MEMBER IsPropReadable(const long propNum) override;
    bool ADDIN_MEMBER IsPropWritable(const long propNum) override;
    long ADDIN_MEMBER GetNMethods() override;
    long ADDIN_MEMBER FindMethod(const WCHAR_T* methodName) override;
    const WCHAR_T* ADDIN_MEMBER GetMethodName(const long methodNum, const long methodAlias) override;
    long ADDIN_MEMBER GetNParams(const long methodNum) override;
    bool ADDIN_MEMBER GetParamDefValue(const long methodNum, const long paramNum, tVariant* paramDefValue) override;
    bool ADDIN_MEMBER HasRetVal(const long methodNum) override;
    bool ADDIN_MEMBER CallAsProc(const long methodNum, tVariant* params, const long paramCount) override;
    bool ADDIN_MEMBER CallAsFunc(const long methodNum, tVariant* returnValue, tVariant* params,
                                 const long paramCount) override;

    // LocaleBase
    void ADDIN_MEMBER SetLocale(const WCHAR_T* locale) override;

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

    // Texts for the register: INN in 12 characters, registration number in 16 with leading zeros then 20; empty
    // text stays empty.
    static std::string prepareINN(const std::string& text);
    static std::string prepareRNM(const std::string& text);
    // 1C comma lists of codes into bit masks as decimal text: 8 bits (tags 1062, 1057) or 32; codes outside the mask
    // set nothing.
    static std::string vatFrom1C(const std::string& text);
    static std::string agentFrom1C(const std::string& text);
    static std::string infoChangeReasonsFrom1C(const std::string& text);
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
    void GetDataKKT(tVariant* result, tVariant* params);
    void OperationFN(tVariant* result, tVariant* params);
    void ProcessCheck(tVariant* result, tVariant* params);
    void ProcessCorrectionCheck(tVariant* result, tVariant* params);
    void PrintTextDocument(tVariant* result, tVariant* params);
    void OpenShift(tVariant* result, tVariant* params);
    void CloseShift(tVariant* result, tVariant* params);
    void CashInOutcome(tVariant* result, tVariant* params);
    void PrintXReport(tVariant* result, tVariant* params);
    void GetCurrentStatus(tVariant* result, tVariant* params);
    void ReportCurrentStatusOfSettlements(tVariant* result, tVariant* params);
    void OpenCashDrawer(tVariant* result, tVariant* params);
    void GetLineLength(tVariant* result, tVariant* params);

    // Non-fiscal lines (narrow texts in UTF-8), also printed between a receipt's positions; every driver call through
    // checkResult. The children of positions in order: TextString and Barcode lines, others skipped; then the footer
    // in mode 2.
    void processNonFiscalDoc(void* handle, const tinyxml2::XMLElement* positions);
    void printNonFiscalString(void* handle, const std::string& text);
    // An unknown type raises -3887 before any driver call.
    void printBarcode(void* handle, const std::string& type, const std::string& value);
    // The block of the shift, cash, report and status methods: body writes the outputs; then result true and the
    // record cleared. A RegularErrorException goes into the record with result false; anything else fails the call.
    void shiftMethodBlock(tVariant* result, const std::function<void()>& body);
    // Their common opening: the handle of the device id in id (logged); a receipt left open is cancelled first
    // unless keepReceipt.
    void* shiftDevice(const tVariant& id, bool keepReceipt = false);
    // Their input document (logged and parsed) and its cashier step.
    void shiftInput(void* handle, const tVariant& input);

    // Fiscal tags (empty values add or write nothing and call nothing); every driver call through checkResult.
    void addFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::string& value);
    void addFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::wstring& value);
    void writeFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::string& value);
    void writeFiscalProperty(void* handle, int number, FiscalPropertyType type, const std::wstring& value);
    std::wstring readFiscalProperty(void* handle, int number, FiscalPropertyType type);

    // Tags 1021 and 1203 from CashierName and CashierVATIN of parameters (may be null); -3841 on 1203 is ignored.
    void cashierStep(void* handle, const tinyxml2::XMLElement* parameters);
    // The storage's status (command 0x30) and its exchange status (0x20, TimeoutENQ set to 1000) as answer bytes.
    std::vector<unsigned char> queryFNStatus(void* handle);
    std::vector<unsigned char> queryOFDBacklog(void* handle);

    // Receipts.
    void processReceipt(void* handle, bool electronic, const tinyxml2::XMLElement* parameters,
                        const tinyxml2::XMLElement* positions, const tinyxml2::XMLElement* payments,
                        std::wstring& address);
    void printFiscalString(void* handle, const std::string& name, const std::string& quantity,
                           const std::string& price, const std::string& sum, const std::string& discount,
                           const std::string& tax, const std::string& taxSum, int department,
                           const tinyxml2::XMLElement* element);
    // The document number of the last receipt (register 51), -1 when it cannot be read.
    int getReceiptNumber(void* handle);
    std::wstring getAddressSiteInspections(void* handle);
    // The non-cash payments in ascending payment type, then cash; zero sums skipped.
    void payReceipt(void* handle, const tinyxml2::XMLElement* payments);
    // CloseCheck; a failure counts as done only when the last receipt number went from n >= 0 to n + 1.
    void closeReceipt(void* handle);
    // The block of the receipt methods: body writes the outputs; then result true and the record cleared. A
    // RegularErrorException goes into the record with result false; another standard exception is logged and fails
    // the call.
    void receiptMethodBlock(tVariant* result, const std::function<void()>& body);
    // Runs work on an open receipt; a RegularErrorException cancels the receipt, unless the link was lost, and goes on.
    void cancelOnFailure(void* handle, const std::function<void()>& work);
    // The numbers of the document just made and the site address into outputs[0] document number, [1] shift number,
    // [2] fiscal sign, [3] address.
    void receiptOutputs(void* handle, tVariant* outputs, const std::wstring& address);

    // Correction receipts: everything up to the closing of one receipt from its Parameters and Payments.
    void processCorrection(void* handle, const tinyxml2::XMLElement* parameters, const tinyxml2::XMLElement* payments,
                           std::wstring& address);
    // The register's firmware build: unit 145, or the device metrics of a register without that unit.
    int firmwareVersion(void* handle);

    // Registration (type 1) or its change (type 2) from a KKT parameter table (may be null): the tags of the table's
    // reason code, then the storage activated in mode 6.
    void registerFiscalStorage(void* handle, int type, const tinyxml2::XMLElement* parameters);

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
    // A new driver object with the settings applied, enabled and its status read; on a driver error the error is
    // recorded, the object given back and null returned.
    void* connectedDriver();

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
