// The 54-FZ register driver's fiscal tags on a scripted link: tags written in blocks (0xE8), read back (0xE9), the raw
// fiscal storage command (0xA4) and the register's tax index.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/verk_drv_new.h"
#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Lum::Sorn::Verk::VerkDrvNew;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;

namespace {

// Answer code after which the driver also reads register 0x37 to learn what the storage objected
// to; the later-block test scripts both answers.
const std::uint8_t ErrFiscalStorage = 0xEE;

// Joins without a trailing space, as the link writes its command texts: repeated("41", 3) gives
// "41 41 41".
std::string repeated(const std::string& byte, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + byte;
    return text;
}

class VerkDrvNewTags : public ::testing::Test {
protected:
    // The driver and the fixture share one link. The fixture keeps a plain pointer for scripting
    // and inspection and never deletes it.
    VerkDrvNewTags() : link(new ScriptedProtocol())
    {
        drv.reset(new VerkDrvNew(61, 0, nullptr, link));
        link->open();
        // Starts the record empty, so the tests can compare the whole command list or journal and
        // not just its end.
        link->clear();
    }

    void setTag(int number, int type, const std::wstring& value, bool print, bool user)
    {
        // The values stay in the bag between calls, so a test that writes several tags must set
        // all five each time.
        props(173) = number;
        props(175) = type;
        props(174) = value;
        props(176) = print;
        props(196) = user;
    }

    FakeClock clock;
    ScriptedProtocol* link;
    std::unique_ptr<VerkDrvNew> drv;
    Properties props;
};

// The flag byte is a sum of bits: print adds 1 and user adds 2, so both together give "03".
struct FlagCase {
    bool print;
    bool user;
    const char* flag;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FlagCase; failures then show the two switches and not raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << "print " << c.print << " user " << c.user;
}

class VerkDrvNewTagFlags : public VerkDrvNewTags, public ::testing::WithParamInterface<FlagCase> {};

// Each command is 0xE8, the flags, the number of blocks, the block index from 0 and up to 100
// bytes. The header is in the first block only, low byte first: 1227 is 0x04CB, sent as CB 04, and
// the length 250 is FA 00. That leaves room for 96 value bytes there.
TEST_P(VerkDrvNewTagFlags, LongTextTagGoesInBlocksOfAHundredBytes)
{
    const FlagCase& c = GetParam();
    // 250 value bytes and the 4 header bytes: 100, 100 and 54.
    setTag(1227, 5, std::wstring(250, L'A'), c.print, c.user);

    EXPECT_EQ(drv->writeFiscalProperty(props), 0);

    const std::string f = c.flag;
    EXPECT_EQ(link->commands(), (std::vector<std::string>{
                                    "E8 " + f + " 03 00 CB 04 FA 00 " + repeated("41", 96),
                                    "E8 " + f + " 03 01 " + repeated("41", 100),
                                    "E8 " + f + " 03 02 " + repeated("41", 54),
                                }));
}

INSTANTIATE_TEST_SUITE_P(VerkDrvNew, VerkDrvNewTagFlags,
                         ::testing::Values(FlagCase{false, false, "00"}, FlagCase{true, false, "01"},
                                           FlagCase{false, true, "02"}, FlagCase{true, true, "03"}));

// The length in the header counts bytes after conversion: «Ё» becomes 22 F0 22, hence 03 00. The
// flag byte follows the tag's own switches, 01 for the printed tag and 02 for the user tags.
TEST_F(VerkDrvNewTags, ShortTagGoesInOneBlockInTheRegistersCodePage)
{
    setTag(1008, 5, L"abc", true, false);
    EXPECT_EQ(drv->writeFiscalProperty(props), 0);
    setTag(1227, 5, L"Молоко", false, true);
    EXPECT_EQ(drv->writeFiscalProperty(props), 0);
    // Guillemets become the register's plain quote, which code page 866 would not give.
    setTag(1227, 5, L"«Ё»", false, true);
    EXPECT_EQ(drv->writeFiscalProperty(props), 0);

    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{"E8 01 01 00 F0 03 03 00 61 62 63", "E8 02 01 00 CB 04 06 00 8C AE AB AE AA AE",
                                        "E8 02 01 00 CB 04 03 00 22 F0 22"}));
}

// The block count is one byte, so 255 is the limit: 255 × 100 − 4 = 25496. The last block then
// carries count FF and index FE, as indexes start at 0.
TEST_F(VerkDrvNewTags, TagOfMoreThan255BlocksIsRefusedBeforeAnythingIsSent)
{
    // 25496 value bytes and the header fill 255 blocks exactly; one byte more needs a 256th.
    setTag(1227, 5, std::wstring(25497, L'A'), false, false);
    const Raised tooLong = raisedBy([&] { drv->writeFiscalProperty(props); });
    EXPECT_EQ(tooLong.code, -6);
    EXPECT_TRUE(link->commands().empty());

    setTag(1227, 5, std::wstring(25496, L'A'), false, false);
    EXPECT_EQ(drv->writeFiscalProperty(props), 0);
    const auto commands = link->commands();
    ASSERT_EQ(commands.size(), 255u);
    EXPECT_EQ(commands.back().substr(0, 11), "E8 00 FF FE");
}

