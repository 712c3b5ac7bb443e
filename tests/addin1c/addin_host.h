#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin1c/native_api.h"

namespace SornTest {

// The platform's memory manager as a test sees it: it counts its blocks, can refuse, and fails the test when the
// add-in hands over a string it did not allocate or frees a block it does not own.
class CountingMemoryManager : public IMemoryManager {
public:
    ~CountingMemoryManager() override
    {
        for (void* block : m_blocks)
            std::free(block);
    }

    bool AllocMemory(void** memory, unsigned long byteCount) override
    {
        ++m_allocations;
        if (m_refuse)
            return false;
        *memory = std::malloc(byteCount == 0 ? 1 : byteCount);
        m_blocks.insert(*memory);
        return true;
    }

    void FreeMemory(void** memory) override
    {
        if (m_blocks.erase(*memory) == 0) {
            ADD_FAILURE() << "a block the manager did not allocate was freed";
            return;
        }
        std::free(*memory);
        *memory = nullptr;
    }

    // The platform takes a string the add-in handed over: it must be one of this manager's blocks, holding the
    // units and a zero unit; it is freed here.
    std::u16string take(const WCHAR_T* units, uint32_t length)
    {
        void* block = const_cast<WCHAR_T*>(units);
        if (m_blocks.count(block) == 0) {
            ADD_FAILURE() << "a string the manager did not allocate reached the platform";
            return std::u16string();
        }
        std::u16string text(reinterpret_cast<const char16_t*>(units), length);
        EXPECT_EQ(units[length], 0) << "no zero unit after the string";
        FreeMemory(&block);
        return text;
    }

    bool owns(const void* block) const { return m_blocks.count(const_cast<void*>(block)) != 0; }
    std::size_t liveBlocks() const { return m_blocks.size(); }
    int allocations() const { return m_allocations; }
    void refuse(bool refuse) { m_refuse = refuse; }

private:
    std::set<void*> m_blocks;
    int m_allocations = 0;
    bool m_refuse = false;
};

// An add-in library opened the way the platform opens it, its four exports found by name. Never closed: the driver's
// process-wide objects live until the process ends.
class AddinLibrary {
public:
    explicit AddinLibrary(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            throw std::runtime_error(dlerror());
        GetClassNames = symbol<decltype(::GetClassNames)>("GetClassNames");
        GetClassObject = symbol<decltype(::GetClassObject)>("GetClassObject");
        DestroyObject = symbol<decltype(::DestroyObject)>("DestroyObject");
        SetPlatformCapabilities = symbol<decltype(::SetPlatformCapabilities)>("SetPlatformCapabilities");
    }

    // The library's symbol of that name; null when it does not export it.
    void* find(const char* name) const { return dlsym(m_handle, name); }

    decltype(::GetClassNames)* GetClassNames;
    decltype(::GetClassObject)* GetClassObject;
    decltype(::DestroyObject)* DestroyObject;
    decltype(::SetPlatformCapabilities)* SetPlatformCapabilities;

private:
    template <typename F> F* symbol(const char* name) const
    {
        F* f = reinterpret_cast<F*>(dlsym(m_handle, name));
        if (!f)
            throw std::runtime_error(std::string("no export ") + name);
        return f;
    }

