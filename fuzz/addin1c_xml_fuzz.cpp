// The 1C add-in's XML documents: receipts (CheckPackage), correction receipts, text documents, the input parameters
// of the shift, cash and report methods and the storage operations, each read by its method on an open device of a
// driver stand-in that accepts every call.
//
// Input: [method byte] [flag byte], then the document text (UTF-8; 1C hands it over as UTF-16).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "addin1c/native_api.h"
#include "fuzz/support/fuzz_clock.h"
#include "tests/addin1c/fake_c_api.h"

namespace {

// The platform's memory manager; what the add-in hands back is freed when the call has been read.
class Memory : public IMemoryManager {
public:
    bool AllocMemory(void** memory, unsigned long byteCount) override
    {
        *memory = std::malloc(byteCount == 0 ? 1 : byteCount);
        m_blocks.insert(*memory);
        return true;
    }
    void FreeMemory(void** memory) override
    {
        // A block the platform never gave out must not be freed.
        if (m_blocks.erase(*memory) == 0)
            __builtin_trap();
        std::free(*memory);
        *memory = nullptr;
    }
    void take(tVariant& v)
    {
        if (v.vt == VTYPE_PWSTR && v.pwstrVal && m_blocks.count(v.pwstrVal)) {
            void* block = v.pwstrVal;
            FreeMemory(&block);
        }
    }
    std::size_t live() const { return m_blocks.size(); }

private:
    std::set<void*> m_blocks;
};

std::u16string utf16(const std::string& utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i++]);
        std::uint32_t code = lead;
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (extra > 0)
            code = lead & (0x3F >> extra);
        for (; extra > 0 && i < utf8.size(); --extra, ++i)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

tVariant empty(std::uint16_t type = VTYPE_EMPTY)
{
    tVariant v;
    std::memset(&v, 0, sizeof v);
    v.vt = type;
    return v;
}

tVariant text(std::u16string& units)
{
    tVariant v = empty(VTYPE_PWSTR);
    v.pwstrVal = reinterpret_cast<WCHAR_T*>(&units[0]);
    v.wstrLen = static_cast<std::uint32_t>(units.size());
    return v;
}

// The methods that read a document, and where it goes among their parameters.
struct Method {
    const char16_t* name;
    int document;
};
const Method Methods[] = {
    {u"ProcessCheck", 2},      {u"ProcessCorrectionCheck", 1},
    {u"PrintTextDocument", 1}, {u"OperationFN", 2},
    {u"OpenShift", 1},         {u"CloseShift", 1},
    {u"CashInOutcome", 1},     {u"PrintXReport", 1},
    {u"GetCurrentStatus", 1},  {u"ReportCurrentStatusOfSettlements", 1},
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SornFuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Method& method = Methods[data[0] % (sizeof Methods / sizeof Methods[0])];
    const int flag = data[1];
    std::u16string document = utf16(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));

    FakeCApi::reset();
    Memory memory;
    struct {
        char bytes[64] = {};
    } connection;
    std::u16string className = u"VERK_KKT_1C83_V9";
    IComponentBase* object = nullptr;
    if (GetClassObject(reinterpret_cast<const WCHAR_T*>(className.c_str()), &object) == 0 || !object)
        return 0;
    object->setMemManager(&memory);
    object->Init(&connection);

    // Open gives the device id in its one parameter.
    std::u16string openName = u"Open";
    const long open = object->FindMethod(reinterpret_cast<const WCHAR_T*>(openName.c_str()));
    tVariant result = empty();
    tVariant idParam = empty();
    object->CallAsFunc(open, &result, &idParam, 1);
    std::u16string id;
    if (idParam.vt == VTYPE_PWSTR && idParam.pwstrVal)
        id.assign(reinterpret_cast<const char16_t*>(idParam.pwstrVal), idParam.wstrLen);
    memory.take(idParam);

    std::u16string name(method.name);
    const long number = object->FindMethod(reinterpret_cast<const WCHAR_T*>(name.c_str()));
    if (number >= 0) {
        std::vector<tVariant> params(static_cast<std::size_t>(object->GetNParams(number)), empty());
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (static_cast<int>(i) == method.document)
                params[i] = text(document);
            else if (i == 0)
                params[i] = text(id);
        }
        if (method.name == std::u16string(u"ProcessCheck")) {
            params[1] = empty(VTYPE_BOOL);
            params[1].bVal = flag & 1;
        } else if (method.name == std::u16string(u"OperationFN")) {
            params[1] = empty(VTYPE_I4);
            params[1].lVal = flag % 4;
        } else if (method.name == std::u16string(u"CashInOutcome") && params.size() > 2) {
            params[2] = empty(VTYPE_R8);
            params[2].dblVal = (flag - 128) * 12.34;
        }
        tVariant answer = empty();
        object->CallAsFunc(number, &answer, params.data(), static_cast<long>(params.size()));
        memory.take(answer);
        for (tVariant& param : params)
            memory.take(param);
    }
    DestroyObject(&object);
    // Every block handed out was handed back or freed.
    if (memory.live() != 0)
        __builtin_trap();
    return 0;
}
