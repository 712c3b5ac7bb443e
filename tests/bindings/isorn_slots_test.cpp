/*
 * Calls the members of a probe object straight through its virtual table and checks that each one
 * sits in the slot that its position in the member list promises. The list file is included after
 * its macros are defined, so one block of test code is generated per entry. The probe keeps the
 * position and the argument check of the last call, and the blocks read them back. The last test
 * makes ordinary calls through the base interface to pin the order of the overloads.
 */
#include <gtest/gtest.h>

#include "tests/bindings/probe_sorn.h"

namespace {

// Itanium C++ ABI: the virtual table of ISorn starts with the two destructor entries (complete and deleting), then
// one entry per member; a member is called with the object as its first argument.
void** virtualTable(Lum::IKLVBase* object)
{
    // The object's first word is the pointer to its virtual table, so the object is read as a
    // void**.
    return *reinterpret_cast<void***>(object);
}

} // namespace

TEST(IsornSlots, EveryMemberSitsInTheSlotOfItsPosition)
{
    SornTest::ProbeSorn probe;
    Lum::Sorn::ISorn* object = &probe;
    void** table = virtualTable(object);
// Position 1 is table[2], because the destructors fill table[0] and table[1]. Clearing
// lastPosition first keeps the previous member's value from passing for this one.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)                                                                \
    {                                                                                                                  \
        probe.lastPosition = 0;                                                                                        \
        auto slot = reinterpret_cast<SORN_RESULT_##shape (*)(SORN_HANDLE_PARAMS_##shape)>(table[1 + (pos)]);           \
        slot(object PROBE_ARGS_##shape);                                                                               \
        EXPECT_EQ(pos, probe.lastPosition) << #name;                                                                   \
        EXPECT_TRUE(probe.argumentsMatched) << #name;                                                                  \
    }
#include "facade/isorn_members.def"
}

TEST(IsornSlots, BaseInterfaceReachesItsMembersThroughTheSameSlots)
{
    SornTest::ProbeSorn probe;
    Lum::IKLVBase* base = &probe;
    // The slots below are called with the base pointer as the object, which is right only while
    // both interfaces share one address.
    EXPECT_EQ(static_cast<void*>(base), static_cast<void*>(static_cast<Lum::Sorn::ISorn*>(&probe)));
    void** table = virtualTable(base);
#define SORN_BASE_MEMBER(pos, name, shape, cname, capi, jni)                                                           \
    {                                                                                                                  \
        probe.lastPosition = 0;                                                                                        \
        auto slot = reinterpret_cast<SORN_RESULT_##shape (*)(SORN_HANDLE_PARAMS_##shape)>(table[1 + (pos)]);           \
        slot(base PROBE_ARGS_##shape);                                                                                 \
        EXPECT_EQ(pos, probe.lastPosition) << #name;                                                                   \
    }
// Empty, so entries outside the base interface generate no call here.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)
#include "facade/isorn_members.def"
}

TEST(IsornSlots, SingleSettingOverloadsAreThreeMembersInTextIntDoubleOrder)
{
    SornTest::ProbeSorn probe;
    Lum::IKLVBase* base = &probe;
    wchar_t buf[4];
    int i = 0;
    double d = 0.0;
    const int results[] = {
        base->get_DeviceSingleSetting(L"Model", buf, 4), base->get_DeviceSingleSetting(L"Model", &i),
        base->get_DeviceSingleSetting(L"Model", &d),     base->put_DeviceSingleSetting(L"Model", L"51"),
        base->put_DeviceSingleSetting(L"Model", 51),     base->put_DeviceSingleSetting(L"Model", 51.0),
    };
    // Getter and setter alternate: text holds 15 and 16, int 17 and 18, double 19 and 20. The
    // probe returns its position, so each result names the overload that ran.
    const int positions[] = {15, 17, 19, 16, 18, 20};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(positions[k], results[k]);
}
