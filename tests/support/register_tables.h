#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "tests/support/emulator/register_model.h"

namespace SornTest {

using TableAddress = std::tuple<int, int, int>;

// Settings tables for the emulator's register model, which has none of its own: 0x46 [table] [row: BE 2] [field]
// answers a field's current bytes, 0x50 with the same address replaces them. The test gives each field it needs; a
// field the register lacks is refused with its error 0x13.
class RegisterTables {
public:
    explicit RegisterTables(Emu::RegisterModel& model)
    {
        auto fields = m_fields;
        auto mutex = m_mutex;
        model.handle(0x46, [fields, mutex](Emu::RegisterState&, const Emu::Command& c) {
            std::lock_guard<std::mutex> lock(*mutex);
            if (c.bytes.size() != 5)
                return Emu::answerError(Emu::RegisterError::BadLength);
            const auto it = fields->find(address(c.bytes));
            if (it == fields->end())
                return Emu::answerError(Emu::RegisterError::BadValue);
            Emu::Bytes answer = {0x55, 0x00};
            answer.insert(answer.end(), it->second.begin(), it->second.end());
            return Emu::Reply::with(answer);
        });
        model.handle(0x50, [fields, mutex](Emu::RegisterState&, const Emu::Command& c) {
            std::lock_guard<std::mutex> lock(*mutex);
            if (c.bytes.size() < 5)
                return Emu::answerError(Emu::RegisterError::BadLength);
            const auto it = fields->find(address(c.bytes));
            if (it == fields->end())
                return Emu::answerError(Emu::RegisterError::BadValue);
            it->second.assign(c.bytes.begin() + 5, c.bytes.end());
            return Emu::Reply::success();
        });
    }

    void set(int table, int row, int field, Emu::Bytes bytes)
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        (*m_fields)[TableAddress{table, row, field}] = std::move(bytes);
    }

    Emu::Bytes get(int table, int row, int field) const
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        return m_fields->at(TableAddress{table, row, field});
    }

private:
    static TableAddress address(const Emu::Bytes& command)
    {
        return TableAddress{command[1], command[2] << 8 | command[3], command[4]};
    }

    std::shared_ptr<std::map<TableAddress, Emu::Bytes>> m_fields =
        std::make_shared<std::map<TableAddress, Emu::Bytes>>();
    std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
};

} // namespace SornTest
