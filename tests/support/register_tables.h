#pragma once

#include <tuple>
#include <utility>

#include "tests/support/emulator/register_model.h"

namespace SornTest {

using TableAddress = std::tuple<int, int, int>;

// The settings tables of the emulator's register model (RegisterState::tables): 0x46 [table] [row: BE 2] [field]
// answers a field's current bytes, 0x50 with the same address replaces them. The test gives each field it needs; a
// field the register lacks is refused with its error 0x13.
class RegisterTables {
public:
    explicit RegisterTables(Emu::RegisterModel& model) : m_model(model) {}

    void set(int table, int row, int field, Emu::Bytes bytes)
    {
        m_model.update([&](Emu::RegisterState& s) { s.tables[{table, row, field}] = std::move(bytes); });
    }

    Emu::Bytes get(int table, int row, int field) const { return m_model.state().tables.at({table, row, field}); }

private:
    Emu::RegisterModel& m_model;
};

} // namespace SornTest
