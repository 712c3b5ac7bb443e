#pragma once

// Windows lays the interfaces out as the platform's own compiler does: a header of its own.
#ifdef _WIN32
#include "addin1c/windows/native_api.h"
#else

// The native add-in interface of 1C:Enterprise as this add-in speaks it on x86-64 Linux (Itanium C++ ABI): the value
// the platform passes parameters and results in, the interfaces it calls the component through and the four plain
// exports it looks up. Layouts and slot orders are the platform's, so nothing here may be reordered or resized.

#include <cstddef>
#include <cstdint>
#include <ctime>

// The member convention that overriders repeat; the Windows header gives the i686 one, here there is only one.
#define ADDIN_MEMBER

// One UTF-16 code unit; platform strings are zero-terminated arrays of them.
typedef uint16_t WCHAR_T;

// A 16-byte interface id, carried beside an interface pointer.
struct AddInInterfaceId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// The type codes of tVariant::vt.
enum VariantTypeCode : uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_NULL = 1,
    VTYPE_I2 = 2,
    VTYPE_I4 = 3,
    VTYPE_R4 = 4,
    VTYPE_R8 = 5,
    VTYPE_DATE = 6,
    VTYPE_TM = 7,
    VTYPE_PSTR = 8,
    VTYPE_INTERFACE = 9,
    VTYPE_ERROR = 10,
    VTYPE_BOOL = 11,
    VTYPE_VARIANT = 12,
    VTYPE_I1 = 13,
    VTYPE_UI1 = 14,
    VTYPE_UI2 = 15,
    VTYPE_UI4 = 16,
    VTYPE_I8 = 17,
    VTYPE_UI8 = 18,
    VTYPE_INT = 19,
    VTYPE_UINT = 20,
    VTYPE_HRESULT = 21,
    VTYPE_PWSTR = 22
};

// A parameter or result: the value union, an element count and the type code.
struct tVariant {
    union {
        int8_t i8Val;
        int16_t shortVal;
        int32_t lVal;
        int intVal;
        unsigned int uintVal;
        int64_t llVal;
        uint8_t ui8Val;
        uint16_t ushortVal;
        uint32_t ulVal;
        uint64_t ullVal;
        int32_t errCode;
        long hRes;
        float fltVal;
        double dblVal;
        bool bVal;
        char chVal;
        WCHAR_T wchVal;
        // Days since 1899-12-30 with the time of day as the fraction.
        double date;
        AddInInterfaceId IDVal;
        // Code 7, the largest member: 56 bytes.
        struct tm tmVal;
        struct {
            void* pInterfaceVal;
            AddInInterfaceId InterfaceID;
        };
        // Code 8: bytes and their count.
        struct {
            char* pstrVal;
            uint32_t strLen;
        };
        // Code 22: UTF-16 units and their count, the terminator not counted.
        struct {
            WCHAR_T* pwstrVal;
            uint32_t wstrLen;
        };
    };
    uint32_t cbElements;
    uint16_t vt;
};

static_assert(sizeof(struct tm) == 56, "struct tm of x86-64 Linux");
static_assert(sizeof(tVariant) == 64, "tVariant is 64 bytes");
static_assert(alignof(tVariant) == 8, "tVariant is 8-aligned");
static_assert(offsetof(tVariant, cbElements) == 56, "element count at 56");
static_assert(offsetof(tVariant, vt) == 60, "type code at 60");
static_assert(sizeof(WCHAR_T) == 2, "16-bit units");

// The platform's allocator: every string the component hands to the platform comes from it, and the platform frees
// it through the same manager.
class IMemoryManager {
public:
    virtual ~IMemoryManager() {}
    virtual bool AllocMemory(void** memory, unsigned long byteCount) = 0;
    virtual void FreeMemory(void** memory) = 0;
};

class IInitDoneBase {
public:
    virtual ~IInitDoneBase() {}
    // connection: the platform's connection object; memoryManager: an IMemoryManager.
    virtual bool Init(void* connection) = 0;
    virtual bool setMemManager(void* memoryManager) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

class ILanguageExtenderBase {
public:
    virtual ~ILanguageExtenderBase() {}
    virtual bool RegisterExtensionAs(WCHAR_T** extensionName) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const WCHAR_T* propName) = 0;
    virtual const WCHAR_T* GetPropName(long propNum, long propAlias) = 0;
    virtual bool GetPropVal(const long propNum, tVariant* propVal) = 0;
    virtual bool SetPropVal(const long propNum, tVariant* propVal) = 0;
    virtual bool IsPropReadable(const long propNum) = 0;
    virtual bool IsPropWritable(const long propNum) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const WCHAR_T* methodName) = 0;
    virtual const WCHAR_T* GetMethodName(const long methodNum, const long methodAlias) = 0;
    virtual long GetNParams(const long methodNum) = 0;
    virtual bool GetParamDefValue(const long methodNum, const long paramNum, tVariant* paramDefValue) = 0;
    virtual bool HasRetVal(const long methodNum) = 0;
    virtual bool CallAsProc(const long methodNum, tVariant* params, const long paramCount) = 0;
    virtual bool CallAsFunc(const long methodNum, tVariant* returnValue, tVariant* params, const long paramCount) = 0;
};

class LocaleBase {
public:
    virtual ~LocaleBase() {}
    virtual void SetLocale(const WCHAR_T* locale) = 0;
};

// What the object slot of the exports holds: the three interfaces at +0, +8 and +16.
class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    ~IComponentBase() override {}
};

// What the platform's interface lookup hands out; each interface adds its own calls.
class IInterface {};

// The connection object Init receives. The add-in only asks it for interfaces; the calls before that lookup are
// declared so that it keeps its slot.
class IAddInDefBase {
public:
    virtual ~IAddInDefBase() {}
    virtual bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long status) = 0;
    virtual bool Read(WCHAR_T* propertyName, tVariant* value, long* errorCode, WCHAR_T** errorDescription) = 0;
    virtual bool Write(WCHAR_T* propertyName, tVariant* value) = 0;
    virtual bool RegisterProfileAs(WCHAR_T* profileName) = 0;
    virtual bool SetEventBufferDepth(long depth) = 0;
    virtual long GetEventBufferDepth() = 0;
    virtual bool ExternalEvent(WCHAR_T* source, WCHAR_T* message, WCHAR_T* data) = 0;
    virtual void CleanEventBuffer() = 0;
    virtual bool SetStatusLine(WCHAR_T* statusLine) = 0;
    virtual void ResetStatusLine() = 0;
};

class IAddInDefBaseEx : public IAddInDefBase {
public:
    // Interface numbers of the lookup; the mobile platform on Android answers 2 with its Android interface.
    enum Interfaces { eIMsgBox = 0, eIPlatformInfo = 1, eIAndroidComponentHelper = 2 };
    // Null when the platform has no such interface.
    virtual IInterface* GetInterface(Interfaces iface) = 0;
};

// The library's exports, looked up by these plain names.
extern "C" {
// The component's class names, "|"-separated; kept for the life of the process.
const WCHAR_T* GetClassNames();
// Fills an empty slot with a new object of the named class; non-zero on success.
long GetClassObject(const WCHAR_T* className, IComponentBase** object);
// Deletes the object in the slot and empties it; 0, or -1 for an empty slot.
long DestroyObject(IComponentBase** object);
int SetPlatformCapabilities(int capabilities);
}

#endif
