// GetDataKKT and OperationFN over the stand-in of the C API: the registration data read into the KKT parameter
// table, the tags and register settings written for a registration, and which failures end each method.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "tests/addin1c/fake_addin_fixture.h"
#include "tests/addin1c/fake_call_trace.h"
#include "tests/addin1c/kkt_table_reader.h"
#include "tests/addin1c/settings_form_reader.h"

using namespace SornTest;

namespace {

// The id that the first Open of a test is expected to return; SetUp checks this, since the calls
// below pass it as a constant.
const char* const deviceId = "VERK_KKT_1C83_V9#0";

// The attributes go into the document as they are, so a caller has to escape special characters
// itself.
std::string table(const std::string& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters " + attributes + "/>";
}

// Every attribute OperationFN reads, each group with something to write.
const std::string fullTable =
    "CashierName=\"Иванов\" CashierVATIN=\"7700\" KKTNumber=\"123\" VATIN=\"7700\" OrganizationName=\"ООО Ромашка\" "
    "AddressSettle=\"Москва\" PlaceSettle=\"Магазин\" TaxVariant=\"0,2\" OfflineMode=\"false\" "
    "DataEncryption=\"true\" ServiceSign=\"false\" SaleExcisableGoods=\"true\" SignOfGambling=\"false\" "
    "SignOfLottery=\"false\" BSOSing=\"false\" CalcOnlineSign=\"true\" PrinterAutomatic=\"false\" "
    "AutomaticMode=\"true\" AutomaticNumber=\"A-1\" SignOfAgent=\"1,6\" SenderEmail=\"kkt@shop.ru\" "
    "FNSWebSite=\"www.nalog.gov.ru\" OFDVATIN=\"7704211201\" OFDOrganizationName=\"ОФД\"";

// The taxpayer number arrives as "7700" and is expected with 8 blanks after it, the 12 characters
// the tag takes.
const std::vector<std::string> cashier = join({written(1021, 5, "Иванов"), written(1203, 5, "7700        ")});

// What fullTable must produce for this group, in the order of sending, since the tests compare
// whole sequences. "false" becomes 0 and "true" 1. SignOfAgent "1,6" becomes 2 + 64 = 66. Tag 1036
// is there because AutomaticMode is true; without that the number is not sent.
const std::vector<std::string> modesGroup = join({
    written(1002, 1, "0"),
    written(1056, 1, "1"),
    written(1109, 1, "0"),
    written(1207, 1, "1"),
    written(1193, 1, "0"),
    written(1126, 1, "0"),
    written(1110, 1, "0"),
    written(1108, 1, "1"),
    written(1221, 1, "0"),
    written(1001, 1, "1"),
    written(1036, 5, "A-1"),
    written(1057, 1, "66"),
    written(1117, 5, "kkt@shop.ru"),
    written(1060, 5, "www.nalog.gov.ru"),
});

// The storage is activated in mode 6 and the mode is left afterwards. These four calls end a
// successful registration or change of registration.
const std::vector<std::string> activation = {"put_Mode(6)", "SetMode()", "EKLZActivate()", "ResetMode()"};

// Each test starts with one opened device. getData() and operation() move the mark before they
// call the add-in, so calls() and tagNumbers() show the latest such call alone and one test can
// make several in turn.
class FiscalStorage : public FakeAddinTest {
protected:
    void SetUp() override
    {
        // The base fixture must be ready before the host can be called. ASSERT is used because
        // without an opened device the later calls would fail for a reason unrelated to the test.
        FakeAddinTest::SetUp();
        const Call opened = host.call("Open");
        ASSERT_TRUE(opened.result.boolValue);
        ASSERT_EQ(opened.params.at(0).text, u16(deviceId));
        mark = FakeCApi::calls().size();
    }

    Call getData(const char* id = deviceId)
    {
        mark = FakeCApi::calls().size();
        // The second parameter goes in empty and receives the table; tests read it back from
        // params.at(1).
        return host.call("GetDataKKT", {host.string(id), AddinHost::empty()});
    }

