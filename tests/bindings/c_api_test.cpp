/*
 * Checks the C functions against two kinds of object: a probe that records which member was called
 * and with what, and real driver objects made by CreateSornInterface. The forwarding tests define
 * SORN_MEMBER and then include the member list, so the list itself writes one check per exported
 * row, and a new row is covered without editing them. The scanner tests cover the function that
 * wraps a plain callback in an adapter object, also from several threads at once. The remaining
 * tests fix the rules a host relies on: release, version numbers and text buffers.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bindings/sorn_api.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "tests/bindings/probe_sorn.h"

TEST(CApi, EveryExportReachesItsMemberWithItsArgumentsAndReturnsItsResult)
{
    SornTest::ProbeSorn probe;
    // The cast to ISorn* must come before the conversion to void*, which keeps only an address:
    // the ISorn part of a probe need not start where the probe does.
    void* handle = static_cast<Lum::Sorn::ISorn*>(&probe);
// The shape picks the argument macro, which brings its own leading comma, hence none after handle.
// The position is reset first, so a call that reaches no member cannot pass on the number left by
// the row before it.
#define SORN_C_CALL_capi(pos, name, shape, cname)                                                                      \
    {                                                                                                                  \
        probe.lastPosition = 0;                                                                                        \
        EXPECT_EQ(pos, cname(handle PROBE_ARGS_##shape)) << #cname;                                                    \
        EXPECT_EQ(pos, probe.lastPosition) << #cname;                                                                  \
        EXPECT_TRUE(probe.argumentsMatched) << #cname;                                                                 \
    }
#define SORN_C_CALL_no_capi(pos, name, shape, cname)
// The capi column of a row is pasted into the macro name, so a row marked no_capi expands to
// nothing.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) SORN_C_CALL_##capi(pos, name, shape, cname)
#include "facade/isorn_members.def"
#undef SORN_C_CALL_capi
#undef SORN_C_CALL_no_capi
}

TEST(CApi, NullHandleGivesMinusOneFromEveryExportWithoutTouchingArguments)
{
    // Marks in the shared argument targets: a getter that wrote its result before checking the
    // handle would change them.
    SornTest::probe().intOut = 77;
    SornTest::probe().buf[0] = L'x';
#define SORN_C_CALL_capi(pos, name, shape, cname) EXPECT_EQ(-1, cname(nullptr PROBE_ARGS_##shape)) << #cname;
#define SORN_C_CALL_no_capi(pos, name, shape, cname)
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) SORN_C_CALL_##capi(pos, name, shape, cname)
#include "facade/isorn_members.def"
#undef SORN_C_CALL_capi
#undef SORN_C_CALL_no_capi
    // This function has no row in the member list, so it is checked by hand.
    EXPECT_EQ(-1, put_ScannerEventHandlerFunc(nullptr, [](const unsigned char*, int) {}));
    EXPECT_EQ(77, SornTest::probe().intOut);
    EXPECT_EQ(L'x', SornTest::probe().buf[0]);
}

TEST(CApi, ExceptionLeavingAMemberBecomesMinusOne)
{
    SornTest::ProbeSorn probe;
    probe.throwing = true;
    void* handle = static_cast<Lum::Sorn::ISorn*>(&probe);
#define SORN_C_CALL_capi(pos, name, shape, cname) EXPECT_EQ(-1, cname(handle PROBE_ARGS_##shape)) << #cname;
#define SORN_C_CALL_no_capi(pos, name, shape, cname)
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) SORN_C_CALL_##capi(pos, name, shape, cname)
#include "facade/isorn_members.def"
#undef SORN_C_CALL_capi
#undef SORN_C_CALL_no_capi
    // A null function is still passed on to the object, so the member throws here too.
    EXPECT_EQ(-1, put_ScannerEventHandlerFunc(handle, nullptr));
}

namespace {

// Shared by both receivers because a plain function pointer carries no context. It has no lock, so
// receivers may run on one thread only.
std::vector<std::string> received;

void firstReceiver(const unsigned char* data, int size)
{
    received.push_back("first:" + std::string(reinterpret_cast<const char*>(data), size));
}

void secondReceiver(const unsigned char* data, int size)
{
    received.push_back("second:" + std::string(reinterpret_cast<const char*>(data), size));
}

} // namespace

TEST(CApi, ScannerFunctionIsServedByOneAdapterPerObject)
{
    SornTest::ProbeSorn probe;
    void* handle = static_cast<Lum::Sorn::ISorn*>(&probe);
    // No terminating zero: the receivers must go by the size, and a size of 2 gives "46".
    const unsigned char code[] = {'4', '6', '0'};
    received.clear();

    // 370 is the position of put_ScannerEventHandler in the member list, so the result shows that
    // the call went through that member.
    EXPECT_EQ(370, put_ScannerEventHandlerFunc(handle, firstReceiver));
    Lum::AbstractScannerEventHandler* adapter = probe.scannerHandler;
    ASSERT_NE(nullptr, adapter);
    EXPECT_EQ(0, adapter->on_data_event(code, 3));

    // The new function replaces the old one inside the same adapter, so a pointer the object
    // already holds stays valid.
    EXPECT_EQ(370, put_ScannerEventHandlerFunc(handle, secondReceiver));
    EXPECT_EQ(adapter, probe.scannerHandler);
    EXPECT_EQ(0, adapter->on_data_event(code, 2));

    // A null function silences the adapter but does not remove it: the next event still returns 0
    // and adds nothing to received.
    EXPECT_EQ(370, put_ScannerEventHandlerFunc(handle, nullptr));
    EXPECT_EQ(adapter, probe.scannerHandler);
    EXPECT_EQ(0, adapter->on_data_event(code, 3));

    EXPECT_EQ(3, probe.scannerCalls);
    EXPECT_EQ((std::vector<std::string>{"first:460", "second:46"}), received);
}

TEST(CApi, ScannerFunctionsSetFromManyThreadsEachGetAnAdapterOfTheirOwn)
{
    // Hosts with one object per thread set their functions at the same time; every call adds to the shared adapter
    // map. A few rounds, since a race shows only now and then.
    const int threads = 8;
    const int objectsPerThread = 300;
    for (int round = 0; round < 4; ++round) {
        // Filled before the workers start, so they only read the vector. All objects of a round
        // stay alive together, so no two share an address.
        std::vector<std::unique_ptr<SornTest::ProbeSorn>> probes;
        for (int i = 0; i < threads * objectsPerThread; ++i)
            probes.emplace_back(new SornTest::ProbeSorn());
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&probes, t] {
                // Each worker has a slice of its own, for example 600 to 899 for t = 2, so the
                // objects are not shared between threads.
                for (int i = t * objectsPerThread; i < (t + 1) * objectsPerThread; ++i)
                    put_ScannerEventHandlerFunc(static_cast<Lum::Sorn::ISorn*>(probes[i].get()), firstReceiver);
            });
        for (std::thread& worker : workers)
            worker.join();

        std::set<Lum::AbstractScannerEventHandler*> adapters;
        for (const auto& probe : probes) {
            ASSERT_EQ(1, probe->scannerCalls);
            adapters.insert(probe->scannerHandler);
        }
        // The set drops duplicates, so equal sizes mean that no two objects share an adapter. A
        // single null would still count as one distinct entry, hence the next check.
        ASSERT_EQ(probes.size(), adapters.size());
        ASSERT_EQ(0u, adapters.count(nullptr));
        // Set again, each object keeps its adapter.
        for (const auto& probe : probes) {
            Lum::AbstractScannerEventHandler* before = probe->scannerHandler;
            put_ScannerEventHandlerFunc(static_cast<Lum::Sorn::ISorn*>(probe.get()), secondReceiver);
            ASSERT_EQ(before, probe->scannerHandler);
        }
    }
}

TEST(CApi, ScannerHandlerObjectAndNullPassStraightThrough)
{
    SornTest::ProbeSorn probe;
    void* handle = static_cast<Lum::Sorn::ISorn*>(&probe);
    // Unlike a null function, a null handler object gets no adapter and arrives as null.
    EXPECT_EQ(370, put_ScannerEventHandler(handle, nullptr));
    EXPECT_EQ(nullptr, probe.scannerHandler);
}

TEST(CApi, ReleaseBaseInterfaceDeletesTheObjectAndClearsTheVariable)
{
    bool destroyed = false;
    auto* probe = new SornTest::ProbeSorn();
    // The flag lives outside the probe, since the probe cannot be asked anything once it is
    // deleted.
    probe->destroyed = &destroyed;
    Lum::IKLVBase* object = probe;
    ReleaseBaseInterface(&object);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(nullptr, object);

    ReleaseBaseInterface(&object);
    EXPECT_EQ(nullptr, object);
    ReleaseBaseInterface(nullptr);
}

TEST(CApi, CreateRefusesOtherInterfaceVersions)
{
    EXPECT_EQ(nullptr, CreateSornInterface(14));
    EXPECT_EQ(nullptr, CreateSornInterface(16));
}

// A getter returns the full length with the terminator, whatever the buffer. It writes at most
// size characters, the last a terminator, and nothing for a null buffer or size 0.
TEST(CApi, TextGettersFollowTheCallerBufferRule)
{
    struct Case {
        int (*getter)(void*, wchar_t*, int);
        std::wstring text;
    };
    const Case cases[] = {
        {get_DriverName, L"ВЭРК: Драйвер ККТ"},
        {get_Version, L"9.12.2.6311"},
    };
    SornInterface* object = CreateSornInterface(15);
    ASSERT_NE(nullptr, object);
    for (const auto& c : cases) {
        const int full = static_cast<int>(c.text.size()) + 1;
        EXPECT_EQ(full, c.getter(object, nullptr, 0));
        EXPECT_EQ(full, c.getter(object, nullptr, 100));

        // The third cell lies past the size passed and must keep its mark: size 2 leaves room for
        // one character and the terminator.
        wchar_t two[3] = {L'x', L'x', L'x'};
        EXPECT_EQ(full, c.getter(object, two, 2));
        EXPECT_EQ(c.text[0], two[0]);
        EXPECT_EQ(L'\0', two[1]);
        EXPECT_EQ(L'x', two[2]);

        wchar_t none[1] = {L'x'};
        EXPECT_EQ(full, c.getter(object, none, 0));
        EXPECT_EQ(L'x', none[0]);

        std::wstring buffer(40, L'x');
        EXPECT_EQ(full, c.getter(object, &buffer[0], 40));
        EXPECT_EQ(c.text, std::wstring(buffer.c_str()));
    }
    // Written out as numbers, apart from the table above: 17 and 11 characters, each with a
    // terminator.
    EXPECT_EQ(18, get_DriverName(object, nullptr, 0));
    EXPECT_EQ(12, get_Version(object, nullptr, 0));
    ReleaseSornInterface(&object);
    EXPECT_EQ(nullptr, object);
}

TEST(CApi, ReleaseFunctionsAcceptAVariableHoldingNull)
{
    SornInterface* object = nullptr;
    ReleaseSornInterface(&object);
    EXPECT_EQ(nullptr, object);
    ReleaseSornInterface(nullptr);

    // Version -1 is accepted as well as 15.
    object = CreateSornInterface(-1);
    ASSERT_NE(nullptr, object);
    SornBaseInterface* base = object;
    // Only the variable passed in is cleared; object keeps the old address and must not be used
    // after this.
    ReleaseBaseInterface(&base);
    EXPECT_EQ(nullptr, base);
}
