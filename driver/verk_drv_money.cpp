/*
 * Builds and sends the register's money commands: payments and their reversal, cash in and out,
 * totals, fiscalization and resets. Amounts are whole numbers written as BCD fields of fixed
 * width, and each field is appended with the parameter code that an error about it should name.
 * Each operation checks its input, sends its command through query and reads the amounts at fixed
 * offsets of the answer. Failures leave as exceptions.
 */
#include "driver/verk_drv.h"

#include <initializer_list>
#include <string>

#include "driver/verk_answer.h"
#include "driver/verk_bcd_field.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/error.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const unsigned char CommandPayment = 0x99;
const unsigned char CommandStornoPayment = 0x9B;
const unsigned char CommandCashIncome = 0x49;
const unsigned char CommandCashOutcome = 0x4F;
const unsigned char CommandSumm = 0x4D;
const unsigned char CommandLastSummary = 0x58;
const unsigned char CommandFiscalization = 0x62;
const unsigned char CommandTechZero = 0x6B;
const unsigned char CommandResetSummary = 0x77;
const unsigned char CommandStatus = 0x3F;

const int TechZeroTimeoutMs = 60000;
const int RegisterCashIncome = 4;
const int RegisterCashOutcome = 5;
// The register answers payments without their amounts and takes them without an answer.
const Model ModelPaymentWithoutAnswer = 77;

const int QuantityPointPosition = 3;

const int ParamSumm = -9;
const int ParamTypeClose = -10;
const int ParamPassword = -19;
const int ParamINN = -29;
const int ParamMachineNumber = -33;

const int MoneyWidth = 5;
// One leading byte and seven bytes of BCD amount. This answer has its amount from byte 1, while
// the last summary has it from byte 2.
const int SummAnswerSize = 8;
const int SummWidth = 7;
const int LastSummaryAt = 2;
const int RemainderAt = 2;
// Follows the remainder, which fills bytes 2 to 6; the change fills bytes 7 to 11.
const int ChangeAt = 7;
const int StatusPointPositionAt = 28;

// The fields of the fiscalization command: machine number, taxpayer number, tax inspector's password.
const int MachineNumberWidth = 5;
const int INNWidth = 6;
const int TaxPasswordWidth = 4;
// 1 + 5 + 6 = 12: the password takes bytes 12 to 15 of the command. It must follow any change in
// the order or width of the fields before it, as it tells which bytes to hide.
const int TaxPasswordOffset = 1 + MachineNumberWidth + INNWidth;

CmdBuf bytes(std::initializer_list<unsigned char> list)
{
    CmdBuf command;
    for (unsigned char b : list)
        command.push_back(b);
    return command;
}

CmdBuf paymentCommand(unsigned char code, int flags, int payType, long long sum)
{
    CmdBuf command = bytes({code, static_cast<unsigned char>(flags)});
    // The register counts payment types from 1, so type 0 goes out as 1. The value is widened
    // before the addition, which therefore cannot overflow an int. One BCD byte holds at most 99.
    appendBcd(command, static_cast<long long>(payType) + 1, 1, ParamTypeClose);
    appendBcd(command, sum, MoneyWidth, ParamSumm);
    return command;
}

// Each amount is taken only when the answer carries it; a shorter answer leaves the caller's value as it was.
void readPaymentAnswer(const CmdBuf& bytes, long long& remainder, long long& change)
{
    const VerkAnswer answer(bytes);
    // An answer of 7 bytes carries the remainder alone; the change needs 12.
    if (answer.size() >= RemainderAt + MoneyWidth)
        remainder = answer.bcd(RemainderAt, MoneyWidth);
    if (answer.size() >= ChangeAt + MoneyWidth)
        change = answer.bcd(ChangeAt, MoneyWidth);
}

// The decimal digits of a fiscalization field, written for good: anything but 1 to width * 2 digits is refused.
long long fiscalDigits(Properties& p, unsigned long id, int width, int param)
{
    const std::wstring text = p(id).toWString(L"");
    // The limit also keeps the sum below in range: the widest field has 6 bytes, so 12 digits,
    // which a long long holds easily.
    if (text.empty() || text.size() > static_cast<std::size_t>(width) * 2)
        Lum::raiseError(ErrorBadValue, param);
    long long value = 0;
    for (wchar_t c : text) {
        // Signs, spaces and digits of other scripts are refused too, because only the characters 0
        // to 9 pass.
        if (c < L'0' || c > L'9')
            Lum::raiseError(ErrorBadValue, param);
        value = value * 10 + (c - L'0');
    }
    return value;
}

} // namespace

