// The register's daily work outside receipts: shifts, cash in and out, the X and settlements reports, the shift's
// state, the drawer and the line width.
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include <tinyxml2.h>

#include "addin1c/fiscal_helpers_1c.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/byte_codecs.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {

namespace {

// The constructor in sorn1c.cpp starts the error record with the same text, so a new object and
// one whose last method here succeeded read alike.
const wchar_t* const noError = L"Ошибок нет";

void setNumber(tinyxml2::XMLElement* element, const char* name, int value)
{
    element->SetAttribute(name, std::to_string(value).c_str());
}

// The output document of Parameters inside its root, printed indented, as wide text.
std::wstring outputText(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parameters, const char* rootName)
{
    // Both elements must come from the document passed in: tinyxml2 links only nodes made by the
    // same document and refuses others.
    tinyxml2::XMLElement* root = document.NewElement(rootName);
    root->InsertEndChild(parameters);
    // The root goes in after the declaration that newParameters inserted, so the declaration stays
    // first in the printed text.
    document.InsertEndChild(root);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return Utils::Encodings::to_wchar(printer.CStr(), Utils::Encodings::ENC_UTF8);
}

// Leaves out untouched when value does not fit. The parameter is wider than int so that the caller
// can do its arithmetic first: a year of -2147483648 minus 1900 is -2147485548, which would
// overflow an int but is simply refused here.
bool fitsInt(long long value, int& out)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value);
    return true;
}

void storeNumber(tVariant& param, const wchar_t* label, int value)
{
    param = Utils::setInt(value);
    log()->write_log(2, L"%ls - [%d]", label, value);
}

void storeOutput(IMemoryManager* memoryManager, tVariant& param, const wchar_t* label, const std::wstring& text)
{
    param = Utils::setString(memoryManager, text);
    log()->write_log(2, L"%ls - [%ls]", label, text.c_str());
}

// A document with the default declaration and its Parameters element, not yet placed.
tinyxml2::XMLElement* newParameters(tinyxml2::XMLDocument& document)
{
    document.InsertEndChild(document.NewDeclaration());
    return document.NewElement("Parameters");
}

} // namespace

// Outputs that body stored in params before a failure stay there; nothing is rolled back.
void Sorn1C::shiftMethodBlock(tVariant* result, const std::function<void()>& body)
{
    try {
        body();
        *result = Utils::setBool(true);
        // Clearing after body also wipes an error that checkResult recorded inside a guarded part,
        // so a skipped optional part leaves no trace in the record of a successful call.
        resetError(0, noError);
    } catch (const RegularErrorException& e) {
        // checkResult has already recorded its own errors; this covers exceptions thrown directly
        // as well, such as the -15 of GetCurrentStatus.
        resetError(e.code(), e.wwhat());
        *result = Utils::setBool(false);
    } catch (...) {
        // The caller gets this one type whatever was thrown, and result stays unset.
        throw CriticalErrorException();
    }
}

void* Sorn1C::shiftDevice(const tVariant& id, bool keepReceipt)
{
    const std::wstring name = Utils::getString(id);
    log()->write_log(2, L"ИДУстройства - [%ls]", name.c_str());
    // An id that is not open raises here, before any driver call.
    void* handle = device(name);
    if (!keepReceipt)
        lib().CancelCheck(handle);
    // The result of CancelCheck is not passed to checkResult, so a refusal to cancel does not stop
    // the method.
    return handle;
}

// Runs after shiftDevice, because the cashier tags are written to the device before the operation
// they belong to.
void Sorn1C::shiftInput(void* handle, const tVariant& input)
{
    const std::wstring data = Utils::getString(input);
    log()->write_log(2, L"ВходныеПараметры  - [%ls]", data.c_str());
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    parseDocument(document, data);
    // A document with another root, or without Parameters, is no error at this point: cashierStep
    // accepts null.
    const tinyxml2::XMLElement* root = document.FirstChildElement("InputParameters");
    cashierStep(handle, root != nullptr ? root->FirstChildElement("Parameters") : nullptr);
}

