// The register model's receipts, payments and cash, asked directly with the commands' bytes: framing-neutral, so each
// answer is the content the link would frame.

#include "tests/support/emulator/register_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SornTest::Emu;

namespace {

// Drives the register model with the bytes of receipt, payment and cash commands and checks both
// the answers and the state they leave. gtest builds the fixture anew for each test, so each
// starts from its own model in mode 1 with shift 1 open. Most steps go through run, which sends
// them one by one through ask to the same model; their order matters, as each answer depends on
// what earlier steps booked. The tests then read the model's state, where the book holds
// positions, payments, adjustments and closed receipts after the receipt itself is cleared.
class RegisterReceipts : public ::testing::Test {
protected:
    RegisterReceipts()
    {
        model.update([](RegisterState& s) {
            s.mode = 1;
            s.shift.open = true;
            s.shift.number = 1;
        });
    }

    // The answer's content as hex, or "none" when the model leaves the command to the script.
    std::string ask(const std::string& command)
    {
        Command c;
        c.bytes = hex(command);
        const std::optional<Reply> reply = model.respond(c);
        if (!reply)
            return "none";
        // The reply goes back to the model together with its command before the next command is
        // asked. A command left to the script has no reply and skips this.
        model.observe(c, *reply);
        return toHex(reply->answer);
    }

    struct Step {
        const char* command;
        const char* answer;
    };
    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.command);
            // EXPECT lets the remaining steps run after a mismatch, so one wrong early answer can
            // bring later failures that merely follow from it.
            EXPECT_EQ(ask(step.command), step.answer);
        }
    }

    RegisterModel model;
};

// Acceptance without data. The second byte is the error code, so a refusal differs there, as in 55
// 9A 00.
const char* const Ok = "55 00 00";

