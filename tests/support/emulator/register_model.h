#pragma once

#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/register_script.h"
#include "tests/support/emulator/register_state.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The emulated register's behaviour: its state (register_state.h) and one handler per command code, framing-neutral.
// It sits behind the scripted rules, so a rule still overrides any answer, and answers the commands it knows; the
// rest go to the script's default handler. Handlers run on the emulator's thread under the model's lock and get the
// state to read and change.
//
// What it knows (answer code 0x55 and error byte 0 unless told):
// - 0x45 state: 0x55, mode | submode << 4, printer flags. 0x48 leaves the mode (refused with 0x9B while a receipt
//   is open). 0x56 [mode] [password: BCD 4] enters a mode from mode 0: a mode not listed in modePasswords 0x13, a
//   wrong password 0x8C, a mode already entered 0x66.
// - 0x3F status: 0x44 and 29 bytes (operator, logical number, date year-month-day, time, status byte, model, mode,
//   receipt number, shift number, receipt state, receipt sum, point position, slot). 0xA5: 0x00, protocol version,
//   device type, model, two zero bytes, version high and low, code page, build (BCD 2), description. 0x9D [unit]:
//   version high, low, code page, build (BCD 2).
// - 0x91 [register] [p1] [p2]: a preset register first, then 0x12 shift (open, date, time), 0x13 mode, receipt
//   state and number, document number, 0x15 shift number, 0x16 serial number, 0x17 model and version digits, 0x18
//   line widths, 0x37 the last command (code BE 2, 0x55 and its error byte or, after 0xEE, the fiscal storage's
//   error word, four detail bytes); any other 0x6C. The record of register 0x37 is kept for every command but the
//   queries 0x3F, 0x45, 0x91, 0x9D and 0xA5.
// - Service: 0x47 beep (never answered), 0x88 sound, 0x80 and 0x85 drawer, 0x75 cut (0x67 without paper), 0x01
//   connector test, 0x64 date, 0x4B time, 0xED both (bad date 0x94, bad time 0x95; 0x16 to confirm a date when the
//   behaviour asks for it; 0x7A when 0xED is switched off), 0x61 serial number (BCD 4, or BCD 7 on a 54-FZ
//   register; 0x9E once set), 0x69 point position, 0x8F raw data, 0xCE power off (answered, then the register is
//   offline until powerOn()).
// - Printing (0x67 without paper; printLog() has what was printed): 0x4C [text] one line; 0x87 [12 bytes] [text] a
//   formatted line or field (purpose byte 1 to 3, or 4 with a tag number, else 0x13; nothing printed in test mode, bit
//   0 of byte 1); 0x6C the header lines, 0x73 the footer lines. 0x82 [purpose] 0 0 demo print and 0x95 copy of the
//   last receipt show the state 0x27 and 0x22 for Behaviour::printingPolls state polls. 0x9A [flags] [text] opens
//   the shift in mode 1 only (0x66; 0x9C when it is open; test flag bit 0: nothing done) and shows 0x71 likewise.
// - Receipts (register_receipt_commands.cpp; the money and logs in RegisterState::book): 0x92 opens one in mode 1
//   with the shift open; 0x52, 0x57, 0x41 and 0x4E add positions by the receipt's kind (0x52 in a return receipt
//   0x87), a test position (flag bit 0) checks only, with no receipt too; 0x43, 0xBA discounts and charges, 0x78
//   cancels the last one, 0xB8 and 0xB9 taxes; 0x99 and 0x9B answer remainder and change; 0x4A closes a paid
//   receipt; 0x59 cancels (0x9A with none open, as every receipt command); 0x49 and 0x4F move cash, 0x4D the
//   drawer, 0x58 the last receipt's total, 0xB0, 0x62, 0x6B, 0x77; registers 4, 5, 8, 9, 10 and 20.
// - Reports (register_report_commands.cpp; every one taken is kept in RegisterState::reports): 0x67 [kind] in mode 2
//   (0x22; kind 0x08 prints at once), 0x5A the Z report in mode 3 (0x23, then 0x17, then mode 3; the shift closes),
//   0x54, 0xB6 and 0xB7 in mode 3 (0x23), 0x65 and 0x66 in mode 5 (0x25), 0xA6 to 0xAD in mode 6 (0x26), each shown
//   for Behaviour::printingPolls polls; Behaviour::paperRunsOutInNextReport stops the next one half-way (paper out,
//   register 0x37 shows it refused with 0x67); 0xC0 on models 52 and 53 only. 0xAE the archive status and 0x63 the
//   fiscal memory range from RegisterState::archive; 0xAF 0x21/0x05/0x06 the archive document records (0x18 past the
//   last); 0x83 and 0x9C [unit] a program's size, 0x84 its next block (no data past the end); 0xC3 the journal data
//   and last-document records (0x18 past the last).
// - Fiscal tags (register_fiscal_tags.cpp; RegisterState::fiscalTags): 0xE8 [flag] [count] [index] [bytes] stores
//   a tag once its last block came (blocks out of order 0x13); a tag whose length field disagrees with its bytes, and
//   a refusal a test sets, answer 0xEE with register 0x37 showing the word and the tag. 0xE9 [tag: LE 2] [index]
//   answers [count] and that block of the stored tag-length-value bytes; an unknown tag 0xEE (0x0201).
// - Fiscal storage (register_fiscal_storage_commands.cpp; RegisterState::fiscalStorage): 0xEA [test] 0x01 0x00
//   begins a position and 0xEB [41 bytes] [name] registers it (both 0x7A when the newer commands are off; 0xEB
//   without 0xEA 0x13); 0xE6 and 0xE7 (104 bytes) the older position and storno; positions add to the open receipt
//   as 0x52 and 0x4E do, a test one checks only. 0xA4 [bytes] a fiscal storage command (0x20: the exchange status),
//   0xEF 0x04 [101 bytes], 0x05 and 0x06 [252 bytes] system operations; registers 0x36, 0x3B, 0x2F, 0x34 (the last
//   fiscal document's number, time and fiscal sign), 0x35 (the shift's receipts in [2..4], its number in [5..7])
//   and 0x3A (document counters).
// - Pictures and barcodes (register_picture_commands.cpp; RegisterState::pictures and ::barcodes, see
//   register_pictures.h): 0x8E print lines (each repeat a printed dot row), the line buffer 0x7E and 0x7F, the picture
//   memory 0x8C, 0x7D 0x02, 0x8B, 0x9E, 0x90, 0x9F, 0x86, 0x8D, 0x8A (full: 0x6E, no such number: 0x6F), the barcode
//   generator 0xC1 and 0xC2 and its memory 0x7D 0x01, 0x79, 0x7A, 0x7C, 0x7B.
// - SD card (register_sd_card.cpp; RegisterState::sdCard), models 52 and 53 only (else 0x7A): 0xCB [name] opens a
//   listing of every file, 0xCC hands out one entry (size LE 4, name) per call, 0xCD closes it; 0xC6 [bits] [name]
//   opens a file (bit 3 creates it anew) and answers its size, 0xC7 [offset: LE 4] [count] and 0xC8 [offset: LE 4]
//   [data] read and write at the offset and answer the position after, 0xC9 closes, 0xCA [name] deletes. A missing
//   file, no open file or listing, and a listing read past its end: 0xE5.
// - Tunnelled channels (register_channels.cpp; RegisterState::channels): 0xE0 power, 0xE1 data (recorded, echoed as
//   0xE3 when asked), 0xE4 open and close (a connect shows state 3 for TunnelChannel::connectingPolls polls, then
//   its outcome: connected, stalled, fallen back or switched off), 0xE5 status items 0-4.
// - Settings tables (RegisterState::tables): 0x46 [table] [row: BE 2] [field] answers a field's bytes, 0x50 with the
//   same address and the new bytes replaces them; a field the state lacks 0x13.
// - A command too short for its fields: 0x14.
namespace SornTest::Emu {

// Register error bytes the model answers with.
namespace RegisterError {
constexpr std::uint8_t BadValue = 0x13;
constexpr std::uint8_t BadLength = 0x14;
constexpr std::uint8_t ConfirmDate = 0x16;
constexpr std::uint8_t NotInThisMode = 0x66;
constexpr std::uint8_t NoPaper = 0x67;
constexpr std::uint8_t BadRegister = 0x6C;
constexpr std::uint8_t Busy = 0x76;
constexpr std::uint8_t Unsupported = 0x7A;
constexpr std::uint8_t WrongPassword = 0x8C;
constexpr std::uint8_t BadDate = 0x94;
constexpr std::uint8_t BadTime = 0x95;
constexpr std::uint8_t ReceiptOpen = 0x9B;
constexpr std::uint8_t ShiftOpen = 0x9C;
constexpr std::uint8_t SerialAlreadySet = 0x9E;
constexpr std::uint8_t SdCard = 0xE5;
constexpr std::uint8_t FiscalStorage = 0xEE;
} // namespace RegisterError

// Answers in the common form: 0x55, the error byte, then data (success() with no data keeps one spare byte).
Reply answerOk(const Bytes& data);
Reply answerError(std::uint8_t code);

// A fault shown on the next commands that reach the model (not those a scripted rule answered), in place of their
// answers; the commands are not carried out.
struct Fault {
    enum class Kind {
        Error,    // the error byte in the common answer form
        NoAnswer, // accepted, never answered
        Drop,     // the connection closes
    };
    Kind kind = Kind::Error;
    std::uint8_t code = 0;
    // What register 0x37 then shows after 0xEE: the fiscal storage's error word and four detail bytes (after any
    // other error byte: 0x55 and that byte).
    std::optional<std::uint16_t> errorWord;
    Bytes detail = Bytes(4, 0);
    int count = 1;
};

class RegisterModel : public Responder {
public:
    using CommandHandler = std::function<Reply(RegisterState&, const Command&)>;
    // A register's data (from answer byte 2); none when the register does not exist for these parameters.
    using RegisterReader = std::function<std::optional<Bytes>(const RegisterState&, int parameter1, int parameter2)>;

