// sorn1c.dll driven the way the 1C platform, built with the Windows compiler, drives it: the four exports by name and
// every member by its slot number, with the platform's value layout and a memory manager that is a bare slot table.
// Nothing of the add-in's own interface header is used here. Each suite runs in a process of its own (the add-in's
// library and log are process-wide).
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/value.h"
#include "tests/windows/programs/wine_test_support.h"

namespace {

// The platform's member convention: on i686 the object is pushed after the arguments and the callee pops them all;
// elsewhere the C one. The slots are called as plain functions of that convention, the object first.
#if defined(__i386__)
#define HOST_MEMBER __stdcall
#else
#define HOST_MEMBER
#endif

// A value as the platform lays it out on Windows: the value union in the first 40 bytes, the element count at 40 and
// the type code at 44, 48 bytes in all.
struct HostVariant {
    // The members overlap from byte 0, so a value may only be read through the member that vt
    // names. raw stands first because HostVariant{} initialises the first member of a union: that
    // way all 40 bytes become zero, and not just the four of lVal.
    union {
        // The alignment makes the whole struct a multiple of 8: 40 bytes of union, 4 of count and
        // 2 of type code come to 46 and are padded to 48.
        alignas(8) unsigned char raw[40];
        int32_t lVal;
        bool bVal;
        struct {
            wchar_t* pwstrVal;
            uint32_t wstrLen;
        };
    };
    uint32_t cbElements;
    // Decides which union member holds the value. Zero stands for no value here: take() sets it
    // back to 0, so a second take() of the same value fails the test instead of freeing a block
    // twice.
    uint16_t vt;
};
// Parameters are passed as a plain array, so the size is also the distance between one parameter
// and the next; an error here would shift every parameter after the first.
static_assert(sizeof(HostVariant) == 48, "48 bytes");
static_assert(offsetof(HostVariant, cbElements) == 40, "count at 40");
static_assert(offsetof(HostVariant, vt) == 44, "type at 44");

// These codes go with lVal, bVal and the pwstrVal/wstrLen pair, in that order.
const uint16_t TypeI4 = 3;
const uint16_t TypeBool = 11;
const uint16_t TypeWideString = 22;

// The interfaces of the object, at zero, one and two pointers from its start, and their slots; slot 0 of each is the
// Windows compiler's one destructor.
enum Interface { InitDone = 0, LanguageExtender = 1, Locale = 2 };
// The numbers are used directly as indexes into the table in Addin::call, so they must follow the
// table's order.
enum InitDoneSlot { Init = 1, SetMemManager = 2, GetInfo = 3, Done = 4 };
// Numbered on from 1 by position, which puts FindMethod at 10 and CallAsFunc at 16. Inserting or
// moving a name shifts all those after it and makes call() jump to another member.
enum LanguageExtenderSlot {
    RegisterExtensionAs = 1,
    GetNProps,
    FindProp,
    GetPropName,
    GetPropVal,
    SetPropVal,
    IsPropReadable,
    IsPropWritable,
    GetNMethods,
    FindMethod,
    GetMethodName,
    GetNParams,
    GetParamDefValue,
    HasRetVal,
    CallAsProc,
    CallAsFunc
};
enum LocaleSlot { SetLocale = 1 };

// The memory manager: an object whose first word points at a table of three slots.
struct HostMemory {
    // Has to stay the first word of the object, since the add-in finds the functions through it.
    const void* const* slots;
};

// The blocks handed out and not yet freed, for the whole process. It is made on first use; while
// several threads run, the caller must hold s_blocksMutex around each use of the reference.
std::set<void*>& blocks()
{
    static std::set<void*> live;
    return live;
}

// Objects in two threads allocate at once.
std::mutex s_blocksMutex;

// Fills slot 0 so that allocation stays at 1 and freeing at 2. The host keeps ownership of the
// manager, so a call here is a failure.
void HOST_MEMBER memoryDestructorSlot(HostMemory*)
{
    ADD_FAILURE() << "the add-in called the memory manager's destructor slot";
}

// Blocks come zeroed and are recorded, which lets take() and freeMemory() tell the manager's
// blocks from foreign ones. A request for 0 bytes is raised to 1, so that it also gets an address
// of its own.
bool HOST_MEMBER allocMemory(HostMemory*, void** memory, unsigned long bytes)
{
    *memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    // Only the set needs the lock; calloc may run in both threads at once.
    std::lock_guard<std::mutex> lock(s_blocksMutex);
    blocks().insert(*memory);
    return *memory != nullptr;
}

// Takes the address of the caller's pointer and sets that pointer to null, so the caller is not
// left with a stale one. A pointer that is not in the set fails the test.
void HOST_MEMBER freeMemory(HostMemory*, void** memory)
{
    std::unique_lock<std::mutex> lock(s_blocksMutex);
    // The entry has to go before the memory does. Once std::free has run, another thread may get
    // the same address from allocMemory and record it, and a late erase would then drop the entry
    // of that new block. erase returns 1 for a known block and 0 for an unknown one.
    const bool known = blocks().erase(*memory) != 0;
    lock.unlock();
    if (!known)
        ADD_FAILURE() << "a block the manager never gave was freed";
    std::free(*memory);
    *memory = nullptr;
}

// The order is the interface: destructor at 0, allocation at 1, freeing at 2.
const void* const MemorySlots[] = {reinterpret_cast<const void*>(&memoryDestructorSlot),
                                   reinterpret_cast<const void*>(&allocMemory),
                                   reinterpret_cast<const void*>(&freeMemory)};
// One manager serves all objects in the process. Its address is what SetMemManager receives and
// what the log test expects to see printed.
HostMemory s_memory{MemorySlots};

// A string the add-in handed over: one of the manager's blocks, the units and a zero unit, freed here; an empty one
// comes without a block.
std::wstring take(HostVariant& value)
{
    // A value of another type is left as it is, so the caller can still look at it after the
    // failure.
    if (value.vt != TypeWideString) {
        ADD_FAILURE() << "not a string: type " << value.vt;
        return std::wstring();
    }
    // Without a block the length must be 0 too; there is nothing to free, and the value is only
    // marked as taken.
    if (value.pwstrVal == nullptr) {
        EXPECT_EQ(value.wstrLen, 0u);
        value.vt = 0;
        return std::wstring();
    }
    // The lock covers the lookup alone. It must be released before freeMemory() below, which locks
    // the same non-recursive mutex and would otherwise wait for itself.
    std::unique_lock<std::mutex> lock(s_blocksMutex);
    const bool known = blocks().count(value.pwstrVal) == 1;
    lock.unlock();
    EXPECT_TRUE(known) << "a string the manager did not allocate";
    // Copied by the length given and not up to the first zero unit, so a zero inside the text
    // would survive. The copy is made before the block is freed.
    const std::wstring text(value.pwstrVal, value.wstrLen);
    // Reads one unit past the text, so a string of n units needs a block of at least n + 1.
    EXPECT_EQ(value.pwstrVal[value.wstrLen], L'\0');
    void* block = value.pwstrVal;
    freeMemory(&s_memory, &block);
    value.vt = 0;
    return text;
}

// Used for comparisons with the narrow literals, log lines and XML in the tests, which are UTF-8.
std::string utf8(const std::wstring& text)
{
    // Four bytes per unit is more than UTF-8 ever needs for one UTF-16 unit, and the extra byte
    // keeps the buffer from being empty. L"Порт" has 4 units: 17 bytes are reserved and 8 are
    // used.
    std::string bytes(static_cast<size_t>(text.size()) * 4 + 1, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0],
                                         static_cast<int>(bytes.size()), nullptr, nullptr);
    // The conversion answers 0 on failure and also for a source length of 0, so empty text ends up
    // here as an empty string.
    bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
    return bytes;
}

