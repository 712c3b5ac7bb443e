/*
 * Lets the 1C platform create the component's object, learn its methods and destroy it again.
 * GetClassNames offers the component name, GetClassObject makes a Sorn1C for exactly that name,
 * and DestroyObject deletes it, which also releases its open devices. In between the platform
 * hands over a connection and a memory manager, then turns a method name into a number with
 * FindMethod; the other method members use that number as an index into the same m_methods.
 * Strings the object returns are allocated through the memory manager, so it has to be set before
 * they are asked for.
 */
#include "addin1c/sorn1c.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "addin1c/member_logger.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/log.h"

namespace {

// Offered by GetClassNames and compared in GetClassObject, so both must use this one constant. The
// object gets it as its name too, and RegisterExtensionAs answers with it.
const wchar_t* const componentId = L"VERK_KKT_1C83_V9";

// Answers def when body throws: nothing thrown may leave a member the platform calls.
template <typename T, typename Body> T guarded(T def, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return def;
    }
}

} // namespace

namespace Lum {
namespace Sorn {

Sorn1C::Sorn1C(const std::wstring& name) : m_lastErrorText(L"Ошибок нет"), m_name(name)
{
    // The object exists even when the driver cannot be used; its later Open reports why.
    try {
        setDefaultSettings();
    } catch (...) {
    }
}

Sorn1C::~Sorn1C()
{
    // Given back without disabling; a failure of one handle does not keep the others.
    for (auto& device : m_devices) {
        // The try also covers lib(), which raises when the driver library cannot be loaded. An
        // exception leaving a destructor would end the process.
        try {
            lib().release(&device.second);
        } catch (...) {
        }
    }
}

bool Sorn1C::Init(void* connection)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::Init", L"%p", connection);
    m_connection = connection;
    if (connection == nullptr)
        return false;
    // The answer of guarded is dropped on purpose: a failed platform start does not fail Init, and
    // only a null connection does.
    guarded(false, [&] {
        platformStart(connection);
        return true;
    });
    return true;
}

bool Sorn1C::setMemManager(void* memoryManager)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::setMemManager", L"%p", memoryManager);
    // The object keeps the pointer without owning it and uses it for each string it returns.
    m_memoryManager = static_cast<IMemoryManager*>(memoryManager);
    return true;
}

long Sorn1C::GetInfo()
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetInfo", L"");
    return 2000;
}

void Sorn1C::Done()
{
    // Open devices are not released here; their handles stay in m_devices until the destructor
    // gives them back.
    const MemberLogger entry("Lum::Sorn::Sorn1C::Done", L"");
}

bool Sorn1C::RegisterExtensionAs(WCHAR_T** extensionName)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::RegisterExtensionAs", L"%p", static_cast<void*>(extensionName));
    return guarded(false, [&] {
        if (extensionName == nullptr)
            return false;
        // The caller's pointer is written only once the copy exists, so after a false answer it
        // still holds its earlier value.
        WCHAR_T* name = Utils::wchar_to_short_alloc(m_memoryManager, m_name);
        if (name == nullptr)
            return false;
        *extensionName = name;
        return true;
    });
}

long Sorn1C::GetNProps()
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetNProps", L"");
    // With no properties here and -1 from FindProp, no property number is valid, so the property
    // members below answer null or false whatever number they get.
    return 0;
}

long Sorn1C::FindProp(const WCHAR_T* propName)
{
    // The component has no properties; only the entry line can fail, and then the answer is the same.
    guarded(false, [&] {
        const MemberLogger entry("Lum::Sorn::Sorn1C::FindProp", L"%ls", Utils::short_to_wchar(propName, 0).c_str());
        return true;
    });
    return -1;
}

const WCHAR_T* Sorn1C::GetPropName(long propNum, long propAlias)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetPropName", L"%ld %ld", propNum, propAlias);
    return nullptr;
}

bool Sorn1C::GetPropVal(const long propNum, tVariant* propVal)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetPropVal", L"%ld %p", propNum, static_cast<void*>(propVal));
    return false;
}

bool Sorn1C::SetPropVal(const long propNum, tVariant* propVal)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::SetPropVal", L"%ld %p", propNum, static_cast<void*>(propVal));
    return false;
}

bool Sorn1C::IsPropReadable(const long propNum)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::IsPropReadable", L"%ld", propNum);
    return false;
}

bool Sorn1C::IsPropWritable(const long propNum)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::IsPropWritable", L"%ld", propNum);
    return false;
}

long Sorn1C::GetNMethods()
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetNMethods", L"");
    // Valid method numbers run from 0 to this count minus 1.
    return static_cast<long>(m_methods.size());
}

long Sorn1C::FindMethod(const WCHAR_T* methodName)
{
    return guarded(-1L, [&] {
        const std::wstring name = Utils::short_to_wchar(methodName, 0);
        log()->write_log(2, L"method name = [%ls]", name.c_str());
        // The number is the position in m_methods, and the other members index the set with it, so
        // its order must not change while the object lives. The third method answers 2.
        long number = 0;
        for (const auto& method : m_methods) {
            // Either language finds the method, but the spelling must match exactly, including
            // upper and lower case.
            if (method->nameEn() == name || method->nameRu() == name)
                return number;
            ++number;
        }
        return -1L;
    });
}