int VerkDrv::payment(int flags, int payType, long long sum, long long& remainder, long long& change, Properties&)
{
    const CmdBuf command = paymentCommand(CommandPayment, flags, payType, sum);
    // The one model that does not answer payments gets the command without waiting, and remainder
    // and change keep the caller's values.
    const bool answered = m_model != ModelPaymentWithoutAnswer;
    const CmdBuf answer = query(command, answered ? FlagsDefault : FlagsNoAnswer, DefaultTimeout);
    if (answered)
        readPaymentAnswer(answer, remainder, change);
    return 0;
}

int VerkDrv::stornoPayment(int flags, int payType, long long sum, long long& remainder, long long& change, Properties&)
{
    // Unlike payment, this waits for an answer on every model.
    const CmdBuf answer =
        query(paymentCommand(CommandStornoPayment, flags, payType, sum), FlagsDefault, DefaultTimeout);
    readPaymentAnswer(answer, remainder, change);
    return 0;
}

int VerkDrv::moveCash(CashMoveDirection direction, int flags, long long sum, Properties&)
{
    const bool income = direction == CashIncome;
    CmdBuf command = bytes({income ? CommandCashIncome : CommandCashOutcome, static_cast<unsigned char>(flags)});
    appendBcd(command, sum, MoneyWidth, ParamSumm);
    // The value read is not used. The read comes before the command, so an exception from it ends
    // the call with no cash movement sent.
    getReg(income ? RegisterCashIncome : RegisterCashOutcome, 0, 0);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::summ(long long& sum, Properties&)
{
    const VerkAnswer answer(query(bytes({CommandSumm}), FlagsDefault, DefaultTimeout));
    // The length must match exactly; a longer answer is refused as well as a shorter one.
    if (answer.size() != SummAnswerSize)
        Lum::raiseError(ErrorBadAnswer);
    sum = answer.bcd(1, SummWidth);
    return 0;
}

long long VerkDrv::lastSummary()
{
    const VerkAnswer answer(query(bytes({CommandLastSummary}), FlagsDefault, DefaultTimeout));
    // The amount lies in bytes 2 to 8, after two leading bytes.
    return answer.bcd(LastSummaryAt, SummWidth);
}

int VerkDrv::fiscalization(Properties& p)
{
    // All three fields are read and checked before the command is built, so a bad one means
    // nothing is sent. When several are bad, the error names the first in this order.
    const long long machineNumber = fiscalDigits(p, P::MachineNumber, MachineNumberWidth, ParamMachineNumber);
    const long long inn = fiscalDigits(p, P::INN, INNWidth, ParamINN);
    const long long taxPassword = fiscalDigits(p, P::TaxPassword, TaxPasswordWidth, ParamPassword);
    // The finished command has 16 bytes: the code, 5 of machine number, 6 of taxpayer number and 4
    // of password.
    CmdBuf command = bytes({CommandFiscalization});
    appendBcd(command, machineNumber, MachineNumberWidth, ParamMachineNumber);
    appendBcd(command, inn, INNWidth, ParamINN);
    appendBcd(command, taxPassword, TaxPasswordWidth, ParamPassword);
    // The password shows in no dump of the command, its frame or the port's raw bytes.
    const ScopedSecretFields secret(CommandFiscalization, TaxPasswordOffset, TaxPasswordWidth, -1);
    // The guard declared above must still be in scope during this call, since this is where the
    // command is passed on.
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::techZero(Properties&)
{
    // Waits up to 60 seconds for the answer in place of the default time.
    query(bytes({CommandTechZero}), FlagsDefault, TechZeroTimeoutMs);
    return 0;
}

int VerkDrv::resetSummary(Properties&)
{
    query(bytes({CommandResetSummary}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::updatePointPosition(Properties& p)
{
    const VerkAnswer answer(query(bytes({CommandStatus}), FlagsDefault, DefaultTimeout));
    // The position of the decimal point in amounts comes from the register: with 2, a count of
    // 12345 stands for 123.45. The one for quantities is fixed at 3 and not asked for.
    p(P::SummPointPosition) = answer.byte(StatusPointPositionAt);
    p(P::QuantityPointPosition) = QuantityPointPosition;
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