// Works because wchar_t has 16 bits on Windows. Nothing is copied: the add-in gets the very
// address of the literal, and the log test counts on that when it compares printed pointers.
const uint16_t* units(const wchar_t* text)
{
    return reinterpret_cast<const uint16_t*>(text);
}

// Null both when the library did not load and when it lacks the name, so callers need a single
// check, the one in Addin::loaded().
template <typename F> F exported(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// sorn1c.dll of this build, its exports and one object of its component.
class Addin {
public:
    // On failure the pointers stay null and loaded() answers false. Each Addin adds one reference
    // to the library; the destructor does not give it back, and the tests that need an unload call
    // FreeLibrary themselves.
    Addin()
    {
        m_module = LoadLibraryW((WineTest::programFolder() + L"\\..\\sorn1c.dll").c_str());
        if (!m_module)
            return;
        m_getClassNames = exported<GetClassNamesFn>(m_module, "GetClassNames");
        m_getClassObject = exported<GetClassObjectFn>(m_module, "GetClassObject");
        m_destroyObject = exported<DestroyObjectFn>(m_module, "DestroyObject");
        m_setPlatformCapabilities = exported<SetPlatformCapabilitiesFn>(m_module, "SetPlatformCapabilities");
    }

    // Covers tests that stop at a failed ASSERT. After an explicit destroy() the pointer is null,
    // so the object is not destroyed twice and the library is not called after a FreeLibrary.
    ~Addin()
    {
        if (m_object)
            destroy();
    }

    // Must be checked before any other member is used: those call the export pointers without a
    // test of their own.
    bool loaded() const
    {
        return m_module && m_getClassNames && m_getClassObject && m_destroyObject && m_setPlatformCapabilities;
    }
    HMODULE module() const { return m_module; }

    std::wstring classNames() const { return reinterpret_cast<const wchar_t*>(m_getClassNames()); }

    int setPlatformCapabilities(int capabilities) { return m_setPlatformCapabilities(capabilities); }
    void* connection() { return &m_connection; }
    // The same address that make() and destroy() pass to the exports, so the log test can work out
    // the expected pointer text before an object exists.
    void** objectSlot() { return &m_object; }

    static const wchar_t* const ComponentId;

    // A member by its interface and slot, as the platform calls it.
    template <typename R, typename... Args> R call(Interface which, int slot, Args... args)
    {
        // Each interface starts with its own table pointer, so the object pointer is moved by
        // whole pointers: for Locale, number 2, that is 8 bytes on i686. The callee must get this
        // moved pointer too, not the start of the object.
        void* self = static_cast<void**>(m_object) + which;
        // The first word at the interface is the address of its slot table.
        void* const* slots = *static_cast<void* const**>(self);
        using Fn = R(HOST_MEMBER*)(void*, Args...);
        // The function type is built from the arguments exactly as passed, hence the 3L and
        // static_cast<void*> at the call sites. Under __stdcall the callee removes the arguments,
        // so one of the wrong size would leave the stack unbalanced.
        return reinterpret_cast<Fn>(slots[slot])(self, args...);
    }

    // GetClassObject, then Init and setMemManager as the platform calls them.
    long make()
    {
        // Here a nonzero answer means success, the opposite of destroy(), where the tests expect
        // 0.
        const long made = m_getClassObject(units(ComponentId), &m_object);
        if (made != 0 && m_object) {
            EXPECT_TRUE(call<bool>(InitDone, Init, static_cast<void*>(&m_connection)));
            // Has to come before any call that hands back a string, since such strings are blocks
            // of this manager.
            EXPECT_TRUE(call<bool>(InitDone, SetMemManager, static_cast<void*>(&s_memory)));
        }
        return made;
    }

    long destroy()
    {
        // The export gets the address of the pointer and is expected to set it to null; the
        // destructor relies on that.
        const long result = m_destroyObject(&m_object);
        EXPECT_EQ(m_object, nullptr);
        return result;
    }

    long info() { return call<long>(InitDone, GetInfo); }
    void setLocale(const wchar_t* name) { call<void>(Locale, SetLocale, units(name)); }

    // A method by its English name, with params parameters; false when the add-in answers false.
    bool method(const wchar_t* name, HostVariant& result, std::vector<HostVariant>& params)
    {
        // Methods are called by number, so the name is looked up on each call and no number is
        // written into the tests.
        const long number = call<long>(LanguageExtender, FindMethod, units(name));
        EXPECT_GE(number, 0) << utf8(name);
        // Cleared so that a result left from an earlier call cannot pass for the answer of this
        // one.
        result = HostVariant{};
        return call<bool>(LanguageExtender, CallAsFunc, number, &result, params.data(),
                          static_cast<long>(params.size()));
    }

    // GetLastError: the code and the text.
    std::pair<int, std::wstring> lastError()
    {
        // The code comes back as the function's result and the text through its single parameter,
        // which take() frees. Since this is a method call like the others, it should follow the
        // failing call directly.
        HostVariant result{};
        std::vector<HostVariant> params(1);
        EXPECT_TRUE(method(L"GetLastError", result, params));
        EXPECT_EQ(result.vt, TypeI4);
        return {result.lVal, take(params[0])};
    }

private:
    using GetClassNamesFn = const uint16_t* (*)();
    using GetClassObjectFn = long (*)(const uint16_t*, void**);
    using DestroyObjectFn = long (*)(void**);
    using SetPlatformCapabilitiesFn = int (*)(int);

    HMODULE m_module = nullptr;
    GetClassNamesFn m_getClassNames = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
    DestroyObjectFn m_destroyObject = nullptr;
    SetPlatformCapabilitiesFn m_setPlatformCapabilities = nullptr;
    // Null whenever there is no object; both the destructor and make() test for that.
    void* m_object = nullptr;
    // Only its address matters: it stands in for the platform's connection object.
    int m_connection = 0;
};

// Serves as the expected class list and as the argument of GetClassObject. The log test prints its
// address, so both uses must go through this one pointer.
const wchar_t* const Addin::ComponentId = L"VERK_KKT_1C83_V9";

// The driver's registry key holds INSTALL_DIR of a fresh installation whose KKT\bin holds sorn.dll (the C-API
// stand-in, complete or lacking GetUnitVersion), or no library at all; removed again afterwards.
class Installation {
public:
    // A variant L"complete" is copied from the folder fake-complete beside the program. With null
    // the folders and the registry value exist but KKT\bin stays empty, which is a different case
    // from no registry key at all.
    explicit Installation(const wchar_t* variant)
    {
        // Removes what an aborted earlier run may have left, since its destructor would not have
        // run.
        clear();
        root = WineTest::freshFolder(L"install");
        folder = root + L"\\KKT\\bin";
        EXPECT_TRUE(WineTest::makeFolders(folder));
        if (variant) {
            EXPECT_TRUE(WineTest::copyFile(WineTest::programFolder() + L"\\fake-" + variant + L"\\sorn.dll",
                                           folder + L"\\sorn.dll"));
        }
        // The registry gets the root and not the KKT\bin folder; the add-in has to add that part
        // itself.
        EXPECT_TRUE(WineTest::setInstallDir(false, root));
    }
    ~Installation() { clear(); }

    // Static, so that tests which want no installed driver can call it without making an
    // installation.
    static void clear()
    {
        WineTest::removeDriverKey(true);
        WineTest::removeDriverKey(false);
    }

    std::wstring root;
    // Where the driver library lies. The form test expects the driver object to be given this same
    // path as SearchDir.
    std::wstring folder;
};

} // namespace

