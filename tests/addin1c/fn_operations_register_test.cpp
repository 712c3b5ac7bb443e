// ProcessCorrectionCheck, GetDataKKT and OperationFN of libsorn1c.so over libsorn.so against a 54-ФЗ register of the
// emulator: the tags the register took, the numbers and registration data the add-in hands back.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/addin_host.h"
#include "tests/addin1c/kkt_table_reader.h"
#include "tests/addin1c/register_addin.h"
#include "tests/addin1c/settings_form_reader.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// A tag as the storage keeps it: number and length, two bytes each, little-endian, then the value.
Emu::Bytes tlv(int number, const Emu::Bytes& value)
{
    // Both bytes of the number matter because the tags used here lie above 255: 1060 is 0x0424, so
    // with its 16-character address the tag begins 24 04 10 00.
    Emu::Bytes tag = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                      static_cast<std::uint8_t>(value.size()), static_cast<std::uint8_t>(value.size() >> 8)};
    tag.insert(tag.end(), value.begin(), value.end());
    return tag;
}

// Gives a 32-bit value lowest byte first, as the expected tags hold both times and sums: 1525 is
// 0x05F5 and becomes F5 05 00 00.
Emu::Bytes littleEndian32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Opens an emulated register whose shift, fiscal storage and registration tags are already filled,
// so a test knows beforehand what the add-in should return. The seeding is done in the constructor
// because SetUp then opens the device over that state.
class AddinFiscalStorageRegister : public ::testing::Test {
protected:
    AddinFiscalStorageRegister() : emulator(registerTransports[1].emulatorOptions())
    {
        emulator.model().update([](Emu::RegisterState& s) {
            s.identity.model = 61;
            // GetDataKKT is expected to give these bytes as hexadecimal text in the same order,
            // "00106700".
            s.identity.serialNumber = {0x00, 0x10, 0x67, 0x00};
            s.fiscal = true;
            s.shift.open = true;
            s.shift.number = 7;
            s.fiscalStorage.lastDocumentNumber = 1234;
            // The sign is above 2147483647, so a signed 32-bit integer could not carry it; the
            // add-in returns it as text.
            s.fiscalStorage.lastDocumentSign = 3522207165u;
            // The two versions differ on purpose, so mixing them up shows: 3 is read back as "1.1"
            // for the register and 2 as "1.0.5" for the storage.
            s.fiscalStorage.deviceFfd = 3;
            s.fiscalStorage.storageFfd = 2;
            // The storage number starts after ten bytes of the answer to 0x30, so the padding must
            // keep its length for FNSerialNumber to be read whole.
            Emu::Bytes status(10, 0);
            const Emu::Bytes number = ascii("9999078900012345");
            status.insert(status.end(), number.begin(), number.end());
            s.fiscalStorage.answers[Emu::Bytes{0x30}] = status;
            // The last registration: document 5 of 2017-03-09 08:05.
            s.presetRegister(48, {0x00, 0x00, 0x00, 0x00, 0x05, 0x09, 0x03, 0x17, 0x08, 0x05});
            s.fiscalTags.tags[1060] = tlv(1060, ascii("www.nalog.gov.ru"));
            s.fiscalTags.tags[1037] = tlv(1037, ascii("0000000000012345    "));
            s.fiscalTags.tags[1048] = tlv(1048, ascii("OOO Romashka"));
            s.fiscalTags.tags[1062] = tlv(1062, {0x05});
            s.fiscalTags.tags[1002] = tlv(1002, {0x00});
            s.fiscalTags.tags[1117] = tlv(1117, ascii("old@shop.ru"));
        });
    }

    // A fatal failure here keeps the test body from running, so no test works with an empty device
    // id.
    void SetUp() override
    {
        ASSERT_TRUE(host.create());
        id = utf8(openEmulatedRegister(host, emulator));
        ASSERT_FALSE(id.empty());
    }

    // The code is the result of GetLastError and the text comes back through its first parameter.
    std::pair<int, std::u16string> lastError()
    {
        const Call call = host.call("GetLastError");
        return {call.result.intValue, call.params.at(0).text};
    }

    // The ASSERT leaves only this helper, not the calling test. The error text is fetched only
    // when the check fails, so a passing check makes no further call to the add-in.
    void expectSuccess(const Call& call)
    {
        ASSERT_TRUE(call.returned);
        EXPECT_TRUE(call.result.boolValue) << utf8(lastError().second);
    }

    Call getData() { return host.call("GetDataKKT", {host.string(id), AddinHost::empty()}); }

    // Members are destroyed in reverse order, so the emulator, declared first, outlives the host
    // that has a device open on it.
    Emu::RegisterEmulator emulator;
    AddinHost host{addin()};
    std::string id;
};

