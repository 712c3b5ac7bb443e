// The pixel text of AddPicture and GetPicture against a register driver that hands out and takes pictures itself,
// and the picture and barcode members of an object without a register driver.

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/picture.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/bmp_file.h"
#include "tests/support/picture_files.h"
#include "tests/support/temp_dir.h"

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
    int updateChequeLineWidth(Properties& p) override
    {
        p(39) = 576; // PixelLineLength
        return 0;
    }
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

// A picture file the object refuses gives its error code and one log line that says why, in the system's words
// and with the file's name, beside the lines of the error itself: nothing of the image libraries.
TEST(SornPictures, ARefusedPictureFileGivesItsCodeAndOneLineWithTheCause)
{
    PictureBuilder builder;
    SornPtr sorn = makeSorn();
    Settings settings;
    settings.set(L"Model", 51);
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    TempDir dir;
    const std::string fifo = dir.file("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string depth = monochromeBmp(8, 1, [](unsigned, unsigned) { return true; });
    depth[28] = 3; // bits a dot
    const std::string png = blackEightBitPng(8, 8, 1);
    // The header chunk's type written twice: its width would be read from the letters "IHDR".
    const std::string headerTwice = png.substr(0, 16) + "IHDR" + png.substr(16);
    struct Case {
        const char* what;
        std::string file;
        std::string content; // written to the file unless empty
        double scale;
        int code;
        std::string logged; // the file's name follows in brackets
    };
    const Case cases[] = {
        {"missing", dir.file("missing.png"), "", 100, -25, "Файл картинки не найден"},
        {"folder", dir.path(), "", 100, -25, "Вместо файла картинки указана папка"},
        {"FIFO", fifo, "", 100, -25, "Файл картинки не является обычным файлом"},
        {"not a picture", dir.file("text.png"), "just some text", 100, -25, "Файл не является картинкой BMP или PNG"},
        {"BMP of 3 bits a dot", dir.file("depth.bmp"), depth, 100, -25,
         "Картинка BMP с 3 бит на точку не поддерживается"},
        {"PNG without its end chunk", dir.file("endless.png"), png.substr(0, png.size() - 12), 100, -25,
         "Файл картинки PNG обрывается до конца картинки"},
        {"PNG whose header chunk's type is written twice", dir.file("twice.png"), headerTwice, 100, -25,
         "Файл картинки PNG повреждён"},
        {"wider than the line", dir.file("wide.png"), blackEightBitPng(600, 1, 1), 100, -3931,
         "Картинка шире строки: 600 точек при ширине строки 576 точек"},
        {"of more dots than any", dir.file("huge.png"), blackEightBitPng(20000, 20000, 1), 2.8, -3931,
         "Картинка слишком велика: 20000 x 20000 точек"},
    };
    const std::string codeLine = "присвоен код ошибки ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.content.empty())
            writePictureFile(c.file, c.content);
        const std::wstring name(c.file.begin(), c.file.end());
        ASSERT_EQ(sorn->put_FileName(name.c_str()), 0);
        ASSERT_EQ(sorn->put_Scale(c.scale), 0);
        for (auto member : {&ISorn::PrintPicture, &ISorn::AddPictureFromFile}) {
            if (c.scale != 100 && member == &ISorn::AddPictureFromFile)
                continue;
            LogCapture log;
            EXPECT_EQ(((*sorn).*member)(), -1);
            EXPECT_EQ(resultCode(*sorn), c.code);
            // Besides the cause: the member's entry, the error raised and the code the object took.
            const std::string raised = "Ошибка " + std::to_string(c.code) + ".0 ()";
            std::vector<std::string> causes;
            int codes = 0;
            for (const std::string& message : log.messages()) {
                if (message.find(codeLine + std::to_string(c.code) + " (") != std::string::npos)
                    ++codes;
                else if (message != raised && message.compare(0, 3, ">> ") != 0)
                    causes.push_back(message);
            }
            EXPECT_EQ(codes, 1);
            EXPECT_EQ(causes, std::vector<std::string>{c.logged + " (" + c.file + ")"});
        }
    }
    EXPECT_TRUE(storedRows().empty());
}
