#include "driver/verk_drv.h"

#include <initializer_list>
#include <vector>

#include "foundation/error.h"
#include "link/protocol/verk_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int FlagsDefault = 5;
const int DefaultTimeout = -1;
const int RegisterLastCommand = 0x37;
const unsigned char AnswerCode = 0x55;

// The register has no record of the last command.
const int ErrorNotSupported = -12;
const int ErrorBadRegister = -3901;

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
        if (e.code() == ErrorNotSupported || e.code() == ErrorBadRegister) {
            return;
        }
        if (waitFailure) {
            std::rethrow_exception(waitFailure);
        }
        throw;
    }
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
