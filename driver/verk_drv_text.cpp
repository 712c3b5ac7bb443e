/*
 * Builds the byte commands that print headers, footers, text lines, a demo print and a copy of the
 * last receipt, and sends them through query. Text goes through encoded, which turns it into
 * code-page bytes that follow the command's fixed bytes. Plain lines and text fields are cut to
 * m_chequeLineWidth, which is updated first while it is still 0; formatted lines go out at full
 * length. Purposes, heights, spacings and brightness are checked before they are packed, so a
 * refused value raises its error before the print command is sent.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <initializer_list>

#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "facade/sorn_property_check.h"
#include "foundation/error.h"
#include "link/protocol/verk_code_page.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const unsigned char CommandPrintLine = 0x4C;
const unsigned char CommandFormattedLine = 0x87;
const unsigned char CommandHeader = 0x6C;
const unsigned char CommandFooter = 0x73;
const unsigned char CommandDemoPrint = 0x82;
const unsigned char CommandReceiptCopy = 0x95;
// The purpose byte of a field added to the document being built.
const unsigned char FieldPurpose = 3;

// These negative numbers go to raiseError beside ErrorBadValue, to tell which parameter was
// refused.
const int ParamPrintPurpose = -65;
const int ParamReceiptBrightness = -76;
const int ParamReceiptFontHeight = -77;
const int ParamReceiptLinespacing = -79;
const int ParamJournalBrightness = -86;
const int ParamJournalFontHeight = -89;
const int ParamJournalLinespacing = -90;

const int MaxFontHeight = 2;
// The largest value that fits in 4 bits; the receipt and journal settings share one byte, half
// each.
const unsigned MaxNibble = 15;

const int DemoPrintReport = -3;
const int DemoPrintWaitMs = 30000;
const int ReceiptCopyTimeoutMs = 60000;
const int ReceiptCopyReport = 42;
const int ReceiptCopyWaitMs = 10000;

CmdBuf command(std::initializer_list<unsigned char> bytes)
{
    CmdBuf buf;
    for (unsigned char b : bytes)
        buf.push_back(b);
    return buf;
}

// The first count characters in the register's code page (Russian tables), one byte each.
CmdBuf encoded(const std::wstring& text, std::size_t count, bool fz54)
{
    // The buffer gets its full size first because wideToVerk writes through a raw pointer. The
    // callers keep count within text.size().
    CmdBuf bytes(static_cast<int>(count));
    if (count > 0)
        wideToVerk(text, reinterpret_cast<char*>(bytes.data()), static_cast<int>(count), 0, fz54);
    return bytes;
}

// A negative value fails as a large one.
void requireAtMost(int value, unsigned highest, int param)
{
    if (static_cast<unsigned>(value) > highest)
        Lum::raiseError(ErrorBadValue, param);
}

// 0 as configured adds nothing; 1 double height, 2 single height.
unsigned char heightBits(int height)
{
    return height == 1 ? 0x01 : height == 2 ? 0x03 : 0x00;
}

unsigned char attributes(bool bold, bool underline, bool negative)
{
    // Each attribute has its own bit, so they combine freely: bold with negative gives 0x01 | 0x04
    // = 0x05.
    return static_cast<unsigned char>((bold ? 0x01 : 0) | (underline ? 0x02 : 0) | (negative ? 0x04 : 0));
}

bool isSet(Properties& p, unsigned long id)
{
    return p(id).toInt(0) != 0;
}

// The purpose byte of the wire: 1 receipt, 2 journal, 3 both.
unsigned char purposeByte(int purpose)
{
    requireAtMost(purpose, 2, ParamPrintPurpose);
    return static_cast<unsigned char>(purpose + 1);
}

} // namespace

int VerkDrv::printHeader(Properties&)
{
    return doPrintHeader();
}

// Needs no Properties, so the header can also be printed by code that has none at hand.
int VerkDrv::doPrintHeader()
{
    query(command({CommandHeader}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::printFooter(Properties&)
{
    query(command({CommandFooter}), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::printText(const std::wstring& text, Properties& p)
{
    if (m_chequeLineWidth == 0)
        updateChequeLineWidth(p);
    // An empty text becomes one space, so the command still carries a character to print.
    const std::wstring line = text.empty() ? std::wstring(L" ") : text;
    // The inner max keeps a negative width from turning into a huge unsigned count. With a width
    // of 48, a text of 60 characters is cut to 48.
    const std::size_t n = std::min(line.size(), static_cast<std::size_t>(std::max(m_chequeLineWidth, 0)));
    CmdBuf cmd = command({CommandPrintLine});
    cmd.append(encoded(line, n, isFZ54()));
    // The register's answer to a printed line carries nothing.
    query(cmd, FlagsNoAnswer, DefaultTimeout);
    return 0;
}

// Puts a tab before each character, so "AB" becomes tab, A, tab, B and the result is twice as long
// as the text.
std::wstring VerkDrv::textDoubleWidth(const std::wstring& text) const
{
    std::wstring wide;
    wide.reserve(text.size() * 2);
    for (wchar_t c : text) {
        wide.push_back(L'\t');
        wide.push_back(c);
    }
    return wide;
}

int VerkDrv::printFormattedText(const std::wstring& text, Properties& p)
{
    // A font number above 7 would spill into the other tape's half of the shared font byte.
    const int journalFont = checkedProperty(p, P::JournalFont);
    const int receiptFont = checkedProperty(p, P::ReceiptFont);
    return doPrintFormattedText(
        text, p(P::ModeWord).toInt(0), isSet(p, P::FontDblWidth), p(P::PrintPurpose).toInt(0), receiptFont, journalFont,
        p(P::ReceiptFontHeight).toInt(0), p(P::JournalFontHeight).toInt(0), p(P::ReceiptLinespacing).toInt(0),
        p(P::JournalLinespacing).toInt(0), p(P::ReceiptBrightness).toInt(0), p(P::JournalBrightness).toInt(0),
        isSet(p, P::FontNegative), isSet(p, P::FontUnderline), isSet(p, P::FontBold));
}

// The fonts are only masked to 4 bits here, not checked, so a caller must pass numbers it has
// already checked, as printFormattedText does.
int VerkDrv::doPrintFormattedText(const std::wstring& text, int modeWord, bool doubleWidth, int purpose,
                                  int receiptFont, int journalFont, int receiptFontHeight, int journalFontHeight,
                                  int receiptLinespacing, int journalLinespacing, int receiptBrightness,
                                  int journalBrightness, bool negative, bool underline, bool bold)
{
    // The order of these checks decides which parameter is reported when several are out of range.
    const unsigned char purposeOnWire = purposeByte(purpose);
    requireAtMost(receiptFontHeight, MaxFontHeight, ParamReceiptFontHeight);
    requireAtMost(journalFontHeight, MaxFontHeight, ParamJournalFontHeight);
    requireAtMost(journalLinespacing, MaxNibble, ParamJournalLinespacing);
    requireAtMost(receiptLinespacing, MaxNibble, ParamReceiptLinespacing);
    requireAtMost(journalBrightness, MaxNibble, ParamJournalBrightness);
    requireAtMost(receiptBrightness, MaxNibble, ParamReceiptBrightness);

    const std::wstring line = doubleWidth ? textDoubleWidth(text) : text.empty() ? std::wstring(L" ") : text;
    // In the shared bytes the journal takes the high half and the receipt the low half: journal
    // spacing 3 with receipt spacing 5 gives 0x35, and journal height 1 with receipt height 2
    // gives 0x13.
    CmdBuf cmd = command({
        CommandFormattedLine,
        static_cast<unsigned char>(modeWord & 1),
        purposeOnWire,
        static_cast<unsigned char>((receiptFont & 0x0F) | (journalFont & 0x0F) << 4),
        static_cast<unsigned char>(heightBits(receiptFontHeight) | heightBits(journalFontHeight) << 4),
        static_cast<unsigned char>(journalLinespacing << 4 | receiptLinespacing),
        static_cast<unsigned char>(journalBrightness << 4 | receiptBrightness),
        1,
        1,
        attributes(bold, underline, negative),
        0,
        0,
    });
    cmd.append(encoded(line, line.size(), isFZ54()));
    // The register's answer to a printed line carries nothing.
    query(cmd, FlagsNoAnswer, DefaultTimeout);
    return 0;
}

// Uses the same command as a formatted line, but with a fixed purpose byte and zeros for fonts,
// heights, spacing and brightness; only the mode bit and the attributes come from properties. An
// empty text is sent without any characters, not as a space.
int VerkDrv::addTextField(const std::wstring& text, Properties& p)
{
    if (m_chequeLineWidth == 0)
        updateChequeLineWidth(p);
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(std::max(m_chequeLineWidth, 0)));
    CmdBuf cmd = command({
        CommandFormattedLine,
        static_cast<unsigned char>(p(P::ModeWord).toInt(0) & 1),
        FieldPurpose,
        0,
        0,
        0,
        0,
        0,
        0,
        attributes(isSet(p, P::FontBold), isSet(p, P::FontUnderline), isSet(p, P::FontNegative)),
        0,
        0,
    });
    cmd.append(encoded(text, n, isFZ54()));
    // The register's answer to a printed line carries nothing.
    query(cmd, FlagsNoAnswer, DefaultTimeout);
    return 0;
}

int VerkDrv::demoPrint(Properties& p)
{
    // Converted before the command is built, so a purpose outside 0 to 2 raises its error and no
    // demo print starts.
    const unsigned char purpose = purposeByte(p(P::PrintPurpose).toInt(0));
    query(command({CommandDemoPrint, purpose, 0, 0}), FlagsDefault, DefaultTimeout);
    waitEOR(DemoPrintReport, DemoPrintWaitMs, 0);
    return 0;
}

int VerkDrv::printLastChequeCopy(Properties&)
{
    // The mode has to be read before the command goes out, because waitEOR is handed the mode from
    // before the copy.
    const int before = doGetCurrentMode();
    // This time-out covers the command itself; the wait that follows has its own, shorter limit.
    query(command({CommandReceiptCopy}), FlagsDefault, ReceiptCopyTimeoutMs);
    waitEOR(ReceiptCopyReport, ReceiptCopyWaitMs, before);
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
