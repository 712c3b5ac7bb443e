// No password reaches the log at the most verbose level, over the 2.x link and the 3.0 transport: neither its bytes
// nor the check byte of a frame or packet that carries it, which would narrow it down (the XOR of a 2.x frame, the
// CRC-8 of a 3.0 packet).

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/log_dumps.h"
#include "tests/support/register_tables.h"
#include "tests/support/register_transports.h"
#include "tests/support/temp_dir.h"

using namespace SornTest;

namespace {

using Tokens = std::vector<std::string>;

Tokens tokensOf(const std::string& hexText)
{
    Tokens tokens;
    std::istringstream in(hexText);
    std::string token;
    while (in >> token)
        tokens.push_back(token);
    return tokens;
}

// The log's lines without their time and thread header.
std::string messagesOf(const std::string& log)
{
    std::string messages;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t message = line.find("] ");
        messages += (message == std::string::npos ? line : line.substr(message + 2)) + "\n";
    }
    return messages;
}

// The bytes of each dump line whose message starts with prefix and, after it, runs to endOfTitle.
std::vector<Tokens> dumpLines(const std::string& log, const std::string& prefix, const std::string& endOfTitle)
{
    std::vector<Tokens> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t message = line.find("] ");
        if (message == std::string::npos || line.compare(message + 2, prefix.size(), prefix) != 0)
            continue;
        const std::size_t from = line.find(endOfTitle, message + 2 + prefix.size());
        const std::size_t to = line.rfind(" (");
        if (from == std::string::npos || to == std::string::npos || to < from)
            continue;
        lines.push_back(tokensOf(line.substr(from + endOfTitle.size(), to - from - endOfTitle.size())));
    }
    return lines;
}

// A frame or packet as the host sent it, and where the bytes are that no dump may show.
struct Unit {
    Tokens bytes;
    std::vector<std::size_t> password;
    std::size_t check; // the check byte, or both bytes of its escape pair; the size when nothing is secret
};

std::vector<Unit> unitsOf(const Emu::RegisterEmulator& emulator, bool verk30)
{
    std::vector<Unit> units;
    for (const std::string& text : wireUnits(emulator)) {
        Unit unit{tokensOf(text), {}, 0};
        const std::size_t n = unit.bytes.size();
        unit.check = n;
        if (!verk30) {
            // STX, the password, the command, ETX, the XOR of all after STX.
            unit.password = {1, 2};
            unit.check = n - 1;
        } else if (n > 8 && unit.bytes[4] == "C1") {
            // FE, two length bytes, the id, then the add: C1, flags, task, the password; the CRC last, sent as
            // FD ED or FD EE when it is FD or FE.
            unit.password = {7, 8};
            unit.check = unit.bytes[n - 2] == "FD" ? n - 2 : n - 1;
        }
        units.push_back(unit);
    }
    return units;
}

// The unit as every dump has to show it: the password and the check byte hidden, the check byte's escape pair as one
// hidden byte, so that the length does not tell the check byte needed escaping.
Tokens shownAs(const Unit& unit)
{
    Tokens shown = unit.bytes;
    for (std::size_t at : unit.password)
        shown[at] = "**";
    if (unit.check < shown.size()) {
        shown.resize(unit.check + 1);
        shown[unit.check] = "**";
    }
    return shown;
}

// Takes a line that shows exactly these bytes; false when none does.
bool take(std::vector<Tokens>& lines, const Tokens& shown)
{
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (*it == shown) {
            lines.erase(it);
            return true;
        }
    }
    return false;
}

// This process's lines in every file of the log's folder, the rotated ones included.
std::string ownLinesInLogFolder()
{
    const std::filesystem::path folder =
        std::filesystem::path(Lum::Utils::Encodings::wstr_to_utf8(log()->fileName())).parent_path();
    char tag[32];
    std::snprintf(tag, sizeof tag, " T:%010d:", Lum::Utils::get_current_pid());
    std::string own;
    // Other test processes share the folder: a file may go while it is read.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error))
            continue;
        std::istringstream in(readFile(entry.path().string()));
        for (std::string line; std::getline(in, line);) {
            if (line.find(tag) != std::string::npos)
                own += line + "\n";
        }
    }
    return own;
}