void Sorn1C::OpenShift(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        shiftInput(handle, params[1]);
        // Mode and report type are set as properties first and take effect with the call that
        // follows, so each put_ must stay ahead of its SetMode, Report or GetRegister.
        checkResult(handle, lib().put_Mode(handle, 1));
        checkResult(handle, lib().SetMode(handle));
        // The shift opens without a caption printed with it.
        checkResult(handle, lib().put_Caption(handle, std::wstring()));
        checkResult(handle, lib().OpenSession(handle));

        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* parameters = newParameters(document);
        // The warnings are optional: if the storage status cannot be read, the output document
        // still goes out, with whatever Parameters holds by then.
        guarded([&] { writeFNWarnings(parameters, queryFNStatus(handle)); });
        storeOutput(m_memoryManager, params[2], L"ВыходныеПараметры",
                    outputText(document, parameters, "OutputParameters"));

        // Reading a register takes three steps: choose the number, load it with GetRegister, then
        // take the value from a getter. The getters carry no register number, so each value has to
        // be taken before the next GetRegister.
        checkResult(handle, lib().put_RegisterNumber(handle, 53));
        checkResult(handle, lib().GetRegister(handle));
        storeNumber(params[3], L"НомерСмены", lib().get_Session(handle));
        checkResult(handle, lib().put_RegisterNumber(handle, 52));
        checkResult(handle, lib().GetRegister(handle));
        storeNumber(params[4], L"НомерДокумента", lib().get_DocNumber(handle));
    });
}

void Sorn1C::CloseShift(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        shiftInput(handle, params[1]);
        checkResult(handle, lib().put_Mode(handle, 3));
        checkResult(handle, lib().SetMode(handle));
        // Report type 1 in mode 3 closes the shift; the X report and the settlements report both
        // run in mode 2.
        checkResult(handle, lib().put_ReportType(handle, 1));
        checkResult(handle, lib().Report(handle));

        // The shift is closed now: what follows only describes it, and a part that cannot be read is left out.
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* parameters = newParameters(document);
        // Each part has its own guarded call, so a failure in one does not keep the next from
        // being written.
        guarded([&] { writeOFDBacklog(parameters, queryOFDBacklog(handle)); });
        guarded([&] { writeFNWarnings(parameters, queryFNStatus(handle)); });
        // Stays -1, and is handed out as the shift number, when register 53 cannot be read.
        int shift = -1;
        guarded([&] {
            checkResult(handle, lib().put_RegisterNumber(handle, 53));
            checkResult(handle, lib().GetRegister(handle));
            // Taken before the attribute is written, so a failure with NumberOfChecks does not
            // lose the shift number. Both values come from the one load of register 53.
            shift = lib().get_Session(handle);
            setNumber(parameters, "NumberOfChecks", lib().get_CheckNumber(handle));
        });
        guarded([&] {
            // get_DocNumber serves two registers: after 58 it gives the NumberOfDocuments
            // attribute, after 52 below the document number.
            checkResult(handle, lib().put_RegisterNumber(handle, 58));
            checkResult(handle, lib().GetRegister(handle));
            setNumber(parameters, "NumberOfDocuments", lib().get_DocNumber(handle));
        });
        storeOutput(m_memoryManager, params[2], L"ВыходныеПараметры",
                    outputText(document, parameters, "OutputParameters"));
        storeNumber(params[3], L"НомерСмены", shift);

        checkResult(handle, lib().put_RegisterNumber(handle, 52));
        checkResult(handle, lib().GetRegister(handle));
        storeNumber(params[4], L"НомерДокумента", lib().get_DocNumber(handle));
    });
}

void Sorn1C::CashInOutcome(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        shiftInput(handle, params[1]);
        const double sum = Utils::getDouble(params[2]);
        log()->write_log(2, L"Сумма - [%.2lf]", sum);
        checkResult(handle, lib().put_Mode(handle, 1));
        checkResult(handle, lib().SetMode(handle));
        // A negative sum withdraws its amount; one closer to 0 than the tolerance counts as 0 and goes in as it is.
        if (::double_compare(sum, 0) == -1) {
            // The direction lies in the method called, so the amount goes in without its sign:
            // -150.50 becomes CashOutcome of 150.50, while 150.50 goes to CashIncome unchanged.
            checkResult(handle, lib().put_Summ(handle, std::fabs(sum)));
            checkResult(handle, lib().CashOutcome(handle));
        } else {
            checkResult(handle, lib().put_Summ(handle, sum));
            checkResult(handle, lib().CashIncome(handle));
        }
    });
}

void Sorn1C::PrintXReport(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        shiftInput(handle, params[1]);
        checkResult(handle, lib().put_Mode(handle, 2));
        checkResult(handle, lib().SetMode(handle));
        // The report type is what tells this report from the settlements report, which uses the
        // same mode with type 42.
        checkResult(handle, lib().put_ReportType(handle, 2));
        checkResult(handle, lib().Report(handle));
    });
}

