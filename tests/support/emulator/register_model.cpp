/*
 * Dispatches each command to its handler and keeps the record of how the last command ended.
 * respond() tries injected faults first, then recorded refusals, then the handler map; observe()
 * takes the same command with its final reply and updates what register 0x37 shows. The two are
 * linked by m_faultRecord and the state's storageErrorRecord, so observe() has to follow the
 * respond() it belongs to. One non-recursive mutex guards everything, and changes made from
 * outside call the notify callback only after it is released.
 */
#include "tests/support/emulator/register_model.h"

#include <algorithm>
#include <utility>

namespace SornTest::Emu {

namespace {

constexpr std::uint8_t kAnswerCode = 0x55;
constexpr std::uint8_t kReadRegister = 0x91;
constexpr std::uint8_t kLastCommandRegister = 0x37;

// Queries that leave the record of the last command as it was, so a host can poll the state after a command and
// still read how that command ended.
bool isQuery(std::uint8_t code)
{
    return code == 0x3F || code == 0x45 || code == kReadRegister || code == 0x9D || code == 0xA5;
}

} // namespace

Reply answerOk(const Bytes& data)
{
    // No data means the library-neutral plain success reply, not a bare two-byte header.
    if (data.empty())
        return Reply::success();
    Bytes answer{kAnswerCode, 0x00};
    answer.insert(answer.end(), data.begin(), data.end());
    return Reply::with(std::move(answer));
}

Reply answerError(std::uint8_t code)
{
    return Reply::error(code);
}

RegisterModel::RegisterModel()
{
    // Reading registers needs the model itself, for the reader map, so this handler is bound here;
    // the groups below install theirs through handle().
    m_handlers[kReadRegister] = [this](RegisterState&, const Command& command) { return readRegister(command); };
    addStatusCommands(*this);
    addModeCommands(*this);
    addServiceCommands(*this);
    addPrintCommands(*this);
    addReceiptCommands(*this);
    addReportCommands(*this);
    addPictureCommands(*this);
    addFiscalTagCommands(*this);
    addFiscalStorageCommands(*this);
    addSdCardCommands(*this);
    addChannelCommands(*this);
    addTableCommands(*this);
}

std::optional<Reply> RegisterModel::respond(const Command& command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears a record left by an earlier command, so that observe() cannot credit it to this one.
    m_faultRecord.reset();
    if (command.bytes.empty())
        return std::nullopt;
    if (!m_faults.empty()) {
        // Copied first, because the queue entry may be removed on the next line. A fault with
        // count 2 stays in front for two commands, then goes.
        Fault fault = m_faults.front();
        if (--m_faults.front().count <= 0)
            m_faults.pop_front();
        // An unanswered or dropped command leaves no fault record, so observe() judges it by the
        // reply alone.
        switch (fault.kind) {
        case Fault::Kind::NoAnswer:
            return Reply::none();
        case Fault::Kind::Drop:
            return Reply::dropped();
        case Fault::Kind::Error:
            break;
        }
        LastCommand record;
        record.code = command.bytes[0];
        // For 0xEE register 0x37 shows the storage's error word, or 0 when none was given. Other
        // codes go behind 0x55: error 0x67 becomes 0x5567.
        record.outcome = fault.code == RegisterError::FiscalStorage ? fault.errorWord.value_or(0)
                                                                    : static_cast<std::uint16_t>(0x5500 | fault.code);
        record.data = fault.detail;
        m_faultRecord = record;
        return answerError(fault.code);
    }
    auto refusal = m_recordedRefusals.find(command.bytes[0]);
    if (refusal != m_recordedRefusals.end()) {
        LastCommand record;
        record.code = command.bytes[0];
        record.outcome = static_cast<std::uint16_t>(0x5500 | refusal->second);
        m_faultRecord = record;
        // Each recorded refusal serves one command. The host sees success here and learns of the
        // failure only by reading register 0x37.
        m_recordedRefusals.erase(refusal);
        return Reply::success();
    }
    auto it = m_handlers.find(command.bytes[0]);
    if (it == m_handlers.end())
        return std::nullopt;
    // The handler runs with the mutex held, so it must work on the state it is given. Calling the
    // model's locking methods, such as update() or state(), would lock the same mutex twice.
    return it->second(m_state, command);
}

void RegisterModel::observe(const Command& command, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<LastCommand> faultRecord = std::move(m_faultRecord);
    // Moving from an optional leaves it engaged, so the reset is what really clears it.
    m_faultRecord.reset();
    // A query returns after the fault record was cleared, so a fault shown on a query never
    // reaches register 0x37.
    if (command.bytes.empty() || isQuery(command.bytes[0]))
        return;
    // A fault replaced the handler, so its record takes precedence over anything worked out from
    // the reply.
    if (faultRecord) {
        m_state.lastCommand = *faultRecord;
        return;
    }
    if (m_state.storageErrorRecord) {
        m_state.lastCommand = *m_state.storageErrorRecord;
        m_state.lastCommand.code = command.bytes[0];
        // Without this reset, later commands would go on showing this storage error.
        m_state.storageErrorRecord.reset();
        return;
    }
    LastCommand record;
    record.code = command.bytes[0];
    const Bytes& answer = reply.answer;
    // Only a real answer in the common form carries an error byte: success gives 0x5500, error
    // 0x13 gives 0x5513. For silent, dropped, raw or other replies the outcome keeps its default.
    if (!reply.silent && !reply.drop && !reply.raw && answer.size() >= 2 && answer[0] == kAnswerCode)
        record.outcome = static_cast<std::uint16_t>(0x5500 | answer[1]);
    m_state.lastCommand = record;
}

bool RegisterModel::offline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.linkLost || m_state.poweredOff;
}

