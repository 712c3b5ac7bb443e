// The add-in library's exports and the members of its object that describe it to the platform.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "tests/addin1c/fake_addin_fixture.h"

using namespace SornTest;

namespace {

// Used both as the argument that makes an object and as the text expected from GetClassNames and
// RegisterExtensionAs, so one changed character shows in every one of these tests.
const std::u16string componentId = u"VERK_KKT_1C83_V9";

// Copies the units and frees nothing, which suits GetClassNames, whose text stays with the
// library; strings from the manager go through host.take instead. Null becomes an empty string, so
// a comparison fails rather than crashes.
std::u16string unitsOf(const WCHAR_T* units)
{
    return units ? std::u16string(reinterpret_cast<const char16_t*>(units)) : std::u16string();
}

} // namespace

TEST(AddinExports, ClassNamesAreTheComponentIdKeptForTheProcess)
{
    const WCHAR_T* names = fakeAddin().GetClassNames();
    EXPECT_EQ(unitsOf(names), componentId);
    // Compares the addresses, not the text: a second call must hand out the same buffer.
    EXPECT_EQ(fakeAddin().GetClassNames(), names);
}

TEST(AddinExports, OnlyTheComponentIdInAnEmptySlotMakesAnObject)
{
    FakeCApi::reset();
    IComponentBase* object = nullptr;
    // Wrong case, one character short, a trailing blank and nothing at all: the name must match
    // exactly and whole. Each attempt returns 0 and leaves the slot null.
    for (const std::u16string& name : {std::u16string(u"verk_kkt_1c83_v9"), std::u16string(u"VERK_KKT_1C83_V"),
                                       std::u16string(u"VERK_KKT_1C83_V9 "), std::u16string()}) {
        EXPECT_EQ(fakeAddin().GetClassObject(reinterpret_cast<const WCHAR_T*>(name.c_str()), &object), 0);
        EXPECT_EQ(object, nullptr);
    }

    const long made = fakeAddin().GetClassObject(reinterpret_cast<const WCHAR_T*>(componentId.c_str()), &object);
    ASSERT_NE(object, nullptr);
    // The non-zero result is the object's own address, which fits a long on 64-bit Linux.
    EXPECT_EQ(made, reinterpret_cast<long>(object));

    IComponentBase* const first = object;
    // The slot still holds the first object, so the call returns 0 and keeps the pointer;
    // overwriting it would lose the only way to destroy that object.
    EXPECT_EQ(fakeAddin().GetClassObject(reinterpret_cast<const WCHAR_T*>(componentId.c_str()), &object), 0);
    EXPECT_EQ(object, first);

    EXPECT_EQ(fakeAddin().DestroyObject(&object), 0);
    EXPECT_EQ(object, nullptr);
    // The first DestroyObject set the slot to null, so a repeated call finds nothing to destroy
    // and gives -1, as does a null slot address.
    EXPECT_EQ(fakeAddin().DestroyObject(&object), -1);
    EXPECT_EQ(fakeAddin().DestroyObject(nullptr), -1);
    EXPECT_EQ(fakeAddin().SetPlatformCapabilities(3), 1);
    EXPECT_EQ(FakeCApi::liveObjects(), 0);
}

TEST(AddinExports, ObjectIsMadeWhenTheDriverMakesNoObject)
{
    FakeCApi::reset();
    FakeCApi::refuseCreate(true);
    AddinHost host(fakeAddin());
    // create also expects setMemManager and Init to return true, so the object must get through
    // its start, not merely exist.
    EXPECT_TRUE(host.create());
}

TEST(AddinExports, ObjectSlotHoldsTheThreeInterfacesInOrder)
{
    FakeCApi::reset();
    AddinHost host(fakeAddin());
    ASSERT_TRUE(host.create());
    const char* base = reinterpret_cast<const char*>(host.object);
    // The cast to a base moves the pointer to that base's part. Steps of 8 mean each of the first
    // two parts is one 64-bit virtual table pointer; reordering the bases or giving one a data
    // field shifts the offsets.
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<IInitDoneBase*>(host.object)) - base, 0);
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<ILanguageExtenderBase*>(host.object)) - base, 8);
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<LocaleBase*>(host.object)) - base, 16);
}

class AddinObject : public FakeAddinTest {};