const WCHAR_T* Sorn1C::GetMethodName(const long methodNum, const long methodAlias)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetMethodName", L"%ld %ld", methodNum, methodAlias);
    return guarded(static_cast<const WCHAR_T*>(nullptr), [&]() -> const WCHAR_T* {
        const Wrapper1C::MethodBase& method = m_methods[static_cast<unsigned long>(methodNum)];
        // Alias 0 asks for the English name, any other value for the Russian one. The text is a
        // fresh copy from the memory manager.
        return Utils::wchar_to_short_alloc(m_memoryManager, methodAlias == 0 ? method.nameEn() : method.nameRu());
    });
}

long Sorn1C::GetNParams(const long methodNum)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetNParams", L"%ld", methodNum);
    // The default is -1 and not 0, because 0 is a true answer for a method without parameters.
    return guarded(-1L,
                   [&] { return static_cast<long>(m_methods[static_cast<unsigned long>(methodNum)].paramsCount()); });
}

bool Sorn1C::GetParamDefValue(const long methodNum, const long paramNum, tVariant* paramDefValue)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::GetParamDefValue", L"%ld %ld %p", methodNum, paramNum,
                             static_cast<void*>(paramDefValue));
    // The variant is marked empty although the answer is false, so the caller finds no leftover
    // type in it.
    if (paramDefValue != nullptr)
        paramDefValue->vt = VTYPE_EMPTY;
    return false;
}

bool Sorn1C::HasRetVal(const long methodNum)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::HasRetVal", L"%ld", methodNum);
    return guarded(false, [&] { return m_methods[static_cast<unsigned long>(methodNum)].hasReturnValue(); });
}

bool Sorn1C::CallAsProc(const long methodNum, tVariant* params, const long paramCount)
{
    const MemberLogger entry("Lum::Sorn::Sorn1C::CallAsProc", L"%ld %p %ld", methodNum, static_cast<void*>(params),
                             paramCount);
    // Every method has to be called as a function, through CallAsFunc; a procedure call is refused
    // whatever its number.
    return false;
}

tVariant Sorn1C::text(const std::wstring& value) const
{
    return Utils::setString(m_memoryManager, value);
}

} // namespace Sorn
} // namespace Lum

const WCHAR_T* GetClassNames()
{
    const Lum::Sorn::MemberLogger entry("GetClassNames", L"");
    return guarded(static_cast<const WCHAR_T*>(nullptr), [] {
        // Made before any object, so before any memory manager: a C-heap block kept for the life of the process.
        static const WCHAR_T* const names = []() -> const WCHAR_T* {
            // Runs on the first call only. If the conversion throws, the static stays
            // uninitialized, this call answers null and the next one tries again.
            const std::vector<WCHAR_T> units = Lum::Utils::wchar_to_short(componentId, 0);
            auto* block = static_cast<WCHAR_T*>(std::calloc(units.size(), sizeof(WCHAR_T)));
            if (block != nullptr)
                std::memcpy(block, units.data(), units.size() * sizeof(WCHAR_T));
            return block;
        }();
        return names;
    });
}

long GetClassObject(const WCHAR_T* className, IComponentBase** object)
{
    const Lum::Sorn::MemberLogger entry("GetClassObject", L"%p %p", static_cast<const void*>(className),
                                        static_cast<void*>(object));
    return guarded(0L, [&] {
        const std::wstring name = Lum::Utils::short_to_wchar(className, 0);
        log()->write_log(2, L"name = [%ls]", name.c_str());
        // The slot must come in empty: filling one that already holds an object would lose that
        // object. A refusal answers 0 and leaves the slot as it was.
        if (object == nullptr || *object != nullptr || name != componentId)
            return 0L;
        // If the construction throws, guarded answers 0 and the slot is still null. Once made, the
        // object belongs to the caller until DestroyObject.
        auto* component = new Lum::Sorn::Sorn1C(name);
        *object = component;
        // The object's address as far as a long holds it (32 bits on Windows), never 0 for a made object.
        const long address =
            static_cast<long>(reinterpret_cast<std::intptr_t>(static_cast<IComponentBase*>(component)));
        // An address of 0x100000000 has 32 low bits of zero, so a 32-bit long would hold 0, which
        // the caller would read as failure; 1 is answered instead.
        return address != 0 ? address : 1L;
    });
}

long DestroyObject(IComponentBase** object)
{
    const Lum::Sorn::MemberLogger entry("DestroyObject", L"%p", static_cast<void*>(object));
    if (object == nullptr || *object == nullptr)
        return -1;
    // Deleting through the interface runs the Sorn1C destructor. The slot is then set to null, so
    // a second call with it answers -1 and does not delete twice.
    delete *object;
    *object = nullptr;
    return 0;
}

int SetPlatformCapabilities(int capabilities)
{
    const Lum::Sorn::MemberLogger entry("SetPlatformCapabilities", L"%d", capabilities);
    // The capabilities are only logged; the answer is the same for any value.
    return 1;
}