// Takes no input document, so there is no cashier step and the outputs start at params[1]. Numbers
// and state are required; the backlog document is optional.
void Sorn1C::GetCurrentStatus(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        // keepReceipt is left at its default, so asking for the status also cancels an open
        // receipt.
        void* handle = shiftDevice(params[0]);
        checkResult(handle, lib().put_RegisterNumber(handle, 52));
        checkResult(handle, lib().GetRegister(handle));
        storeNumber(params[1], L"НомерДокумента", lib().get_DocNumber(handle));
        checkResult(handle, lib().put_RegisterNumber(handle, 53));
        checkResult(handle, lib().GetRegister(handle));
        storeNumber(params[2], L"НомерСмены", lib().get_Session(handle));

        // One load of register 18 supplies the open flag as well as the date and time used below.
        checkResult(handle, lib().put_RegisterNumber(handle, 18));
        checkResult(handle, lib().GetRegister(handle));
        // The state is 1 for a closed shift, 2 for an open one and 3 for an open one whose closing
        // moment has passed.
        int state = 1;
        if (lib().get_SessionOpened(handle) != 0) {
            const std::time_t now = std::time(nullptr);
            int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
            lib().get_Date(handle, &day, &month, &year);
            lib().get_Time(handle, &hour, &minute, &second);
            // The register gives the closing moment in local time; the C library decides daylight saving. A moment
            // that no time_t holds is a fault of the answer, not a shift past its end.
            std::tm closing = {};
            // std::tm counts years from 1900 and months from 0, so December 2024 is stored as 124
            // and 11. The subtraction is done in long long to keep an extreme answer from
            // overflowing.
            if (!fitsInt(static_cast<long long>(year) - 1900, closing.tm_year) ||
                !fitsInt(static_cast<long long>(month) - 1, closing.tm_mon))
                throw RegularErrorException(-15, L"Некорректные данные от устройства");
            closing.tm_mday = day;
            closing.tm_hour = hour;
            closing.tm_min = minute;
            closing.tm_sec = second;
            closing.tm_isdst = -1;
            // mktime also normalizes fields outside their usual range, so 32 January is taken as 1
            // February and not refused.
            const std::time_t closingTime = std::mktime(&closing);
            if (closingTime == static_cast<std::time_t>(-1))
                throw RegularErrorException(-15, L"Некорректные данные от устройства");
            // The comparison is strict: with a closing moment of 10:00:00 the state is still 2 at
            // 10:00:00 and becomes 3 at 10:00:01.
            state = closingTime < now ? 3 : 2;
        }
        storeNumber(params[3], L"СтатусСмены", state);

        // The store is inside the guarded part, so without a readable backlog params[4] is not
        // written at all, unlike CloseShift, which hands out a document in any case.
        guarded([&] {
            tinyxml2::XMLDocument document;
            tinyxml2::XMLElement* parameters = newParameters(document);
            writeOFDBacklog(parameters, queryOFDBacklog(handle));
            storeOutput(m_memoryManager, params[4], L"ПараметрыСостояния",
                        outputText(document, parameters, "StatusParameters"));
        });
    });
}

void Sorn1C::ReportCurrentStatusOfSettlements(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        shiftInput(handle, params[1]);
        checkResult(handle, lib().put_Mode(handle, 2));
        checkResult(handle, lib().SetMode(handle));
        checkResult(handle, lib().put_ReportType(handle, 42));
        checkResult(handle, lib().Report(handle));

        checkResult(handle, lib().put_RegisterNumber(handle, 53));
        checkResult(handle, lib().GetRegister(handle));
        // Kept in a variable at once, before the storage queries below make further driver calls.
        const int checks = lib().get_CheckNumber(handle);
        // The backlog is the report's subject: an answer without it fails the method.
        const std::vector<unsigned char> backlog = queryOFDBacklog(handle);
        // Called only for its check of the answer; the count is not used. It stands outside
        // guarded so that its exception reaches shiftMethodBlock and makes the result false.
        backlogCount(backlog);

        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* parameters = newParameters(document);
        guarded([&] {
            writeOFDBacklog(parameters, backlog);
            // The inner guarded lets NumberOfChecks be written even when the storage status fails,
            // whereas a failure in writeOFDBacklog skips both later parts.
            guarded([&] { writeFNWarnings(parameters, queryFNStatus(handle)); });
            setNumber(parameters, "NumberOfChecks", checks);
        });
        storeOutput(m_memoryManager, params[2], L"ВыходныеПараметры",
                    outputText(document, parameters, "OutputParameters"));
    });
}

void Sorn1C::OpenCashDrawer(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        // The receipt is kept, so the drawer can be opened in the middle of a sale.
        void* handle = shiftDevice(params[0], true);
        checkResult(handle, lib().OpenDrawer(handle));
    });
}

void Sorn1C::GetLineLength(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        // A plain query that keeps an open receipt, sets no mode and registers no cashier.
        void* handle = shiftDevice(params[0], true);
        checkResult(handle, lib().put_RegisterNumber(handle, 24));
        checkResult(handle, lib().GetRegister(handle));
        storeNumber(params[1], L"ШиринаСтроки", lib().get_RcpCharLineLength(handle));
    });
}

} // namespace Sorn
} // namespace Lum
