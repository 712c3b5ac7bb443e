#pragma once

#include <string>
#include <utility>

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

    // A method that reported its failure: result false, the record holding code and, when given, text.
    void expectFailure(const Call& call, int code, const std::string& text = std::string())
    {
        EXPECT_TRUE(call.returned);
        EXPECT_EQ(call.result.vt, VTYPE_BOOL);
        EXPECT_FALSE(call.result.boolValue);
        const auto error = lastError();
        EXPECT_EQ(error.first, code);
        if (!text.empty()) {
            EXPECT_EQ(error.second, u16(text));
        }
    }

    // A method that did its work: result true and the record cleared.
    void expectSuccess(const Call& call)
    {
        EXPECT_TRUE(call.returned);
        EXPECT_TRUE(call.result.boolValue);
        const auto error = lastError();
        EXPECT_EQ(error.first, 0) << std::string(error.second.begin(), error.second.end());
        EXPECT_EQ(error.second, u16("Ошибок нет"));
    }

    AddinHost host{fakeAddin()};
};

} // namespace SornTest
