#include <ares.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "link/ports/name_lookup.h"
#include "tests/support/loopback_name_server.h"

namespace {

// The size of the next allocation of this thread that fails; 0: none fails.
thread_local std::size_t g_failingSize = 0;

} // namespace

void* operator new(std::size_t size)
{
    if (g_failingSize != 0 && size == g_failingSize) {
        g_failingSize = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// An address of the hosts file that finds no memory to be kept in ends the lookup as out of memory, with no exception
// out of it, and asks no other source.
TEST(NameLookupMemory, AddressWithoutMemoryEndsTheLookupAsOutOfMemory)
{
    // The first address kept: "localhost" of the hosts file.
    g_failingSize = sizeof(in_addr);
    Lum::Ports::NameLookup lookup;
    EXPECT_NO_THROW(lookup = Lum::Ports::lookUpIPv4("localhost", -1));
    const bool failedToAllocate = g_failingSize == 0;
    g_failingSize = 0;

    ASSERT_TRUE(failedToAllocate) << "no address was kept";
    EXPECT_EQ(lookup.end, Lum::Ports::NameLookup::Failed);
    EXPECT_EQ(lookup.code, ARES_ENOMEM);
    EXPECT_TRUE(lookup.addresses.empty());

    // Nothing is left behind: the next lookup finds the name.
    lookup = Lum::Ports::lookUpIPv4("localhost", -1);
    EXPECT_EQ(lookup.end, Lum::Ports::NameLookup::Found);
}

// A name server's answer is handed over inside c-ares' own C code: an address of it that finds no memory ends the
// lookup as out of memory there, with no exception thrown through c-ares, and nothing of the lookup left behind.
TEST(NameLookupMemory, AnsweredAddressWithoutMemoryEndsTheLookupAsOutOfMemory)
{
    SornTest::LoopbackNameServer answering(0);
    const SornTest::NameServersInUse servers({&answering});

    // The first address kept on this thread: the answer's.
    g_failingSize = sizeof(in_addr);
    Lum::Ports::NameLookup lookup;
    EXPECT_NO_THROW(lookup = Lum::Ports::lookUpIPv4("register.example", -1));
    const bool failedToAllocate = g_failingSize == 0;
    g_failingSize = 0;

    ASSERT_TRUE(failedToAllocate) << "no address was kept";
    EXPECT_EQ(lookup.end, Lum::Ports::NameLookup::Failed);
    EXPECT_EQ(lookup.code, ARES_ENOMEM);
    EXPECT_EQ(answering.queries(1).size(), 1u);

    lookup = Lum::Ports::lookUpIPv4("register.example", -1);
    EXPECT_EQ(lookup.end, Lum::Ports::NameLookup::Found);
}

} // namespace
