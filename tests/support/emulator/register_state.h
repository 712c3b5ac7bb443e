#pragma once

#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/register_channels.h"
#include "tests/support/emulator/register_pictures.h"
#include "tests/support/emulator/register_receipt.h"
#include "tests/support/emulator/register_sd_card.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the emulated register keeps between commands: plain data, no framing and no command handling, so the 2.x and
// 3.0 links and every group of command handlers share it.
namespace SornTest::Emu {

// value as packed BCD in width bytes, most significant byte first; digits beyond the width are dropped.
Bytes bcd(std::uint64_t value, std::size_t width);
// The packed BCD number at bytes[from, from + width); none when the bytes run short or hold a nibble above 9.
std::optional<std::uint64_t> bcdValue(const Bytes& bytes, std::size_t from, std::size_t width);

struct DateTime {
    int year = 2000; // four digits
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DateTime& o) const
    {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
               second == o.second;
    }
};

// The moment seconds after at (before it for a negative count).
DateTime secondsAfter(const DateTime& at, std::int64_t seconds);

bool isValidDate(int year, int month, int day);
bool isValidTime(int hour, int minute, int second);
// The register's two-digit years: 00 to 89 are 2000 to 2089, 90 to 99 are 1990 to 1999.
int fullYear(int twoDigits);

// The register's clock: set to a date and time, it runs on with the host's steady clock unless stopped.
class RegisterClock {
public:
    RegisterClock(); // the host's UTC time, running
    DateTime now() const;
    void set(const DateTime& at);
    void setDate(int year, int month, int day); // keeps the time of day
    void setTime(int hour, int minute, int second);
    void stop(); // tests that compare dates and times stop it
    void run();
    bool running() const { return m_running; }

private:
    std::int64_t m_base = 0; // seconds since 1970-01-01 00:00:00 of the calendar, no time zone
    std::chrono::steady_clock::time_point m_since;
    bool m_running = true;
};

// Printer flags of the state answer (0x45 byte 2).
namespace PrinterFlag {
constexpr std::uint8_t NoPaper = 0x01;
constexpr std::uint8_t NoPrinterLink = 0x02;
constexpr std::uint8_t PrinterError = 0x04;
constexpr std::uint8_t CutterError = 0x08;
constexpr std::uint8_t Overheated = 0x10;
} // namespace PrinterFlag

struct Identity {
    std::uint8_t model = 51;
    std::uint8_t protocolVersion = 2;
    std::uint8_t deviceType = 1;
    int versionHigh = 3;
    int versionLow = 1;
    int codepage = 0;
    int build = 4321;
    Bytes description = {'V', 'E', 'R', 'K', ' ', 'E', 'M', 'U'}; // in the register's code page 866
    Bytes serialNumber = Bytes(4, 0);                             // BCD; all zero: never set
    std::uint8_t logicalNumber = 1;
    std::uint8_t slot = 0; // the port byte of the status answer
};

// Characters and dots a line of each printer (register 0x18).
struct LineWidths {
    int receiptChars = 48;
    int receiptPixels = 576;
    int journalChars = 48;
    int journalPixels = 576;
    int slipChars = 0;
    int slipPixels = 0;
};

struct ShiftState {
    bool open = false;
    int number = 0; // the open shift's number, or the last closed one's
    DateTime openedAt;
    // The moment the shift must be closed by, 24 hours after its opening: register 0x12 answers it.
    DateTime closesAt;
};

struct ReceiptState {
    int state = 0;                  // 0: no receipt open; else the receipt kind the register reports
    int number = 1;                 // receipt counter
    std::uint64_t sum = 0;          // the open receipt's total in the smallest money unit
    int documentNumber = 1;         // document counter
    int operatorNumber = 0;         // cashier of the status answer
    std::uint8_t pointPosition = 2; // money point position
};

// What the service commands did, for tests to look at.
struct ServiceRecord {
    int beeps = 0;
    int sounds = 0;
    Bytes lastSound; // the three bytes after 0x88
    int drawerOpenings = 0;
    Bytes lastDrawerPulse; // the five bytes after 0x85
    int fullCuts = 0;
    int partialCuts = 0;
    int connectorTests = 0;
    Bytes rawData; // every data byte of 0x8F, in order
};

// Register 0x37: the last command that changed something and how it ended.
struct LastCommand {
    std::uint16_t code = 0;
    // 0x55 and the command's error byte (0x5500 after success); after 0xEE the fiscal storage's error word.
    std::uint16_t outcome = 0x5500;
    Bytes data = Bytes(4, 0); // four bytes of error detail
};

// One line the printer put out.
struct PrintedLine {
    std::uint8_t command = 0; // 0x4C plain line, 0x87 formatted line or field, 0x6C header, 0x73 footer
    std::wstring text;        // decoded from the register's code page; a double-width character keeps its U+0009
    Bytes bytes;              // the text as it came (header and footer lines: none)
    Bytes format;             // 0x87: its bytes 1 to 11 (test mode, purpose, fonts, ...); empty otherwise
};

