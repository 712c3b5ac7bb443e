/*
 * Switches the register between modes, reads its state and waits for reports to finish. A mode
 * change leaves the current mode first and then enters the new one with m_modePassword, which must
 * be set before doSetMode is called. getState packs two answer bytes into one number, the state in
 * the low byte and the printer flags above it. waitEOR polls that number until isReportInProgress
 * says the report is over or the time is up, and then compares the last state with the ones the
 * caller accepts.
 */
#include "driver/verk_drv.h"

#include <algorithm>

#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/byte_codecs.h"
#include "foundation/error.h"
#include "foundation/platform.h"
#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const unsigned char CommandLeaveMode = 0x48;
const unsigned char CommandEnterMode = 0x56;
const unsigned char CommandState = 0x45;
const unsigned char CommandContinuePrint = 0xEE;

const int ErrorWaitsForFiscalMemoryPassword = -3842;
const int ErrorReportBroken = -3883;
// Mode 5 can be entered while the register still waits for the fiscal memory password.
const Mode ModeFiscalMemory = 5;

const int PollPauseMs = 500;
const int ContinuePrintTimeoutMs = 60000;
const int ContinuePrintReport = 42;

// The model whose slip printer reports its buffer in the state.
const Model ModelWithSlipPrinter = 27;

// Ties one bit of the number from getState to the error raised for it; slipPrinterOnly limits the
// entry to the model with a slip printer.
struct PrinterFault {
    int bit;
    int code;
    bool slipPrinterOnly;
};

// Searched from the top, and the first matching bit decides the error: 0x0300 raises -3807, not
// -3873.
const PrinterFault printerFaults[] = {
    {0x100, -3807, false},  {0x200, -3873, false}, {0x400, -3909, false}, {0x800, -3943, false},
    {0x1000, -3942, false}, {0x2000, -3944, true}, {0x4000, -3945, true},
};

CmdBuf single(unsigned char code)
{
    CmdBuf command;
    command.push_back(code);
    return command;
}

} // namespace

int VerkDrv::setMode(Mode mode, Properties& p)
{
    // Kept in the driver because doSetMode has no password argument. A missing property counts as
    // password 0.
    m_modePassword = p(VerkProperty::UserPassword).toLongLong(0);
    doSetMode(mode);
    return 0;
}