// The value is converted before the first block goes out, so a bad hex digit (type 0), a text that
// is no number (type 1) and an unknown type 6 all fail with nothing half written.
TEST_F(VerkDrvNewTags, ValueItsTypeCannotReadSendsNothing)
{
    for (const auto& [type, value] : std::vector<std::pair<int, std::wstring>>{{0, L"0G"}, {1, L"abc"}, {6, L"1"}}) {
        setTag(1008, type, value, false, false);
        const Raised r = raisedBy([&] { drv->writeFiscalProperty(props); });
        EXPECT_EQ(r.code, -6) << type;
    }
    EXPECT_TRUE(link->commands().empty());
}

// The scripted key matches flags 02, three blocks, index 1, so block 0 passes and block 1 fails.
// Block 2 is never sent; the third command is the driver's read of register 0x37. As that answer
// names tag 0, the message has to take 1227 from the write in progress.
TEST_F(VerkDrvNewTags, TagErrorInALaterBlockNamesTheTagBeingWritten)
{
    link->on({0xE8, 0x02, 0x03, 0x01}, Reply::error(ErrFiscalStorage));
    // Register 0x37: the storage's word 0x0201 and no tag of its own.
    link->on({0x91, 0x37}, Reply::with({0x55, 0x00, 0x00, 0xE8, 0x02, 0x01, 0x00, 0x00}));
    setTag(1227, 5, std::wstring(250, L'A'), false, true);

    const Raised r = raisedBy([&] { drv->writeFiscalProperty(props); });

    EXPECT_EQ(r.code, -4025);
    EXPECT_EQ(r.text, L"Ошибка программирования реквизита (1227)");
    const auto commands = link->commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].substr(0, 11), "E8 02 03 00");
    EXPECT_EQ(commands[1].substr(0, 11), "E8 02 03 01");
    EXPECT_EQ(commands[2], "91 37 00 00");
}

// In the answers the byte after 55 00 is the number of blocks to fetch. The tag header, number and
// length, stands in the first block only.
struct ReadCase {
    const char* name;
    int type;
    std::vector<Bytes> blocks; // the answers to the blocks 0, 1, ...
    std::wstring value;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvNewReadTag : public VerkDrvNewTags, public ::testing::WithParamInterface<ReadCase> {};

// The value starts as "old" so that an empty result must really be stored. The expected text puts
// "0" before the index, which is right for up to ten blocks. Tag 1018 is 0x03FA, asked as FA 03.
TEST_P(VerkDrvNewReadTag, DecodesTheValueAfterTheHeaderByType)
{
    const ReadCase& c = GetParam();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        link->on({0xE9, 0xFA, 0x03, static_cast<std::uint8_t>(i)}, Reply::with(c.blocks[i]));
        expected.push_back("E9 FA 03 0" + std::to_string(i));
    }
    props(173) = 1018;
    props(175) = c.type;
    props(174) = L"old";

    EXPECT_EQ(drv->readFiscalProperty(props), 0);

    EXPECT_EQ(static_cast<const std::wstring&>(props(174)), c.value);
    EXPECT_EQ(link->commands(), expected);
}