// A print the register is busy with (demo print 0x27, receipt copy 0x22, shift opening 0x71): the state answer shows
// that state for the next polls, then the mode and submode again.
struct BusyPrinting {
    std::uint8_t state = 0;
    int polls = 0;
    // A second printing state shown after the first for as many polls (the Z report's 0x17); 0 polls: none.
    std::uint8_t nextState = 0;
    int nextPolls = 0;
    // The paper runs out before the print ends: the printer flag goes up and register 0x37 shows the command
    // refused with 0x67.
    bool paperOutAtEnd = false;
    std::uint8_t command = 0;
};

// The fiscal archive (ЭКЛЗ) and the fiscal memory as their queries read them.
struct ArchiveState {
    std::uint64_t sum = 0; // 0xAE, in the smallest money unit
    DateTime lastAt;       // 0xAE date and time of the last archive record
    int kpkNumber = 0;
    Bytes serial = Bytes(5, 0);
    std::uint8_t flags = 0;
    int shift = 0;
    bool activated = false; // 0xA6
    bool closed = false;    // 0xA7
    // Archive documents by KPK number: the records 0xAF 0x05 hands out (answer from byte 2) after 0xAF 0x21.
    std::map<int, std::vector<Bytes>> documents;
    std::optional<int> selected;
    std::size_t nextRecord = 0;
    // Fiscal memory (0x63): dates and shifts of the first and the last record.
    DateTime firstRecordAt;
    DateTime lastRecordAt;
    int firstShift = 0;
    int lastShift = 0;
};

// What the register hands out as data instead of printing it.
struct DataReports {
    Bytes program;                     // its own program (0x83, then 0x84 block by block)
    std::map<int, Bytes> unitPrograms; // by unit number (0x9C [unit])
    std::size_t blockSize = 32;
    Bytes dumping; // the program 0x84 reads now, from dumpAt
    std::size_t dumpAt = 0;
    std::vector<Bytes> journalData;  // 0xC3 1 (first) and 0 (next)
    std::vector<Bytes> lastDocument; // 0xC3 3 (first) and 2 (next)
    bool readingLastDocument = false; // which list the next 0xC3 reads on
    std::size_t recordAt = 0;
};

// The fiscal tags the fiscal storage keeps (0xE8 writes them in blocks, 0xE9 reads them back).
struct FiscalTagStore {
    struct Written {
        int number = 0;
        std::uint8_t flag = 0; // bit 0 printed, bit 1 a user tag
        Bytes value;           // after the four header bytes
    };
    // A tag write refused at one of its blocks: 0xEE, and register 0x37 shows the word and the tag.
    struct Refusal {
        int block = 0;
        std::uint16_t word = 0x0201;
        std::uint16_t tag = 0; // as the storage reports it; 0 when it does not say
    };
    // By tag number, the whole tag-length-value bytes 0xE9 hands out; a test may put any bytes here.
    std::map<int, Bytes> tags;
    std::vector<Written> written; // every tag written, in order
    std::optional<Refusal> refusal;
    std::size_t readBlockSize = 100;
    Bytes collecting; // the blocks of the write in progress
    int nextBlock = 0;
};

// A position of a 54-FZ register: 0xEB (begun with 0xEA) or the older 0xE6 and 0xE7, fields as sent.
struct FiscalPosition {
    std::uint8_t command = 0;
    std::uint8_t flags = 0;
    int receipt = 0;
    std::uint64_t price = 0;
    std::uint64_t quantity = 0;
    std::uint64_t sum = 0; // 0xEB: the position sum; 0xE6, 0xE7: price × quantity less the difference sent
    int tax = 0;
    int department = 0;
    Bytes name; // in the register's code page, as sent (0xE6, 0xE7: without the zero padding)
};

