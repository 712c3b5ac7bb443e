/*
 * Gives the host direct access to the register's table fields and raw commands, with bytes
 * travelling through the properties as hex text. Input is decoded and checked before the driver is
 * called, and bytes coming back are encoded again before they are stored. Table fields use Caption
 * in both directions, so a value read by GetTableField has the form that SetTableField takes.
 * Commands and raw writes share CommandBuffer, but only RunCommand stores an answer.
 */
#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/property_reading.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/error.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Str = Lum::Utils::String;

// Decodes CommandBuffer, whose bytes are separated by spaces, into a string with one byte in each
// character. Malformed text raises an error here, so nothing of it reaches the driver.
std::wstring spacedCommand(Properties& p)
{
    std::wstring bytes;
    if (Str::hexStringToBuff(textOf(p, PropertyId::CommandBuffer), bytes, std::wstring(L" ")) < 0)
        Lum::raiseError(ErrorBadValue, ParameterCommandBuffer);
    return bytes;
}

} // namespace

int Sorn::SetTableField()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int type = intOf(properties, PropertyId::FieldType);
        // This is already the final value for other field types. For bytes the decoder overwrites
        // it, which is why Caption is read again as the decoder's input.
        std::wstring value = textOf(properties, PropertyId::Caption);
        // A byte-array field travels as packed hex text.
        if (type == FieldBytes &&
            Str::hexStringToBuff(textOf(properties, PropertyId::Caption), value, std::wstring()) < 0)
            Lum::raiseError(ErrorBadValue, ParameterCaption);
        const int field = intOf(properties, PropertyId::Field);
        const int row = intOf(properties, PropertyId::Row);
        const int table = intOf(properties, PropertyId::Table);
        driver->setTableField(table, row, field, static_cast<FieldType>(type), value, properties);
        return 0;
    });
}

int Sorn::GetTableField()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int type = intOf(properties, PropertyId::FieldType);
        const int field = intOf(properties, PropertyId::Field);
        const int row = intOf(properties, PropertyId::Row);
        const int table = intOf(properties, PropertyId::Table);
        std::wstring value;
        driver->tableField(table, row, field, static_cast<FieldType>(type), value, properties);
        if (type == FieldBytes) {
            std::wstring text;
            Str::buffToHexString(value, text, std::wstring());
            value = text;
        }
        // Stored last, so a driver call that throws does not get as far as replacing Caption.
        properties(PropertyId::Caption) = value;
        return 0;
    });
}

int Sorn::RunCommand()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Cleared before the command is even decoded, so a failed call cannot leave the previous
        // command's answer looking like its own.
        properties(PropertyId::AnswerBuffer) = std::wstring();
        const std::wstring command = spacedCommand(properties);
        std::wstring answer;
        driver->runCommand(command, answer, properties);
        std::wstring text;
        Str::buffToHexString(answer, text, std::wstring(L" "));
        properties(PropertyId::AnswerBuffer) = text;
        // An error byte in the answer fails the call while the answer stays readable.
        const int code = driver->lastError(properties);
        if (code != 0)
            Lum::raiseError(code);
        return 0;
    });
}

int Sorn::WriteData()
{
    return operation(__func__, [&] {
        requireEnabled();
        const std::wstring text = spacedCommand(properties);
        // The driver takes narrow bytes here, so each wide character is cut to its low eight bits:
        // 0x00FF becomes the byte FF.
        std::string bytes;
        bytes.reserve(text.size());
        for (wchar_t c : text)
            bytes.push_back(static_cast<char>(static_cast<unsigned long>(c) & 0xFF));
        driver->writeRawData(bytes.data(), static_cast<int>(bytes.size()), properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
