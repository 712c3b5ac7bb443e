/*
 * Answers the commands that print text, a demo or a receipt copy, and the one that opens a shift.
 * Text commands append to printLog, where tests find the decoded text. The demo, the copy and the
 * shift opening log no text and instead put the register into a printing state for a number of
 * polls. A refusal comes before any change, and the test flag, where a command has one, ends the
 * work before paper is looked at.
 */
#include "tests/support/emulator/register_model.h"

namespace SornTest::Emu {

namespace {

constexpr std::size_t kFormatBytes = 12; // 0x87 and its eleven bytes before the text

// The Cyrillic letters of the register's code page (those of code page 866); other bytes above 0x7F show as U+FFFD.
wchar_t decodeByte(std::uint8_t b)
{
    // The letters lie in two runs: 0x80 to 0xAF map to U+0410 to U+043F, and 0xE0 to 0xEF to
    // U+0440 to U+044F. The bytes between them are line-drawing characters in code page 866, so
    // one offset can't cover both.
    if (b < 0x80)
        return static_cast<wchar_t>(b);
    if (b <= 0xAF)
        return static_cast<wchar_t>(0x0410 + (b - 0x80));
    if (b >= 0xE0 && b <= 0xEF)
        return static_cast<wchar_t>(0x0440 + (b - 0xE0));
    switch (b) {
    case 0xF0:
        return L'Ё';
    case 0xF1:
        return L'ё';
    case 0xFC:
        return L'№';
    default:
        return 0xFFFD;
    }
}

PrintedLine line(std::uint8_t command, Bytes text, Bytes format = {})
{
    PrintedLine printed;
    printed.command = command;
    // Decodes before the raw bytes are moved into the entry; after the move text could no longer
    // be read.
    for (std::uint8_t b : text)
        printed.text.push_back(decodeByte(b));
    printed.bytes = std::move(text);
    printed.format = std::move(format);
    return printed;
}

// Starts a printing phase with the given state code; its length in polls comes from the behaviour
// settings, so a test can choose it.
void busy(RegisterState& s, std::uint8_t state)
{
    s.printing.state = state;
    s.printing.polls = s.behaviour.printingPolls;
}

bool validPurpose(std::uint8_t purpose)
{
    return purpose >= 1 && purpose <= 3;
}

// 0x87 with purpose 4 is a text attribute of the receipt, its tag number in bytes 10 and 11.
bool isTextAttribute(const Bytes& b)
{
    return b[2] == 4 && (b[10] != 0 || b[11] != 0);
}

Reply printLine(RegisterState& s, const Command& c)
{
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    s.printLog.push_back(line(0x4C, Bytes(c.bytes.begin() + 1, c.bytes.end())));
    return Reply::success();
}

Reply printFormatted(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < kFormatBytes)
        return answerError(RegisterError::BadLength);
    // Purposes 1 to 3 pass alone, while 4 needs a tag number other than zero. The length check
    // above has to come first, as this reads up to byte 11.
    if (!validPurpose(c.bytes[2]) && !isTextAttribute(c.bytes))
        return answerError(RegisterError::BadValue);
    // A test command stops here: its fields were checked, but nothing is logged and missing paper
    // doesn't matter.
    if (c.bytes[1] & 0x01)
        return Reply::success();
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    // Bytes 1 to 11 are kept as the format and everything from 12 on is the text, which may be
    // empty.
    s.printLog.push_back(line(0x87, Bytes(c.bytes.begin() + kFormatBytes, c.bytes.end()),
                              Bytes(c.bytes.begin() + 1, c.bytes.begin() + kFormatBytes)));
    return Reply::success();
}

// These lines are already wide text held by the register, so the entries carry no raw bytes or
// format. With no lines programmed it succeeds and logs nothing.
Reply printProgrammed(RegisterState& s, std::uint8_t command, const std::vector<std::wstring>& lines)
{
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    for (const std::wstring& text : lines) {
        PrintedLine printed;
        printed.command = command;
        printed.text = text;
        s.printLog.push_back(std::move(printed));
    }
    return Reply::success();
}

Reply demoPrint(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 4)
        return answerError(RegisterError::BadLength);
    if (!validPurpose(c.bytes[1]))
        return answerError(RegisterError::BadValue);
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    busy(s, 0x27);
    return Reply::success();
}

Reply receiptCopy(RegisterState& s, const Command&)
{
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    busy(s, 0x22);
    return Reply::success();
}

Reply openShift(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    if (s.mode != 1)
        return answerError(RegisterError::NotInThisMode);
    if (s.shift.open)
        return answerError(RegisterError::ShiftOpen);
    if (c.bytes[1] & 0x01)
        return Reply::success();
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    s.shift.open = true;
    ++s.shift.number;
    s.shift.openedAt = s.clock.now();
    // The end is worked out once, 86400 seconds after the opening time, so later clock changes
    // don't move it.
    s.shift.closesAt = secondsAfter(s.shift.openedAt, 24 * 3600);
    busy(s, 0x71);
    return Reply::success();
}

} // namespace

void addPrintCommands(RegisterModel& model)
{
    model.handle(0x4C, printLine);
    model.handle(0x87, printFormatted);
    // Header and footer differ only in the code they are logged under and the lines they take.
    model.handle(0x6C, [](RegisterState& s, const Command&) { return printProgrammed(s, 0x6C, s.header); });
    model.handle(0x73, [](RegisterState& s, const Command&) { return printProgrammed(s, 0x73, s.footer); });
    model.handle(0x82, demoPrint);
    model.handle(0x95, receiptCopy);
    model.handle(0x9A, openShift);
}

} // namespace SornTest::Emu