RegisterState RegisterModel::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can inspect it without the lock while commands go on changing
    // the model.
    return m_state;
}

void RegisterModel::update(const std::function<void(RegisterState&)>& change)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_state);
    }
    // Outside the inner block on purpose: changed() locks the same mutex, which must be free by
    // then.
    changed();
}

void RegisterModel::handle(std::uint8_t code, CommandHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[code] = std::move(handler);
}

void RegisterModel::handleRegister(int number, RegisterReader reader)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers[number] = std::move(reader);
}

void RegisterModel::inject(Fault fault)
{
    if (fault.count <= 0)
        return;
    // Gives every fault four detail bytes, padded with zeros or cut, as register 0x37 sends the
    // record's detail at its full length.
    fault.detail.resize(4, 0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults.push_back(std::move(fault));
    }
    changed();
}

void RegisterModel::failNext(std::uint8_t code, int count)
{
    Fault fault;
    fault.code = code;
    fault.count = count;
    inject(std::move(fault));
}

void RegisterModel::leaveUnanswered(int count)
{
    Fault fault;
    fault.kind = Fault::Kind::NoAnswer;
    fault.count = count;
    inject(std::move(fault));
}

void RegisterModel::dropOnNext(int count)
{
    Fault fault;
    fault.kind = Fault::Kind::Drop;
    fault.count = count;
    inject(std::move(fault));
}

void RegisterModel::setPaperOut(bool out)
{
    update([out](RegisterState& s) { s.setPaperOut(out); });
}

void RegisterModel::loseLink()
{
    update([](RegisterState& s) { s.linkLost = true; });
}

void RegisterModel::restoreLink()
{
    update([](RegisterState& s) { s.linkLost = false; });
}

void RegisterModel::powerOn()
{
    // Only the mode and submode start over; an open receipt, the shift and a lost link stay as
    // they were.
    update([](RegisterState& s) {
        s.poweredOff = false;
        s.mode = 0;
        s.submode = 0;
    });
}

void RegisterModel::recordRefusal(std::uint8_t code, std::uint8_t error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One refusal is kept per command code, so a second call before it is used replaces the
        // error byte.
        m_recordedRefusals[code] = error;
    }
    changed();
}

std::vector<PrintedLine> RegisterModel::printLog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.printLog;
}

void RegisterModel::clearPrintLog()
{
    update([](RegisterState& s) { s.printLog.clear(); });
}

void RegisterModel::setNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notify = std::move(notify);
}

void RegisterModel::changed()
{
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The callback is copied under the lock and called without it, so it may call back into
        // the model without deadlock.
        notify = m_notify;
    }
    if (notify)
        notify();
}

// Runs under the model's lock, from respond().
Reply RegisterModel::readRegister(const Command& command)
{
    const Bytes& c = command.bytes;
    if (c.size() < 4)
        return answerError(RegisterError::BadLength);
    const int number = c[1];
    const int parameter1 = c[2];
    const int parameter2 = c[3];
    // Presets win over every other source, register 0x37 included. An empty preset answers plain
    // success.
    if (const Bytes* preset = m_state.findPresetRegister(number, parameter1, parameter2))
        return answerOk(*preset);
    if (number == kLastCommandRegister) {
        const LastCommand& last = m_state.lastCommand;
        // Code and outcome go high byte first, then the detail. A 0xEB refused with 0x0A starts 00
        // EB 55 0A.
        Bytes data(4 + last.data.size());
        data[0] = static_cast<std::uint8_t>(last.code >> 8);
        data[1] = static_cast<std::uint8_t>(last.code);
        data[2] = static_cast<std::uint8_t>(last.outcome >> 8);
        data[3] = static_cast<std::uint8_t>(last.outcome);
        std::copy(last.data.begin(), last.data.end(), data.begin() + 4);
        return answerOk(data);
    }
    auto it = m_registers.find(number);
    if (it == m_registers.end())
        return answerError(RegisterError::BadRegister);
    std::optional<Bytes> data = it->second(m_state, parameter1, parameter2);
    // A reader that returns none gives the same error as a register with no reader, so the host
    // cannot tell the two apart.
    if (!data)
        return answerError(RegisterError::BadRegister);
    return answerOk(*data);
}

} // namespace SornTest::Emu
