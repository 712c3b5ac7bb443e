#pragma once

// The native add-in interface of 1C:Enterprise as this add-in speaks it on Windows (x86-64 and i686). The platform is
// built with the Windows compiler, whose interfaces have one destructor slot at their head, where g++ puts two: each
// interface here opens with a placeholder for that slot, so Init and every member after it sit where the platform
// calls them. The virtual destructor comes last, past every slot the platform knows. Layouts and slot orders are the
// platform's, so nothing here may be reordered or resized.

#include <cstddef>
#include <cstdint>
#include <ctime>

// The platform declares every member of its interfaces __stdcall: on i686 the object is pushed on the stack after the
// arguments and the callee pops them all; x86-64 has one convention. Overriders must repeat the macro.
#if defined(__i386__)
#define ADDIN_MEMBER __stdcall
#else
#define ADDIN_MEMBER
#endif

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
        // Code 7, the largest member: nine ints.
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

static_assert(sizeof(struct tm) == 36, "struct tm of the Windows C runtime");
static_assert(sizeof(tVariant) == 48, "tVariant is 48 bytes");
static_assert(offsetof(tVariant, cbElements) == 40, "element count at 40");
static_assert(offsetof(tVariant, vt) == 44, "type code at 44");
static_assert(sizeof(WCHAR_T) == 2, "16-bit units");

// The platform's allocator: every string the component hands to the platform comes from it, and the platform frees
// it through the same manager.
class IMemoryManager {
public:
    // The platform's destructor slot; never called from here.
    virtual void ADDIN_MEMBER platformDestructorSlot() {}
    virtual bool ADDIN_MEMBER AllocMemory(void** memory, unsigned long byteCount) = 0;
    virtual void ADDIN_MEMBER FreeMemory(void** memory) = 0;
    virtual ~IMemoryManager() {}
};

class IInitDoneBase {
public:
    virtual void ADDIN_MEMBER platformDestructorSlot() {}
    // connection: the platform's connection object; memoryManager: an IMemoryManager.
    virtual bool ADDIN_MEMBER Init(void* connection) = 0;
    virtual bool ADDIN_MEMBER setMemManager(void* memoryManager) = 0;
    virtual long ADDIN_MEMBER GetInfo() = 0;
    virtual void ADDIN_MEMBER Done() = 0;
    virtual ~IInitDoneBase() {}
};

class ILanguageExtenderBase {
public:
    virtual void ADDIN_MEMBER platformDestructorSlot() {}
    virtual bool ADDIN_MEMBER RegisterExtensionAs(WCHAR_T** extensionName) = 0;
    virtual long ADDIN_MEMBER GetNProps() = 0;
    virtual long ADDIN_MEMBER FindProp(const WCHAR_T* propName) = 0;
    virtual const WCHAR_T* ADDIN_MEMBER GetPropName(long propNum, long propAlias) = 0;
    virtual bool ADDIN_MEMBER GetPropVal(const long propNum, tVariant* propVal) = 0;
    virtual bool ADDIN_MEMBER SetPropVal(const long propNum, tVariant* propVal) = 0;
    virtual bool ADDIN_MEMBER IsPropReadable(const long propNum) = 0;
    virtual bool ADDIN_MEMBER IsPropWritable(const long propNum) = 0;
    virtual long ADDIN_MEMBER GetNMethods() = 0;
    virtual long ADDIN_MEMBER FindMethod(const WCHAR_T* methodName) = 0;
    virtual const WCHAR_T* ADDIN_MEMBER GetMethodName(const long methodNum, const long methodAlias) = 0;
    virtual long ADDIN_MEMBER GetNParams(const long methodNum) = 0;
    virtual bool ADDIN_MEMBER GetParamDefValue(const long methodNum, const long paramNum, tVariant* paramDefValue) = 0;
    virtual bool ADDIN_MEMBER HasRetVal(const long methodNum) = 0;
    virtual bool ADDIN_MEMBER CallAsProc(const long methodNum, tVariant* params, const long paramCount) = 0;
    virtual bool ADDIN_MEMBER CallAsFunc(const long methodNum, tVariant* returnValue, tVariant* params,
                                         const long paramCount) = 0;
    virtual ~ILanguageExtenderBase() {}
};

class LocaleBase {
public:
    virtual void ADDIN_MEMBER platformDestructorSlot() {}
    virtual void ADDIN_MEMBER SetLocale(const WCHAR_T* locale) = 0;
    virtual ~LocaleBase() {}
};

// What the object slot of the exports holds: the three interfaces at the offsets of zero, one and two pointers.
class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    ~IComponentBase() override {}
};

#if defined(__i386__)
#include <type_traits>

// Every slot the platform calls is __stdcall: a member that lost the macro would take its object from ECX and leave
// the platform's arguments on the stack.
#define ADDIN_STDCALL_SLOT(Interface, member, Result, ...)                                                             \
    static_assert(std::is_same<decltype(&Interface::member), Result (__stdcall Interface::*)(__VA_ARGS__)>::value,     \
                  #Interface "::" #member " is __stdcall")
ADDIN_STDCALL_SLOT(IMemoryManager, platformDestructorSlot, void);
ADDIN_STDCALL_SLOT(IMemoryManager, AllocMemory, bool, void**, unsigned long);
ADDIN_STDCALL_SLOT(IMemoryManager, FreeMemory, void, void**);
ADDIN_STDCALL_SLOT(IInitDoneBase, platformDestructorSlot, void);
ADDIN_STDCALL_SLOT(IInitDoneBase, Init, bool, void*);
ADDIN_STDCALL_SLOT(IInitDoneBase, setMemManager, bool, void*);
ADDIN_STDCALL_SLOT(IInitDoneBase, GetInfo, long);
ADDIN_STDCALL_SLOT(IInitDoneBase, Done, void);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, platformDestructorSlot, void);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, RegisterExtensionAs, bool, WCHAR_T**);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetNProps, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, FindProp, long, const WCHAR_T*);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetPropName, const WCHAR_T*, long, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetPropVal, bool, long, tVariant*);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, SetPropVal, bool, long, tVariant*);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, IsPropReadable, bool, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, IsPropWritable, bool, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetNMethods, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, FindMethod, long, const WCHAR_T*);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetMethodName, const WCHAR_T*, long, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetNParams, long, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, GetParamDefValue, bool, long, long, tVariant*);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, HasRetVal, bool, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, CallAsProc, bool, long, tVariant*, long);
ADDIN_STDCALL_SLOT(ILanguageExtenderBase, CallAsFunc, bool, long, tVariant*, tVariant*, long);
ADDIN_STDCALL_SLOT(LocaleBase, platformDestructorSlot, void);
ADDIN_STDCALL_SLOT(LocaleBase, SetLocale, void, const WCHAR_T*);
#undef ADDIN_STDCALL_SLOT
#endif

// The library's exports, looked up by these plain names, in the C convention.
extern "C" {
// The component's class names, "|"-separated; kept for the life of the process.
const WCHAR_T* GetClassNames();
// Fills an empty slot with a new object of the named class; non-zero on success.
long GetClassObject(const WCHAR_T* className, IComponentBase** object);
// Deletes the object in the slot and empties it; 0, or -1 for an empty slot.
long DestroyObject(IComponentBase** object);
int SetPlatformCapabilities(int capabilities);
}