    Call operation(int type, const std::string& document)
    {
        mark = FakeCApi::calls().size();
        return host.call("OperationFN", {host.string(deviceId), AddinHost::integer(type), host.string(document)});
    }

    // Getters are left out, so reading the driver's error after a failure does not change the last
    // line of the list.
    std::vector<std::string> calls() const { return trace(mark); }

    // The numbers of the tags written or read, in order.
    std::vector<std::string> tagNumbers() const { return traceOf({"put_FiscalPropertyNumber"}, mark); }

    std::size_t mark = 0;
};

// A register whose every datum can be read.
void scriptFullRegister()
{
    // The scripts stay in force until the fake is reset, so a test may call this once and then
    // replace single answers.
    FakeCApi::setText("get_SerialNumber", L"00106700");
    FakeCApi::setInt("get_Fiscal", 1);
    // The two versions differ on purpose, 105 for "1.0.5" and 110 for "1.1", so that swapping them
    // would show in the table.
    FakeCApi::setInt("get_FNFfdVersion", 105);
    FakeCApi::setInt("get_DeviceFfdVersion", 110);
    // Bytes 10 to 25: the storage's number "9999078900012345".
    FakeCApi::setText("get_AnswerBuffer",
                      L"00 01 02 03 04 05 06 07 08 09 39 39 39 39 30 37 38 39 30 30 30 31 32 33 34 35");
    // The parts are day, month, year, and below hour, minute, second; together they become
    // 2017-03-09T08:05:00.
    FakeCApi::setTriple("get_Date", 9, 3, 2017);
    FakeCApi::setTriple("get_Time", 8, 5, 0);
    FakeCApi::setInt("get_DocNumber", 3);
    // Some texts carry blanks at one or both ends to show where the add-in trims. Tag 1126 holds
    // 2, a value that is neither 0 nor 1 and has to read as false.
    const std::pair<int, const wchar_t*> tags[] = {
        {1037, L"  0000000000012345   "},
        {1048, L" ООО Ромашка "},
        {1018, L"7700000000  "},
        {1009, L"Москва"},
        {1187, L"Магазин"},
        {1062, L"5"},
        {1002, L"1"},
        {1056, L"1"},
        {1109, L"0"},
        {1207, L"1"},
        {1193, L"0"},
        {1126, L"2"},
        {1057, L"66"},
        {1110, L"0"},
        {1108, L"1"},
        {1221, L"0"},
        {1001, L"1"},
        {1036, L" A-1 "},
        {1046, L" ОФД "},
        {1017, L"7704211201  "},
        {1060, L"www.nalog.gov.ru"},
        {1117, L" kkt@shop.ru "},
    };
    for (const auto& tag : tags)
        FakeCApi::setTagValue(tag.first, tag.second);
}

} // namespace

