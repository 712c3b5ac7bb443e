/*
 * Answers report and data-reading commands for an emulated register, working on the RegisterState
 * passed to each handler. Printing commands go through startReport, which either refuses without
 * touching the state or records the command and sets up the printing state. Reading commands keep
 * their position in the state between calls: a selecting or starting command resets it and later
 * commands move it on, so they depend on the order in which they arrive. addReportCommands ties
 * command bytes to these handlers and gives many of them their minimum length.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>
#include <cstddef>

namespace SornTest::Emu {

namespace {

// Returned by archiveRecords and readRecord once the read position has reached the end of the
// records.
constexpr std::uint8_t kNoMoreData = 0x18;

// Printing states of the state answer while a report runs.
constexpr std::uint8_t kXReportPrinting = 0x22;
constexpr std::uint8_t kZReportPrinting = 0x23;
// Second phase of a closing Z report, entered through printing.nextState rather than set by
// startReport.
constexpr std::uint8_t kZReportClosing = 0x17;
constexpr std::uint8_t kFiscalMemoryPrinting = 0x25;
constexpr std::uint8_t kArchivePrinting = 0x26;

// Modes are compared for equality with the current one, so a report is accepted in exactly one of
// them.
constexpr int kModeX = 2;
constexpr int kModeZ = 3;
constexpr int kModeFiscalMemory = 5;
constexpr int kModeArchive = 6;

// One BCD byte holds two decimal digits, so the value must lie in 0 to 99; callers cut years down
// with % 100, which turns 2024 into 24.
std::uint8_t bcd1(int value)
{
    return bcd(static_cast<std::uint64_t>(value), 1)[0];
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Takes a report in its mode and shows it printing for the behaviour's polls.
std::optional<Reply> startReport(RegisterState& s, const Command& c, std::size_t length, int mode,
                                 std::uint8_t printing)
{
    // The length is a minimum that counts the command byte itself. It must be at least 1, because
    // bytes[0] is read below.
    if (c.bytes.size() < length)
        return answerError(RegisterError::BadLength);
    if (s.mode != mode)
        return answerError(RegisterError::NotInThisMode);
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    // All checks are behind us here, so a refused report leaves no entry in reports and does not
    // disturb a printing state already set.
    s.reports.push_back(c.bytes);
    s.printing.state = printing;
    s.printing.polls = s.behaviour.printingPolls;
    // Clears a second phase left over from an earlier Z report; zReport sets its own after this
    // returns.
    s.printing.nextPolls = 0;
    s.printing.command = c.bytes[0];
    s.printing.paperOutAtEnd = s.behaviour.paperRunsOutInNextReport;
    // The request applies to one report only. A refused report returns earlier and so does not use
    // it up.
    s.behaviour.paperRunsOutInNextReport = false;
    return std::nullopt;
}

Reply report(RegisterState& s, const Command& c, std::size_t length, int mode, std::uint8_t printing)
{
    // A filled optional carries the refusal; an empty one means the report has started.
    if (std::optional<Reply> refused = startReport(s, c, length, mode, printing))
        return *refused;
    return Reply::success();
}

Reply xReport(RegisterState& s, const Command& c)
{
    // The kind byte is read by the switch before startReport has had a chance to check the length.
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    switch (c.bytes[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x05:
    case 0x07:
    case 0x09:
    case 0x10:
    case 0x11:
    case 0x12:
        return report(s, c, 2, kModeX, kXReportPrinting);
    case 0x08: // the service report prints at once
        if (std::optional<Reply> refused = startReport(s, c, 2, kModeX, kXReportPrinting))
            return *refused;
        // These two settings must follow startReport, which fills both from the behaviour. The
        // one-time paper request is used up by this report all the same.
        s.printing.polls = 0;
        s.printing.paperOutAtEnd = false;
        return Reply::success();
    default:
        return answerError(RegisterError::BadValue);
    }
}

// The Z report closes the shift: 0x23 while it prints, 0x17 while the shift is being closed, then mode 3.
Reply zReport(RegisterState& s, const Command& c)
{
    if (std::optional<Reply> refused = startReport(s, c, 1, kModeZ, kZReportPrinting))
        return *refused;
    s.printing.nextState = kZReportClosing;
    // Has to come after startReport, which resets nextPolls to 0. With printingPolls at 2, both
    // phases get 2 polls.
    s.printing.nextPolls = s.behaviour.printingPolls;
    // The shift counts as closed as soon as the command is accepted, not when the polls have run
    // out.
    s.shift.open = false;
    return Reply::success();
}

Reply fiscalMemoryReport(RegisterState& s, const Command& c, std::size_t length)
{
    // The value is checked before the full length, so a two-byte command with 2 in its second byte
    // gets BadValue, while one with 1 there gets BadLength.
    if (c.bytes.size() >= 2 && c.bytes[1] > 1)
        return answerError(RegisterError::BadValue);
    return report(s, c, length, kModeFiscalMemory, kFiscalMemoryPrinting);
}

Reply archiveReport(RegisterState& s, const Command& c, std::size_t length)
{
    // Only these two commands have their second byte limited to 0 to 3; for the other archive
    // reports it passes unchecked.
    if (c.bytes[0] == 0xAC || c.bytes[0] == 0xAD) {
        if (c.bytes.size() >= 2 && c.bytes[1] > 3)
            return answerError(RegisterError::BadValue);
    }
    return report(s, c, length, kModeArchive, kArchivePrinting);
}

// Activation and closing of the archive print their totals like an archive report.
Reply archiveChange(RegisterState& s, const Command& c, bool& done)
{
    if (std::optional<Reply> refused = startReport(s, c, 1, kModeArchive, kArchivePrinting))
        return *refused;
    // The caller's flag is set only after the report was accepted. Its earlier value is not looked
    // at, so repeating the command succeeds again.
    done = true;
    return Reply::success();
}

Reply archiveStatus(RegisterState& s, const Command&)
{
    const ArchiveState& a = s.archive;
    Bytes data = bcd(a.sum, 5);
    // The date goes year first here, while fiscalRange sends day first.
    append(data, {bcd1(a.lastAt.year % 100), bcd1(a.lastAt.month), bcd1(a.lastAt.day), bcd1(a.lastAt.hour),
                  bcd1(a.lastAt.minute), 0x00});
    append(data, bcd(static_cast<std::uint64_t>(a.kpkNumber), 4));
    Bytes serial = a.serial;
    // Pads a short serial with zero bytes, or cuts a long one, so that the fields after it keep
    // their offsets.
    serial.resize(5, 0);
    append(data, serial);
    data.push_back(a.flags);
    append(data, bcd(static_cast<std::uint64_t>(a.shift), 2));
    return answerOk(data);
}

Reply fiscalRange(RegisterState& s, const Command&)
{
    const ArchiveState& a = s.archive;
    Bytes data = {bcd1(a.firstRecordAt.day), bcd1(a.firstRecordAt.month), bcd1(a.firstRecordAt.year % 100),
                  bcd1(a.lastRecordAt.day),  bcd1(a.lastRecordAt.month),  bcd1(a.lastRecordAt.year % 100)};
    append(data, bcd(static_cast<std::uint64_t>(a.firstShift), 2));
    append(data, bcd(static_cast<std::uint64_t>(a.lastShift), 2));
    return answerOk(data);
}

// 0xAF 0x21 [KPK number: BCD 4] selects a document, 0x05 hands out its next record, 0x06 ends the reading.
Reply archiveRecords(RegisterState& s, const Command& c)
{
    ArchiveState& a = s.archive;
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    switch (c.bytes[1]) {
    case 0x21: {
        // The number starts after the command byte and the 0x21, hence offset 2.
        const std::optional<std::uint64_t> number = bcdValue(c.bytes, 2, 4);
        if (!number)
            return answerError(RegisterError::BadLength);
        // Checked before anything is stored, so an unknown number leaves the previous selection
        // and its position in place.
        if (a.documents.count(static_cast<int>(*number)) == 0)
            return answerError(RegisterError::BadValue);
        a.selected = static_cast<int>(*number);
        a.nextRecord = 0;
        return Reply::success();
    }
    case 0x05: {
        if (!a.selected)
            return answerError(RegisterError::NotInThisMode);
        const std::vector<Bytes>& records = a.documents[*a.selected];
        // The selection stays after the last record, so further 0x05 requests keep getting 0x18
        // until a document is selected again or the reading ends.
        if (a.nextRecord >= records.size())
            return answerError(kNoMoreData);
        Bytes answer{0x55, 0x00};
        append(answer, records[a.nextRecord++]);
        return Reply::with(answer);
    }
    case 0x06:
        a.selected.reset();
        return Reply::success();
    default:
        return answerError(RegisterError::BadValue);
    }
}

// The size of a program and the start of its dump.
Reply programSize(RegisterState& s, const Bytes& program, std::size_t width)
{
    s.data.dumping = program;
    // Both program commands share this one dump, so starting another replaces the one in progress
    // and begins at its first byte.
    s.data.dumpAt = 0;
    Bytes size(width);
    // Writes the size with the highest byte first: 0x0234 in a width of 2 gives 02 34.
    for (std::size_t i = 0; i < width; ++i)
        size[width - 1 - i] = static_cast<std::uint8_t>(program.size() >> (8 * i));
    return answerOk(size);
}

// The next block of the program being dumped; past its end an answer without data.
Reply programBlock(RegisterState& s, const Command&)
{
    DataReports& d = s.data;
    Bytes answer{0x55, 0x00};
    // The last block is cut to what is left: 250 bytes with a block size of 100 come out as 100,
    // 100, 50 and then 0.
    const std::size_t count = std::min(d.blockSize, d.dumping.size() - std::min(d.dumpAt, d.dumping.size()));
    answer.insert(answer.end(), d.dumping.begin() + static_cast<std::ptrdiff_t>(d.dumpAt),
                  d.dumping.begin() + static_cast<std::ptrdiff_t>(d.dumpAt + count));
    d.dumpAt += count;
    return Reply::with(answer);
}

// 0xC3 [kind] 0 0: kind 1 the first journal data record, 0 the next; 3 and 2 the same for the last document. Past
// the last record: 0x18.
Reply readRecord(RegisterState& s, const Command& c)
{
    DataReports& d = s.data;
    if (c.bytes.size() < 4)
        return answerError(RegisterError::BadLength);
    const std::uint8_t kind = c.bytes[1];
    if (kind > 3)
        return answerError(RegisterError::BadValue);
    // Kinds 1 and 3 choose the list and rewind, then fall through to hand out the first record in
    // the same answer.
    if (kind == 1 || kind == 3) {
        d.readingLastDocument = kind == 3;
        d.recordAt = 0;
    } else if (d.readingLastDocument != (kind == 2)) {
        // A "next" kind must match the list being read: after kind 3, kind 2 goes on and kind 0 is
        // refused.
        return answerError(RegisterError::NotInThisMode);
    }
    const std::vector<Bytes>& records = d.readingLastDocument ? d.lastDocument : d.journalData;
    if (d.recordAt >= records.size())
        return answerError(kNoMoreData);
    Bytes answer{0x55, 0x00};
    append(answer, records[d.recordAt++]);
    return Reply::with(answer);
}

// The electronic report from the SD card: only the models with a card slot know it.
Reply sdReport(RegisterState& s, const Command& c)
{
    if (s.identity.model != 52 && s.identity.model != 53)
        return answerError(RegisterError::Unsupported);
    if (c.bytes.size() < 5)
        return answerError(RegisterError::BadLength);
    // The command is recorded without startReport, so neither mode nor paper is checked and the
    // printing state stays as it was.
    s.reports.push_back(c.bytes);
    return Reply::success();
}

} // namespace

void addReportCommands(RegisterModel& model)
{
    model.handle(0x67, xReport);
    model.handle(0x5A, zReport);
    // These three show the Z printing state but go through plain report, so the shift stays open
    // and no closing phase follows.
    model.handle(0x54, [](RegisterState& s, const Command& c) { return report(s, c, 1, kModeZ, kZReportPrinting); });
    model.handle(0xB6, [](RegisterState& s, const Command& c) { return report(s, c, 4, kModeZ, kZReportPrinting); });
    model.handle(0xB7, [](RegisterState& s, const Command& c) { return report(s, c, 3, kModeZ, kZReportPrinting); });
    model.handle(0x65, [](RegisterState& s, const Command& c) { return fiscalMemoryReport(s, c, 8); });
    model.handle(0x66, [](RegisterState& s, const Command& c) { return fiscalMemoryReport(s, c, 6); });
    // The flag is taken from the state passed in at each call, so the handler holds no reference
    // between commands.
    model.handle(0xA6, [](RegisterState& s, const Command& c) { return archiveChange(s, c, s.archive.activated); });
    model.handle(0xA7, [](RegisterState& s, const Command& c) { return archiveChange(s, c, s.archive.closed); });
    model.handle(0xA8, [](RegisterState& s, const Command& c) { return archiveReport(s, c, 1); });
    model.handle(0xA9, [](RegisterState& s, const Command& c) { return archiveReport(s, c, 3); });
    model.handle(0xAA, [](RegisterState& s, const Command& c) { return archiveReport(s, c, 3); });
    model.handle(0xAB, [](RegisterState& s, const Command& c) { return archiveReport(s, c, 5); });
    model.handle(0xAC, [](RegisterState& s, const Command& c) { return archiveReport(s, c, 8); });
    model.handle(0xAD, [](RegisterState& s, const Command& c) { return archiveReport(s, c, 6); });
    model.handle(0xC0, sdReport);
    model.handle(0xAE, archiveStatus);
    model.handle(0x63, fiscalRange);
    model.handle(0xAF, archiveRecords);
    model.handle(0x83, [](RegisterState& s, const Command&) { return programSize(s, s.data.program, 2); });
    // The second byte picks the unit. An unknown unit is refused before programSize runs, so a
    // dump in progress survives; the size takes three bytes instead of two.
    model.handle(0x9C, [](RegisterState& s, const Command& c) {
        if (c.bytes.size() < 2)
            return answerError(RegisterError::BadLength);
        auto it = s.data.unitPrograms.find(c.bytes[1]);
        if (it == s.data.unitPrograms.end())
            return answerError(RegisterError::BadValue);
        return programSize(s, it->second, 3);
    });
    // Continues whichever dump 0x83 or 0x9C started last.
    model.handle(0x84, programBlock);
    model.handle(0xC3, readRecord);
}

} // namespace SornTest::Emu
