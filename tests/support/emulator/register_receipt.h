#pragma once

#include "tests/support/emulator/bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// What the emulated register keeps of receipts and cash beyond the receipt state itself (RegisterState::receipt):
// the open receipt's payments, the drawer, the cash counters, and logs of what each command did for tests to read.
// Money is in the smallest unit, quantities in thousandths.
namespace SornTest::Emu {

// A position the register took (0x52 sale or purchase, 0x57 return, 0x41 annulment, 0x4E storno).
struct ReceiptPosition {
    std::uint8_t command = 0;
    int receipt = 0; // number of the receipt it went into
    std::uint64_t price = 0;
    std::uint64_t quantity = 0;
    int department = -1;   // -1: the command carried no department byte
    std::uint64_t sum = 0; // price × quantity, half a unit rounded up
};

// A discount or charge (0x43, 0xBA), its cancellation (0x78) or a tax (0xB8, 0xB9).
struct ReceiptAdjustment {
    std::uint8_t command = 0;
    int receipt = 0;
    int destination = 0;     // 0 the receipt, 1 the last position (0xB9: 0)
    bool percent = false;    // 0x43 with kind 0
    bool charge = false;     // 0x43 with charge byte 1
    int number = 0;          // 0xBA: the programmed discount; 0xB8, 0xB9: the tax number
    std::uint64_t value = 0; // as sent: an amount, or hundredths of a percent
    std::int64_t effect = 0; // what it changed the receipt total by
};

// A payment (0x99), its storno (0x9B), the amount of a closing (0x4A) or a cash move (0x49 income, 0x4F outcome).
struct ReceiptPayment {
    std::uint8_t command = 0;
    int receipt = 0; // 0 for cash moves
    int type = 0;    // payment type as sent (1 cash); 0 for cash moves
    std::uint64_t sum = 0;
};

// How a receipt ended.
struct ClosedReceipt {
    int number = 0;
    int kind = 0; // the receipt type it was opened with
    std::uint64_t total = 0;
    bool cancelled = false;
};

struct ReceiptBook {
    bool printed = true;                      // bit 2 of the opening flags clear
    std::map<int, std::uint64_t> paid;        // the open receipt's payments by type as sent
    std::optional<std::int64_t> undoDiscount; // the last discount or charge while 0x78 may still cancel it
    std::uint64_t lastPositionSum = 0;        // what a discount on the last position applies to
    bool hasPosition = false;

    std::uint64_t cash = 0;                   // in the drawer (0x4D, register 10)
    std::uint64_t incomeSum = 0;              // register 4
    std::uint64_t outcomeSum = 0;             // register 5
    int incomeCount = 0;                      // register 8
    int outcomeCount = 0;                     // register 9
    std::uint64_t lastSummary = 0;            // 0x58: the total of the last closed receipt
    int documentsBegun = 0;                   // 0xB0
    int techZeros = 0;                        // 0x6B
    int summaryResets = 0;                    // 0x77
    std::optional<std::uint64_t> taxPassword; // when set, 0x62 wants it
    Bytes fiscalization;                      // the fields of the last 0x62 taken

    std::vector<ReceiptPosition> positions;
    std::vector<ReceiptAdjustment> adjustments;
    std::vector<ReceiptPayment> payments;
    std::vector<ClosedReceipt> closed;
};

} // namespace SornTest::Emu