TEST_F(FiscalStorage, GetDataKKTReadsTheWholeTable)
{
    scriptFullRegister();
    const Call call = getData();
    expectSuccess(call);
    // The masks are turned back into lists: 5 is 1 + 4 and gives "0,2", 66 is 2 + 64 and gives
    // "1,6". Two attributes break the pattern of their neighbours: DataEncryption keeps the tag's
    // digit instead of true or false, and AutomaticNumber keeps its outer blanks.
    EXPECT_EQ(readTable(call.params.at(1).text), (Attributes{
                                                     {"KKTNumber", "0000000000012345"},
                                                     {"KKTSerialNumber", "00106700"},
                                                     {"Fiscal", "true"},
                                                     {"FFDVersionFN", "1.0.5"},
                                                     {"FFDVersionKKT", "1.1"},
                                                     {"FNSerialNumber", "9999078900012345"},
                                                     {"DocumentNumber", "3"},
                                                     {"DateTime", "2017-03-09T08:05:00"},
                                                     {"OrganizationName", "ООО Ромашка"},
                                                     {"VATIN", "7700000000"},
                                                     {"AddressSettle", "Москва"},
                                                     {"PlaceSettle", "Магазин"},
                                                     {"TaxVariant", "0,2"},
                                                     {"OfflineMode", "true"},
                                                     {"DataEncryption", "1"},
                                                     {"ServiceSign", "false"},
                                                     {"SaleExcisableGoods", "true"},
                                                     {"SignOfGambling", "false"},
                                                     {"SignOfLottery", "false"},
                                                     {"SignOfAgent", "1,6"},
                                                     {"BSOSing", "false"},
                                                     {"CalcOnlineSign", "true"},
                                                     {"PrinterAutomatic", "false"},
                                                     {"AutomaticMode", "true"},
                                                     {"AutomaticNumber", " A-1 "},
                                                     {"OFDOrganizationName", "ОФД"},
                                                     {"OFDVATIN", "7704211201"},
                                                     {"FNSWebSite", "www.nalog.gov.ru"},
                                                     {"SenderEmail", "kkt@shop.ru"},
                                                 }));

    // No receipt is cancelled; registers 22, 54 and 48; the storage asked within a second, left so.
    const std::vector<std::string> lines = calls();
    EXPECT_EQ(find(lines, "CancelCheck()"), -1);
    // GetCurrentStatus is asked after register 22 and before the other two registers. A single
    // put_TimeoutENQ in the list means the former timeout is not put back.
    EXPECT_EQ(traceOf({"put_RegisterNumber", "GetCurrentStatus", "put_TimeoutENQ", "put_CommandBuffer"}, mark),
              (std::vector<std::string>{"put_RegisterNumber(22)", "GetCurrentStatus()", "put_RegisterNumber(54)",
                                        "put_TimeoutENQ(1000)", "put_CommandBuffer(30)", "put_RegisterNumber(48)"}));
    // This is the order of reading, which the table's attributes follow for the most part; the
    // operator's name is read before its number in both.
    EXPECT_EQ(tagNumbers(),
              (std::vector<std::string>{
                  "put_FiscalPropertyNumber(1037)", "put_FiscalPropertyNumber(1048)", "put_FiscalPropertyNumber(1018)",
                  "put_FiscalPropertyNumber(1009)", "put_FiscalPropertyNumber(1187)", "put_FiscalPropertyNumber(1062)",
                  "put_FiscalPropertyNumber(1002)", "put_FiscalPropertyNumber(1056)", "put_FiscalPropertyNumber(1109)",
                  "put_FiscalPropertyNumber(1207)", "put_FiscalPropertyNumber(1193)", "put_FiscalPropertyNumber(1126)",
                  "put_FiscalPropertyNumber(1057)", "put_FiscalPropertyNumber(1110)", "put_FiscalPropertyNumber(1108)",
                  "put_FiscalPropertyNumber(1221)", "put_FiscalPropertyNumber(1001)", "put_FiscalPropertyNumber(1036)",
                  "put_FiscalPropertyNumber(1046)", "put_FiscalPropertyNumber(1017)", "put_FiscalPropertyNumber(1060)",
                  "put_FiscalPropertyNumber(1117)",
              }));
    EXPECT_EQ(FakeCApi::count("WriteFiscalProperty"), 0);
}

TEST_F(FiscalStorage, GetDataKKTKeepsWhatItCouldReadWhenEveryGuardedStepFails)
{
    FakeCApi::setText("get_SerialNumber", L"00106700");
    FakeCApi::setError(-3841, L"Неверный номер поля");
    // A standing result, so each tag read fails, whereas the queue below spends itself on three
    // register reads in order.
    FakeCApi::setResult("ReadFiscalProperty", -1);
    // Register 22 answers, 54 and 48 do not.
    FakeCApi::queueResults("GetRegister", {0, -1, -1});
    FakeCApi::setResult("RunFNCommand", -1);
    FakeCApi::setResult("GetCaption", -1);
    const Call call = getData();
    expectSuccess(call);
    // The site, found neither in the storage nor among the captions, is answered empty.
    EXPECT_EQ(readTable(call.params.at(1).text), (Attributes{{"KKTSerialNumber", "00106700"},
                                                             {"Fiscal", "false"},
                                                             {"FFDVersionFN", "1.0"},
                                                             {"FFDVersionKKT", "1.0"},
                                                             {"FNSWebSite", ""}}));
}

