// The pixel text of AddPicture and GetPicture against a register driver that hands out and takes pictures itself,
// and the picture and barcode members of an object without a register driver.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/picture.h"
#include "tests/facade/facade_fixture.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// What the picture driver stored last, a row of '#' and '.' per row from the top.
std::vector<std::string>& storedRows()
{
    static std::vector<std::string> rows;
    return rows;
}

std::vector<std::string> rowsOf(Lum::Graphic::Picture& picture)
{
    std::vector<std::string> rows;
    for (unsigned y = picture.height(); y-- > 0;) {
        std::string row;
        for (unsigned x = 0; x < picture.width(); ++x)
            row += Lum::Graphic::isWhite(picture.at(x, y)) ? '.' : '#';
        rows.push_back(row);
    }
    return rows;
}

// Hands out a 2 × 2 picture, top row black and white, bottom row white and black; keeps what it is given.
class PictureDriver : public FakeDriver {
public:
    using FakeDriver::FakeDriver;

    bool isFlag(int) const override { return true; }
    int downloadPicture(Lum::Graphic::Picture& picture, int, Properties&) override
    {
        picture.init(2, 2, true);
        picture.setDot(0, 1, true);
        picture.setDot(1, 0, true);
        return 0;
    }
    int uploadPicture(Lum::Graphic::Picture& picture, int& number, Properties&) override
    {
        storedRows() = rowsOf(picture);
        number = 7;
        return 0;
    }
};

class PictureBuilder : public FakeBuilder {
public:
    PictureBuilder() { storedRows().clear(); }
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass,
                                              const Lum::Sorn::Factory::DriverDesc& row,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        return new PictureDriver(row, protocol);
    }
};

std::wstring captionOf(ISorn& sorn)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_Caption(b, s); });
}

TEST(SornPictures, PixelTextRunsFromTheTopRowAsBlueGreenRedAlphaAndFeedsBack)
{
    PictureBuilder builder;
    SornPtr sorn = makeSorn();
    Settings settings;
    settings.set(L"Model", 51);
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);

    ASSERT_EQ(sorn->GetPicture(), 0);
    int width = 0;
    int height = 0;
    sorn->get_Width(&width);
    sorn->get_Height(&height);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(captionOf(*sorn), L"00000000FFFFFF00FFFFFF0000000000");

    ASSERT_EQ(sorn->AddPicture(), 0);
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"#.", ".#"}));
    int number = 0;
    sorn->get_PictureNumber(&number);
    EXPECT_EQ(number, 7);
}

TEST(SornPictures, WithoutARegisterDriverNothingIsTakenForDone)
{
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", 89), 0);
    ASSERT_EQ(sorn->ApplySingleSettings(), -1);
    ASSERT_EQ(sorn->put_Width(1), 0);
    ASSERT_EQ(sorn->put_Height(1), 0);
    ASSERT_EQ(sorn->put_Caption(L"00000000"), 0);
    const struct {
        const char* name;
        int (ISorn::*member)();
    } members[] = {
        {"AddPicture", &ISorn::AddPicture},
        {"AddPictureFromFile", &ISorn::AddPictureFromFile},
        {"PrintPicture", &ISorn::PrintPicture},
        {"PrintBarcode", &ISorn::PrintBarcode},
    };
    for (const auto& m : members) {
        LogCapture log;
        EXPECT_EQ(((*sorn).*(m.member))(), -1) << m.name;
        EXPECT_TRUE(log.contains("присвоен код ошибки -11 (Устройство не включено)")) << m.name;
    }
}

} // namespace
