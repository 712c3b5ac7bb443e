#include "driver/verk_drv.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "driver/verk_query_codes.h"
#include "foundation/error.h"
#include "link/protocol/verk_code_page.h"
#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int RegisterLastCommand = 0x37;
const unsigned char AnswerCode = 0x55;

const int ErrorBadRegister = -3901;

const unsigned char CommandOpenShift = 0x9A;
const int OpenShiftTimeoutMs = 20000;
// The shift opening prints while the state is 0x71; then the register is back in mode 1.
const int OpenShiftReport = -1;
const int OpenShiftWaitMs = 600000;
const int OpenShiftEndState = 1;

CmdBuf bytes(std::initializer_list<unsigned char> list)
{
    CmdBuf command;
    for (unsigned char b : list) {
        command.push_back(b);
    }
    return command;
}

} // namespace

void VerkDrv::runCheckedReport(const CmdBuf& command, int timeout, const std::function<void()>& wait)
{
    query(command, FlagsDefault, timeout);

    // A wait that fails counts only when the register's record confirms a failure of the command.
    std::exception_ptr waitFailure;
    try {
        wait();
    } catch (const Lum::Exception&) {
        waitFailure = std::current_exception();
    }
    try {
        const CmdBuf record = getReg(RegisterLastCommand, 0, 0);
        if (record.size() > 5 && record[3] == command[0] && record[4] == AnswerCode && record[5] != 0) {
            Lum::raiseError(m_protocol->errorVerkToSorn(record[5]));
        }
    } catch (const Lum::Exception& e) {
        // -12: the register has no record of the last command.
        if (e.code() == ErrorNotSupported || e.code() == ErrorBadRegister) {
            return;
        }
        if (waitFailure) {
            std::rethrow_exception(waitFailure);
        }
        throw;
    }
}

int VerkDrv::openSession(int flags, const std::wstring& text, Properties& p)
{
    if (m_chequeLineWidth == 0) {
        updateChequeLineWidth(p);
    }
    doOpenShift(text, flags);
    // The journal keeps a copy on the side: the shift is open whatever becomes of it.
    try {
        writeLastFiscalDocumentToJournal(p);
    } catch (...) {
    }
    return 0;
}

int VerkDrv::doOpenShift(const std::wstring& text, int flags)
{
    CmdBuf command = bytes({CommandOpenShift, static_cast<unsigned char>(flags)});
    const int width = std::max(m_chequeLineWidth, 0);
    if (width > 0) {
        CmdBuf line(width);
        const int count = std::min(static_cast<int>(text.size()), width);
        if (count > 0) {
            wideToVerk(text, reinterpret_cast<char*>(line.data()), count, language(), isFZ54());
        }
        command.append(line);
    }
    query(command, FlagsDefault, OpenShiftTimeoutMs);

    std::exception_ptr waitFailure;
    try {
        waitEOR(OpenShiftReport, OpenShiftWaitMs, OpenShiftEndState);
    } catch (const Lum::Exception&) {
        waitFailure = std::current_exception();
    }
    // The register's refusal recorded for the shift opening says most; without it a failed wait stands.
    CmdBuf record;
    try {
        record = getReg(RegisterLastCommand, 0, 0);
    } catch (const Lum::Exception& e) {
        if (waitFailure) {
            std::rethrow_exception(waitFailure);
        }
        if (e.code() != ErrorNotSupported && e.code() != ErrorBadRegister) {
            throw;
        }
        return 0;
    }
    if (record.size() > 5 && record[3] == CommandOpenShift && record[4] == AnswerCode && record[5] != 0) {
        Lum::raiseError(m_protocol->errorVerkToSorn(record[5]));
    }
    if (waitFailure) {
        std::rethrow_exception(waitFailure);
    }
    return 0;
}

int VerkDrv::doPrintZReport()
{
    runCheckedReport(bytes({0x5A}), 45000, [this] {
        waitEOR(0, 900000, std::vector<int>{0x03, 0x17});
        waitEOR(1, 30000, -1);
    });
    return 0;
}

int VerkDrv::doPrintReportAccountingState()
{
    runCheckedReport(bytes({0x67, 0x09}), 600000, [this] { waitEOR(42, 10000, 2); });
    return 0;
}

int VerkDrv::doEKLZActivate()
{
    runCheckedReport(bytes({0xA6}), DefaultTimeout, [this] { waitEOR(-2, 60000, 6); });
    return 0;
}

int VerkDrv::doEKLZCloseArchive()
{
    runCheckedReport(bytes({0xA7}), DefaultTimeout, [this] { waitEOR(-2, 60000, 6); });
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