TEST_F(FiscalStorage, GetDataKKTTurnsTagsIntoListsBooleansAndNumbers)
{
    // A mask gives the numbers of its set bits: 36 is 4 + 32, hence "2,5". For the tax variants
    // bits 0 to 7 count, so 256, which is bit 8, gives an empty list. A flag is true for the text
    // "1" alone; "2" and an empty text are false.
    const struct {
        int tag;
        const wchar_t* value;
        const char* attribute;
        const char* expected;
    } cases[] = {
        {1062, L"1", "TaxVariant", "0"},
        {1062, L"0", "TaxVariant", ""},
        {1062, L"255", "TaxVariant", "0,1,2,3,4,5,6,7"},
        {1062, L"256", "TaxVariant", ""},
        {1057, L"36", "SignOfAgent", "2,5"},
        {1056, L"1", "DataEncryption", "1"},
        {1056, L"0", "DataEncryption", "0"},
        {1002, L"1", "OfflineMode", "true"},
        {1002, L"2", "OfflineMode", "false"},
        {1002, L"", "OfflineMode", "false"},
        {1037, L" 12 ", "KKTNumber", "12"},
        {1036, L" 12 ", "AutomaticNumber", " 12 "},
    };
    for (const auto& c : cases) {
        // A tag's value stays scripted for the cases after it, which does no harm because each
        // case checks just the attribute of its own tag.
        FakeCApi::setTagValue(c.tag, c.value);
        const Call call = getData();
        expectSuccess(call);
        EXPECT_EQ(tableAttribute(call.params.at(1).text, c.attribute), c.expected) << c.attribute;
    }
}

TEST_F(FiscalStorage, GetDataKKTLeavesOutTheStorageNumberOfAShortAnswer)
{
    // The storage number takes bytes 10 to 25, so an answer needs 26 bytes. The rest of the
    // register is readable, which leaves the short answer as the one cause of the missing
    // attribute.
    scriptFullRegister();
    // 20 bytes, and 25: one short of the number's last character.
    for (const wchar_t* answer : {L"00 01 02 03 04 05 06 07 08 09 39 39 39 39 30 37 38 39 30 30",
                                  L"00 01 02 03 04 05 06 07 08 09 39 39 39 39 30 37 38 39 30 30 30 31 32 33 34"}) {
        FakeCApi::setText("get_AnswerBuffer", answer);
        const Call call = getData();
        expectSuccess(call);
        const Attributes attributes = readTable(call.params.at(1).text);
        // The size is asserted first because the two lines after it index the list directly.
        ASSERT_GE(attributes.size(), 6u);
        // FNSerialNumber stands between these two in a full table. Finding them side by side shows
        // that it is left out altogether, not written empty or cut short.
        EXPECT_EQ(attributes[4].first, "FFDVersionKKT");
        EXPECT_EQ(attributes[5].first, "DocumentNumber");
    }
}

TEST_F(FiscalStorage, GetDataKKTEndsWhenTheSerialNumberOrTheStatusCannotBeRead)
{
    // One failure is queued per case and hits the first call of that function. For the register
    // functions that is register 22, the serial number; failures at the later registers are passed
    // over, as the test before shows. The queue is spent by the call, so the next case starts
    // without it.
    const struct {
        const char* function;
        std::vector<int> results;
    } cases[] = {{"GetRegister", {-1}}, {"put_RegisterNumber", {-1}}, {"GetCurrentStatus", {-1}}};
    for (const auto& c : cases) {
        FakeCApi::setError(-3, L"Нет связи");
        FakeCApi::queueResults(c.function, c.results);
        const Call call = getData();
        expectFailure(call, -3, "Нет связи");
        // The output parameter must stay untouched: a partly filled table would look like an
        // answer.
        EXPECT_EQ(call.params.at(1).vt, VTYPE_EMPTY) << c.function;
    }
    // An id that was never opened fails with the add-in's own error, not with the driver's
    // scripted one.
    expectFailure(getData("VERK_KKT_1C83_V9#5"), -9, "Устройство не найдено");
}