class SornLogSecrets : public ::testing::TestWithParam<RegisterTransport> {
protected:
    SornLogSecrets() : emulator(GetParam().emulatorOptions()), sorn(makeSorn()) {}
    ~SornLogSecrets() override { sorn->ResetLogLvl(); }

    Emu::RegisterEmulator emulator;
    SornPtr sorn;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Transport, SornLogSecrets, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(SornLogSecrets, NeitherThePasswordNorTheCheckByteOfItsFramesReachesTheMostVerboseLog)
{
    const bool verk30 = GetParam().verk30();
    const Settings settings = emulatorSettings(GetParam().model, emulator.port(), L"9876");
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_LogLvl(5), 0);
    ASSERT_EQ(sorn->SetLogLvl(), 0);
    LogWatch watch;

    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    ASSERT_EQ(sorn->put_Date(31, 12, 2024), 0);
    ASSERT_EQ(sorn->put_Time(23, 59, 58), 0);
    ASSERT_EQ(sorn->put_Frequency(1000), 0);
    ASSERT_EQ(sorn->put_Duration(250), 0);
    ASSERT_EQ(sorn->put_DrawerOnTimeout(10), 0);
    ASSERT_EQ(sorn->put_DrawerOffTimeout(20), 0);
    ASSERT_EQ(sorn->put_DrawerOnQuantity(3), 0);
    const std::size_t enabling = emulator.commands().size();
    using Member = int (Lum::Sorn::ISorn::*)();
    for (Member member : {&Lum::Sorn::ISorn::GetDeviceMetrics, &Lum::Sorn::ISorn::GetCurrentMode,
                          &Lum::Sorn::ISorn::OpenDrawer, &Lum::Sorn::ISorn::FullCut, &Lum::Sorn::ISorn::PartialCut,
                          &Lum::Sorn::ISorn::SetTime, &Lum::Sorn::ISorn::SetDate, &Lum::Sorn::ISorn::Sound,
                          &Lum::Sorn::ISorn::AdvancedOpenDrawer, &Lum::Sorn::ISorn::SetDateTime})
        ASSERT_EQ(((*sorn).*member)(), 0) << resultDescription(*sorn);
    ASSERT_EQ(sorn->put_DeviceEnabled(0), 0);

    const std::vector<std::string> commands = commandsOf(emulator);
    EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<long>(enabling), commands.end()),
              (std::vector<std::string>{"A5", "45", "80", "75 00", "75 01", "4B 23 59 58", "64 31 12 24", "88 FC 67 19",
                                        "85 00 10 00 20 03", "ED 31 12 24 23 59 58"}));
    for (const Emu::CommandRecord& command : emulator.commands())
        EXPECT_EQ(Emu::toHex(command.password), "98 76");

    const std::string text = watch.text();
    for (const std::string& dumped : {messagesOf(text), dumpedBytes(text, "tcpip write:"),
                                      dumpedBytes(text, "tcpip read:"), dumpedBytes(text, "frame")}) {
        EXPECT_EQ(dumped.find("98 76"), std::string::npos);
        EXPECT_EQ(dumped.find("9876"), std::string::npos);
    }

    // Every frame or packet the register read shows once in the protocol's dump and once in the port's; each of
    // these lines hides the password and the check byte of a unit that carries it, and nothing else is left over.
    std::vector<Tokens> own = verk30 ? dumpLines(text, "send  transport (", ") ") : dumpLines(text, "frame ", "");
    std::vector<Tokens> raw;
    for (const Tokens& line : dumpLines(text, "tcpip write: ", "")) {
        if (!line.empty() && line[0] == (verk30 ? "FE" : "02"))
            raw.push_back(line);
    }
    const std::vector<Unit> units = unitsOf(emulator, verk30);
    std::size_t carrying = 0;
    for (const Unit& unit : units) {
        carrying += unit.password.empty() ? 0 : 1;
        std::string wire;
        for (const std::string& byte : unit.bytes)
            wire += byte + " ";
        EXPECT_TRUE(take(own, shownAs(unit))) << "protocol dump of " << wire;
        EXPECT_TRUE(take(raw, shownAs(unit))) << "port dump of " << wire;
    }
    EXPECT_GE(carrying, 10u);
    EXPECT_TRUE(own.empty());
    EXPECT_TRUE(raw.empty());
}

