#pragma once

#include "tests/support/emulator/bytes.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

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

// Register 0x37: the last command that changed something and its error.
struct LastCommand {
    std::uint16_t code = 0;
    std::uint16_t error = 0;
    Bytes data = Bytes(4, 0); // four bytes of error detail
};

// What the register does where registers differ.
struct Behaviour {
    bool dateTimeCommand = true;        // 0xED known; otherwise it is refused as unsupported
    bool dateNeedsConfirmation = false; // a new date is taken only when 0x64 is sent twice with it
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
    ServiceRecord service;
    LastCommand lastCommand;
    Behaviour behaviour;
    std::optional<DateTime> dateAwaitingConfirmation;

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