TEST_F(FiscalStorage, RegistrationWritesEveryGroupWhateverTheReasonCode)
{
    // Reason 3 is given because in a change of registration it would limit the writing to the
    // owner's group. For operation 1 it has no such effect, and tag 1101 is sent as 0 instead of
    // 3. The open receipt is cancelled before the first tag, and mode 6 is entered after the last.
    expectSuccess(operation(1, table(fullTable + " ReasonCode=\"3\"")));
    EXPECT_EQ(calls(), join({
                           {"CancelCheck()"},
                           cashier,
                           written(1209, 1, "2"),
                           written(1101, 1, "0"),
                           written(1037, 5, "0000000000000123    "),
                           written(1018, 5, "7700        "),
                           written(1048, 5, "ООО Ромашка"),
                           written(1009, 5, "Москва"),
                           written(1187, 5, "Магазин"),
                           written(1062, 1, "5"),
                           modesGroup,
                           written(1017, 5, "7704211201  "),
                           written(1046, 5, "ОФД"),
                           activation,
                       }));
}

// In operation 2 the reason selects the groups and is itself sent as tag 1101. The cashier and
// format version go out whatever the reason, and activation follows even when no group is chosen,
// as with reason 7.
TEST_F(FiscalStorage, ChangeOfRegistrationWritesTheGroupsOfItsReason)
{
    expectSuccess(operation(2, table(fullTable + " ReasonCode=\"4\"")));
    EXPECT_EQ(calls(),
              join({{"CancelCheck()"}, cashier, written(1209, 1, "2"), written(1101, 1, "4"), modesGroup, activation}));

    expectSuccess(operation(2, table(fullTable + " ReasonCode=\"7\"")));
    EXPECT_EQ(calls(), join({{"CancelCheck()"}, cashier, written(1209, 1, "2"), written(1101, 1, "7"), activation}));

    // The first tag of each group written: 1037 registration number, 1048 owner, 1002 modes, 1017 operator.
    const struct {
        // An empty reason and 0 select all four groups just as 1 does. Reasons outside 0 to 4
        // select none and are not an error.
        const char* reason;
        std::vector<int> groups;
    } cases[] = {
        {"", {1037, 1048, 1002, 1017}},
        {"0", {1037, 1048, 1002, 1017}},
        {"1", {1037, 1048, 1002, 1017}},
        {"2", {1002, 1017}},
        {"3", {1048}},
        {"4", {1002}},
        {"5", {}},
        {"-1", {}},
    };
    for (const auto& c : cases) {
        expectSuccess(operation(2, table(fullTable + " ReasonCode=\"" + c.reason + "\"")));
        const std::vector<std::string> tags = tagNumbers();
        std::vector<int> groups;
        // The groups are collected in this fixed order, so the comparison tells which were
        // written, not in what order; the whole-sequence checks above cover the order.
        for (int first : {1037, 1048, 1002, 1017}) {
            if (find(tags, "put_FiscalPropertyNumber(" + std::to_string(first) + ")") != -1)
                groups.push_back(first);
        }
        EXPECT_EQ(groups, c.groups) << c.reason;
        EXPECT_NE(find(calls(), "EKLZActivate()"), -1) << c.reason;
    }
}