TEST_P(SornLogSecrets, CashierPasswordsReachedThroughTableFieldsOrRawCommandsNeverReachTheMostVerboseLog)
{
    const Settings settings = emulatorSettings(GetParam().model, emulator.port());
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_LogLvl(5), 0);
    ASSERT_EQ(sorn->SetLogLvl(), 0);
    RegisterTables tables(emulator.model());
    tables.set(3, 1, 1, {0x00, 0x73, 0x19, 0x46});
    tables.set(3, 2, 1, {0x00, 0x58, 0x20, 0x61});
    tables.set(3, 3, 1, {0x00, 0x00, 0x00, 0x00});
    tables.set(3, 1, 2, {0x41, 0x42, 0x43, 0x20});
    LogWatch watch;

    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    auto address = [&](int row, int field, int type) {
        ASSERT_EQ(sorn->put_Table(3), 0);
        ASSERT_EQ(sorn->put_Row(row), 0);
        ASSERT_EQ(sorn->put_Field(field), 0);
        ASSERT_EQ(sorn->put_FieldType(type), 0);
    };
    auto caption = [&] { return textOf([&](wchar_t* b, int s) { return sorn->get_Caption(b, s); }); };
    // SetTableField reads the old password before it writes the new one.
    address(1, 1, 0);
    ASSERT_EQ(sorn->GetTableField(), 0) << resultDescription(*sorn);
    EXPECT_EQ(caption(), L"731946");
    ASSERT_EQ(sorn->put_Caption(L"864297"), 0);
    ASSERT_EQ(sorn->SetTableField(), 0) << resultDescription(*sorn);
    address(2, 1, 2);
    ASSERT_EQ(sorn->GetTableField(), 0) << resultDescription(*sorn);
    EXPECT_EQ(caption(), L"00582061");
    ASSERT_EQ(sorn->put_Caption(L"00539812"), 0);
    ASSERT_EQ(sorn->SetTableField(), 0) << resultDescription(*sorn);
    // A cashier's name in the same table stays readable.
    address(1, 2, 1);
    ASSERT_EQ(sorn->GetTableField(), 0) << resultDescription(*sorn);
    // The same fields through raw commands: a write to a password's field and a mode entry with its password.
    ASSERT_EQ(sorn->put_CommandBuffer(L"50 03 00 03 01 00 47 10 65"), 0);
    ASSERT_EQ(sorn->RunCommand(), 0) << resultDescription(*sorn);
    ASSERT_EQ(sorn->put_CommandBuffer(L"46 03 00 03 01"), 0);
    ASSERT_EQ(sorn->RunCommand(), 0) << resultDescription(*sorn);
    ASSERT_EQ(sorn->put_CommandBuffer(L"56 01 00 91 82 73"), 0);
    sorn->RunCommand();
    ASSERT_EQ(sorn->put_DeviceEnabled(0), 0);

    EXPECT_EQ(tables.get(3, 1, 1), (Emu::Bytes{0x00, 0x86, 0x42, 0x97}));
    EXPECT_EQ(tables.get(3, 2, 1), (Emu::Bytes{0x00, 0x53, 0x98, 0x12}));
    EXPECT_EQ(tables.get(3, 3, 1), (Emu::Bytes{0x00, 0x47, 0x10, 0x65}));
    const std::vector<std::string> commands = commandsOf(emulator, 0x56);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "56 01 00 91 82 73");

    const std::string text = watch.text();
    // Each password as bytes, as the digits the host reads and writes and as packed hex text.
    const char* const secrets[] = {"73 19 46", "731946",   "86 42 97", "864297",   "58 20 61", "00582061", "582061",
                                   "53 98 12", "00539812", "539812",   "47 10 65", "471065",   "91 82 73", "918273"};
    for (const std::string& dumped :
         {messagesOf(text), dumpedBytes(text, "tcpip write:"), dumpedBytes(text, "tcpip read:")}) {
        for (const char* secret : secrets)
            EXPECT_EQ(dumped.find(secret), std::string::npos) << secret << "\n" << dumped;
    }
    const std::string messages = messagesOf(text);
    for (const char* shown : {">> put_Caption() ***\n", ">> put_CommandBuffer() 50 03 00 03 01 ** ** ** **\n",
                              ">> put_CommandBuffer() 56 01 ** ** ** **\n", "reply 55 00 41 42 43 20 "})
        EXPECT_NE(messages.find(shown), std::string::npos) << shown << "\n" << messages;
}