// Runs with the driver's registry key removed, so the version has to come from the add-in alone.
TEST(SlotHost, InitGetInfoAndSetLocaleBySlotWithASlotTableMemoryManager)
{
    Installation::clear();
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    EXPECT_EQ(addin.classNames(), Addin::ComponentId);
    ASSERT_NE(addin.make(), 0);
    EXPECT_EQ(addin.info(), 2000);
    addin.setLocale(L"en-US");

    HostVariant result{};
    std::vector<HostVariant> none;
    EXPECT_TRUE(addin.method(L"GetVersion", result, none));
    EXPECT_EQ(take(result), L"9.12.2.6311");
    EXPECT_EQ(addin.destroy(), 0);
    // The version text was freed by take(), so a block still recorded now is one the add-in kept
    // after its object was destroyed.
    EXPECT_TRUE(blocks().empty());
}

namespace {

// Sets the name this C runtime takes for Russian and returns it; empty when it takes none.
std::wstring setRussianLocale()
{
    // Runtimes differ in the names they accept, so the first one taken wins. A refused name
    // returns null and leaves the locale unchanged. The caller has to set "C" again afterwards.
    for (const wchar_t* name : {L"ru-RU", L"Russian_Russia.1251", L"Russian"}) {
        if (_wsetlocale(LC_ALL, name))
            return name;
    }
    return std::wstring();
}

// The name is the first of seven output parameters. The other strings are taken only to give their
// blocks back.
std::wstring equipmentName(Addin& addin)
{
    HostVariant result{};
    std::vector<HostVariant> params(7);
    EXPECT_TRUE(addin.method(L"GetDescription", result, params));
    const std::wstring name = take(params[0]);
    for (size_t i = 1; i < params.size(); ++i) {
        if (params[i].vt == TypeWideString)
            take(params[i]);
    }
    return name;
}

} // namespace

TEST(Locale, DescriptionFollowsTheThreadsLanguageNotTheNameGiven)
{
    struct Case {
        LCID thread;
        const wchar_t* given;
        const wchar_t* name;
    };
    // Each case pairs a thread language with a name of the other language, so an add-in that
    // followed the name given would fail both.
    const Case cases[] = {{0x419, L"en-US", L"ВЭРК:ККТ с передачей данных в ОФД (54-ФЗ) 9.x"},
                          {0x409, L"ru-RU", L"VERK: Fiscal Printer Driver 9.x"}};
    Installation::clear();
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    // The thread's language outlives the test, so it is kept here and put back after the loop.
    const LCID kept = GetThreadLocale();
    for (const Case& c : cases) {
        ASSERT_TRUE(SetThreadLocale(c.thread));
        addin.setLocale(c.given);
        EXPECT_EQ(equipmentName(addin), c.name) << std::hex << c.thread;
    }
    SetThreadLocale(kept);
    // SetLocale changes the C runtime's locale for this program too, so it is set back for
    // whatever runs next.
    _wsetlocale(LC_ALL, L"C");
}

TEST(Locale, NumbersKeepTheirPointAfterARussianLocale)
{
    // The name this C runtime takes for Russian, shown to write "1,500000" while it is in force.
    const std::wstring russian = setRussianLocale();
    ASSERT_FALSE(russian.empty()) << "the C runtime takes no Russian locale";
    char written[32] = {};
    std::snprintf(written, sizeof(written), "%lf", 1.5);
    // Proves that the locale really writes a comma. Without this check the test would also pass on
    // a runtime where Russian numbers already have a point.
    ASSERT_STREQ(written, "1,500000");
    // Back to "C", so that what is seen further down comes from the add-in's SetLocale and not
    // from the probe above.
    _wsetlocale(LC_ALL, L"C");

    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    addin.setLocale(russian.c_str());
    // Guards the next check: if SetLocale had done nothing, LC_NUMERIC would be "C" as well and
    // the test would prove nothing.
    EXPECT_STRNE(std::setlocale(LC_MONETARY, nullptr), "C") << "the rest of the locale is the one given";
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(static_cast<const std::wstring&>(Value(1.5)), L"1.500000");
    std::snprintf(written, sizeof(written), "%lf", 1.5);
    EXPECT_STREQ(written, "1.500000");
    _wsetlocale(LC_ALL, L"C");
}

namespace {

using FakeResetFn = void (*)();
using FakeRefuseCreateFn = void (*)(int);
using FakeTextsFn = void (*)(const wchar_t*, const wchar_t*);
using FakeCallsFn = int (*)(wchar_t*, int);

// The stand-in the add-in loads from the installation, opened here first so that this program scripts the same copy.
class FakeDriver {
public:
    // Missing entries stay null and are found by loaded(). The library is not freed by this class,
    // so it remains loaded after the object is gone.
    explicit FakeDriver(const std::wstring& folder) : m_module(LoadLibraryW((folder + L"\\sorn.dll").c_str()))
    {
        reset = function<FakeResetFn>("FakeReset");
        refuseCreate = function<FakeRefuseCreateFn>("FakeRefuseCreate");
        setMapping = function<FakeTextsFn>("FakeSetMapping");
        setDefaultSetting = function<FakeTextsFn>("FakeSetDefaultSetting");
        m_calls = function<FakeCallsFn>("FakeCalls");
    }

    // To be checked first, because the pointers are called directly by the tests and by calls().
    bool loaded() const { return reset && refuseCreate && setMapping && setDefaultSetting && m_calls; }

