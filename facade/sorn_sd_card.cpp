/*
 * Passes directory, file and a few device operations from the host's properties to the driver, and
 * puts the results back into the properties. The facade keeps no open directory, file handle or
 * position of its own: names, offsets and sizes are read from the properties on each call that
 * needs them. File contents travel in Caption as hex text without separators. Results are stored
 * only after the driver call returns, so a call that throws does not reach those assignments.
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

} // namespace

// The register driver refuses these on registers without a card; the facade only moves the properties.

int Sorn::OpenDirectory()
{
    return operation(__func__, [&] {
        requireEnabled();
        const std::wstring directory = textOf(properties, PropertyId::Directory);
        driver->openDirectory(directory, properties);
        return 0;
    });
}

int Sorn::ReadDirectory()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Name and size start out empty and zero, so an entry the driver does not fill in cannot
        // show the values of the previous one.
        std::wstring name;
        int size = 0;
        driver->readDirectory(name, size, properties);
        properties(PropertyId::FileName) = name;
        properties(PropertyId::FileSize) = size;
        return 0;
    });
}

int Sorn::CloseDirectory()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->closeDirectory(properties);
        return 0;
    });
}

int Sorn::OpenFile()
{
    return operation(__func__, [&] {
        requireEnabled();
        const std::wstring name = textOf(properties, PropertyId::FileName);
        driver->openFile(name, properties);
        return 0;
    });
}

int Sorn::CloseFile()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->closeFile(properties);
        return 0;
    });
}

int Sorn::DeleteFileFromSD()
{
    return operation(__func__, [&] {
        requireEnabled();
        const std::wstring name = textOf(properties, PropertyId::FileName);
        driver->deleteFile(name, properties);
        return 0;
    });
}

int Sorn::WriteFileToSD()
{
    return operation(__func__, [&] {
        requireEnabled();
        // A local copy that goes to the driver and is stored back afterwards, so a host writing in
        // pieces continues from wherever the driver left the offset.
        int offset = intOf(properties, PropertyId::FileOffset);
        std::wstring bytes;
        // Decoded before the driver is called: malformed hex raises an error with nothing written
        // and FileOffset unchanged.
        if (Str::hexStringToBuff(textOf(properties, PropertyId::Caption), bytes, std::wstring()) < 0)
            Lum::raiseError(ErrorBadValue, ParameterCaption);
        driver->writeFile(offset, bytes, properties);
        properties(PropertyId::FileOffset) = offset;
        return 0;
    });
}

int Sorn::ReadFile()
{
    return operation(__func__, [&] {
        requireEnabled();
        int offset = intOf(properties, PropertyId::FileOffset);
        // FileReadSize is both the request and the result. If the driver lowers 512 to 100, the
        // property reads 100 afterwards and the next call asks for 100, unless the host sets it
        // again.
        int size = intOf(properties, PropertyId::FileReadSize);
        std::wstring bytes;
        driver->readFile(offset, bytes, size, properties);
        std::wstring text;
        Str::buffToHexString(bytes, text, std::wstring());
        properties(PropertyId::FileOffset) = offset;
        properties(PropertyId::FileReadSize) = size;
        // Caption is also the input of WriteFileToSD, so this text can be written back as it
        // stands, but anything the host kept there is replaced.
        properties(PropertyId::Caption) = text;
        return 0;
    });
}

int Sorn::TestConnector()
{
    return operation(__func__, [&] {
        requireEnabled();
        // The slot number is passed on without a range check.
        driver->testConnector(intOf(properties, PropertyId::SlotNumber), properties);
        return 0;
    });
}

int Sorn::DemoPrint()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->demoPrint(properties);
        return 0;
    });
}

int Sorn::PowerOff()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->poweroff(properties);
        return 0;
    });
}

int Sorn::ExecSystemOperation()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->systemOperation(properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