int VerkDrv::doSetMode(Mode mode)
{
    try {
        query(single(CommandLeaveMode), FlagsDefault, DefaultTimeout);
    } catch (const Lum::Exception& e) {
        // This refusal is tolerated only on the way to mode 5; for other modes, and for other
        // errors, the change stops here.
        if (e.code() != ErrorWaitsForFiscalMemoryPassword || mode != ModeFiscalMemory) {
            throw;
        }
    }
    // Leaving the old mode is all that mode 0 takes: no enter command and no password follow.
    if (mode == 0) {
        return 0;
    }
    CmdBuf command = single(CommandEnterMode);
    command.push_back(static_cast<unsigned char>(mode));
    unsigned char password[4];
    // Four bytes of BCD hold a password of up to eight decimal digits.
    int_to_bcd_bytes(password, 4, m_modePassword);
    command.append(password, 4);
    query(command, FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::resetMode(Properties&)
{
    query(single(CommandLeaveMode), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::getState()
{
    const CmdBuf answer = query(single(CommandState), FlagsDefault, DefaultTimeout);
    if (answer.size() < 3) {
        Lum::raiseError(ErrorBadAnswer);
    }
    // Answer bytes 0x22 0x01 give 0x0122: state 0x22 with flag 0x100 set.
    return answer[1] | answer[2] << 8;
}

int VerkDrv::state(Properties&)
{
    return getState();
}

int VerkDrv::doGetCurrentMode()
{
    const CmdBuf answer = query(single(CommandState), FlagsDefault, DefaultTimeout);
    if (answer.size() < 2) {
        Lum::raiseError(ErrorBadAnswer);
    }
    // The mode is the low half of the state byte: 0x71 is mode 1 and 0x22 is mode 2.
    return answer[1] & 0x0F;
}

// Knows for each report type the state byte the register shows while it works on it. Type 1 has
// two such states; of the types not listed, 22 to 33 use 0x26 and the rest 0x27.
bool VerkDrv::isReportInProgress(int type, int state) const
{
    switch (type) {
    case 0:
    case 34:
    case 35:
    case 36:
        return state == 0x23;
    case 1:
        return state == 0x23 || state == 0x17;
    case 2:
    case 7:
    case 8:
    case 10:
    case 11:
    case 42:
    case 47:
    case 48:
    case 49:
        return state == 0x22;
    case 3:
    case 4:
    case 5:
    case 6:
        return state == 0x25;
    case -2:
        return state == 0x26;
    case -1:
        return state == 0x71;
    default:
        return state == (type >= 22 && type <= 33 ? 0x26 : 0x27);
    }
}

int VerkDrv::waitEOR(int type, int timeout, const std::vector<int>& expected)
{
    const unsigned long start = Lum::Utils::get_tick_count();
    int state = 0;
    // A register that never answered has reached no state, not even state 0.
    bool answered = false;
    if (timeout > 0) {
        for (;;) {
            // Each poll is an ordinary state query at the link's own time-outs: with T1 stretched to the whole
            // wait, a register that NAKs or ignores the ENQ would hold a single poll for many times the wait.
            try {
                state = getState();
                answered = true;
            } catch (const Lum::Exception&) {
                // The register may be too busy printing to answer; the next poll asks again.
            }
            // Placed after the catch so that it runs whether the poll was answered or not.
            m_protocol->restoreTimeouts();

            // Printer flags count only when the high half of the state byte is zero. 0x0201 raises
            // -3873, while 0x0222 raises nothing and the wait goes on.
            if ((state & 0xF0) == 0) {
                for (const PrinterFault& fault : printerFaults) {
                    if ((state & fault.bit) && (!fault.slipPrinterOnly || isModel(ModelWithSlipPrinter))) {
                        Lum::raiseError(fault.code);
                    }
                }
            }
            // The end of the report and the end of the time leave the loop alike; which of them it
            // was is not recorded, and the check below judges by the last state alone.
            if (!isReportInProgress(type, state & 0xFF) ||
                !Lum::Utils::stop_wait(start, static_cast<unsigned long>(timeout))) {
                break;
            }
            Lum::Utils::sleep_msec(PollPauseMs);
        }
    }
    // An empty list accepts any outcome. Otherwise only the low byte is compared, so printer flags
    // do not spoil a match. With a timeout of 0 nothing is polled, and a list that is not empty
    // then fails.
    if (!expected.empty() &&
        (!answered || std::find(expected.begin(), expected.end(), state & 0xFF) == expected.end())) {
        Lum::raiseError(ErrorReportBroken);
    }
    return 0;
}

int VerkDrv::waitEOR(int type, int timeout, int expected)
{
    // An expected state of -1 means that any final state will do.
    return waitEOR(type, timeout, expected == -1 ? std::vector<int>() : std::vector<int>{expected});
}

int VerkDrv::doContinuePrint()
{
    // Read before the command, since printing changes the state byte: from 0x22 the mode is 2, the
    // wait lasts while the state is 0x22, and the register must end in state 2.
    const int mode = doGetCurrentMode();
    query(single(CommandContinuePrint), FlagsDefault, DefaultTimeout);
    waitEOR(ContinuePrintReport, ContinuePrintTimeoutMs, mode);
    return 0;
}

int VerkDrv::continuePrint(Properties&)
{
    return doContinuePrint();
}

bool VerkDrv::isSessionOpened()
{
    const CmdBuf answer = getReg(0x12, 0, 0);
    if (answer.size() < 3) {
        Lum::raiseError(ErrorBadAnswer);
    }
    return answer[2] != 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
