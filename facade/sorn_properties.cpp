#include <cwctype>
#include <sstream>
#include <string>
#include <vector>

#include "driver/abstract_sorn_driver.h"
#include "driver/sorn_tables.h"
#include "driver/verk_table_fields.h"
#include "facade/purpose_names.h"
#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

namespace {

using Lum::Utils::String::wstringToBuff;

// Capability flag of the models whose register reports its paper sensors.
const int PaperSensors = 8;

// Reading through a const value leaves its set mark as it was.
const std::wstring& textOf(const Value& value)
{
    return value;
}

int bitOf(const Value& word, int bit)
{
    return (word.toInt(0) >> bit) & 1;
}

// The byte of a piece of two hex digits; -1 for anything else.
int pieceByte(const std::wstring& piece)
{
    if (piece.size() != 2 || !std::iswxdigit(piece[0]) || !std::iswxdigit(piece[1]))
        return -1;
    return static_cast<int>(std::wcstol(piece.c_str(), nullptr, 16));
}

// A raw command as its entry line shows it, with its password hidden as the dumps of the command sent hide it
// (commandPassword), whichever member sends it.
std::wstring shownCommand(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    std::vector<unsigned char> bytes;
    std::wistringstream in(text);
    for (std::wstring piece; in >> piece;) {
        const int byte = pieceByte(piece);
        if (byte < 0) {
            // Refused before anything is sent; where a password would lie in it cannot be told when it begins as a
            // command that carries one.
            const int code = pieces.empty() ? pieceByte(piece.substr(0, 2)) : bytes[0];
            return code >= 0 && Verk::mayCarryPassword(static_cast<unsigned char>(code)) ? Lum::Utils::maskSecret(text)
                                                                                         : text;
        }
        pieces.push_back(piece);
        bytes.push_back(static_cast<unsigned char>(byte));
    }
    const Verk::CommandPassword password = Verk::commandPassword(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    if (password.count == 0)
        return text;
    std::wstring shown;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            shown += L' ';
        const bool hidden =
            static_cast<int>(i) >= password.first && static_cast<int>(i) < password.first + password.count;
        shown += hidden ? L"**" : pieces[i];
    }
    return shown;
}

// A text argument as the entry line shows it: a secret is masked, and so is a caption whose purpose is a password or
// that goes to the password table, and the password of a raw command.
std::wstring shownText(const char* member, const wchar_t* value, int captionPurpose, int table)
{
    const std::wstring name = Lum::Utils::Encodings::to_wchar(std::string(member), 101);
    if (name == L"put_Caption" && (isSecretCaptionPurpose(captionNames, captionPurpose) || table == PasswordTable))
        return Lum::Utils::maskSecret(argText(value));
    if (name == L"put_CommandBuffer")
        return shownCommand(argText(value));
    return shownValue(name, argText(value));
}

} // namespace

#define SORN_GETTER(name, type, expression)                                                                            \
    int Sorn::get_##name(type* value)                                                                                  \
    {                                                                                                                  \
        return getter(__func__, [&] {                                                                                  \
            if (value)                                                                                                 \
                *value = (expression);                                                                                 \
            return 0;                                                                                                  \
        });                                                                                                            \
    }

#define SORN_GET_none(name, id, bit)
#define SORN_GET_int(name, id, bit) SORN_GETTER(name, int, properties(id).toInt(0))
#define SORN_GET_flag(name, id, bit) SORN_GETTER(name, int, properties(id).toBool(false) ? 1 : 0)
#define SORN_GET_double(name, id, bit) SORN_GETTER(name, double, properties(id).toDouble(0.0))
#define SORN_GET_bit(name, id, bit) SORN_GETTER(name, int, bitOf(properties(id), bit))
#define SORN_GET_inverted_bit(name, id, bit) SORN_GETTER(name, int, 1 - bitOf(properties(id), bit))
// The register is not asked: without paper sensors the paper counts as present.
#define SORN_GET_sensor_bit(name, id, bit)                                                                             \
    SORN_GETTER(name, int, driver && driver->isFlag(PaperSensors) ? bitOf(properties(id), bit) : 1)
#define SORN_GET_text(name, id, bit)                                                                                   \
    int Sorn::get_##name(wchar_t* buf, int size)                                                                       \
    {                                                                                                                  \
        return getter(__func__, [&] { return wstringToBuff(textOf(properties(id)), buf, size); });                     \
    }
// No entry line and the error record untouched; only running out of memory still reaches the record.
#define SORN_GET_bare_text(name, id, bit)                                                                              \
    int Sorn::get_##name(wchar_t* buf, int size)                                                                       \
    {                                                                                                                  \
        return guarded([&] { return wstringToBuff(textOf(properties(id)), buf, size); });                              \
    }

#define SORN_SETTER(name, type, shown, store)                                                                          \
    int Sorn::put_##name(type value)                                                                                   \
    {                                                                                                                  \
        /* Inside the lambda __func__ would name the lambda. */                                                        \
        const char* const member = __func__;                                                                           \
        const auto argumentText = [&] { return shown; };                                                               \
        return shownSetter(member, argumentText, [&] {                                                                 \
            store;                                                                                                     \
            return 0;                                                                                                  \
        });                                                                                                            \
    }

#define SORN_PUT_none(name, id)
#define SORN_PUT_int(name, id) SORN_SETTER(name, int, argText(value), properties(id) = value)
#define SORN_PUT_flag(name, id) SORN_SETTER(name, int, argText(value), properties(id) = (value != 0))
#define SORN_PUT_double(name, id) SORN_SETTER(name, double, argText(value), properties(id) = value)
#define SORN_SHOWN_TEXT                                                                                                \
    shownText(member, value, properties(PropertyId::CaptionPurpose).toInt(0), properties(PropertyId::Table).toInt(0))
#define SORN_PUT_text(name, id) SORN_SETTER(name, const wchar_t*, SORN_SHOWN_TEXT, properties(id) = argText(value))
#define SORN_PUT_gated_int(name, id) SORN_SETTER(name, int, argText(value), if (driver) properties(id) = value)
#define SORN_PUT_gated_text(name, id)                                                                                  \
    SORN_SETTER(name, const wchar_t*, SORN_SHOWN_TEXT, if (driver) properties(id) = argText(value))
// Bodies of their own: sorn_properties_modes.cpp and sorn_properties_money.cpp.
#define SORN_PUT_driver(name, id)
#define SORN_PUT_money(name, id)

#define SORN_PROPERTY(name, id, get, put, bit, initial, lowest, highest, badParam)                                     \
    SORN_GET_##get(name, id, bit) SORN_PUT_##put(name, id)
#include "facade/sorn_properties.def"

} // namespace Sorn
} // namespace Lum