TEST_F(FiscalStorage, FlagsAreOneOnlyForTheExactTextTrue)
{
    // The comparison is exact and case matters, so "1" and "True" count as false. A missing
    // attribute is written as 0 and not skipped.
    const struct {
        const char* attributes;
        std::vector<std::string> expected;
    } cases[] = {
        {"OfflineMode=\"true\"", written(1002, 1, "1")},
        {"OfflineMode=\"1\"", written(1002, 1, "0")},
        {"OfflineMode=\"True\"", written(1002, 1, "0")},
        {"", written(1002, 1, "0")},
        {"AutomaticMode=\"false\" AutomaticNumber=\"A-1\"", written(1001, 1, "0")},
    };
    for (const auto& c : cases) {
        // Reason 4 limits the writing to the group that holds the flags.
        expectSuccess(operation(2, table(std::string("ReasonCode=\"4\" ") + c.attributes)));
        const std::vector<std::string> lines = calls();
        const long at = find(lines, c.expected.front());
        ASSERT_NE(at, -1) << c.attributes;
        // The line found is the tag's number, the first of the four calls that write a tag. At
        // least the four activation calls follow the group, so the range stays inside the list.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + at, lines.begin() + at + 4), c.expected) << c.attributes;
        // The automatic number goes with the automatic mode only.
        EXPECT_EQ(find(lines, "put_FiscalPropertyNumber(1036)"), -1) << c.attributes;
    }
}

TEST_F(FiscalStorage, RefusedSignsAreSkippedOnlyWhileNotClaimed)
{
    // Tags 1207, 1193 and 1126 may be refused with -3841 as long as their attribute is not the
    // exact text "true"; "1" does not count as a claim. The same refusal for a claimed sign,
    // another error code, or another tag such as 1002 ends the operation with the driver's error.
    const struct {
        int tag;
        const char* attributes;
        int code;
        bool succeeds;
    } cases[] = {
        {1207, "", -3841, true},
        {1193, "SignOfGambling=\"false\"", -3841, true},
        {1126, "SignOfLottery=\"1\"", -3841, true},
        {1207, "SaleExcisableGoods=\"true\"", -3841, false},
        {1126, "SignOfLottery=\"true\"", -3841, false},
        {1207, "", -3800, false},
        {1002, "", -3841, false},
    };
    for (const auto& c : cases) {
        FakeCApi::setError(c.code, L"отказ");
        FakeCApi::setTagResult("WriteFiscalProperty", c.tag, -1);
        const Call call = operation(2, table(std::string("ReasonCode=\"4\" ") + c.attributes));
        if (c.succeeds) {
            expectSuccess(call);
            EXPECT_NE(find(calls(), "EKLZActivate()"), -1) << c.tag << c.attributes;
        } else {
            expectFailure(call, c.code, "отказ");
            // Mode 6 comes right before activation, so its absence shows that the storage was not
            // activated with a tag missing.
            EXPECT_EQ(find(calls(), "put_Mode(6)"), -1) << c.tag << c.attributes;
        }
        // The tag's result would otherwise stay in force and the next case would fail on this tag
        // too.
        FakeCApi::setTagResult("WriteFiscalProperty", c.tag, 0);
    }
}

