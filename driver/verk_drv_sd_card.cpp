/*
 * Works with files and directories on the register's SD card, for models 52 and 53. Each method
 * checks the model, builds one kind of command and sends it through query. No handle passes
 * between the methods: the open file or directory is state kept by the register, so a file is
 * opened before it is read or written and closed afterwards. Reading and writing go block by block
 * at an explicit offset, and the register's answer gives the offset for the next block.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <string>

#include "driver/verk_answer.h"
#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/encodings.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const int ParamFileOpenType = -119;
const int ParamFileOpenMode = -120;

const unsigned char CommandOpenFile = 0xC6;
const unsigned char CommandReadFile = 0xC7;
const unsigned char CommandWriteFile = 0xC8;
const unsigned char CommandCloseFile = 0xC9;
const unsigned char CommandDeleteFile = 0xCA;
const unsigned char CommandOpenDirectory = 0xCB;
const unsigned char CommandReadDirectory = 0xCC;
const unsigned char CommandCloseDirectory = 0xCD;

// Every name command is 123 bytes long; the open command spends one of them on its mode byte.
const int NameWidth = 122;
const int FileNameWidth = 121;
// With the command byte and four offset bytes a full write block comes to 1 + 4 + 118 = 123 bytes,
// the same length as the name commands.
const int BlockSize = 118;
// Answer code, error byte, then the size or the file position.
const int PositionAt = 2;
// Where the payload begins: two bytes of codes and four of position come before it.
const int DataAt = 6;

void requireSdCard(Model model)
{
    if (model != 52 && model != 53)
        Lum::raiseError(ErrorNotSupported);
}

CmdBuf command(unsigned char code)
{
    CmdBuf buf;
    buf.push_back(code);
    return buf;
}

// The name in Windows-1251, cut to the width and filled with zero bytes.
void appendName(CmdBuf& cmd, const std::wstring& name, int width)
{
    std::string bytes = Lum::Utils::Encodings::to_char(name, Lum::Utils::Encodings::ENC_CP1251);
    // Resizing does both jobs, cutting and filling. A name that takes the full width goes out
    // without a closing zero.
    bytes.resize(static_cast<std::size_t>(width), '\0');
    cmd.append(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(width));
}

// Lowest byte first: 258 in four bytes goes as 02 01 00 00.
void appendLittleEndian(CmdBuf& cmd, unsigned long value, int width)
{
    for (int i = 0; i < width; ++i)
        cmd.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

// The same four bytes mean a size after opening a file or reading a directory, and the next offset
// after reading or writing a block.
int positionOf(const CmdBuf& answer)
{
    VerkAnswer a(answer);
    a.require(DataAt);
    return static_cast<int>(static_cast<unsigned long>(a.littleEndian(PositionAt, 4)) & 0xFFFFFFFFUL);
}

} // namespace

int VerkDrv::openDirectory(const std::wstring& dir, Properties&)
{
    requireSdCard(m_model);
    CmdBuf cmd = command(CommandOpenDirectory);
    // An empty name stands for the root; without this the field would be nothing but zero bytes.
    appendName(cmd, dir.empty() ? std::wstring(L"/") : dir, NameWidth);
    query(cmd, FlagsDefault, DefaultTimeout);
    return 0;
}

// Gives one entry per call. The answer has no length for the name, so everything after the header
// is taken as the name.
int VerkDrv::readDirectory(std::wstring& name, int& size, Properties&)
{
    requireSdCard(m_model);
    const CmdBuf answer = query(command(CommandReadDirectory), FlagsDefault, DefaultTimeout);
    size = positionOf(answer);
    const CmdBuf bytes = VerkAnswer(answer).tail(DataAt);
    name = Lum::Utils::Encodings::to_wchar(
        std::string(reinterpret_cast<const char*>(bytes.const_data()), static_cast<std::size_t>(bytes.size())),
        Lum::Utils::Encodings::ENC_CP1251);
    return 0;
}

int VerkDrv::closeDirectory(Properties&)
{
    requireSdCard(m_model);
    query(command(CommandCloseDirectory), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::openFile(const std::wstring& name, Properties& p)
{
    requireSdCard(m_model);
    // Mode and type share one byte: mode 1 with type 0 gives 2 | 4 = 6. Both values index these
    // arrays, so they are checked before use.
    static const unsigned char modeBits[] = {1, 2, 3};
    static const unsigned char typeBits[] = {4, 8};
    const int mode = p(P::FileOpenMode).toInt(0);
    if (mode < 0 || mode > 2)
        Lum::raiseError(ErrorBadValue, ParamFileOpenMode);
    const int type = p(P::FileOpenType).toInt(0);
    if (type < 0 || type > 1)
        Lum::raiseError(ErrorBadValue, ParamFileOpenType);

    CmdBuf cmd = command(CommandOpenFile);
    cmd.push_back(static_cast<unsigned char>(modeBits[mode] | typeBits[type]));
    appendName(cmd, name, FileNameWidth);
    // The answer to opening carries the file size, which the caller finds in FileSize.
    p(P::FileSize) = positionOf(query(cmd, FlagsDefault, DefaultTimeout));
    return 0;
}

int VerkDrv::closeFile(Properties&)
{
    requireSdCard(m_model);
    query(command(CommandCloseFile), FlagsDefault, DefaultTimeout);
    return 0;
}

int VerkDrv::deleteFile(const std::wstring& name, Properties&)
{
    requireSdCard(m_model);
    CmdBuf cmd = command(CommandDeleteFile);
    appendName(cmd, name, NameWidth);
    query(cmd, FlagsDefault, DefaultTimeout);
    return 0;
}

// Writes the data from offset on and leaves in offset the position after the last block: 250
// characters go as 118, 118 and 14. Empty data sends nothing and leaves offset alone.
int VerkDrv::writeFile(int& offset, const std::wstring& data, Properties&)
{
    requireSdCard(m_model);
    for (std::size_t at = 0; at < data.size(); at += BlockSize) {
        const std::size_t count = std::min<std::size_t>(BlockSize, data.size() - at);
        CmdBuf cmd = command(CommandWriteFile);
        appendLittleEndian(cmd, static_cast<unsigned long>(offset), 4);
        // Each character stands for one raw byte, and just its low eight bits are sent, without a
        // code page: 0x0416 would go as 0x16.
        for (std::size_t i = at; i < at + count; ++i)
            cmd.push_back(static_cast<unsigned char>(static_cast<unsigned long>(data[i]) & 0xFF));
        // The next position is the one the register reports, not one computed from count.
        offset = positionOf(query(cmd, FlagsDefault, DefaultTimeout));
    }
    return 0;
}

// On entry size is the number of bytes wanted, on return the number read. For 200 bytes the
// requests are 118 and 82.
int VerkDrv::readFile(int& offset, std::wstring& data, int& size, Properties&)
{
    requireSdCard(m_model);
    data.clear();
    // Zero or a negative size skips the loop: nothing is sent, and data and size come back empty
    // and 0.
    int remaining = size;
    while (remaining > 0) {
        CmdBuf cmd = command(CommandReadFile);
        appendLittleEndian(cmd, static_cast<unsigned long>(offset), 4);
        cmd.push_back(static_cast<unsigned char>(std::min(remaining, BlockSize)));
        const CmdBuf answer = query(cmd, FlagsDefault, DefaultTimeout);
        offset = positionOf(answer);
        const CmdBuf bytes = VerkAnswer(answer).tail(DataAt);
        // The end of the file: asking again would get nothing more.
        if (bytes.size() == 0)
            break;
        // The counterpart of writeFile: one character per byte, with no code page applied.
        for (int i = 0; i < bytes.size(); ++i)
            data += static_cast<wchar_t>(bytes[i]);
        // Counts what arrived, not what was asked for, so a short block just leads to another
        // request.
        remaining -= bytes.size();
    }
    size = static_cast<int>(data.size());
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