// What a register with a fiscal storage keeps beyond the tags.
struct FiscalStorage {
    bool newPositionCommands = true; // 0xEA and 0xEB known; otherwise both are refused as unsupported (0x7A)
    bool positionBegun = false;      // 0xEA came and its 0xEB not yet
    // Register 0x36: the version bytes (1 FFD 1.0, 2 FFD 1.05, 3 FFD 1.1) of the register, the storage and the
    // documents, then three date bytes kept as they are: the host reads them as binary year, month, day for its own
    // use and as BCD day, month, year for getRegister, so each test sets the form it reads. No register when off.
    bool ffdRegister = true;
    std::uint8_t deviceFfd = 2;
    std::uint8_t storageFfd = 2;
    std::uint8_t documentFfd = 2;
    Bytes firmwareDate = {17, 3, 21};
    std::uint8_t modes = 0; // register 0x3B [2]: bit 0 ENVD mode, bit 1 ENVD not allowed, bit 2 tax numeration
    std::string number = "9999078900012345"; // register 0x2F [2..17]
    std::uint8_t state = 3;                  // register 0x2F [18]
    // Register 0x34: the last fiscal document's number ([2..6]; 0: none yet) and when it was made ([7..11]).
    int lastDocumentNumber = 0;
    DateTime lastDocumentAt;
    std::uint32_t lastDocumentSign = 0; // register 0x34 [12..16]: the fiscal sign of that document
    int shiftReceipts = 0;              // register 0x35 [2..4]: receipts of the shift
    int settlementDocuments = 0;        // register 0x3A [2..6]
    int shiftDocuments = 0;             // register 0x3A [7..11]: fiscal documents of the shift
    // 0xA4 0x20, the storage's exchange with the fiscal data operator, 13 bytes: [0..1] the exchange state, [2..3]
    // documents not yet sent (little-endian), [4..7] the first of them, [8..12] its year within the century, month,
    // day, hour and minute. At first nothing waits to be sent.
    Bytes exchangeStatus = Bytes(13, 0);
    std::map<Bytes, Bytes> answers; // 0xA4: answer data by the bytes after 0xA4; none: no data
    std::vector<Bytes> commands;    // every 0xA4 command, without the 0xA4
    std::vector<FiscalPosition> positions;
    std::vector<Bytes> systemOperations; // every 0xEF 0x04 and 0x06, whole
    Bytes systemOperationResult;         // 0xEF 0x05
};

// What the register does where registers differ.
struct Behaviour {
    bool dateTimeCommand = true;           // 0xED known; otherwise it is refused as unsupported
    bool dateNeedsConfirmation = false;    // a new date is taken only when 0x64 is sent twice with it
    int printingPolls = 2;                 // state polls a demo print, receipt copy or shift opening shows as busy
    bool paperRunsOutInNextReport = false; // the next report stops half-way for want of paper
};

struct RegisterState {
    int mode = 0;    // 0: no mode entered
    int submode = 0; // 0: idle; else what the register is busy with in the mode
    // The modes that exist and the password of each, as the number sent in BCD.
    std::map<int, std::uint64_t> modePasswords = {{1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 30}, {7, 30}};
    std::uint8_t printerFlags = 0;
    bool fiscal = false;
    bool fnFiscal = false;
    bool drawerOpen = false;
    bool coverOpen = false;
    bool batteryLow = false;
    bool controlPaperOut = false;

    Identity identity;
    LineWidths lineWidths;
    RegisterClock clock;
    ShiftState shift;
    ReceiptState receipt;
    ReceiptBook book; // payments, the drawer, cash counters and the logs of receipt commands
    ServiceRecord service;
    LastCommand lastCommand;
    Behaviour behaviour;
    std::optional<DateTime> dateAwaitingConfirmation;
    // The programmed receipt header and footer (0x6C, 0x73) and what the printer put out so far.
    std::vector<std::wstring> header = {L"VERK EMU"};
    std::vector<std::wstring> footer = {L"СПАСИБО"};
    std::vector<PrintedLine> printLog;
    BusyPrinting printing;
    ArchiveState archive;
    DataReports data;
    FiscalTagStore fiscalTags;
    FiscalStorage fiscalStorage;
    // Left by a handler that fails its command with 0xEE: what register 0x37 shows for that command (its code is
    // filled in).
    std::optional<LastCommand> storageErrorRecord;
    std::vector<Bytes> reports; // every report command the register took, in order
    PictureMemory pictures;
    BarcodeMemory barcodes;

    SdCard sdCard;
    TunnelChannels channels;
    // The settings tables by table, row and field (0x46 reads a field, 0x50 replaces it); none of their own.
    std::map<std::array<int, 3>, Bytes> tables;

    bool linkLost = false;   // the host gets no reply at all
    bool poweredOff = false; // after 0xCE: as a lost link until powered on again

    // Register contents set by a test, by register number and the two parameters; -1 matches any parameter. Read
    // before the registers the model keeps itself.
    std::map<std::array<int, 3>, Bytes> presetRegisters;
    void presetRegister(int number, Bytes data, int parameter1 = -1, int parameter2 = -1)
    {
        presetRegisters[{number, parameter1, parameter2}] = std::move(data);
    }
    const Bytes* findPresetRegister(int number, int parameter1, int parameter2) const;

    bool paperOut() const { return (printerFlags & PrinterFlag::NoPaper) != 0; }
    void setPaperOut(bool out)
    {
        printerFlags = static_cast<std::uint8_t>(out ? (printerFlags | PrinterFlag::NoPaper)
                                                     : (printerFlags & ~PrinterFlag::NoPaper));
    }
};

} // namespace SornTest::Emu
