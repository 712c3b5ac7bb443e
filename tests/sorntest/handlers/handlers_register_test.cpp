/*
 * Drives the real window against an emulated register: the tests fill in controls and click
 * buttons, then compare the window's fields and the emulator's own records. The fixture writes a
 * configuration pointing at the emulator, opens the window and switches the device on before a
 * test body starts.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// The window with one register device on the emulator, switched on.
class HandlersOnRegister : public WindowTest {
protected:
    HandlersOnRegister() : emulator(registerTransports[0].emulatorOptions())
    {
        // The emulator is already built here, so its port can go into the configuration, which has
        // to exist before SetUp opens the window.
        writeConfig(deviceFile({{QStringLiteral("Эмулятор"), registerSettings(emulator.port())}}));
    }
    void SetUp() override
    {
        open();
        widget<QCheckBox>("cbEnable")->setChecked(true);
        ASSERT_EQ(errorText(), QString());
    }
    // Members of this class are destroyed before those of the base, so without the reset the
    // emulator would be gone while the window still had its device.
    ~HandlersOnRegister() override { window.reset(); }

    void click(const char* button)
    {
        widget<QPushButton>(button)->click();
        EXPECT_EQ(errorText(), QString()) << button;
    }
    QString errorText() const { return widget<QLabel>("errorLabel")->text(); }

    Emu::RegisterEmulator emulator;
};

TEST_F(HandlersOnRegister, ReceiptWithOnePositionAndOnePayment)
{
    // Receipts are taken in the registration mode.
    selectComboByCode(widget<QComboBox>("cmbMode"), 1);
    click("pbtnSetMode");
    click("pbtnOpenSession");
    click("pbtnOpenCheque");
    widget<ExtendedLineEdit>("leCommodityName")->setText(QStringLiteral("Молоко"));
    widget<QDoubleSpinBox>("spinPrice")->setValue(12.34);
    widget<QDoubleSpinBox>("spinQuantity")->setValue(1);
    widget<QSpinBox>("spinDepartment")->setValue(1);
    click("pbtnSell");
    widget<QDoubleSpinBox>("spinPaymentSumm")->setValue(20);
    click("pbtnPayment");
    EXPECT_EQ(widget<QDoubleSpinBox>("spinRemainder")->value(), 0);
    // 20 paid for one item at 12.34 leaves 20 - 12.34 = 7.66 in change and nothing remaining.
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinChange")->value(), 7.66);
    click("pbtnCloseCheque");

    const Emu::ReceiptBook book = emulator.model().state().book;
    ASSERT_EQ(book.positions.size(), 1u);
    // The emulator holds whole numbers: the price in hundredths, 12.34 as 1234, and the quantity
    // in thousandths, 1 as 1000.
    EXPECT_EQ(book.positions[0].price, 1234u);
    EXPECT_EQ(book.positions[0].quantity, 1000u);
    EXPECT_EQ(book.positions[0].department, 1);
    std::vector<Emu::ReceiptPayment> payments;
    for (const Emu::ReceiptPayment& payment : book.payments) {
        // Only payments under this command are counted; entries under other commands do not upset
        // the size check below.
        if (payment.command == 0x99)
            payments.push_back(payment);
    }
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_EQ(payments[0].sum, 2000u);
    ASSERT_EQ(book.closed.size(), 1u);
    EXPECT_FALSE(book.closed[0].cancelled);
    EXPECT_TRUE(widget<QLabel>("lbChequeState")->text().endsWith(QStringLiteral("Чек закрыт")))
        << qPrintable(widget<QLabel>("lbChequeState")->text());
}

TEST_F(HandlersOnRegister, PrintTextSendsTheLine)
{
    widget<ExtendedLineEdit>("leText")->setText(QStringLiteral("Проверка печати"));
    click("pbtnPrintText");
    const std::vector<Emu::PrintedLine> printed = emulator.model().printLog();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back().text, L"Проверка печати");
}

} // namespace
