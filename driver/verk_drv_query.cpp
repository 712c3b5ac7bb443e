/*
 * Sends commands to the register, waits while it is busy and recovers from the errors it reports.
 * query repeats a busy command for up to 30 minutes and hands any other failure to recover, which
 * goes by the last device error: it continues an interrupted report or fiscal document, logs the
 * fiscal storage's diagnostics, or rethrows. The recoveries call query again with a mark added to
 * the flags, so each step is tried once per command. m_recoveryDepth, counted by RecoveryScope,
 * limits recoveries that start inside a recovery. getReg and runCommand build their commands and
 * go through the same query.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "driver/verk_table_fields.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"
#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int FlagRaise = 0x1;
const int FlagReceiveOnly = 0x2;
const int FlagAnswer = 0x4;
static_assert(FlagsDefault == (FlagRaise | FlagAnswer), "the default flags raise errors and want the answer");
// The recovery's own repeats: once the interrupted print was continued, once the interrupted document was re-run.
const int MarkContinued = 0x80;
// Both marks travel in the same int as the protocol's flags, so their bits must stay apart from
// those above.
const int MarkRerun = 0x100;

const int ErrorNotSupportedInMode = -16;
const int ErrorBadPassword = -3825;
const int ErrorBusy = -3926;
const int ErrorReportInterrupted = -3894;
const int ErrorReportBroken = -3883;
const int ErrorUnknown = -199;
const int ErrorTagProgramming = -4025;

const int DeviceErrorReportInterrupted = 0x1A;
const int DeviceErrorFiscalStorage = 0xEE;

const int BusyPauseMs = 1000;
// Far beyond the longest operation a register stays busy with (a Z report may print for 15 minutes).
const unsigned long BusyLimitMs = 30UL * 60UL * 1000UL;
// A recovery may recover its own commands once more, no deeper.
const int MaxRecoveryDepth = 2;

const int ShortRegisterTimeoutMs = 5000;
const int LongRegisterTimeoutMs = 45000;
const int RawReceiveTimeoutMs = 100;
const int FiscalStorageCommandTimeoutMs = 10000;
const unsigned char FiscalStorageCommand = 0xA4;
const unsigned char WriteFiscalPropertyCommand = 0xE8;

const int RegisterFiscalStorageState = 0x37;
const int RegisterFiscalStorageDiagnostics = 0x40;
const int RegisterFiscalStorageLog = 0x32;
// The log parts after a fiscal storage error only go to our log: their reading takes no longer in all than one
// register read may, however many parts the register claims.
const unsigned long DiagnosticsBudgetMs = LongRegisterTimeoutMs;

// The byte at i, 0 beyond the answer.
int byteAt(const CmdBuf& answer, int i)
{
    return i >= 0 && i < answer.size() ? answer[i] : 0;
}

// Gives an empty buffer when the answer has no more than n bytes.
CmdBuf dropHead(const CmdBuf& answer, int n)
{
    return answer.size() > n ? answer.mid(n, answer.size() - n) : CmdBuf();
}

// These codes only lead to the diagnostics being logged. 0xEE is left out because recover handles
// it separately.
bool isFiscalStorageError(int d)
{
    return (d >= 0xD3 && d <= 0xDB) || (d >= 0xE7 && d <= 0xEC) || d == 0xEF || d == 0xF0 || d == 0xF1;
}

} // namespace

// Encloses the recovery's own commands only. It is closed before the failed command is repeated,
// so the repeat runs at the depth of the original call.
class VerkDrv::RecoveryScope {
public:
    explicit RecoveryScope(VerkDrv& driver) : m_driver(driver) { ++m_driver.m_recoveryDepth; }
    ~RecoveryScope() { --m_driver.m_recoveryDepth; }
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;

private:
    VerkDrv& m_driver;
};

CmdBuf VerkDrv::query(const CmdBuf& command, int flags, int timeout)
{
    // Taken once per call: a repeat made by a recovery gets the full waiting time anew.
    const unsigned long start = Lum::Utils::get_tick_count();
    for (;;) {
        // Keeps the original exception beyond the catch block, so that recovery can send other
        // commands and still rethrow this one.
        std::exception_ptr failure;
        int code = 0;
        try {
            return m_protocol->query(command, timeout, flags);
        } catch (const Lum::Exception& e) {
            failure = std::current_exception();
            code = e.code();
        }
        // Only a busy register is waited for in this loop; recover returns the reply of a repeated
        // command or raises.
        if (code != ErrorBusy) {
            return recover(command, flags, timeout, failure, code);
        }
        if (!Lum::Utils::stop_wait(start, BusyLimitMs)) {
            log()->write_log(2, L"Предыдущая операция не завершена за %lu мс", BusyLimitMs);
            std::rethrow_exception(failure);
        }
        Lum::Utils::sleep_msec(BusyPauseMs);
    }
}

CmdBuf VerkDrv::recover(const CmdBuf& command, int flags, int timeout, const std::exception_ptr& failure, int code)
{
    const int d = m_protocol->lastDeviceError();
    const bool known = d == DeviceErrorReportInterrupted || d == DeviceErrorFiscalStorage || isFiscalStorageError(d);
    // The error byte is the last answer's; a link failure after it must not be taken for it, since the command may
    // have been carried out already.
    if (!known || code != m_protocol->lastError()) {
        std::rethrow_exception(failure);
    }
    // A command at depth 0 fails and its recovery works at depth 1; a failure there may be
    // recovered at depth 2, and one at depth 2 is passed on.
    if (m_recoveryDepth >= MaxRecoveryDepth) {
        log()->write_log(2, L"Ошибка %d при восстановлении не восстанавливается", code);
        std::rethrow_exception(failure);
    }
    if (d == DeviceErrorReportInterrupted) {
        return recoverInterruptedReport(command, flags, timeout);
    }
    if (d == DeviceErrorFiscalStorage) {
        return recoverFiscalDocument(command, flags, timeout);
    }
    {
        // The command is not repeated after this: the diagnostics go to the log and the caller
        // gets the original failure.
        RecoveryScope scope(*this);
        readFiscalStorageDiagnostics();
    }
    std::rethrow_exception(failure);
}

// Goes one step further each time the repeated command fails the same way. The first failure
// continues the print and repeats with MarkContinued, the second prints the Z report in mode 3 and
// repeats with MarkRerun, the third raises -3894.
CmdBuf VerkDrv::recoverInterruptedReport(const CmdBuf& command, int flags, int timeout)
{
    // Tested first because a command marked as re-run still carries MarkContinued as well.
    if (flags & MarkRerun) {
        Lum::raiseError(ErrorReportInterrupted);
    }
    if (flags & MarkContinued) {
        {
            RecoveryScope scope(*this);
            runInMode(3, [this] { doPrintZReport(); });
        }
        return query(command, flags | MarkRerun, timeout);
    }
    {
        RecoveryScope scope(*this);
        try {
            doContinuePrint();
        } catch (const Lum::Exception&) {
            // The repeated command tells whether the register is ready again.
        }
    }
    return query(command, flags | MarkContinued, timeout);
}

// Reads the state on each failure and goes by what it finds then; the marks in flags tell which
// steps were already taken for this command.
CmdBuf VerkDrv::recoverFiscalDocument(const CmdBuf& command, int flags, int timeout)
{
    CmdBuf state;
    {
        RecoveryScope scope(*this);
        try {
            state = getReg(RegisterFiscalStorageState, 0, 0);
        } catch (const Lum::Exception&) {
            // Without the state there is nothing to choose a recovery by.
            Lum::raiseError(ErrorUnknown);
        }
    }
    // High byte first: 03 01 is 0x0301, the one word that leads on to the recovery below. The
    // others end in an error.
    const int word = byteAt(state, 4) << 8 | byteAt(state, 5);
    switch (word) {
    case 0x0101:
    case 0x0102:
        Lum::raiseError(-4020);
        break;
    case 0x0103:
    case 0x010A:
        Lum::raiseError(-4021);
        break;
    case 0x0104:
        Lum::raiseError(-4022);
        break;
    case 0x0105:
        Lum::raiseError(-3816);
        break;
    case 0x0106:
        Lum::raiseError(-4023);
        break;
    case 0x0107:
        Lum::raiseError(-4024);
        break;
    case 0x0108:
    case 0x0109:
        Lum::raiseError(-4026);
        break;
    case 0x0302:
        Lum::raiseError(-3913);
        break;
    case 0x0303:
        Lum::raiseError(-4032);
        break;
    case 0x0301:
        break;
    default:
        if (word >= 0x0201 && word <= 0x020B) {
            // Here the state names the tag, high byte first. If it gives 0, the number is sought
            // in the driver and then in the command itself.
            int tag = byteAt(state, 6) << 8 | byteAt(state, 7);
            if (word == 0x020B) {
                tag = 1205;
            } else if (tag == 0 && byteAt(command, 0) == WriteFiscalPropertyCommand) {
                // Bytes 4-5 are the tag number in the first block only (block index 0 in byte 3).
                if (m_tagInWriting != 0) {
                    // Set by the driver for the length of a tag's writing, so it holds for the
                    // later blocks too.
                    tag = m_tagInWriting;
                } else if (byteAt(command, 3) == 0) {
                    // Serves commands sent without m_tagInWriting. The order is low byte first,
                    // the reverse of the state: F0 03 is 0x03F0, tag 1008.
                    tag = byteAt(command, 4) | byteAt(command, 5) << 8;
                }
            }
            Lum::raiseError(
                ErrorTagProgramming, 0,
                Lum::Utils::String::format<wchar_t>(L"%ls (%d)", L"Ошибка программирования реквизита", tag));
        }
        Lum::raiseError(ErrorUnknown);
    }

    // An interrupted fiscal document: continue its print first, then run the document again in its mode.
    const int kind = byteAt(state, 6);
    Mode mode = 0;
    // Stays empty for kinds that can only be continued, not run again.
    std::function<void()> rerun;
    int rerunFailed = 0;
    switch (kind) {
    case 1:
        mode = 6;
        rerun = [this] { doEKLZActivate(); };
        rerunFailed = -4027;
        break;
    case 2:
        mode = 1;
        rerun = [this] { doOpenShift(std::wstring(), 0); };
        rerunFailed = -4029;
        break;
    case 3:
        Lum::raiseError(-4031);
        break;
    case 5:
        mode = 6;
        rerun = [this] { doEKLZCloseArchive(); };
        rerunFailed = -4028;
        break;
    case 6:
        mode = 2;
        rerun = [this] { doPrintReportAccountingState(); };
        rerunFailed = -4030;
        break;
    default:
        break;
    }

    // With nothing to run again there is one step only, so a failed continuation raises at once
    // and a second failure of the command ends here.
    if (!rerun) {
        if (flags & (MarkContinued | MarkRerun)) {
            Lum::raiseError(ErrorReportBroken);
        }
        {
            RecoveryScope scope(*this);
            try {
                doContinuePrint();
            } catch (const Lum::Exception&) {
                Lum::raiseError(ErrorReportBroken);
            }
        }
        return query(command, flags | MarkContinued, timeout);
    }
    // Same order of steps as for a report. For kind 2, the first failure continues the print, the
    // second opens the shift in mode 1 and the third raises -4029.
    if (flags & MarkRerun) {
        Lum::raiseError(rerunFailed);
    }
    if (flags & MarkContinued) {
        {
            RecoveryScope scope(*this);
            runInMode(mode, rerun);
        }
        return query(command, flags | MarkRerun, timeout);
    }
    {
        RecoveryScope scope(*this);
        try {
            doContinuePrint();
        } catch (const Lum::Exception&) {
            // The repeated command tells whether the register is ready again.
        }
    }
    return query(command, flags | MarkContinued, timeout);
}

// Runs action in the given mode, then returns to the mode found at the start.
void VerkDrv::runInMode(Mode mode, const std::function<void()>& action)
{
    const int found = doGetCurrentMode();
    try {
        if (found != mode) {
            doSetMode(mode);
        }
        action();
    } catch (const Lum::Exception& e) {
        // These two errors, from the mode change or from the action, are swallowed so that the old
        // mode is still restored and the caller's repeated command decides. Others leave at once.
        if (e.code() != ErrorNotSupportedInMode && e.code() != ErrorBadPassword) {
            throw;
        }
    }
    // Asked again, because the action may have changed the mode itself.
    if (doGetCurrentMode() != found) {
        doSetMode(found);
    }
}

void VerkDrv::readFiscalStorageDiagnostics()
{
    // The time limit counts from here, so the two reads before the loop use it up too.
    const unsigned long start = Lum::Utils::get_tick_count();
    try {
        getReg(RegisterFiscalStorageDiagnostics, 0, 0);
    } catch (const Lum::Exception&) {
        // Only the log part matters.
    }
    CmdBuf log0;
    try {
        log0 = getReg(RegisterFiscalStorageLog, 0, 0);
    } catch (const Lum::Exception&) {
        return;
    }
    // Byte 3 gives the number of parts. With 0 the first answer is logged whole; otherwise the
    // four leading bytes are dropped from each part. Three parts mean two more reads, for i = 1
    // and 2.
    const int parts = byteAt(log0, 3);
    CmdBuf joined = log0;
    if (parts != 0) {
        joined = dropHead(log0, 4);
        for (int i = 1; i < parts; ++i) {
            // Checked before each read, so a read already begun is not cut short; what was
            // collected so far is still logged.
            if (!Lum::Utils::stop_wait(start, DiagnosticsBudgetMs)) {
                log()->write_log(2, L"Журнал ФН прочитан не полностью: %d из %d частей", i, parts);
                break;
            }
            try {
                joined.append(dropHead(getReg(RegisterFiscalStorageLog, i, parts), 4));
            } catch (const Lum::Exception&) {
                // A missing part leaves a gap, nothing more.
            }
        }
    }
    std::wstring text;
    Lum::Utils::String::buffToHexString(std::vector<unsigned char>(joined.begin(), joined.end()), text, L" ");
    log()->write_log(2, L"Журнал ФН: %ls", text.c_str());
}

// The answer comes back with its leading bytes, which is why callers count from there, such as
// byte 4 for the state word. Registers outside the list get 45 seconds, among them the three that
// the recovery reads.
CmdBuf VerkDrv::getReg(int reg, int p1, int p2)
{
    static const int shortRegisters[] = {0x1A, 0x1B, 0x2B, 0x2C, 0x2D, 0x2F, 0x30, 0x33, 0x34, 0x35, 0x36};
    const bool isShort =
        std::find(std::begin(shortRegisters), std::end(shortRegisters), reg) != std::end(shortRegisters);
    CmdBuf command;
    command.push_back(0x91);
    command.push_back(static_cast<unsigned char>(reg));
    command.push_back(static_cast<unsigned char>(p1));
    command.push_back(static_cast<unsigned char>(p2));
    return query(command, FlagsDefault, isShort ? ShortRegisterTimeoutMs : LongRegisterTimeoutMs);
}

// Sends the low byte of each character and returns the length of the answer, 0 when no result was
// asked for.
int VerkDrv::runCommand(const std::wstring& command, std::wstring& answer, Properties& p)
{
    CmdBuf bytes;
    for (wchar_t c : command) {
        bytes.push_back(static_cast<unsigned char>(static_cast<unsigned long>(c) & 0xFF));
    }
    int timeout = p(VerkProperty::TimeoutENQ).toInt(5000);
    // FlagRaise is not set here, unlike in FlagsDefault.
    int flags = p(VerkProperty::NeedResultFlag).toInt(0) != 0 ? FlagAnswer : 0;
    // An empty command sends nothing of its own: it only listens, for 100 ms whatever TimeoutENQ
    // says.
    if (bytes.is_empty()) {
        flags |= FlagReceiveOnly;
        timeout = RawReceiveTimeoutMs;
    } else if (bytes[0] == FiscalStorageCommand) {
        // Raises a shorter time to 10 seconds and keeps a longer one: 5000 becomes 10000, 20000
        // stays.
        timeout = std::max(timeout, FiscalStorageCommandTimeoutMs);
    }

    // The host's acknowledgement time holds for this command only, also when it fails.
    struct RestoredTimeouts {
        VerkProtocol& protocol;
        ~RestoredTimeouts() { protocol.restoreTimeouts(); }
    } restored{*m_protocol};
    // Comes after restored is built, so that the old times return even if this or a later step
    // raises.
    m_protocol->setTimeout(1, p(VerkProperty::TimeoutACK).toInt(500));
    // Must live until query returns, so it is declared at this level.
    std::optional<ScopedSecretFields> hidden;
    hideRawCommandPassword(m_tables, bytes.const_data(), bytes.size(), 0, bytes, 0, hidden);
    const CmdBuf reply = query(bytes, flags, timeout);

    answer.clear();
    // Without FlagAnswer the reply is dropped. Otherwise each byte becomes one character of the
    // same value, with no text decoding.
    if (flags & FlagAnswer) {
        for (unsigned char b : reply) {
            answer.push_back(static_cast<wchar_t>(b));
        }
    }
    return static_cast<int>(answer.size());
}

int VerkDrv::lastError(Properties&)
{
    return m_protocol->lastError();
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