TEST_F(AddinObject, DescribesMethodsAndNoProperties)
{
    IComponentBase* object = host.object;
    EXPECT_EQ(object->GetInfo(), 2000);
    EXPECT_FALSE(object->Init(nullptr));
    EXPECT_FALSE(object->RegisterExtensionAs(nullptr));
    EXPECT_EQ(object->GetNMethods(), 23);
    EXPECT_EQ(object->GetNProps(), 0);
    EXPECT_EQ(object->FindProp(reinterpret_cast<const WCHAR_T*>(u"Port")), -1);
    EXPECT_EQ(object->GetPropName(0, 0), nullptr);
    // A value with a recognisable type and number: the refused property calls must change neither.
    tVariant untouched = AddinHost::integer(42);
    EXPECT_FALSE(object->GetPropVal(0, &untouched));
    EXPECT_FALSE(object->SetPropVal(0, &untouched));
    EXPECT_EQ(untouched.vt, VTYPE_I4);
    EXPECT_EQ(untouched.lVal, 42);
    EXPECT_FALSE(object->IsPropReadable(0));
    EXPECT_FALSE(object->IsPropWritable(0));
    tVariant def = AddinHost::integer(1);
    EXPECT_FALSE(object->GetParamDefValue(1, 0, &def));
    // Unlike GetPropVal, this refusal does write: the integer passed in comes back as an empty
    // variant.
    EXPECT_EQ(def.vt, VTYPE_EMPTY);
    for (long method = 0; method < 23; ++method) {
        // Seven zeroed variants cover the largest parameter count; a method that declares more
        // needs a longer array here, since the add-in is told GetNParams(method) of them.
        tVariant params[7] = {};
        EXPECT_FALSE(object->CallAsProc(method, params, object->GetNParams(method))) << method;
    }
    object->Done();
}

TEST_F(AddinObject, FindsMethodsByEitherNameExactly)
{
    const struct {
        const char* name;
        long number;
    } cases[] = {
        {"Open", 5},
        {"Подключить", 5},
        {"open", -1},
        {"ПОДКЛЮЧИТЬ", -1},
        {"GetVersion", 0},
        {"ПолучитьНомерВерсии", 0},
        {"GetLineLength", 22},
        {"ПолучитьШиринуСтроки", 22},
        {"ProcessCheck", 14},
        {"Open ", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.findMethod(c.name), c.number) << c.name;
    EXPECT_EQ(host.object->FindMethod(nullptr), -1);
}

TEST_F(AddinObject, NamesAndCountsOfMethodsByNumber)
{
    // Second argument 0 gives the English name, 1 the Russian one, and 2 the Russian one as well.
    // Each name is a block of the manager, and host.take frees it; one left behind would fail the
    // check in the host's destructor.
    EXPECT_EQ(host.take(host.object->GetMethodName(14, 0)), u"ProcessCheck");
    EXPECT_EQ(host.take(host.object->GetMethodName(14, 1)), u16("СформироватьЧек"));
    EXPECT_EQ(host.take(host.object->GetMethodName(5, 2)), u16("Подключить"));
    // Numbers run from 0 to 22, so 23 is the first one past the end.
    EXPECT_EQ(host.object->GetMethodName(23, 0), nullptr);
    EXPECT_EQ(host.object->GetMethodName(-1, 0), nullptr);

    const struct {
        long number;
        long params;
        bool hasRetVal;
    } cases[] = {{0, 0, true}, {1, 7, true}, {14, 7, true}, {22, 2, true}, {23, -1, false}, {-1, -1, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(host.object->GetNParams(c.number), c.params) << c.number;
        EXPECT_EQ(host.object->HasRetVal(c.number), c.hasRetVal) << c.number;
    }
}

TEST_F(AddinObject, RegistersUnderItsNameFromThePlatformsManager)
{
    WCHAR_T* name = nullptr;
    ASSERT_TRUE(host.object->RegisterExtensionAs(&name));
    EXPECT_EQ(host.take(name), componentId);
}

TEST_F(AddinObject, StringsTheManagerRefusesAreNotHandedOver)
{
    host.memory.refuse(true);
    // The host's address serves only as a recognisable non-null value and is never read through; a
    // null written on failure would be noticed too.
    WCHAR_T* untouched = reinterpret_cast<WCHAR_T*>(&host);
    EXPECT_FALSE(host.object->RegisterExtensionAs(&untouched));
    EXPECT_EQ(untouched, reinterpret_cast<WCHAR_T*>(&host));
    EXPECT_EQ(host.object->GetMethodName(5, 0), nullptr);
}

TEST(AddinWithoutManager, HandsNoStringOfAnotherAllocator)
{
    FakeCApi::reset();
    IComponentBase* object = nullptr;
    // Made directly through the export because AddinHost::create would set a manager. For the same
    // reason the test must destroy the object itself.
    ASSERT_NE(fakeAddin().GetClassObject(reinterpret_cast<const WCHAR_T*>(componentId.c_str()), &object), 0);
    WCHAR_T* untouched = nullptr;
    EXPECT_FALSE(object->RegisterExtensionAs(&untouched));
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(object->GetMethodName(5, 0), nullptr);
    tVariant result = AddinHost::empty();
    // Method 0 is GetVersion, whose result is expected to need the manager, so the call fails and
    // the result stays empty.
    EXPECT_FALSE(object->CallAsFunc(0, &result, nullptr, 0));
    EXPECT_EQ(result.vt, VTYPE_EMPTY);
    EXPECT_EQ(fakeAddin().DestroyObject(&object), 0);
}