    RegisterModel(); // with every command above

    std::optional<Reply> respond(const Command& command) override;
    void observe(const Command& command, const Reply& reply) override;
    bool offline() const override;

    RegisterState state() const;
    void update(const std::function<void(RegisterState&)>& change);
    // Adds or replaces the handler of a command code, or the reader of a register for 0x91.
    void handle(std::uint8_t code, CommandHandler handler);
    void handleRegister(int number, RegisterReader reader);

    void inject(Fault fault);
    void failNext(std::uint8_t code, int count = 1);
    void busyFor(int count) { failNext(RegisterError::Busy, count); }
    void leaveUnanswered(int count = 1);
    void dropOnNext(int count = 1);
    void setPaperOut(bool out);
    // While lost the register ignores everything the host sends and sends nothing of its own.
    void loseLink();
    void restoreLink();
    void powerOn();
    // The next command with this code is answered with success but not carried out, and register 0x37 shows it
    // refused with the error byte (a register that took a command and failed it while printing).
    void recordRefusal(std::uint8_t code, std::uint8_t error);

    std::vector<PrintedLine> printLog() const;
    void clearPrintLog();

    // Called after every change made from outside, so the link's thread looks at the state again.
    void setNotify(std::function<void()> notify);

private:
    Reply readRegister(const Command& command);
    void changed();