    // One line per call: "function arg|arg|...".
    std::vector<std::wstring> calls() const
    {
        // The first call, without a buffer, asks for the length; the extra unit is room for the
        // closing zero, at which the loop stops.
        std::vector<wchar_t> buffer(static_cast<size_t>(m_calls(nullptr, 0)) + 1);
        m_calls(buffer.data(), static_cast<int>(buffer.size()));
        std::vector<std::wstring> lines;
        std::wstring line;
        for (const wchar_t* c = buffer.data(); *c; ++c) {
            // A line counts once its newline is reached; text after the last newline is dropped.
            if (*c == L'\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += *c;
            }
        }
        return lines;
    }

    // Matches the whole name, alone or followed by a space, so counting "put_Price" would not
    // include a line that starts with "put_PriceX". Each match adds 1 as a bool.
    int count(const std::wstring& function) const
    {
        int found = 0;
        for (const std::wstring& line : calls())
            found += line == function || line.compare(0, function.size() + 1, function + L" ") == 0;
        return found;
    }

    FakeResetFn reset = nullptr;
    FakeRefuseCreateFn refuseCreate = nullptr;
    FakeTextsFn setMapping = nullptr;
    FakeTextsFn setDefaultSetting = nullptr;

private:
    template <typename F> F function(const char* name) const { return exported<F>(m_module, name); }

    HMODULE m_module;
    FakeCallsFn m_calls = nullptr;
};

struct FormParameter {
    std::string group;
    std::string name;
    std::string caption;
    std::string type;
    const char* def; // null: no DefaultValue
    std::vector<std::string> choices;
};

std::vector<FormParameter> parseForm(const std::string& xml)
{
    std::vector<FormParameter> parameters;
    tinyxml2::XMLDocument document;
    // Broken XML gives a failure and an empty list, which then stops the form test at its check of
    // the group size.
    if (document.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS) {
        ADD_FAILURE() << "not XML: " << xml;
        return parameters;
    }
    const tinyxml2::XMLElement* page = document.FirstChildElement("Settings")->FirstChildElement("Page");
    // Groups and their parameters are kept in document order, and each parameter carries the
    // caption of its group, so a flat list is enough to pick one group out later.
    for (const tinyxml2::XMLElement* group = page->FirstChildElement("Group"); group;
         group = group->NextSiblingElement("Group")) {
        for (const tinyxml2::XMLElement* p = group->FirstChildElement("Parameter"); p;
             p = p->NextSiblingElement("Parameter")) {
            FormParameter parameter{group->Attribute("Caption"), p->Attribute("Name"),         p->Attribute("Caption"),
                                    p->Attribute("TypeValue"),   p->Attribute("DefaultValue"), {}};
            // Each choice becomes "value:text". An Item with Value 1 and the text "Port один"
            // gives "1:Port один", the same form in which the test hands the mapping to the
            // driver. An Item without text gives "1:".
            if (const tinyxml2::XMLElement* list = p->FirstChildElement("ChoiceList")) {
                for (const tinyxml2::XMLElement* item = list->FirstChildElement("Item"); item;
                     item = item->NextSiblingElement("Item"))
                    parameter.choices.push_back(std::string(item->Attribute("Value")) + ":" +
                                                (item->GetText() ? item->GetText() : ""));
            }
            parameters.push_back(parameter);
        }
    }
    return parameters;
}

// One installation of the complete stand-in for the whole suite: the add-in keeps the first library it loaded.
class Form : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_installation = new Installation(L"complete");
        s_fake = new FakeDriver(s_installation->folder);
    }
    static void TearDownTestSuite()
    {
        delete s_fake;
        // Removes the registry key through the destructor, so the next suite does not find this
        // installation.
        delete s_installation;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_fake->loaded());
        ASSERT_TRUE(m_addin.loaded());
        ASSERT_NE(m_addin.make(), 0);
        s_fake->reset();
    }

    static Installation* s_installation;
    static FakeDriver* s_fake;
    Addin m_addin;
};

Installation* Form::s_installation = nullptr;
FakeDriver* Form::s_fake = nullptr;

} // namespace

TEST_F(Form, ConnectionGroupOffersTheSerialLineWithTheDriversValuesAndChoices)
{
    // Every setting has a value and a choice list in the driver, so the form shows which ones it takes.
    for (const wchar_t* setting : {L"Protocol", L"Port", L"BaudRate", L"Bits", L"Parity", L"StopBits", L"IPAddress",
                                   L"IPPort", L"MACAddress", L"OfdPort", L"TTYSuffix", L"AccessPassword"}) {
        // For Port this sets the value "Port-значение" and the choices "1:Port один;2:два". Since
        // each setting has its own name in both texts, a value shown under the wrong parameter is
        // noticed.
        s_fake->setDefaultSetting(setting, (std::wstring(setting) + L"-значение").c_str());
        s_fake->setMapping(setting, (std::wstring(L"1:") + setting + L" один;2:два").c_str());
    }
    HostVariant result{};
    std::vector<HostVariant> params(1);
    ASSERT_TRUE(m_addin.method(L"GetParameters", result, params));
    EXPECT_EQ(result.vt, TypeBool);
    EXPECT_TRUE(result.bVal);
    const std::vector<FormParameter> form = parseForm(utf8(take(params[0])));

    struct Expected {
        const char* name;
        const char* caption;
        const char* type;
        // Where this is false, the choice list must be left out of the form although the driver
        // offers one.
        bool choices;
    };
    // The order is part of the test, because the group is compared with this table index by index.
    const Expected connection[] = {{"Port", "Порт", "String", true},
                                   {"BaudRate", "Скорость", "String", true},
                                   {"Bits", "Бит в байте", "String", true},
                                   {"Parity", "Четность", "String", true},
                                   {"StopBits", "Стоп битов", "String", true},
                                   {"IPAddress", "IP-адрес", "String", false},
                                   {"IPPort", "IP-порт", "Number", false},
                                   {"MACAddress", "MAC-адрес", "String", false},
                                   {"OfdPort", "Отправка в ОФД средствами драйвера", "String", true}};
    std::vector<FormParameter> group;
    for (const FormParameter& parameter : form) {
        // Not allowed in any group, so this is checked before the filter on the caption.
        EXPECT_NE(parameter.name, "TTYSuffix");
        if (parameter.group == "Параметры подключения")
            group.push_back(parameter);
    }
    // An ASSERT, since the loop below uses one index for both lists. It also refuses settings that
    // do not belong here, such as Protocol or AccessPassword.
    ASSERT_EQ(group.size(), std::size(connection));
    for (size_t i = 0; i < group.size(); ++i) {
        const Expected& e = connection[i];
        EXPECT_EQ(group[i].name, e.name);
        EXPECT_EQ(group[i].caption, e.caption) << e.name;
        EXPECT_EQ(group[i].type, e.type) << e.name;
        ASSERT_NE(group[i].def, nullptr) << e.name;
        EXPECT_EQ(std::string(group[i].def), std::string(e.name) + "-значение");
        const std::vector<std::string> choices =
            e.choices ? std::vector<std::string>{std::string("1:") + e.name + " один", "2:два"}
                      : std::vector<std::string>{};
        EXPECT_EQ(group[i].choices, choices) << e.name;
    }

    // One temporary object, given the driver folder and applied before it is read, and released once.
    const std::vector<std::wstring> calls = s_fake->calls();
    // The next three checks index the list, so a shorter one has to end the test here.
    ASSERT_GE(calls.size(), 3u);
    // 19 is the length of the name; only the beginning is compared, so that arguments may follow.
    // The same goes for the 20 of ReleaseSornInterface below.
    EXPECT_EQ(calls[0].compare(0, 19, L"CreateSornInterface"), 0);
    EXPECT_EQ(calls[1], L"put_DeviceSingleSettingAsBuff SearchDir|" + s_installation->folder);
    EXPECT_EQ(calls[2], L"ApplySingleSettings");
    EXPECT_EQ(s_fake->count(L"CreateSornInterface"), 1);
    EXPECT_EQ(s_fake->count(L"ReleaseSornInterface"), 1);
    EXPECT_EQ(calls.back().compare(0, 20, L"ReleaseSornInterface"), 0);
}