    void* m_handle;
};

// A value as the platform reads it back after a call; strings taken from the manager.
struct Value {
    uint16_t vt = VTYPE_EMPTY;
    std::u16string text;
    // Type 22 with a null pointer.
    bool nullText = false;
    int intValue = 0;
    double doubleValue = 0;
    bool boolValue = false;
};

// The outcome of CallAsFunc: what it returned, the result variant and the parameter variants after the call.
struct Call {
    bool returned = false;
    Value result;
    std::vector<Value> params;
};

inline std::u16string u16(const std::string& utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        uint32_t code = lead;
        int extra = 0;
        if (lead >= 0xF0) {
            code = lead & 0x07;
            extra = 3;
        } else if (lead >= 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if (lead >= 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (code > 0xFFFF) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// The platform's side of one add-in object: made through the exports, given the counting manager and a dummy
// connection; destroyed at the end, when no block of the manager may be left.
class AddinHost {
public:
    explicit AddinHost(const AddinLibrary& library) : m_library(library) {}

    ~AddinHost()
    {
        destroy();
        EXPECT_EQ(memory.liveBlocks(), 0u) << "blocks of the manager left after DestroyObject";
    }

    // Makes the object as the platform does, given the connection (the host's dummy when null); false when the
    // library gave none.
    bool create(const std::string& name = "VERK_KKT_1C83_V9", void* connection = nullptr)
    {
        const std::u16string units = u16(name);
        const long made = m_library.GetClassObject(reinterpret_cast<const WCHAR_T*>(units.c_str()), &object);
        if (made == 0 || object == nullptr)
            return false;
        EXPECT_TRUE(object->setMemManager(&memory));
        EXPECT_TRUE(object->Init(connection ? connection : &m_connection));
        return true;
    }

    void destroy()
    {
        if (object != nullptr) {
            EXPECT_EQ(m_library.DestroyObject(&object), 0);
        }
    }

    long findMethod(const std::string& name)
    {
        const std::u16string units = u16(name);
        return object->FindMethod(reinterpret_cast<const WCHAR_T*>(units.c_str()));
    }

    // A string parameter as the platform passes it: its own buffer, kept until the host ends.
    tVariant string(const std::string& utf8)
    {
        m_inputs.push_back(u16(utf8));
        tVariant v = empty(VTYPE_PWSTR);
        v.pwstrVal = reinterpret_cast<WCHAR_T*>(&m_inputs.back()[0]);
        v.wstrLen = static_cast<uint32_t>(m_inputs.back().size());
        return v;
    }

    static tVariant empty(uint16_t type = VTYPE_EMPTY)
    {
        tVariant v;
        std::memset(&v, 0, sizeof v);
        v.vt = type;
        return v;
    }

    static tVariant integer(int value)
    {
        tVariant v = empty(VTYPE_I4);
        v.lVal = value;
        return v;
    }

    static tVariant boolean(bool value)
    {
        tVariant v = empty(VTYPE_BOOL);
        v.bVal = value;
        return v;
    }

    static tVariant real(double value)
    {
        tVariant v = empty(VTYPE_R8);
        v.dblVal = value;
        return v;
    }

    // CallAsFunc by number with these parameters; count: the count passed (default: the array's size).
    Call call(long method, std::vector<tVariant> params, long count = -1)
    {
        tVariant result = empty();
        Call outcome;
        outcome.returned = object->CallAsFunc(method, &result, params.empty() ? nullptr : params.data(),
                                              count < 0 ? static_cast<long>(params.size()) : count);
        outcome.result = read(result);
        for (const tVariant& param : params)
            outcome.params.push_back(read(param));
        return outcome;
    }

    // By name, with as many empty parameters as the method declares unless given.
    Call call(const std::string& method, std::vector<tVariant> params = {})
    {
        const long number = findMethod(method);
        EXPECT_GE(number, 0) << method;
        if (params.empty())
            params.assign(static_cast<std::size_t>(object->GetNParams(number)), empty());
        return call(number, std::move(params));
    }

    // A value after a call; a string is taken from the manager unless it is one of the host's own inputs.
    Value read(const tVariant& v)
    {
        Value value;
        value.vt = v.vt;
        switch (v.vt) {
        case VTYPE_PWSTR:
            if (v.pwstrVal == nullptr) {
                value.nullText = true;
                EXPECT_EQ(v.wstrLen, 0u);
            } else if (isInput(v.pwstrVal)) {
                value.text.assign(reinterpret_cast<const char16_t*>(v.pwstrVal), v.wstrLen);
            } else {
                value.text = memory.take(v.pwstrVal, v.wstrLen);
            }
            break;
        case VTYPE_I4:
            value.intValue = v.lVal;
            break;
        case VTYPE_R8:
            value.doubleValue = v.dblVal;
            break;
        case VTYPE_BOOL:
            value.boolValue = v.bVal;
            break;
        default:
            break;
        }
        return value;
    }

    // A string the add-in returned through a member (GetMethodName, RegisterExtensionAs), taken from the manager.
    std::u16string take(const WCHAR_T* units)
    {
        if (units == nullptr)
            return std::u16string();
        uint32_t length = 0;
        while (units[length] != 0)
            ++length;
        return memory.take(units, length);
    }

    CountingMemoryManager memory;
    IComponentBase* object = nullptr;

private:
    bool isInput(const WCHAR_T* units) const
    {
        for (const std::u16string& input : m_inputs) {
            if (reinterpret_cast<const WCHAR_T*>(input.data()) == units)
                return true;
        }
        return false;
    }

    const AddinLibrary& m_library;
    // The connection object is the platform's; the add-in on Linux keeps it and never calls it.
    struct {
        char bytes[64] = {};
    } m_connection;
    std::deque<std::u16string> m_inputs;
};

} // namespace SornTest
