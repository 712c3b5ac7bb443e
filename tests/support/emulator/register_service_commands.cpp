/*
 * Handles the register's service commands: sounds, drawer, paper cuts, clock, serial number, raw
 * data and power-off. addServiceCommands binds each code to a function or lambda that checks the
 * command's length, changes the shared RegisterState and returns a success or error reply. Actions
 * with no lasting effect on the register are counted in s.service, where tests can read them. The
 * clock commands share the BCD parsers above them, which return none for bad input so that each
 * command can pick its own error code.
 */
#include "tests/support/emulator/register_model.h"

namespace SornTest::Emu {

namespace {

// Three BCD bytes from offset `from`, each one field (day, month, year or hour, minute, second).
std::optional<std::array<int, 3>> threeFields(const Bytes& c, std::size_t from)
{
    // Checks only that the bytes exist and are BCD, so each field is 0 to 99; the date and time
    // ranges are left to the callers.
    std::array<int, 3> fields{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = bcdValue(c, from + i, 1);
        if (!value)
            return std::nullopt;
        fields[i] = static_cast<int>(*value);
    }
    return fields;
}

// Day, month and two-digit year as a date; none when it is no date.
std::optional<DateTime> dateAt(const Bytes& c, std::size_t from)
{
    auto f = threeFields(c, from);
    if (!f)
        return std::nullopt;
    // The time of day stays at its default 00:00:00, so two results for the same date compare
    // equal in setDate. The bytes 31 12 24 give 31 December 2024.
    DateTime at;
    at.day = (*f)[0];
    at.month = (*f)[1];
    at.year = fullYear((*f)[2]);
    if (!isValidDate(at.year, at.month, at.day))
        return std::nullopt;
    return at;
}

std::optional<std::array<int, 3>> timeAt(const Bytes& c, std::size_t from)
{
    auto f = threeFields(c, from);
    if (!f || !isValidTime((*f)[0], (*f)[1], (*f)[2]))
        return std::nullopt;
    return f;
}

Reply setDate(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 4)
        return answerError(RegisterError::BadLength);
    auto at = dateAt(c.bytes, 1);
    if (!at)
        return answerError(RegisterError::BadDate);
    // A date is taken only if it equals the one refused just before it. A different valid date
    // replaces the waiting one: 5 March, 6 March, 6 March sets the clock on the third command. An
    // invalid date has returned earlier and leaves the waiting one as it was.
    if (s.behaviour.dateNeedsConfirmation && !(s.dateAwaitingConfirmation && *s.dateAwaitingConfirmation == *at)) {
        s.dateAwaitingConfirmation = at;
        return answerError(RegisterError::ConfirmDate);
    }
    // Forgotten once accepted, so the next change has to be sent twice again.
    s.dateAwaitingConfirmation.reset();
    s.clock.setDate(at->year, at->month, at->day);
    return Reply::success();
}

Reply setTime(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 4)
        return answerError(RegisterError::BadLength);
    auto t = timeAt(c.bytes, 1);
    if (!t)
        return answerError(RegisterError::BadTime);
    s.clock.setTime((*t)[0], (*t)[1], (*t)[2]);
    return Reply::success();
}

Reply setDateTime(RegisterState& s, const Command& c)
{
    if (!s.behaviour.dateTimeCommand)
        return answerError(RegisterError::Unsupported);
    if (c.bytes.size() < 7)
        return answerError(RegisterError::BadLength);
    // Both halves are parsed before the clock is touched, so a bad time leaves the date unchanged
    // as well. The confirmation that setDate may ask for plays no part here.
    auto at = dateAt(c.bytes, 1);
    if (!at)
        return answerError(RegisterError::BadDate);
    auto t = timeAt(c.bytes, 4);
    if (!t)
        return answerError(RegisterError::BadTime);
    at->hour = (*t)[0];
    at->minute = (*t)[1];
    at->second = (*t)[2];
    s.clock.set(*at);
    return Reply::success();
}