TEST_F(Form, NoDriverObjectReportsError7)
{
    s_fake->refuseCreate(1);
    HostVariant result{};
    std::vector<HostVariant> params(1);
    // Either form of refusal is accepted: the call itself answering false, or the call succeeding
    // with False as its result.
    EXPECT_FALSE(m_addin.method(L"GetParameters", result, params) && result.bVal);
    s_fake->refuseCreate(0);
    const std::pair<int, std::wstring> error = m_addin.lastError();
    EXPECT_EQ(error.first, -7);
    EXPECT_EQ(error.second, L"Не удалось создать объект драйвера");
    // Nothing was created, so there is nothing to release.
    EXPECT_EQ(s_fake->count(L"ReleaseSornInterface"), 0);
}

namespace {

// Gives whether GetParameters answered True, and then the error code with its text. A returned
// string is freed on failure as well.
std::pair<bool, std::pair<int, std::wstring>> parametersOutcome(Addin& addin)
{
    HostVariant result{};
    std::vector<HostVariant> params(1);
    const bool called = addin.method(L"GetParameters", result, params);
    if (params[0].vt == TypeWideString)
        take(params[0]);
    // Braced initialisers are evaluated from left to right, and the call was made above, so the
    // error read here is the one it left.
    return {called && result.vt == TypeBool && result.bVal, addin.lastError()};
}

} // namespace

TEST(MissingEntry, LibraryWithoutGetUnitVersionIsReportedLetGoAndTriedAgain)
{
    Installation installation(L"lacking");
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    // The second round must fail with the same error as the first. If the first failure were
    // remembered as a loaded library, or the search given up, the outcome would differ.
    for (int use = 0; use < 2; ++use) {
        const auto outcome = parametersOutcome(addin);
        EXPECT_FALSE(outcome.first);
        EXPECT_EQ(outcome.second.first, -5016);
        EXPECT_EQ(outcome.second.second,
                  L"Не удалось загрузить библиотеку sorn.dll (не найден метод \"GetUnitVersion\")");
        // GetModuleHandleW adds no reference, so asking does not keep the module loaded.
        EXPECT_EQ(GetModuleHandleW(L"sorn.dll"), nullptr) << "the module is freed at once";
    }

    HostVariant result{};
    std::vector<HostVariant> params(7);
    // The description has to succeed even though the library cannot be used; the missing driver
    // shows only in the sixth parameter.
    EXPECT_TRUE(addin.method(L"GetDescription", result, params));
    EXPECT_EQ(result.vt, TypeBool);
    EXPECT_TRUE(result.bVal);
    EXPECT_EQ(params[5].vt, TypeBool);
    EXPECT_FALSE(params[5].bVal) << "the driver counts as not installed";
    for (HostVariant& param : params) {
        if (param.vt == TypeWideString)
            take(param);
    }
}

// The registry points at an existing but empty folder. This must give -13, distinct from the -5016
// for a library that loads but lacks an entry.
TEST(MissingEntry, NoLibraryInTheDriverFolderReportsError13)
{
    Installation installation(nullptr);
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    const auto outcome = parametersOutcome(addin);
    EXPECT_FALSE(outcome.first);
    EXPECT_EQ(outcome.second.first, -13);
    EXPECT_EQ(outcome.second.second, L"Не удалось загрузить библиотеку sorn.dll");
}

TEST(Unload, FreeLibraryLeavesTheAddinAndItsDriverLoadedAndUsable)
{
    Installation installation(L"complete");
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    HostVariant result{};
    std::vector<HostVariant> params(1);
    ASSERT_TRUE(addin.method(L"GetParameters", result, params));
    take(params[0]);
    // A precondition: the later check that the driver is still loaded means nothing unless it was
    // loaded here.
    ASSERT_NE(GetModuleHandleW(L"sorn.dll"), nullptr);
    EXPECT_EQ(addin.destroy(), 0);

    // Gives back the reference taken by the constructor. The object is already destroyed, so the
    // destructor of addin makes no further call.
    ASSERT_TRUE(FreeLibrary(addin.module()));
    EXPECT_EQ(GetModuleHandleW(L"sorn1c.dll"), addin.module());
    EXPECT_NE(GetModuleHandleW(L"sorn.dll"), nullptr);

    Addin again;
    ASSERT_TRUE(again.loaded());
    // The same address means that the second load found the module that stayed, not a new copy.
    EXPECT_EQ(again.module(), addin.module());
    ASSERT_NE(again.make(), 0);
    std::vector<HostVariant> more(1);
    EXPECT_TRUE(again.method(L"GetParameters", result, more));
    take(more[0]);
}

TEST(LogFile, WithoutTheFolderVariableTheAddinWritesSorn1cLogUnderApplicationData)
{
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    const std::wstring file = std::wstring(appData) + L"\\VERK\\suite9\\logs\\sorn1c_log.txt";
    // A file from an earlier run would satisfy the search below even if nothing were written now.
    DeleteFileW(file.c_str());
    // The add-in's log is its own and is made at its first line, after this.
    SetEnvironmentVariableW(L"KLV9_LOG_DIR", nullptr);
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    // This call also produces the log line that is looked for afterwards.
    EXPECT_EQ(addin.classNames(), L"VERK_KKT_1C83_V9");
    const std::string text = WineTest::readFile(file);
    EXPECT_NE(text.find("GetClassNames"), std::string::npos) << text;
}

namespace {

// The messages of the add-in's log lines (what follows each line's "] "), from the byte offset from on.
std::vector<std::string> logMessages(const std::wstring& file, size_t from)
{
    // The file is read anew each time, and an offset at or past its end gives an empty list.
    const std::string text = WineTest::readFile(file);
    std::vector<std::string> messages;
    size_t at = from;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first "] " ends the header, so a later one inside the message stays in it. A line
        // without one is skipped.
        const size_t header = line.find("] ");
        if (header != std::string::npos)
            messages.push_back(line.substr(header + 2));
        at = end + 1;
    }
    return messages;
}