TEST_F(FiscalStorage, FormatVersionAndSiteRefusedAsTagsGoToTheRegistersSettings)
{
    // Here -3800 leads to a replacement, while for the sign tags of the test before it ends the
    // method. Which tag was refused decides, not the code alone.
    FakeCApi::setError(-3800, L"Команда не поддерживается");
    FakeCApi::setTagResult("WriteFiscalProperty", 1209, -1);
    FakeCApi::setTagResult("WriteFiscalProperty", 1060, -1);
    expectSuccess(operation(2, table("ReasonCode=\"2\" FNSWebSite=\"www.nalog.gov.ru\" OFDOrganizationName=\"ОФД\"")));
    const std::vector<std::string> lines = calls();

    // The table names no cashier, so the first tag operation in the list is that of 1209, the
    // refused one.
    const long version = find(lines, "WriteFiscalProperty()");
    ASSERT_NE(version, -1);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + version + 1, lines.begin() + version + 6),
        (std::vector<std::string>{"put_Mode(4)", "SetMode()", "put_ValuePurpose(378)", "put_Value(0)", "SetValue()"}));
    // After the replacement the method goes on with the next tag as if 1209 had been written.
    EXPECT_EQ(lines.at(static_cast<std::size_t>(version) + 6), "put_FiscalPropertyNumber(1101)");

    const long site = find(lines, "put_FiscalPropertyValue(www.nalog.gov.ru)");
    ASSERT_NE(site, -1);
    // The offsets count from the value line: 1 is the refused write, 2 to 6 are the caption calls,
    // 7 is the next tag. That is 1046 and not 1017, because the table has no OFDVATIN and an empty
    // text is not sent.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + site + 2, lines.begin() + site + 7),
              (std::vector<std::string>{"put_Mode(4)", "SetMode()", "put_CaptionPurpose(296)",
                                        "put_Caption(www.nalog.gov.ru)", "SetCaption()"}));
    EXPECT_EQ(lines.at(static_cast<std::size_t>(site) + 7), "put_FiscalPropertyNumber(1046)");
    // The replacements leave the register in mode 4, so activation has to select mode 6 itself,
    // and it does.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), activation);

    // A failing replacement ends the method where it failed.
    FakeCApi::queueResults("SetValue", {-1});
    expectFailure(operation(2, table("ReasonCode=\"2\"")), -3800, "Команда не поддерживается");
    // Neither tag 1101 nor the activation may follow a version that could be set in neither way.
    EXPECT_EQ(calls().back(), "SetValue()");
}

TEST_F(FiscalStorage, ClosingTheStorageReadsNothingOfTheTable)
{
    // The cashier and the reason are given to show that operation 3 ignores them; no tag is
    // written.
    expectSuccess(operation(3, table("CashierName=\"Иванов\" ReasonCode=\"1\"")));
    EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()", "put_Mode(6)", "SetMode()", "EKLZCloseArchive()",
                                                 "ResetMode()"}));

    // The element is not closed. The receipt is cancelled before the document is parsed, so that
    // call remains even though the operation ends with -6, and mode 6 is not reached.
    const Call broken = operation(3, "<Parameters CashierName=\"Иванов\">");
    expectFailure(broken, -6);
    EXPECT_EQ(calls(), std::vector<std::string>{"CancelCheck()"});

    FakeCApi::setError(-3, L"Нет связи");
    FakeCApi::queueResults("EKLZCloseArchive", {-1});
    expectFailure(operation(3, table("")), -3, "Нет связи");
    // A failed closing ends the method at once, so ResetMode is not sent.
    EXPECT_EQ(calls().back(), "EKLZCloseArchive()");
}

TEST_F(FiscalStorage, OtherOperationTypesOnlyCancelAndParse)
{
    // The full table is passed so that a tag written by mistake would have a value and show in the
    // list. These types succeed without doing more.
    for (int type : {5, 0, -1}) {
        expectSuccess(operation(type, table(fullTable)));
        EXPECT_EQ(calls(), std::vector<std::string>{"CancelCheck()"}) << type;
    }
}

TEST_F(FiscalStorage, TableWithoutParametersTakesTheDefaults)
{
    // The root has another name, so its KKTNumber is not read. With no reason given all groups are
    // selected, which makes the defaults of each visible.
    expectSuccess(operation(2, "<Other KKTNumber=\"1\"/>"));
    const std::vector<std::string> tags = tagNumbers();
    // 1209, 1101 and the ten flags: the text tags are empty and write nothing.
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_EQ(tags.front(), "put_FiscalPropertyNumber(1209)");
    EXPECT_EQ(tags.at(1), "put_FiscalPropertyNumber(1101)");
    // In the modes group the tags after 1001 carry texts or the agent mask, all empty here, and
    // the operator's group is empty too, so 1001 is the last.
    EXPECT_EQ(tags.back(), "put_FiscalPropertyNumber(1001)");
    EXPECT_NE(find(calls(), "put_FiscalPropertyValue(0)"), -1);
}