    mutable std::mutex m_mutex;
    RegisterState m_state;
    std::map<std::uint8_t, CommandHandler> m_handlers;
    std::map<int, RegisterReader> m_registers;
    std::deque<Fault> m_faults;
    std::optional<LastCommand> m_faultRecord; // what the fault just shown leaves in register 0x37
    std::map<std::uint8_t, std::uint8_t> m_recordedRefusals;
    std::function<void()> m_notify;
};

// The groups of built-in commands, each installed by the model's constructor.
void addStatusCommands(RegisterModel& model);  // 0x45, 0x3F, 0xA5, 0x9D, the registers of 0x91
void addModeCommands(RegisterModel& model);    // 0x48, 0x56
void addServiceCommands(RegisterModel& model); // beep, sound, drawer, cut, clock, serial number, power off...
void addPrintCommands(RegisterModel& model);   // text, header and footer, demo print, receipt copy, shift opening
void addReceiptCommands(RegisterModel& model); // receipts, positions, payments, cash, fiscalization
void addReportCommands(RegisterModel& model);  // printed reports, the fiscal archive, dumps and data records
void addPictureCommands(RegisterModel& model); // picture printing and memory, the barcode generator and memory
void addFiscalTagCommands(RegisterModel& model); // 0xE8 and 0xE9, the fiscal storage's tags
void addFiscalStorageCommands(RegisterModel& model); // 54-FZ positions, 0xA4, 0xEF, the storage registers
void addSdCardCommands(RegisterModel& model);        // 0xC6-0xCD, files on the card of models 52 and 53
void addChannelCommands(RegisterModel& model);       // 0xE0, 0xE1, 0xE4, 0xE5, the tunnelled peripherals
void addTableCommands(RegisterModel& model);         // 0x46 and 0x50, the settings tables

} // namespace SornTest::Emu