// The add-in's own log, in the folder the program's main gave every log.
std::wstring addinLogFile()
{
    // Zeroed, so that the path is still well formed when the variable is not set.
    wchar_t folder[MAX_PATH + 1] = {};
    GetEnvironmentVariableW(L"KLV9_LOG_DIR", folder, MAX_PATH);
    return std::wstring(folder) + L"\\sorn1c_log.txt";
}

// A pointer as the add-in's lines show it (the C library's "%p").
std::string pointer(const void* address)
{
    wchar_t text[32] = {};
    std::swprintf(text, 32, L"%p", address);
    return utf8(text);
}

} // namespace

TEST(MemberLog, EveryMemberAndExportLogsItsQualifiedNameAndArgumentsOnEntryAndItsNameOnReturn)
{
    Installation installation(L"complete");
    const std::wstring file = addinLogFile();
    Addin addin;
    ASSERT_TRUE(addin.loaded());

    // value, params and extensionName are declared ahead of the table because their addresses are
    // part of the expected lines.
    HostVariant value{};
    HostVariant params[1] = {};
    uint16_t* extensionName = nullptr;
    const wchar_t* const russian = L"ru-RU";
    struct Case {
        std::string name; // the qualified name of a member, the plain name of an export
        std::string arguments;
        std::function<void()> call;
    };
    const std::string object = "Lum::Sorn::Sorn1C::";
    // The cases run in this order on one object: GetClassObject creates it, so the members come
    // after it, and DestroyObject has to be last. The expected texts are worked out while the
    // table is built, before the object exists, so they hold only addresses known by then.
    // FindMethod logs in another form and has its own test.
    const std::vector<Case> cases = {
        {"GetClassNames", "", [&] { addin.classNames(); }},
        {"SetPlatformCapabilities", "3", [&] { addin.setPlatformCapabilities(3); }},
        {"GetClassObject", pointer(Addin::ComponentId) + " " + pointer(addin.objectSlot()),
         [&] { ASSERT_NE(addin.make(), 0); }},
        {object + "Init", pointer(addin.connection()), [&] { addin.call<bool>(InitDone, Init, addin.connection()); }},
        {object + "setMemManager", pointer(&s_memory),
         [&] { addin.call<bool>(InitDone, SetMemManager, static_cast<void*>(&s_memory)); }},
        {object + "GetInfo", "", [&] { addin.call<long>(InitDone, GetInfo); }},
        {object + "RegisterExtensionAs", pointer(&extensionName),
         [&] {
             // The name comes back as a block of the manager, and the host has to free it. Going
             // through freeMemory() also checks that it was allocated there.
             addin.call<bool>(LanguageExtender, RegisterExtensionAs, &extensionName);
             void* block = extensionName;
             freeMemory(&s_memory, &block);
         }},
        {object + "GetNProps", "", [&] { addin.call<long>(LanguageExtender, GetNProps); }},
        {object + "FindProp", "Свойство", [&] { addin.call<long>(LanguageExtender, FindProp, units(L"Свойство")); }},
        {object + "GetPropName", "3 1", [&] { addin.call<const void*>(LanguageExtender, GetPropName, 3L, 1L); }},
        {object + "GetPropVal", "4 " + pointer(&value),
         [&] { addin.call<bool>(LanguageExtender, GetPropVal, 4L, &value); }},
        {object + "SetPropVal", "5 " + pointer(&value),
         [&] { addin.call<bool>(LanguageExtender, SetPropVal, 5L, &value); }},
        {object + "IsPropReadable", "6", [&] { addin.call<bool>(LanguageExtender, IsPropReadable, 6L); }},
        {object + "IsPropWritable", "7", [&] { addin.call<bool>(LanguageExtender, IsPropWritable, 7L); }},
        {object + "GetNMethods", "", [&] { addin.call<long>(LanguageExtender, GetNMethods); }},
        {object + "GetMethodName", "0 1",
         [&] {
             // The name belongs to the host as well and is freed in the same way.
             void* block = const_cast<void*>(addin.call<const void*>(LanguageExtender, GetMethodName, 0L, 1L));
             freeMemory(&s_memory, &block);
         }},
        {object + "GetNParams", "2", [&] { addin.call<long>(LanguageExtender, GetNParams, 2L); }},
        {object + "GetParamDefValue", "1 2 " + pointer(&value),
         [&] { addin.call<bool>(LanguageExtender, GetParamDefValue, 1L, 2L, &value); }},
        {object + "HasRetVal", "8", [&] { addin.call<bool>(LanguageExtender, HasRetVal, 8L); }},
        {object + "CallAsProc", "0 " + pointer(params) + " 0",
         [&] { addin.call<bool>(LanguageExtender, CallAsProc, 0L, &params[0], 0L); }},
        {object + "CallAsFunc", "0 " + pointer(&value) + " " + pointer(params) + " 0",
         [&] {
             addin.call<bool>(LanguageExtender, CallAsFunc, 0L, &value, &params[0], 0L);
             // Method 0 answers with a string, so its block has to be given back.
             take(value);
         }},
        {object + "SetLocale", pointer(russian), [&] { addin.call<void>(Locale, SetLocale, units(russian)); }},
        {object + "Done", "", [&] { addin.call<void>(InitDone, Done); }},
        {"DestroyObject", pointer(addin.objectSlot()), [&] { EXPECT_EQ(addin.destroy(), 0); }},
    };
    for (const Case& c : cases) {
        // Taken before each call, so only the lines this case adds are examined.
        const size_t from = WineTest::readFile(file).size();
        c.call();
        const std::vector<std::string> messages = logMessages(file, from);
        // The space after the brackets stays even without arguments: GetInfo is expected as ">>
        // Lum::Sorn::Sorn1C::GetInfo() " with a blank at the end.
        const std::string entry = ">> " + c.name + "() " + c.arguments;
        // Whole messages are compared, so a member that logs other arguments counts as missing.
        // GetClassObject's case also runs Init and setMemManager inside make(); their lines have
        // other names and do not disturb the count.
        const auto entries = std::count(messages.begin(), messages.end(), entry);
        const auto exits = std::count(messages.begin(), messages.end(), "<< " + c.name + "()");
        EXPECT_EQ(entries, 1) << entry;
        EXPECT_EQ(exits, 1) << c.name;
        // Positions are compared only when both lines were found once; otherwise find() could
        // return the end of the list and add a misleading failure.
        if (entries == 1 && exits == 1) {
            EXPECT_LT(std::find(messages.begin(), messages.end(), entry) - messages.begin(),
                      std::find(messages.begin(), messages.end(), "<< " + c.name + "()") - messages.begin())
                << c.name;
        }
    }
    _wsetlocale(LC_ALL, L"C");
}

