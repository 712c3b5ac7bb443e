#pragma once

#include <gtest/gtest.h>

#include "tests/addin1c/addin_host.h"
#include "tests/addin1c/fake_c_api.h"

namespace SornTest {

// The test copy of the add-in, over the stand-in of the C API that the test scripts.
inline AddinLibrary& fakeAddin()
{
    static AddinLibrary library(SORN1C_TEST_LIBRARY_PATH);
    return library;
}

// One add-in object made as the platform makes it, on a fresh stand-in.
class FakeAddinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeCApi::reset();
        ASSERT_TRUE(host.create());
    }

    void TearDown() override
    {
        host.destroy();
        EXPECT_EQ(FakeCApi::liveObjects(), 0) << "driver objects left";
        EXPECT_EQ(FakeCApi::foreignReleases(), 0);
        FakeCApi::reset();
    }

    // GetLastError's code and text; reading it resets the record.
    std::pair<int, std::u16string> lastError()
    {
        const Call call = host.call("GetLastError");
        EXPECT_TRUE(call.returned);
        return {call.result.intValue, call.params.at(0).text};
    }

    AddinHost host{fakeAddin()};
};

} // namespace SornTest