namespace {

// A raw command that carries a password the driver's own members hide (a fiscalization's tax inspector password, a
// mode entry's password, a cashier's password written to its field), sent by a member that takes raw bytes.
struct RawPassword {
    int (Lum::Sorn::ISorn::*member)();
    const wchar_t* command;
    const char* sent; // the register command that carries it
    const char* password;
    const char* digits; // as a host writes it
    const char* entry;  // put_CommandBuffer's entry line
};

const RawPassword rawPasswords[] = {
    {&Lum::Sorn::ISorn::RunCommand, L"62 00 00 00 00 01 00 00 00 00 00 02 98 76 54 32",
     "62 00 00 00 00 01 00 00 00 00 00 02 98 76 54 32", "98 76 54 32", "98765432",
     "62 00 00 00 00 01 00 00 00 00 00 02 ** ** ** **"},
    {&Lum::Sorn::ISorn::WriteData, L"62 00 00 00 00 01 00 00 00 00 00 02 97 53 18 64",
     "8F 02 62 00 00 00 00 01 00 00 00 00 00 02 97 53 18 64", "97 53 18 64", "97531864",
     "62 00 00 00 00 01 00 00 00 00 00 02 ** ** ** **"},
    {&Lum::Sorn::ISorn::RunFNCommand, L"62 00 00 00 00 01 00 00 00 00 00 02 86 42 97 15",
     "A4 62 00 00 00 00 01 00 00 00 00 00 02 86 42 97 15", "86 42 97 15", "86429715",
     "62 00 00 00 00 01 00 00 00 00 00 02 ** ** ** **"},
    {&Lum::Sorn::ISorn::WriteData, L"56 01 00 47 29 58", "8F 02 56 01 00 47 29 58", "00 47 29 58", "472958",
     "56 01 ** ** ** **"},
    {&Lum::Sorn::ISorn::RunFNCommand, L"56 04 00 36 81 94", "A4 56 04 00 36 81 94", "00 36 81 94", "368194",
     "56 04 ** ** ** **"},
    {&Lum::Sorn::ISorn::WriteData, L"50 03 00 02 01 00 72 94 61", "8F 02 50 03 00 02 01 00 72 94 61", "00 72 94 61",
     "729461", "50 03 00 02 01 ** ** ** **"},
    {&Lum::Sorn::ISorn::RunFNCommand, L"50 03 00 04 01 00 85 27 49", "A4 50 03 00 04 01 00 85 27 49", "00 85 27 49",
     "852749", "50 03 00 04 01 ** ** ** **"},
    // Raw data goes in blocks of 38 bytes: the password of this write lies in the second.
    {&Lum::Sorn::ISorn::WriteData,
     L"50 03 00 05 01 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
     L"11 64 28 19 37",
     "8F 02 64 28 19 37", "64 28 19 37", "64281937",
     "50 03 00 05 01 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "
     "** ** ** ** **"},
};

// Where the password's bytes lie in the unit; empty when it does not carry them.
std::vector<std::size_t> placeOf(const Tokens& unit, const Tokens& password)
{
    for (std::size_t at = 0; at + password.size() <= unit.size(); ++at) {
        if (std::equal(password.begin(), password.end(), unit.begin() + static_cast<long>(at))) {
            std::vector<std::size_t> place;
            for (std::size_t i = 0; i < password.size(); ++i)
                place.push_back(at + i);
            return place;
        }
    }
    return {};
}

} // namespace