TEST_F(RegisterReceipts, ASaleReceiptFromTestToClosing)
{
    // The total in hundredths runs 2468 + 100 = 2568, less 68 is 2500, plus 10 % of the last
    // position's 100 is 2510, and 78 brings it back to 2500. The card's 1000 leaves 1500, so 4A is
    // refused until cash covers the rest. The 91 14 after the test payment still shows 15.00 to
    // pay, which proves that nothing was taken.
    run({
        {"52 01 00 00 00 12 34 00 00 00 10 00 01", Ok},         // a test checks the fields even with no receipt open
        {"52 00 00 00 00 12 34 00 00 00 10 00 01", "55 9A 00"}, // a position needs one
        {"92 00 01", Ok},
        {"91 13 00 00", "55 00 01 01 00 01 00 00 00 01"},
        {"52 00 00 00 00 12 34 00 00 00 20 00 01", Ok}, // 12.34 × 2.000 = 24.68
        {"52 00 00 00 00 01 00 00 00 00 10 00", Ok},    // 1.00, no department byte
        {"52 01 00 00 00 50 00 00 00 00 10 00", Ok},    // a test adds nothing
        {"43 00 00 01 00 00 00 00 00 68", Ok},          // discount 0.68 on the receipt: 25.00
        {"43 00 01 00 01 00 10 00", Ok},                // charge 10 % on the last position: 25.10
        {"78", Ok},                                     // and cancelled again: 25.00
        {"78", "55 B2 00"},
        {"B8 00 00 02 00 00 00 01 00", Ok},
        {"99 00 02 00 00 00 10 00", "55 00 00 00 00 15 00 00 00 00 00 00"}, // 10.00 by card: 15.00 to pay
        {"4A 00 01 00 00 00 00 00", "55 72 00"},                            // not paid in full
        {"99 01 01 00 00 00 20 00", "55 00 00 00 00 00 00 00 00 00 05 00"}, // a test payment answers, takes nothing
        {"91 14 00 00", "55 00 00 00 00 25 00 00 00 00 15 00 00 00 00 00 00"},
        {"99 00 01 00 00 00 20 00", "55 00 00 00 00 00 00 00 00 00 05 00"}, // 20.00 cash: 5.00 change
        {"4A 00 01 00 00 00 00 00", Ok},
        {"4D", "4D 00 00 00 00 00 15 00"}, // 20.00 in, 5.00 out
        {"58", "55 00 00 00 00 00 00 25 00"},
        {"59", "55 9A 00"},
    });

    const RegisterState s = model.state();
    EXPECT_EQ(s.receipt.state, 0);
    // Closing clears the receipt and moves its number on from 1 to 2, while the book keeps its
    // entries.
    EXPECT_EQ(s.receipt.number, 2);
    EXPECT_EQ(s.receipt.sum, 0u);
    ASSERT_EQ(s.book.positions.size(), 2u);
    EXPECT_EQ(s.book.positions[0].price, 1234u);
    EXPECT_EQ(s.book.positions[0].quantity, 2000u);
    EXPECT_EQ(s.book.positions[0].department, 1);
    // Prices are in hundredths and quantities in thousandths: 1234 × 2000 / 1000 = 2468.
    EXPECT_EQ(s.book.positions[0].sum, 2468u);
    // A command without the department byte is booked with -1, which keeps it apart from any real
    // department number.
    EXPECT_EQ(s.book.positions[1].department, -1);
    // The test payment left no entry, and the cash entry below holds the 2000 handed over, not the
    // 1500 kept after change.
    ASSERT_EQ(s.book.payments.size(), 2u);
    EXPECT_EQ(s.book.payments[0].type, 2);
    EXPECT_EQ(s.book.payments[0].sum, 1000u);
    EXPECT_EQ(s.book.payments[1].type, 1);
    EXPECT_EQ(s.book.payments[1].sum, 2000u);
    ASSERT_EQ(s.book.adjustments.size(), 4u); // discount, charge, its cancellation, tax
    // The charge stays in the list when it is cancelled; the cancellation is a further entry with
    // the opposite effect, so the two add up to zero.
    EXPECT_EQ(s.book.adjustments[1].effect, 10);
    EXPECT_EQ(s.book.adjustments[2].effect, -10);
    EXPECT_EQ(s.book.adjustments[3].number, 2);
    ASSERT_EQ(s.book.closed.size(), 1u);
    // The total is what was sold, 2500, not the 3000 handed over by card and cash.
    EXPECT_EQ(s.book.closed[0].total, 2500u);
    EXPECT_FALSE(s.book.closed[0].cancelled);
}