TEST(MemberLog, FindMethodLogsOnlyTheNameAskedFor)
{
    Installation installation(L"complete");
    const std::wstring file = addinLogFile();
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    const size_t from = WineTest::readFile(file).size();
    EXPECT_EQ(addin.call<long>(LanguageExtender, FindMethod, units(L"ПолучитьОшибку")), 2);
    // Comparing the whole list shows that this member writes no entry or return line.
    EXPECT_EQ(logMessages(file, from), std::vector<std::string>{"method name = [ПолучитьОшибку]"});
}

namespace {

// Points into the caller's string without copying it, so the string must outlive the call. The
// memory is not the manager's, so such a value must not go to take(). The length leaves out the
// closing zero.
HostVariant hostText(std::wstring& text)
{
    HostVariant value{};
    value.vt = TypeWideString;
    value.pwstrVal = &text[0];
    value.wstrLen = static_cast<uint32_t>(text.size());
    return value;
}

HostVariant hostBool(bool flag)
{
    HostVariant value{};
    value.vt = TypeBool;
    value.bVal = flag;
    return value;
}

// Open on the object: the device id, empty when it failed.
std::wstring openDevice(Addin& addin)
{
    HostVariant result{};
    std::vector<HostVariant> params(1);
    const bool called = addin.method(L"Open", result, params);
    // Taken before the result is judged, so that a failed call does not leave a block behind.
    const std::wstring id = params[0].vt == TypeWideString ? take(params[0]) : std::wstring();
    return called && result.vt == TypeBool && result.bVal ? id : std::wstring();
}

// The id comes by value because hostText() needs a string it may point into for the length of the
// call.
bool closeDevice(Addin& addin, std::wstring id)
{
    HostVariant result{};
    std::vector<HostVariant> params{hostText(id)};
    return addin.method(L"Close", result, params) && result.vt == TypeBool && result.bVal;
}

// The handles this process holds, each value tried (wine counts none for GetProcessHandleCount).
DWORD handleCount()
{
    DWORD count = 0;
    // Handle values are multiples of 4, so this tries 4 to 65532. An open handle answers the
    // query, any other value makes it fail and adds 0.
    for (uintptr_t value = 4; value < 4 * 16384; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

// How many TLS indexes are still free: all taken, counted and given back.
int freeTlsIndexes()
{
    std::vector<DWORD> taken;
    // TlsAlloc is asked until it refuses. An index that someone failed to free shows up as a lower
    // count.
    for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc())
        taken.push_back(index);
    // All must be given back, or the next user of TLS in this process would find none.
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

// One use of the add-in as a platform makes it between loading and freeing the library.
void loadUseAndFree()
{
    // An ASSERT in a helper ends only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    Addin addin;
    ASSERT_TRUE(addin.loaded());
    ASSERT_NE(addin.make(), 0);
    addin.setLocale(L"ru-RU");
    const std::wstring id = openDevice(addin);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(closeDevice(addin, id));
    addin.call<void>(InitDone, Done);
    // Destroyed before the library is freed; the pointer is then null and the destructor, which
    // runs after FreeLibrary, does not call into the library.
    EXPECT_EQ(addin.destroy(), 0);
    EXPECT_TRUE(FreeLibrary(addin.module()));
}

} // namespace

TEST(LoadCycles, ThousandsOfLoadsUsesAndUnloadsKeepHandlesAndTlsIndexesFlat)
{
    Installation installation(L"complete");
    // The first uses make what lives for the process: the log, the driver library.
    for (int cycle = 0; cycle < 20; ++cycle)
        ASSERT_NO_FATAL_FAILURE(loadUseAndFree());
    // The baseline, taken only after the 20 warm-up cycles, so that what is created once is not
    // counted as growth.
    const DWORD handles = handleCount();
    const int tls = freeTlsIndexes();
    // A count of 0 would mean that the counting itself does not work here, and the limit below
    // would be meaningless.
    ASSERT_GT(handles, 0u);
    for (int cycle = 1; cycle <= 1200; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(loadUseAndFree()) << cycle;
        // A leak of one handle per cycle would add 100 by the first check, far beyond the margin
        // of 8, while a few handles opened for other reasons do not fail the test. The count of
        // free TLS indexes has a margin of 2.
        if (cycle % 100 == 0) {
            ASSERT_LE(handleCount(), handles + 8) << "after " << cycle << " cycles";
            ASSERT_GE(freeTlsIndexes(), tls - 2) << "after " << cycle << " cycles";
        }
    }
    _wsetlocale(LC_ALL, L"C");
}

namespace {

std::vector<std::wstring> filesIn(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    // Also the answer when nothing matches, so no match and no folder both give an empty list.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first name, so it is stored before the next one is
    // asked for. The names come without their folder.
    do
        names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The whole content of a gzip file; empty when it is not one, or is cut short.
std::string gunzip(const std::wstring& path)
{
    std::string text;
    gzFile file = gzopen_w(path.c_str(), "rb");
    if (!file)
        return text;
    char block[65536];
    int got = 0;
    // gzread answers 0 at the end and a negative number on an error, and both end the loop.
    while ((got = gzread(file, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(got));
    int error = Z_OK;
    // Reaching the end is not enough: for a stream cut short zlib reports the error here. It has
    // to be read before gzclose releases the file.
    gzerror(file, &error);
    const bool whole = got == 0 && (error == Z_OK || error == Z_STREAM_END);
    gzclose(file);
    return whole ? text : std::string();
}

// Lets the unload run in a thread of its own, so that the test can time it and act if it hangs.
DWORD WINAPI freeLibraryThread(LPVOID module)
{
    FreeLibrary(static_cast<HMODULE>(module));
    return 0;
}

} // namespace

TEST(UnloadDuringCompression, FreeLibraryReturnsAtOnceAndTheMovedLogEndsWholeAsGz)
{
    const std::wstring folder = WineTest::freshFolder(L"compressing");
    // The variables must be set before the first call into the add-in, because the log is made at
    // its first line.
    SetEnvironmentVariableW(L"KLV9_LOG_DIR", folder.c_str());
    // 1048576 bytes is 1 MiB, so the prepared file of 32 MiB is over the limit at the first line
    // written.
    SetEnvironmentVariableW(L"KLV9_LOG_ROTATION_SIZE", L"1048576");
    // 32 MiB of hexadecimal lines, slow enough to compress that the unload comes in the middle.
    std::string log;
    log.reserve(32u << 20);
    // A fixed start value gives the same bytes on each run.
    uint64_t state = 62;
    const char digits[] = "0123456789abcdef";
    // Each round adds 79 digits and a newline, 80 bytes, so the loop ends after 419431 lines with
    // 33554480 bytes, just over 32 MiB.
    while (log.size() < (32u << 20)) {
        for (int i = 0; i < 79; ++i) {
            // The product is meant to wrap at 64 bits, which is defined for unsigned numbers.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Shifting by 60 leaves the top four bits, 0 to 15, which index the digits directly.
            // The low bits of such a generator repeat after short periods and would compress too
            // easily.
            log.push_back(digits[state >> 60]);
        }
        log.push_back('\n');
    }
    WineTest::writeFile(folder + L"\\sorn1c_log.txt", log);

    Addin addin;
    ASSERT_TRUE(addin.loaded());
    // Its line moves the log aside and starts the compression.
    EXPECT_EQ(addin.classNames(), Addin::ComponentId);
    // Waits up to 10 seconds, in steps of 10 ms, for the partial file that shows the compression
    // has begun.
    for (int waited = 0; waited < 10000 && filesIn(folder, L"*.part").empty(); waited += 10)
        Sleep(10);
    // Looked up again after the wait, because the test proves nothing if the compression never
    // began or is already over.
    ASSERT_FALSE(filesIn(folder, L"*.part").empty()) << "the compression is under way";

    HANDLE unloading = CreateThread(nullptr, 0, &freeLibraryThread, addin.module(), 0, nullptr);
    ASSERT_NE(unloading, nullptr);
    if (WaitForSingleObject(unloading, 1000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "FreeLibrary has not returned within a second";
        // TerminateProcess does not flush the C streams, so the failure text would be lost without
        // this.
        std::fflush(stdout);
        // A process stuck in the loader lock would not exit either.
        TerminateProcess(GetCurrentProcess(), 1);
    }
    CloseHandle(unloading);

    // The host goes on, the add-in with it.
    Addin again;
    ASSERT_TRUE(again.loaded());
    EXPECT_EQ(again.classNames(), Addin::ComponentId);

    const std::wstring moved = folder + L"\\sorn1c_log.old.txt";
    // Both conditions are needed: the partial file is gone, and so is the uncompressed log that
    // was moved aside.
    auto settled = [&] {
        return filesIn(folder, L"*.part").empty() && GetFileAttributesW(moved.c_str()) == INVALID_FILE_ATTRIBUTES;
    };
    for (int waited = 0; waited < 120000 && !settled(); waited += 50)
        Sleep(50);
    // The wait above may also end by its limit of two minutes; these checks then tell which of the
    // two conditions was not met.
    EXPECT_EQ(filesIn(folder, L"*.part"), std::vector<std::wstring>{});
    EXPECT_EQ(GetFileAttributesW(moved.c_str()), INVALID_FILE_ATTRIBUTES) << "the moved log is removed";
    const std::string unpacked = gunzip(moved + L".gz");
    // The moved log may hold more than was prepared, so only its beginning has to match. The size
    // check makes sure there is that much to compare.
    ASSERT_GE(unpacked.size(), log.size());
    // Compared to a bool, so a mismatch does not print two texts of 32 MiB.
    EXPECT_TRUE(unpacked.compare(0, log.size(), log) == 0) << "the moved log whole";
}

namespace {

// A sale of one position and its cash payment, in the amounts given.
std::wstring receipt(const std::wstring& price, const std::wstring& sum)
{
    // The amounts are inserted as given, and the sum serves as position total and cash payment
    // alike. With a quantity of 2, a price of 12.34 needs a sum of 24.68.
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckPackage><Parameters PaymentType=\"1\"/><Positions>"
           L"<FiscalString Name=\"Хлеб\" Quantity=\"2\" PriceWithDiscount=\"" +
           price + L"\" SumWithDiscount=\"" + sum + L"\" Tax=\"none\" TaxSum=\"0\"/></Positions><Payments Cash=\"" +
           sum + L"\"/></CheckPackage>";
}

// Rounds of receipts on an object of its own; the number printed.
int printReceipts(Addin* addin, const std::wstring& price, const std::wstring& sum, int rounds)
{
    // Not const, because hostText() needs a string it can point into; it is used in every round.
    std::wstring id = openDevice(*addin);
    // Returning 0 is enough to report the failure, as the test compares the number with its
    // rounds.
    if (id.empty())
        return 0;
    int printed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Must live until ProcessCheck returns, since the parameter only points at its characters.
        std::wstring document = receipt(price, sum);
        std::vector<HostVariant> params{hostText(id),  hostBool(false), hostText(document), HostVariant{},
                                        HostVariant{}, HostVariant{},   HostVariant{}};
        HostVariant result{};
        if (addin->method(L"ProcessCheck", result, params) && result.vt == TypeBool && result.bVal)
            ++printed;
        // Starts at 3 because the first three parameters are the host's own. The id and the
        // document are strings too, and take() would treat them as blocks the manager never gave.
        for (size_t i = 3; i < params.size(); ++i) {
            if (params[i].vt == TypeWideString)
                take(params[i]);
        }
    }
    closeDevice(*addin, id);
    return printed;
}

} // namespace

TEST(LocaleThreads, TwoObjectsPrintingReceiptsInTwoThreadsLeaveTheHostsRussianLocaleAndSendTheAmounts)
{
    Installation installation(L"complete");
    // Opened before the add-in first needs its driver, so that both use the same copy and the
    // calls can be read here.
    FakeDriver fake(installation.folder);
    ASSERT_TRUE(fake.loaded());
    const std::wstring russian = setRussianLocale();
    ASSERT_FALSE(russian.empty()) << "the C runtime takes no Russian locale";
    // Copied into a string, because a later setlocale call may overwrite the text that the
    // returned pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // If the locale were "C", an add-in that switched to it and left it there would go unnoticed.
    ASSERT_NE(before, "C");

    Addin first;
    Addin second;
    ASSERT_TRUE(first.loaded() && second.loaded());
    ASSERT_NE(first.make(), 0);
    ASSERT_NE(second.make(), 0);
    // Clears the record after both objects are made, so that only the printing is counted.
    fake.reset();
    const int rounds = 200;
    // Each thread writes an element of its own, and both are read only after the joins, so no lock
    // is needed.
    int printed[2] = {};
    std::thread one([&] { printed[0] = printReceipts(&first, L"12.34", L"24.68", rounds); });
    std::thread other([&] { printed[1] = printReceipts(&second, L"56.78", L"113.56", rounds); });
    one.join();
    other.join();
    // Read before the locale is set back to "C", which would hide a change.
    const std::string after = std::setlocale(LC_ALL, nullptr);
    _wsetlocale(LC_ALL, L"C");

    EXPECT_EQ(after, before);
    EXPECT_EQ(printed[0], rounds);
    EXPECT_EQ(printed[1], rounds);
    std::map<std::wstring, int> amounts;
    for (const std::wstring& call : fake.calls()) {
        // The space at the end keeps functions whose names merely begin the same way out of the
        // count.
        for (const wchar_t* name : {L"put_Price ", L"put_PositionSum "}) {
            if (call.compare(0, std::wcslen(name), name) == 0)
                ++amounts[call];
        }
    }
    // Each of the four amounts must appear 200 times. Since whole maps are compared, an extra key
    // fails the test as well: a price written as "12,34" under the Russian locale would be such a
    // key.
    const std::map<std::wstring, int> expected = {{L"put_Price 12.34", rounds},
                                                  {L"put_PositionSum 24.68", rounds},
                                                  {L"put_Price 56.78", rounds},
                                                  {L"put_PositionSum 113.56", rounds}};
    EXPECT_EQ(amounts, expected);
}