TEST_P(SornLogSecrets, PasswordsOfRawCommandsNeverReachAnyFileOfTheLogFolderAtTheMostVerboseLevel)
{
    const bool verk30 = GetParam().verk30();
    // The 54-ФЗ driver, which alone takes fiscal storage commands, over this transport.
    Settings settings = emulatorSettings(61, emulator.port());
    settings.set(L"Protocol", verk30 ? 0 : 1);
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_LogLvl(5), 0);
    ASSERT_EQ(sorn->SetLogLvl(), 0);
    LogWatch watch;

    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    ASSERT_EQ(sorn->put_SlotNumber(2), 0);
    for (const RawPassword& raw : rawPasswords) {
        ASSERT_EQ(sorn->put_CommandBuffer(raw.command), 0);
        // The register may refuse the command: what matters is what it was sent and what the log shows.
        ((*sorn).*raw.member)();
    }
    // Not a command: refused before anything is sent, and where its password lies cannot be told.
    ASSERT_EQ(sorn->put_CommandBuffer(L"62 00 00 00 00 01 00 00 00 00 00 02 7531 8642"), 0);
    EXPECT_EQ(sorn->RunCommand(), -1);
    ASSERT_EQ(sorn->put_DeviceEnabled(0), 0);

    const std::vector<std::string> commands = commandsOf(emulator);
    const std::string folder = ownLinesInLogFolder();
    ASSERT_NE(folder.find(">> put_CommandBuffer() 62 "), std::string::npos);
    const std::string text = watch.text();
    const std::string messages = messagesOf(text);
    std::vector<Tokens> own = verk30 ? dumpLines(text, "send  transport (", ") ") : dumpLines(text, "frame ", "");
    std::vector<Tokens> raw = dumpLines(text, "tcpip write: ", "");
    const std::vector<Unit> units = unitsOf(emulator, verk30);
    for (const RawPassword& command : rawPasswords) {
        SCOPED_TRACE(command.sent);
        EXPECT_NE(std::find(commands.begin(), commands.end(), command.sent), commands.end());
        // The password's bytes, without the zeros it begins with, and as digits.
        std::string significant = command.password;
        while (significant.compare(0, 3, "00 ") == 0)
            significant.erase(0, 3);
        std::string compact = significant;
        compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
        for (const std::string& dumped :
             {messagesOf(folder), dumpedBytes(folder, "tcpip write:"), dumpedBytes(folder, "tcpip read:")}) {
            for (const std::string& secret : {significant, compact, std::string(command.digits)})
                EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
        }
        const std::string entry = std::string(">> put_CommandBuffer() ") + command.entry + "\n";
        EXPECT_NE(messages.find(entry), std::string::npos) << entry;

        // The frame or packet that carried it shows in the protocol's dump and the port's with the password, the
        // access password and the check byte hidden.
        std::size_t carrying = 0;
        for (Unit unit : units) {
            const std::vector<std::size_t> place = placeOf(unit.bytes, tokensOf(command.password));
            if (place.empty())
                continue;
            ++carrying;
            unit.password.insert(unit.password.end(), place.begin(), place.end());
            EXPECT_TRUE(take(own, shownAs(unit))) << "protocol dump";
            EXPECT_TRUE(take(raw, shownAs(unit))) << "port dump";
        }
        EXPECT_EQ(carrying, 1u);
    }
    EXPECT_NE(messages.find(">> put_CommandBuffer() ***\n"), std::string::npos);
    EXPECT_EQ(messagesOf(folder).find("7531 8642"), std::string::npos);
}
