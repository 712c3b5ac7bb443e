/*
 * Checks which driver class, framing and flags the factory chooses for a model and a protocol
 * number, which models it refuses and what its model lists contain. The table of choices runs with
 * a FakeBuilder, which notes the request instead of making a real driver; the other creations use
 * the factory's own builder and examine the result by dynamic casts. What create returns belongs
 * to the caller, so the tests delete it or hold it in a unique_ptr.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/verk_drv.h"
#include "driver/verk_drv_new.h"
#include "facade/factory.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"
#include "link/protocol/verk30_protocol.h"
#include "link/protocol/verk_protocol.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;
using Lum::Sorn::Factory;

namespace {

// Reads the number before the colon of each entry, so "61:caption" gives 61, and keeps the order
// of the list. An entry that does not start with a number makes stoi throw, which fails the test.
std::vector<int> modelsOf(const std::wstring& mapping)
{
    std::vector<std::wstring> pairs;
    Lum::Utils::String::split(mapping, pairs, L";", false);
    std::vector<int> models;
    for (const std::wstring& pair : pairs)
        models.push_back(std::stoi(pair.substr(0, pair.find(L':'))));
    return models;
}

// The code and text a failed creation raised.
std::pair<int, std::wstring> creationFailure(int model, int protocol)
{
    // A creation that succeeds is deleted at once and answers code 0 with an empty text, which the
    // expected -24 cannot match. Exceptions of other types pass through and fail the test.
    try {
        delete Factory::create(model, protocol);
    } catch (const Lum::Exception& e) {
        return {e.code(), e.codeDescription()};
    }
    return {0, std::wstring()};
}

} // namespace

TEST(Factory, ModelAndProtocolChooseTheDriverClassAndTheFraming)
{
    struct Case {
        int model;
        int protocol;
        Factory::DriverClass driverClass;
        Factory::ProtocolKind framing;
        int flags;
    };
    // Protocol 1 forces Verk20 and 2 forces Verk30, while 0 and the unknown 7 fall back to the
    // model's own framing: Verk20 for 51, Verk30 for 61. The protocol never changes the driver
    // class or the flags.
    const std::vector<Case> cases = {
        {51, 0, Factory::ClassVerkDrv, Factory::Verk20, 0x1DD},
        {51, 1, Factory::ClassVerkDrv, Factory::Verk20, 0x1DD},
        {51, 2, Factory::ClassVerkDrv, Factory::Verk30, 0x1DD},
        {51, 7, Factory::ClassVerkDrv, Factory::Verk20, 0x1DD},
        {61, 0, Factory::ClassVerkDrvNew, Factory::Verk30, 0xFDD},
        {61, 1, Factory::ClassVerkDrvNew, Factory::Verk20, 0xFDD},
        {61, 2, Factory::ClassVerkDrvNew, Factory::Verk30, 0xFDD},
        {61, 7, Factory::ClassVerkDrvNew, Factory::Verk30, 0xFDD},
        {77, 0, Factory::ClassVerkDrvNew, Factory::Verk30, 0x7DD},
        {30, 0, Factory::ClassVerkDrv, Factory::Verk20, 0x1D},
    };
    FakeBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + "." + std::to_string(c.protocol));
        delete Factory::create(c.model, c.protocol);
        // Has to stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(builder.made.empty());
        EXPECT_EQ(builder.made.back().driverClass, c.driverClass);
        EXPECT_EQ(builder.made.back().protocol, c.framing);
        EXPECT_EQ(builder.made.back().model, c.model);
        EXPECT_EQ(builder.made.back().flags, c.flags);
    }
}

TEST(Factory, ModelsWithoutAnEnabledRowAreRefused)
{
    // None of these numbers is in the full list that the last test expects, so a model that is not
    // offered cannot be created either.
    for (int model : {89, 90, 14, 0, 65}) {
        SCOPED_TRACE(model);
        const auto failure = creationFailure(model, 0);
        EXPECT_EQ(failure.first, -24);
        EXPECT_EQ(failure.second, L"Не удалось создать драйвер для модели " + std::to_wstring(model));
    }
}

TEST(Factory, TheLibraryMakesARegisterDriverOnTheTwoXFraming)
{
    std::unique_ptr<Lum::Sorn::AbstractSornDriver> driver(Factory::create(51, 0));
    auto* verk = dynamic_cast<Lum::Sorn::Verk::VerkDrv*>(driver.get());
    ASSERT_NE(verk, nullptr);
    // The link reports 1 for the 2.x framing and 2 for 3.0, unlike the protocol argument of
    // create, where 0 gave this same link.
    EXPECT_EQ(verk->protocol()->protocol(), 1);
    EXPECT_EQ(verk->model(), 51);
    EXPECT_FALSE(verk->isFZ54());
    // Creating a driver does not open a connection.
    EXPECT_FALSE(verk->isEnable());
}

TEST(Factory, FiftyFourFzModelsAreServedByThe54FzDriver)
{
    std::unique_ptr<Lum::Sorn::AbstractSornDriver> plain(Factory::create(51, 1));
    // The null cast shows that model 51 gets the older class on the same protocol number, so it is
    // the model that decides.
    EXPECT_EQ(dynamic_cast<Lum::Sorn::Verk::VerkDrvNew*>(plain.get()), nullptr);
    std::unique_ptr<Lum::Sorn::AbstractSornDriver> driver(Factory::create(61, 1));
    auto* verk = dynamic_cast<Lum::Sorn::Verk::VerkDrvNew*>(driver.get());
    ASSERT_NE(verk, nullptr);
    EXPECT_EQ(verk->protocol()->driverType(), Lum::Sorn::Verk::DriverTypeVerkNew);
    EXPECT_EQ(verk->protocol()->protocol(), 1);
    EXPECT_TRUE(verk->isFZ54());
    // The flags expected above for 61 are 0xFDD, which contain 0x800; those of 77, 0x7DD, do not,
    // so this bit is not common to the whole VerkDrvNew class.
    EXPECT_TRUE(verk->isFlag(0x800));
}

TEST(Factory, TheThreeZeroChoiceMakesARegisterDriverOnTheThreeZeroLink)
{
    for (const auto& mp : {std::make_pair(51, 2), std::make_pair(61, 0), std::make_pair(61, 2)}) {
        SCOPED_TRACE(std::to_string(mp.first) + "." + std::to_string(mp.second));
        std::unique_ptr<Lum::Sorn::AbstractSornDriver> driver(Factory::create(mp.first, mp.second));
        // This cast must succeed for 61 as well, whose driver is a VerkDrvNew: code that works
        // with a VerkDrv pointer serves both classes.
        auto* verk = dynamic_cast<Lum::Sorn::Verk::VerkDrv*>(driver.get());
        ASSERT_NE(verk, nullptr);
        EXPECT_EQ(verk->protocol()->protocol(), 2);
        EXPECT_NE(dynamic_cast<Lum::Sorn::Verk::Verk30Protocol*>(verk->protocol()), nullptr);
        EXPECT_EQ(verk->model(), mp.first);
    }
}

TEST(Factory, ListsKeepTheTableOrderAndLeaveOutDisabledRows)
{
    const std::vector<int> all = {30, 31, 32, 35, 47, 51, 52, 53, 54, 73, 71, 67, 78, 81, 63,
                                  57, 61, 77, 80, 64, 62, 75, 69, 72, 82, 84, 86, 74, 79, 76};
    // The comparison includes the order. This list is the tail of the full one from 67 on, and the
    // next is this one without 77, 72, 82, 84, 74, 79 and 76.
    const std::vector<int> fz54 = {67, 78, 81, 63, 57, 61, 77, 80, 64, 62, 75, 69, 72, 82, 84, 86, 74, 79, 76};
    const std::vector<int> for1c = {67, 78, 81, 63, 57, 61, 80, 64, 62, 75, 69, 86};
    EXPECT_EQ(modelsOf(Factory::list()), all);
    EXPECT_EQ(modelsOf(Factory::list_fz54()), fz54);
    EXPECT_EQ(modelsOf(Factory::list_for_1c()), for1c);

    // Every entry is "id:caption;" with a caption of the form brand, ": ", name.
    std::vector<std::wstring> pairs;
    Lum::Utils::String::split(Factory::list(), pairs, L";", false);
    for (const std::wstring& pair : pairs) {
        const std::size_t colon = pair.find(L':');
        // Must stop on a missing colon: npos + 1 wraps to 0, and the search below would then start
        // from the beginning of the entry.
        ASSERT_NE(colon, std::wstring::npos);
        EXPECT_NE(pair.find(L": ", colon + 1), std::wstring::npos) << std::string(pair.begin(), pair.end());
    }
}
