#include "driver/verk_drv.h"

#include <ctime>
#include <string>
#include <vector>

#include "driver/journal/ijournal.h"
#include "driver/reports/report_items.h"
#include "driver/reports/verk20_reports.h"
#include "driver/verk_answer.h"
#include "driver/verk_defaults.h"
#include "foundation/encodings.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

using Lum::Sorn::Journal::IJournal;

const int RegisterFiscalStorage = 0x2F;
const int RegisterLastDocument = 0x34;
const int RegisterShift = 0x35;
const int EncodingLatin1 = 103;
// The mode in which the register hands out the last document's image.
const Mode ModeReadingDocument = 2;

void logDocument(const std::wstring& fn, int shift, int number, const tm& at,
                 const std::vector<IJournal::DocumentLine>& lines)
{
    log()->write_log(2, L"Запись документа в БД:");
    log()->write_log(2, L"  ФН %ls", fn.c_str());
    log()->write_log(2, L"  Смена №%d", shift);
    log()->write_log(2, L"  Документ №%d", number);
    log()->write_log(2, L"  Дата и время %04d.%02d.%02d %02d:%02d", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
                     at.tm_hour, at.tm_min);
    log()->write_log(2, L"  Документ:");
    for (const IJournal::DocumentLine& line : lines) {
        log()->write_log(2, L"    [%ls] (b=%d dw=%d f=%d h=%d ls=%d)", line.text.c_str(), line.brightness,
                         line.doubleWidth ? 1 : 0, line.font, line.height, line.linespacing);
    }
}

} // namespace

std::wstring VerkDrv::fiscalStorageNumber()
{
    const CmdBuf number = VerkAnswer(getReg(RegisterFiscalStorage, 0, 0)).bytes(2, 16);
    return Lum::Utils::Encodings::to_wchar(std::string(number.begin(), number.end()), EncodingLatin1);
}

int VerkDrv::writeLastFiscalDocumentToJournal(Properties& p)
{
    if (!usesJournal())
        return 0;

    const VerkAnswer last(getReg(RegisterLastDocument, 0, 0));
    const int number = static_cast<int>(last.bcd(2, 5));
    if (number == 0) {
        log()->write_log(2, L"Номер документа в ФН - 0. Выходим...");
        return 0;
    }
    tm at{};
    at.tm_mday = static_cast<int>(last.bcd(7, 1));
    at.tm_mon = static_cast<int>(last.bcd(8, 1)) - 1;
    at.tm_year = 100 + static_cast<int>(last.bcd(9, 1));
    at.tm_hour = static_cast<int>(last.bcd(10, 1));
    at.tm_min = static_cast<int>(last.bcd(11, 1));
    const int shift = static_cast<int>(VerkAnswer(getReg(RegisterShift, 0, 0)).bcd(5, 3));
    const std::wstring fn = fiscalStorageNumber();

    // The register goes back to the mode it was in, with the password the host entered it with, whatever happens
    // from here on: otherwise the host's next command would meet mode 2 for no reason it can see. The host's
    // UserPassword property is never touched.
    const Mode mode = doGetCurrentMode();
    const long long modePassword = m_modePassword;
    const auto restore = [&] {
        m_modePassword = modePassword;
        doSetMode(mode);
    };
    m_modePassword = m_settings.value(L"UserPassword").toLongLong(DefaultUserPassword);
    try {
        doSetMode(ModeReadingDocument);
    } catch (...) {
        try {
            restore();
        } catch (...) {
            // The refusal to enter the mode is the failure to report.
        }
        throw;
    }

    // The copy is kept on the side: a failure to read it back or to store it changes nothing for the document.
    try {
        Reports::LastDocumentReport report(this);
        report.begin(p);
        std::vector<IJournal::DocumentLine> lines;
        while (Lum::Sorn::Reports::AbstractReportItem* item = report.next()) {
            const auto* printed = dynamic_cast<const Lum::Sorn::Reports::FormattedTextReportItem*>(item);
            if (!printed)
                continue;
            const Lum::Sorn::Reports::LineProperties look = printed->receiptProps();
            lines.push_back(
                {look.font, look.height, look.linespacing, look.brightness, printed->doubleWidth(), printed->data()});
        }
        IJournal* journal = IJournal::get();
        logDocument(fn, shift, number, at, lines);
        journal->writeDocument(fn, shift, number, lines, at);
    } catch (...) {
    }

    restore();
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