// The Text case declares 12 bytes but brings six: the value is what arrived, trailing spaces
// included. Integers are low byte first, so 34 12 is 0x1234, or 4660, and eight FF bytes are -1.
// An answer that ends inside the header gives an empty value, not an error.
INSTANTIATE_TEST_SUITE_P(
    VerkDrvNew, VerkDrvNewReadTag,
    ::testing::Values(
        ReadCase{"Text", 5, {{0x55, 0x00, 0x01, 0xFA, 0x03, 0x0C, 0x00, '7', '7', '0', '1', ' ', ' '}}, L"7701  "},
        ReadCase{"TextInCodePage866", 5, {{0x55, 0x00, 0x01, 0xFA, 0x03, 0x02, 0x00, 0x8C, 0xAE}}, L"Мо"},
        ReadCase{"OneByteInteger", 1, {{0x55, 0x00, 0x01, 0xFA, 0x03, 0x01, 0x00, 0x05}}, L"5"},
        ReadCase{"IntegerLittleEndian", 2, {{0x55, 0x00, 0x01, 0xFA, 0x03, 0x02, 0x00, 0x34, 0x12}}, L"4660"},
        ReadCase{"EightByteIntegerIsSigned",
                 4,
                 {{0x55, 0x00, 0x01, 0xFA, 0x03, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                 L"-1"},
        ReadCase{"BytesAsHexText", 0, {{0x55, 0x00, 0x01, 0xFA, 0x03, 0x02, 0x00, 0x0A, 0x1B}}, L"0A 1B"},
        ReadCase{
            "BlocksJoined", 5, {{0x55, 0x00, 0x02, 0xFA, 0x03, 0x03, 0x00, 'a', 'b'}, {0x55, 0x00, 0x02, 'c'}}, L"abc"},
        ReadCase{"ShorterThanItsHeaderIsEmpty", 5, {{0x55, 0x00, 0x01, 0xFA, 0x03}}, L""},
        ReadCase{"NoDataIsEmpty", 1, {{0x55, 0x00, 0x01}}, L""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Nine value bytes do not fit the signed 64-bit result, so type 4 is refused rather than cut. Both
// refusals leave the host's old value in place.
TEST_F(VerkDrvNewTags, ReadingRefusesAnIntegerWiderThanEightBytesAndAnUnknownType)
{
    link->on({0xE9, 0xFA, 0x03, 0x00},
             Reply::with({0x55, 0x00, 0x01, 0xFA, 0x03, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    props(173) = 1018;
    props(174) = L"old";

    props(175) = 4;
    EXPECT_EQ(raisedBy([&] { drv->readFiscalProperty(props); }).code, -6);
    // The tag is read before its type is looked at.
    props(175) = 6;
    EXPECT_EQ(raisedBy([&] { drv->readFiscalProperty(props); }).code, -6);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"E9 FA 03 00", "E9 FA 03 00"}));
    EXPECT_EQ(static_cast<const std::wstring&>(props(174)), L"old");
}

// The text L"0" goes out as its character byte 0x30. In the answer 55 00 is dropped and each later
// byte becomes one wide character, so 0xFF stays U+00FF with no code page applied. Property 183
// sets the link's time-out and 184 the query's.
TEST_F(VerkDrvNewTags, RawFiscalStorageCommandUsesTheHostsTimeOutsAndGivesTheDataBytes)
{
    link->on({0xA4}, Reply::with({0x55, 0x00, 0x01, 0xFF}));
    props(183) = 700;
    props(184) = 3000;
    std::wstring answer = L"old";

    EXPECT_EQ(drv->runFNCommand(L"0", answer, props), 0);

    EXPECT_EQ(answer, std::wstring(L"\x01\xFF"));
    EXPECT_EQ(link->journal(),
              (std::vector<std::string>{"setTimeout 1 700", "query A4 30 t=3000 f=5", "restoreTimeouts"}));
}

// The bag has neither 183 nor 184 here, so the defaults 500 and 5000 show. The restore must follow
// the failure too, or later commands would run with this command's time-out.
TEST_F(VerkDrvNewTags, FailedRawFiscalStorageCommandStillRestoresTheTimeOuts)
{
    link->on({0xA4}, Reply::error(0x7A));
    std::wstring answer = L"old";

    EXPECT_EQ(raisedBy([&] { drv->runFNCommand(L"0", answer, props); }).code, -12);

    EXPECT_EQ(link->journal(),
              (std::vector<std::string>{"setTimeout 1 500", "query A4 30 t=5000 f=5", "restoreTimeouts"}));
}

// Both tables are indexed by the host's tax number. The alternative one is a permutation: 1 goes
// to 5, 3 to 1, 4 to 6, 5 to 4 and 6 to 3, while 0 and 2 stay.
TEST_F(VerkDrvNewTags, TaxNumbersByTheRegistersNumeration)
{
    const int plain[] = {0, 1, 2, 3, 4, 5, 6};
    const int alternative[] = {0, 5, 2, 1, 6, 4, 3};
    for (int n = 0; n <= 6; ++n)
        EXPECT_EQ(drv->convertTaxNumber(n), plain[n]) << n;

    // FFD 1.05 in register 54: the alternative numbering.
    link->on({0x91, 0x36}, Reply::with({0x55, 0x00, 0x02, 0x02, 0x02, 0x11, 0x03, 0x15}));
    drv->updateDeviceFfd(true);
    ASSERT_TRUE(drv->taxNumeration());
    for (int n = 0; n <= 6; ++n)
        EXPECT_EQ(drv->convertTaxNumber(n), alternative[n]) << n;

    // Both neighbours of the range 0 to 6 are refused, with -40 naming the tax number as the bad
    // parameter.
    for (int bad : {7, -1}) {
        const Raised r = raisedBy([&] { drv->convertTaxNumber(bad); });
        EXPECT_EQ(r.code, -6) << bad;
        EXPECT_EQ(r.param, -40) << bad;
    }
}

} // namespace
