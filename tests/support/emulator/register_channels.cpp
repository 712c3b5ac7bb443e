/*
 * Answers the commands for the three tunnelled channels from the state in RegisterState. Each
 * handler checks the length, then the channel number, and only then touches the channel, so a
 * refused command with either fault changes nothing. A connect only starts the connecting state;
 * the state polls that follow move it on. Tests set a channel's outcome and texts beforehand and
 * read what was recorded afterwards.
 */
#include "tests/support/emulator/register_model.h"

namespace SornTest::Emu {

namespace {

constexpr std::uint8_t StateOff = 0;
constexpr std::uint8_t StateInitialised = 2;
constexpr std::uint8_t StateConnecting = 3;
constexpr std::uint8_t StateConnected = 4;
constexpr std::uint8_t StateGprs = 7;

// Puts the success header 0x55 0x00 before the data; with no data those two bytes are the whole
// answer.
Reply withData(const Bytes& data)
{
    Bytes answer{0x55, 0x00};
    answer.insert(answer.end(), data.begin(), data.end());
    return Reply::with(answer);
}

// The state a state poll shows, moving a connect on once its connecting polls are over.
std::uint8_t pollState(TunnelChannel& ch)
{
    if (ch.state != StateConnecting || ch.outcome == TunnelChannel::Outcome::Stall)
        return ch.state;
    // With pollsLeft at 1, the first poll shows 3 and uses it up, and the second shows the
    // outcome, for example 4. Time plays no part, only the number of polls.
    if (ch.pollsLeft > 0) {
        --ch.pollsLeft;
        return ch.state;
    }
    switch (ch.outcome) {
    case TunnelChannel::Outcome::Connect:
        ch.state = StateConnected;
        break;
    case TunnelChannel::Outcome::FallBack:
        ch.state = StateInitialised;
        break;
    case TunnelChannel::Outcome::SwitchOff:
        ch.state = StateOff;
        break;
    case TunnelChannel::Outcome::Stall:
        break;
    }
    return ch.state;
}

Reply power(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 3)
        return answerError(RegisterError::BadLength);
    // The channel array has three entries, so this check must come before the byte is used as an
    // index.
    if (c.bytes[1] > 2)
        return answerError(RegisterError::BadValue);
    TunnelChannel& ch = s.channels.channel[c.bytes[1]];
    ch.powered = c.bytes[2] != 0;
    // Powering off drops any connection, while powering on an already running device leaves its
    // state alone.
    if (!ch.powered)
        ch.state = StateOff;
    else if (ch.state == StateOff)
        ch.state = StateInitialised;
    return Reply::success();
}

Reply write(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 3)
        return answerError(RegisterError::BadLength);
    if (c.bytes[1] > 2)
        return answerError(RegisterError::BadValue);
    TunnelChannel& ch = s.channels.channel[c.bytes[1]];
    // The size check above makes the offset valid; a command of exactly three bytes records an
    // empty block.
    const Bytes data(c.bytes.begin() + 3, c.bytes.end());
    ch.written.push_back(data);
    ch.blockFlags.push_back(c.bytes[2]);
    Reply reply = Reply::success();
    if (ch.echo)
        reply.push(tunnelledData(c.bytes[1], false, data));
    return reply;
}

Reply channelCommand(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 3)
        return answerError(RegisterError::BadLength);
    if (c.bytes[1] > 2)
        return answerError(RegisterError::BadValue);
    TunnelChannel& ch = s.channels.channel[c.bytes[1]];
    const std::uint8_t op = c.bytes[2];
    // Channel 0 has no connection states: it can only be opened (1) or closed (2), which leaves
    // ch.state untouched.
    if (c.bytes[1] == 0) {
        if (op != 1 && op != 2)
            return answerError(RegisterError::BadValue);
        ch.serialOpen = op == 1;
        return Reply::success();
    }
    switch (op) {
    case 1:
        if (c.bytes.size() < 11)
            return answerError(RegisterError::BadLength);
        // Recorded before the state is looked at, so a test sees the attempt even when the device
        // is off.
        ch.connects.push_back(c.bytes);
        // A switched-off device takes the command and stays off.
        if (ch.state != StateOff) {
            ch.state = StateConnecting;
            // Reloaded for each connect, so a repeated one shows the connecting state for its full
            // number of polls again.
            ch.pollsLeft = ch.connectingPolls;
        }
        return Reply::success();
    case 2:
    case 4:
        // A close does not wake a device that is off, which stays at 0 instead of taking
        // closedState.
        if (ch.state != StateOff)
            ch.state = ch.closedState;
        return Reply::success();
    case 3:
        if (c.bytes[1] != 1)
            return answerError(RegisterError::BadValue);
        if (ch.state != StateOff)
            ch.state = StateGprs;
        return Reply::success();
    default:
        return answerError(RegisterError::BadValue);
    }
}

Reply status(RegisterState& s, const Command& c)
{
    if (c.bytes.size() < 3)
        return answerError(RegisterError::BadLength);
    if (c.bytes[1] > 2)
        return answerError(RegisterError::BadValue);
    TunnelChannel& ch = s.channels.channel[c.bytes[1]];
    switch (c.bytes[2]) {
    case 0:
        // This item is the one that can change the channel: reading it may use up a connecting
        // poll.
        return answerOk({pollState(ch)});
    case 1:
        return answerOk({ch.signal});
    case 2:
        return withData(ch.operatorName);
    case 3:
        return withData(ch.errorText);
    // Both counts go out low byte first: 258 waiting bytes (0x0102) are sent as 02 01.
    case 4:
        return answerOk({static_cast<std::uint8_t>(ch.waitingOut), static_cast<std::uint8_t>(ch.waitingOut >> 8),
                         static_cast<std::uint8_t>(ch.received), static_cast<std::uint8_t>(ch.received >> 8)});
    default:
        return answerError(RegisterError::BadValue);
    }
}

} // namespace

void addChannelCommands(RegisterModel& model)
{
    model.handle(0xE0, power);
    model.handle(0xE1, write);
    model.handle(0xE4, channelCommand);
    model.handle(0xE5, status);
}

} // namespace SornTest::Emu