TEST_F(RegisterReceipts, EachReceiptKindTakesItsOwnPositionCommands)
{
    struct Case {
        const char* open;
        const char* sale;      // 52
        const char* returned;  // 57
        const char* annulment; // 41
    };
    // The refusal code follows the receipt's kind, not the command: 89 in kinds 1, 4 and 9, 87 in
    // kinds 2 and 5, 82 in kinds 3 and 6.
    const Case cases[] = {
        {"92 00 01", Ok, "55 89 00", "55 89 00"},
        {"92 00 02", "55 87 00", Ok, "55 87 00"}, // a sale in a return receipt: 0x87
        {"92 00 03", "55 82 00", "55 82 00", Ok},
        {"92 00 04", Ok, "55 89 00", "55 89 00"},
        {"92 00 05", "55 87 00", Ok, "55 87 00"},
        {"92 00 06", "55 82 00", "55 82 00", Ok},
        {"92 00 09", Ok, "55 89 00", "55 89 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        // The 01 after each position command makes it a test, so the receipt stays empty and even
        // a storno of 1.00 is too much. The closing 59 cancels the receipt; without it the next
        // pass could not open its own.
        run({{c.open, Ok},
             {"52 01 00 00 00 01 00 00 00 00 10 00 01", c.sale},
             {"57 01 00 00 00 01 00 00 00 00 10 00", c.returned},
             {"41 01 00 00 00 01 00 00 00 00 10 00", c.annulment},
             {"4E 01 00 00 00 01 00 00 00 00 10 00 01", "55 96 00"}, // storno of more than the receipt holds
             {"59", Ok}});
    }
    const RegisterState s = model.state();
    // Cancelled receipts are listed as closed and use up numbers too: seven of them take the
    // number from 1 to 8.
    EXPECT_EQ(s.book.closed.size(), 7u);
    EXPECT_TRUE(s.book.closed.back().cancelled);
    EXPECT_EQ(s.receipt.number, 8);
    EXPECT_TRUE(s.book.positions.empty());
}

TEST_F(RegisterReceipts, AReturnReceiptPaysOutOfTheDrawer)
{
    // 10.00 is set directly in the state, so no sale or cash move adds entries to the book.
    model.update([](RegisterState& s) { s.book.cash = 1000; });
    // 12.00 returned less the 6.00 storno leaves 6.00 to pay out, and the drawer goes from 10.00
    // to 4.00. The second return is accepted as a position and refused only when 4A would pay it
    // out.
    run({
        {"92 00 02", Ok},
        {"57 00 00 00 00 06 00 00 00 00 20 00", Ok}, // 12.00 back
        {"4E 00 00 00 00 06 00 00 00 00 10 00 03", Ok},
        {"99 00 01 00 00 00 06 00", "55 00 00 00 00 00 00 00 00 00 00 00"},
        {"4A 00 01 00 00 00 00 00", Ok},
        {"92 00 02", Ok},
        {"57 00 00 00 00 20 00 00 00 00 10 00", Ok},
        {"4A 00 01 00 00 00 20 00", "55 98 00"}, // 20.00 is more than the drawer holds
    });
    const RegisterState s = model.state();
    EXPECT_EQ(s.book.cash, 400u);
    // The return, its storno and the return whose receipt could not close: positions are booked
    // when accepted, not at closing.
    ASSERT_EQ(s.book.positions.size(), 3u);
    EXPECT_EQ(s.book.positions[1].command, 0x4E);
    EXPECT_EQ(s.book.positions[1].department, 3);
}

TEST_F(RegisterReceipts, OpeningWantsModeOneAnOpenShiftAndNoReceipt)
{
    struct Case {
        int mode;
        bool shiftOpen;
        int receipt;
        const char* command;
        const char* answer;
    };
    const Case cases[] = {
        {1, true, 1, "92 00 01", "55 9B 00"},  {0, true, 0, "92 00 01", "55 66 00"},
        {1, false, 0, "92 00 01", "55 8F 00"}, {1, true, 0, "92 00 00", "55 13 00"},
        {1, true, 0, "92 00 11", "55 13 00"},  {1, true, 0, "92 00", "55 14 00"},
        {1, true, 0, "92 01 01", Ok}, // test mode: checked, not opened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // All three conditions are set afresh, so no case leans on the one before. The last case
        // leaves mode 1 and an open shift, which the opening after the loop needs.
        model.update([&](RegisterState& s) {
            s.mode = c.mode;
            s.shift.open = c.shiftOpen;
            s.receipt.state = c.receipt;
        });
        EXPECT_EQ(ask(c.command), c.answer);
        // Neither a refusal nor a test may touch the receipt: an open one stays 1, none stays 0.
        EXPECT_EQ(model.state().receipt.state, c.receipt);
    }
    model.update([](RegisterState& s) { s.receipt.state = 0; });
    // Flag 04 is not the test flag 01: the receipt does open, as kind 4, only without being
    // printed.
    EXPECT_EQ(ask("92 04 04"), Ok);
    EXPECT_EQ(model.state().receipt.state, 4);
    EXPECT_FALSE(model.state().book.printed);
}

TEST_F(RegisterReceipts, PaymentsAndDiscountsRefuseWhatTheReceiptCannotTake)
{
    // The accepted BA takes 0.01 off the 10.00, so 10.00 by card is already too much. 5.00 by card
    // then leaves 4.99, and its storno brings back the full 9.99.
    run({
        {"99 00 01 00 00 00 01 00", "55 9A 00"},
        {"43 00 00 01 00 00 00 00 00 01", "55 9A 00"},
        {"B9 00 01 00 00 00 01 00", "55 9A 00"},
        {"92 00 01", Ok},
        {"43 00 01 01 00 00 00 00 00 01", "55 10 00"}, // no position to discount yet
        {"52 00 00 00 00 10 00 00 00 00 10 00 01", Ok},
        {"43 00 00 01 00 00 00 00 10 01", "55 7B 00"}, // a discount above the total
        {"43 00 00 02 00 00 00 00 00 01", "55 13 00"},
        {"BA 00 00 11 00 00 00 00 01", "55 13 00"},
        {"BA 00 00 10 00 00 00 00 01", Ok},
        {"99 00 17 00 00 00 01 00", "55 7E 00"}, // payment types 1 to 16
        {"99 00 02 00 00 00 10 00", "55 71 00"}, // by card more than the total
        {"99 00 02 00 00 00 05 00", "55 00 00 00 00 04 99 00 00 00 00 00"},
        {"9B 00 02 00 00 00 06 00", "55 70 00"}, // storno of more than that type paid
        {"9B 00 02 00 00 00 05 00", "55 00 00 00 00 09 99 00 00 00 00 00"},
        {"49 00 00 00 00 01 00", "55 9B 00"}, // no cash moves with a receipt open
    });
}

TEST_F(RegisterReceipts, CashMovesFollowTheirRegisters)
{
    run({
        {"49 00 00 00 00 05 00", Ok},
        {"49 01 00 00 00 07 00", Ok}, // test mode: nothing moves
        {"4F 00 00 00 00 06 00", "55 98 00"},
        {"4F 00 00 00 00 02 00", Ok},
        {"91 04 00 00", "55 00 00 00 00 00 00 05 00"},
        {"91 05 00 00", "55 00 00 00 00 00 00 02 00"},
        {"91 08 00 00", "55 00 00 01"},
        {"91 0A 00 00", "55 00 00 00 00 00 00 03 00"},
        {"4D", "4D 00 00 00 00 00 03 00"},
    });
    model.update([](RegisterState& s) { s.shift.open = false; });
    // 77 clears the cash-in register but leaves the 3.00 in the drawer; only 6B empties that.
    run({{"49 00 00 00 00 05 00", "55 8F 00"},
         {"77", Ok},
         {"91 04 00 00", "55 00 00 00 00 00 00 00 00"},
         {"4D", "4D 00 00 00 00 00 03 00"},
         {"6B", Ok},
         {"4D", "4D 00 00 00 00 00 00 00"}});
    // The two accepted moves, 5.00 in and 2.00 out, remain booked even after the registers and the
    // drawer are cleared.
    EXPECT_EQ(model.state().book.payments.size(), 2u);
}

TEST_F(RegisterReceipts, FiscalizationTakesItsFieldsAndChecksTheTaxPasswordWhenOneIsSet)
{
    // The password is a plain number here and eight packed digits at the end of the command, so 87
    // 65 43 21 matches and a missing last byte makes the command too short.
    model.update([](RegisterState& s) { s.book.taxPassword = 87654321; });
    run({
        {"62 12 34 56 78 90 00 77 12 34 56 78 12 34 56 78", "55 8C 00"},
        {"62 12 34 56 78 90 00 77 12 34 56 78 87 65 43", "55 14 00"},
        {"62 12 34 56 78 90 00 77 12 34 56 78 87 65 43 21", Ok},
        {"B0 00 04", Ok},
    });
    const RegisterState s = model.state();
    EXPECT_TRUE(s.fiscal);
    // The fields are kept as received, without the command byte but with the password at their
    // end.
    EXPECT_EQ(toHex(s.book.fiscalization), "12 34 56 78 90 00 77 12 34 56 78 87 65 43 21");
    EXPECT_EQ(s.book.documentsBegun, 1);
}

} // namespace