// 0x61 [number: BCD 4], on a 54-FZ register [number: BCD 7].
Reply setSerialNumber(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 5)
        return answerError(RegisterError::BadLength);
    // Eight bytes are the code and seven BCD bytes. Commands of 5 to 7 bytes use the first four
    // after the code and ignore the rest.
    const std::size_t width = c.bytes.size() >= 8 ? 7 : 4;
    if (!bcdValue(c.bytes, 1, width))
        return answerError(RegisterError::BadValue);
    // Only a stored number that reads as zero may be replaced. If the stored bytes are not BCD,
    // value_or(1) makes them count as already set.
    if (bcdValue(s.identity.serialNumber, 0, s.identity.serialNumber.size()).value_or(1) != 0)
        return answerError(RegisterError::SerialAlreadySet);
    s.identity.serialNumber.assign(c.bytes.begin() + 1, c.bytes.begin() + 1 + static_cast<std::ptrdiff_t>(width));
    return Reply::success();
}

Reply cut(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 2)
        return answerError(RegisterError::BadLength);
    if (c.bytes[1] > 1)
        return answerError(RegisterError::BadValue);
    // Comes after the parameter checks, so a malformed cut is reported as such even with no paper.
    // A refused cut is not counted.
    if (s.paperOut())
        return answerError(RegisterError::NoPaper);
    // The conditional picks the counter itself, not a copy, so the increment reaches the state: 0
    // is a full cut, 1 a partial one.
    ++(c.bytes[1] == 0 ? s.service.fullCuts : s.service.partialCuts);
    return Reply::success();
}

} // namespace

void addServiceCommands(RegisterModel& model)
{
    // Never answered on the wire; counted all the same.
    model.handle(0x47, [](RegisterState& s, const Command&) {
        ++s.service.beeps;
        return Reply::success();
    });
    model.handle(0x88, [](RegisterState& s, const Command& c) {
        if (c.bytes.size() < 4)
            return answerError(RegisterError::BadLength);
        ++s.service.sounds;
        s.service.lastSound.assign(c.bytes.begin() + 1, c.bytes.begin() + 4);
        return Reply::success();
    });
    model.handle(0x80, [](RegisterState& s, const Command&) {
        s.drawerOpen = true;
        ++s.service.drawerOpenings;
        return Reply::success();
    });
    model.handle(0x85, [](RegisterState& s, const Command& c) {
        if (c.bytes.size() < 6)
            return answerError(RegisterError::BadLength);
        s.drawerOpen = true;
        ++s.service.drawerOpenings;
        s.service.lastDrawerPulse.assign(c.bytes.begin() + 1, c.bytes.begin() + 6);
        return Reply::success();
    });
    model.handle(0x75, cut);
    model.handle(0x01, [](RegisterState& s, const Command& c) {
        if (c.bytes.size() < 2)
            return answerError(RegisterError::BadLength);
        // The parameter byte must be present, but its value is not looked at.
        ++s.service.connectorTests;
        return Reply::success();
    });
    model.handle(0x64, setDate);
    model.handle(0x4B, setTime);
    model.handle(0xED, setDateTime);
    model.handle(0x61, setSerialNumber);
    model.handle(0x69, [](RegisterState& s, const Command& c) {
        if (c.bytes.size() < 2)
            return answerError(RegisterError::BadLength);
        s.receipt.pointPosition = c.bytes[1];
        return Reply::success();
    });
    model.handle(0x8F, [](RegisterState& s, const Command& c) {
        if (c.bytes.size() < 2)
            return answerError(RegisterError::BadLength);
        // Byte 1 is skipped and the data starts at byte 2, so a two-byte command is accepted and
        // adds nothing. Successive commands append to one stream.
        s.service.rawData.insert(s.service.rawData.end(), c.bytes.begin() + 2, c.bytes.end());
        return Reply::success();
    });
    // Answered, then silent until powered on again.
    model.handle(0xCE, [](RegisterState& s, const Command&) {
        s.poweredOff = true;
        return Reply::success();
    });
}

} // namespace SornTest::Emu