TEST_F(AddinFiscalStorageRegister, CorrectionReceiptWithItsBasisAndTaxSums)
{
    // The old zone is copied into a string because setenv may invalidate the pointer getenv
    // returned; afterwards the pointer is only compared with null, to tell an unset variable from
    // an empty one.
    const char* before = std::getenv("TZ");
    const std::string zone = before != nullptr ? before : "";
    // The basis date has no zone of its own. Midnight of 2017-03-09 in Moscow is 21:00 UTC of the
    // day before, 1489006800, the value expected in tag 1178.
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    const Call call =
        host.call("ProcessCorrectionCheck",
                  {host.string(id),
                   host.string("<CheckCorrectionPackage><Parameters CashierName=\"Ivanov\" PaymentType=\"1\" "
                               "CorrectionType=\"1\" CorrectionBaseName=\"Act\" CorrectionBaseNumber=\"12\" "
                               "CorrectionBaseDate=\"2017-03-09T00:00:00\" Sum=\"100\" SumTAX18=\"15.25\"/>"
                               "<Payments Cash=\"100\"/></CheckCorrectionPackage>"),
                   AddinHost::empty(), AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    // The zone is put back before the first check, so a failure below cannot leave it changed for
    // later tests.
    if (before != nullptr)
        setenv("TZ", zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    expectSuccess(call);

    EXPECT_EQ(call.params.at(2).intValue, 1234);
    EXPECT_EQ(call.params.at(3).intValue, 7);
    EXPECT_EQ(call.params.at(4).text, u"3522207165");
    EXPECT_EQ(call.params.at(5).text, u"www.nalog.gov.ru");

    const Emu::RegisterState s = emulator.model().state();
    EXPECT_EQ(writtenTag(s, 1021), std::vector<Emu::Bytes>{ascii("Ivanov")});
    EXPECT_EQ(writtenTag(s, 1173), std::vector<Emu::Bytes>{Emu::Bytes{0x01}});
    // Tag 1174 is a compound compared byte for byte, so the order of its parts counts: date 1178,
    // number 1179, then name 1177.
    Emu::Bytes basis = tlv(1178, littleEndian32(1489006800u));
    const Emu::Bytes number = tlv(1179, ascii("12"));
    const Emu::Bytes name = tlv(1177, ascii("Act"));
    basis.insert(basis.end(), number.begin(), number.end());
    basis.insert(basis.end(), name.begin(), name.end());
    EXPECT_EQ(writtenTag(s, 1174), std::vector<Emu::Bytes>{basis});
    // The sum 15.25 is stored in kopecks, 1525. Tag 1107 was given no amount, yet it is expected
    // as four zero bytes, which differs from not being written.
    EXPECT_EQ(writtenTag(s, 1102), std::vector<Emu::Bytes>{littleEndian32(1525)});
    EXPECT_EQ(writtenTag(s, 1107), std::vector<Emu::Bytes>{littleEndian32(0)});

    // The document lists no positions; its Sum of 100 becomes a single one of 10000 kopecks.
    ASSERT_EQ(s.fiscalStorage.positions.size(), 1u);
    EXPECT_EQ(s.fiscalStorage.positions[0].price, 10000u);
    EXPECT_EQ(s.fiscalStorage.positions[0].sum, 10000u);
    ASSERT_FALSE(s.book.closed.empty());
    EXPECT_FALSE(s.book.closed.back().cancelled);
    EXPECT_EQ(s.receipt.state, 0) << "no receipt left open";
}

TEST_F(AddinFiscalStorageRegister, RegistrationDataAndTheirChange)
{
    const Call read = getData();
    expectSuccess(read);
    const std::u16string table = read.params.at(1).text;
    // Values as the platform sees them after conversion: 0x05 in tag 1062 has bits 0 and 2 set and
    // gives "0,2", the zero byte of 1002 gives "false", and the padding spaces of 1037 are
    // dropped.
    const std::pair<const char*, const char*> expected[] = {
        {"KKTNumber", "0000000000012345"},
        {"KKTSerialNumber", "00106700"},
        {"Fiscal", "true"},
        {"FFDVersionFN", "1.0.5"},
        {"FFDVersionKKT", "1.1"},
        {"FNSerialNumber", "9999078900012345"},
        {"DocumentNumber", "5"},
        {"DateTime", "2017-03-09T08:05:00"},
        {"OrganizationName", "OOO Romashka"},
        {"TaxVariant", "0,2"},
        {"OfflineMode", "false"},
        {"FNSWebSite", "www.nalog.gov.ru"},
        {"SenderEmail", "old@shop.ru"},
        // Tags the storage does not hold are left out.
        {"VATIN", "(none)"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(tableAttribute(table, e.first), e.second) << e.first;

    // A change of the operating modes: the storage keeps the tags written, and the register is activated in mode 6.
    const Call change = host.call(
        "OperationFN", {host.string(id), AddinHost::integer(2),
                        host.string("<Parameters ReasonCode=\"4\" OfflineMode=\"true\" SenderEmail=\"new@shop.ru\" "
                                    "OrganizationName=\"Other\" FNSWebSite=\"www.nalog.gov.ru\"/>")});
    expectSuccess(change);
    const Emu::RegisterState s = emulator.model().state();
    EXPECT_TRUE(s.archive.activated);
    // Activation happens in mode 6, so mode 0 shows that the add-in left it afterwards.
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(writtenTag(s, 1209), std::vector<Emu::Bytes>{Emu::Bytes{0x02}});
    EXPECT_EQ(writtenTag(s, 1101), std::vector<Emu::Bytes>{Emu::Bytes{0x04}});
    EXPECT_TRUE(writtenTag(s, 1048).empty()) << "the owner is not of reason 4";

    // Reading again through the add-in shows which values the storage now holds: the two changed
    // ones are new, and the name sent as "Other" is still the seeded one.
    const Call again = getData();
    expectSuccess(again);
    EXPECT_EQ(tableAttribute(again.params.at(1).text, "OfflineMode"), "true");
    EXPECT_EQ(tableAttribute(again.params.at(1).text, "SenderEmail"), "new@shop.ru");
    EXPECT_EQ(tableAttribute(again.params.at(1).text, "OrganizationName"), "OOO Romashka");
}

} // namespace
