/*
 * Answers the status, version and mode commands of an emulated register from its RegisterState.
 * Handlers are bound to command codes and register numbers on a RegisterModel by the two add
 * functions; small helpers encode modes, flags, dates and versions so that different replies show
 * the same value alike. Most handlers just read the state, but the one for 0x45 also moves a
 * simulated print job forward, and 0x48 and 0x56 change the mode that the other replies then
 * report.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>

namespace SornTest::Emu {

namespace {

std::uint8_t byte(int value)
{
    return static_cast<std::uint8_t>(value);
}

// Takes the first byte of a one-byte encoding, so it suits values of at most two decimal digits;
// callers reduce a year with % 100 first.
std::uint8_t bcd1(int value)
{
    return bcd(static_cast<std::uint64_t>(value), 1)[0];
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

std::uint8_t modeByte(const RegisterState& s)
{
    // Mode goes in the low half and submode in the high half, so mode 1 with submode 3 gives 0x31.
    // The masks keep a value above 15 from spilling into the other half.
    return byte((s.mode & 0x0F) | (s.submode & 0x0F) << 4);
}

std::uint8_t statusByte(const RegisterState& s)
{
    std::uint8_t b = 0;
    b |= s.fiscal ? 0x01 : 0;
    b |= s.shift.open ? 0x02 : 0;
    // The drawer and the two paper bits are inverted: set means closed or present. A register with
    // nothing wrong, not fiscal and with its shift closed therefore reports 0x1C, not 0.
    b |= s.drawerOpen ? 0 : 0x04;
    b |= s.paperOut() ? 0 : 0x08;
    b |= s.controlPaperOut ? 0 : 0x10;
    b |= s.coverOpen ? 0x20 : 0;
    b |= s.fnFiscal ? 0x40 : 0;
    b |= s.batteryLow ? 0x80 : 0;
    return b;
}

Bytes date(const DateTime& at) // day, month, two-digit year
{
    return {bcd1(at.day), bcd1(at.month), bcd1(at.year % 100)};
}

Bytes clockTime(const DateTime& at)
{
    return {bcd1(at.hour), bcd1(at.minute), bcd1(at.second)};
}

// Each call counts as one poll of a running print job. With polls 2 and nextPolls 1, two calls
// report printing.state, the third reports nextState, and the fourth reports the plain mode.
Reply state(RegisterState& s, const Command&)
{
    // Must run before the phase change below: clearing nextPolls cancels the next phase, so this
    // same call already answers with the mode byte. Clearing paperOutAtEnd makes the paper run out
    // once, and lastCommand then holds the failure of the print command.
    if (s.printing.polls == 0 && s.printing.paperOutAtEnd) {
        s.printing.paperOutAtEnd = false;
        s.printing.nextPolls = 0;
        s.setPaperOut(true);
        s.lastCommand = LastCommand{s.printing.command, 0x5500 | RegisterError::NoPaper, Bytes(4, 0)};
    }
    if (s.printing.polls == 0 && s.printing.nextPolls > 0) {
        s.printing.state = s.printing.nextState;
        s.printing.polls = s.printing.nextPolls;
        s.printing.nextPolls = 0;
    }
    if (s.printing.polls > 0) {
        --s.printing.polls;
        return Reply::with({0x55, s.printing.state, s.printerFlags});
    }
    return Reply::with({0x55, modeByte(s), s.printerFlags});
}

Reply status(RegisterState& s, const Command&)
{
    // Read once, so that date and time come from the same moment.
    const DateTime now = s.clock.now();
    Bytes a{0x44, bcd1(s.receipt.operatorNumber), s.identity.logicalNumber};
    // Year first here, the reverse of date(), so that helper can't be used. Fields are found by
    // position: a changed width shifts everything after it.
    append(a, {bcd1(now.year % 100), bcd1(now.month), bcd1(now.day)});
    append(a, clockTime(now));
    a.push_back(statusByte(s));
    append(a, Bytes(4, 0));
    a.push_back(s.identity.model);
    append(a, Bytes(2, 0));
    a.push_back(modeByte(s));
    append(a, bcd(static_cast<std::uint64_t>(s.receipt.number), 2));
    append(a, bcd(static_cast<std::uint64_t>(s.shift.number), 2));
    a.push_back(bcd1(s.receipt.state));
    append(a, bcd(s.receipt.sum, 5));
    a.push_back(s.receipt.pointPosition);
    a.push_back(s.identity.slot);
    return Reply::with(std::move(a));
}

Bytes version(const Identity& id)
{
    Bytes v{bcd1(id.versionHigh), bcd1(id.versionLow), bcd1(id.codepage)};
    append(v, bcd(static_cast<std::uint64_t>(id.build), 2));
    return v;
}

Reply deviceMetrics(RegisterState& s, const Command&)
{
    const Identity& id = s.identity;
    Bytes a{0x00, id.protocolVersion, id.deviceType, id.model, 0x00, 0x00};
    append(a, version(id));
    // The description has no length before it, so it has to stay last.
    append(a, id.description);
    return Reply::with(std::move(a));
}

Reply unitVersion(RegisterState& s, const Command& c)
{
    // At least one byte must follow the command code, though its value has no effect on the
    // answer.
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    return answerOk(version(s.identity));
}

} // namespace

void addStatusCommands(RegisterModel& model)
{
    model.handle(0x45, state);
    model.handle(0x3F, status);
    model.handle(0xA5, deviceMetrics);
    model.handle(0x9D, unitVersion);

    model.handleRegister(0x12, [](const RegisterState& s, int, int) {
        Bytes d{byte(s.shift.open ? 1 : 0)};
        append(d, date(s.shift.closesAt));
        append(d, clockTime(s.shift.closesAt));
        return std::optional<Bytes>(d);
    });
    model.handleRegister(0x13, [](const RegisterState& s, int, int) {
        Bytes d{modeByte(s), bcd1(s.receipt.state)};
        append(d, bcd(static_cast<std::uint64_t>(s.receipt.number), 2));
        append(d, bcd(static_cast<std::uint64_t>(s.receipt.documentNumber), 4));
        return std::optional<Bytes>(d);
    });
    model.handleRegister(0x15, [](const RegisterState& s, int, int) {
        return std::optional<Bytes>(bcd(static_cast<std::uint64_t>(s.shift.number), 2));
    });
    model.handleRegister(
        0x16, [](const RegisterState& s, int, int) { return std::optional<Bytes>(s.identity.serialNumber); });
    // The version goes out as ASCII digits here, 2 as 0x32, unlike in version(). This works for
    // single digits, 0 to 9.
    model.handleRegister(0x17, [](const RegisterState& s, int, int) {
        return std::optional<Bytes>(
            {s.identity.model, byte('0' + s.identity.versionHigh), byte('0' + s.identity.versionLow)});
    });
    model.handleRegister(0x18, [](const RegisterState& s, int, int) {
        const LineWidths& w = s.lineWidths;
        Bytes d{bcd1(w.receiptChars)};
        append(d, bcd(static_cast<std::uint64_t>(w.receiptPixels), 2));
        d.push_back(bcd1(w.journalChars));
        append(d, bcd(static_cast<std::uint64_t>(w.journalPixels), 2));
        d.push_back(bcd1(w.slipChars));
        append(d, bcd(static_cast<std::uint64_t>(w.slipPixels), 2));
        return std::optional<Bytes>(d);
    });
}

void addModeCommands(RegisterModel& model)
{
    model.handle(0x48, [](RegisterState& s, const Command&) {
        // Leaving a mode is refused while a receipt is in progress; otherwise it succeeds from any
        // mode, 0 included.
        if (s.receipt.state != 0)
            return answerError(RegisterError::ReceiptOpen);
        s.mode = 0;
        s.submode = 0;
        return Reply::success();
    });
    model.handle(0x56, [](RegisterState& s, const Command& c) {
        // One code byte, one mode byte and four password bytes. This check also keeps the
        // comparison below within the command; bytes after the sixth are ignored.
        if (c.bytes.size() < 6)
            return answerError(RegisterError::BadLength);
        const int mode = c.bytes[1];
        auto password = s.modePasswords.find(mode);
        if (password == s.modePasswords.end())
            return answerError(RegisterError::BadValue);
        // A mode can be entered only from mode 0, so switching needs 0x48 first. An unknown mode
        // number is reported before this, and a wrong password after it.
        if (s.mode != 0)
            return answerError(RegisterError::NotInThisMode);
        const Bytes expected = bcd(password->second, 4);
        if (!std::equal(expected.begin(), expected.end(), c.bytes.begin() + 2))
            return answerError(RegisterError::WrongPassword);
        s.mode = mode;
        s.submode = 0;
        return Reply::success();
    });
}

} // namespace SornTest::Emu
