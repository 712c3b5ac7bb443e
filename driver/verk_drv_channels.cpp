/*
 * Serves three side links of the device, numbered 0 to 2: power, open and close, raw byte exchange
 * and status. Text crosses a link one character per byte, through writeTo and readFrom, which work
 * on the port objects held by the driver. Opening and closing purge the link's port before the
 * command goes out. The status calls first reset their properties and then fill them item by item,
 * so an unusable answer reads as empty or 0. The GPRS calls send commands of their own, and
 * closing also polls the modem state until the session has ended.
 */
#include "driver/verk_drv.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "driver/verk_property_ids.h"
#include "driver/verk_query_codes.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/platform.h"
#include "link/protocol/verk_code_page.h"
#include "link/tunnel/verk_sorn_modem_port.h"
#include "link/tunnel/verk_sorn_pin_pad_port.h"
#include "link/tunnel/verk_sorn_wifi_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

namespace P = VerkProperty;

const int PinPadChannel = 0;
const int ModemChannel = 1;
const int WiFiChannel = 2;

const int ItemState = 0;
const int ItemSignal = 1;
const int ItemOperator = 2;
const int ItemError = 3;
const int ItemBuffers = 4;

const int ParamModemAddress = -204;
const int ParamModemPort = -205;
const int ErrorModemOff = -4103;

const int GprsCommandTimeoutMs = 5000;
const unsigned long GprsClosePhaseMs = 90000;
const int GprsPollMs = 500;
const int ModemResetPauseMs = 500;
const int StateOff = 0;
const int StateInitialised = 2;
// No reading on the 3GPP signal scale.
const int SignalUnknown = 99;
// What a read takes from the queue at a time, so a huge count never allocates more than what is there.
const int ReadChunk = 256;

// The string is a container of bytes, not text to encode: only the low eight bits of each
// character go out, so 0x0141 is sent as 0x41. The result is whatever count or code the port
// returns.
int writeTo(VerkSornPort& port, const std::wstring& text)
{
    // Nothing to send returns 0 without calling the port.
    if (text.empty())
        return 0;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text)
        bytes.push_back(static_cast<unsigned char>(static_cast<unsigned long>(c) & 0xFF));
    return port.write(bytes.data(), static_cast<int>(bytes.size()));
}

std::wstring readFrom(VerkSornPort& port, int size)
{
    // A negative size is the caller's mistake and is raised; size 0 skips the loop and gives an
    // empty string.
    if (size < 0)
        Lum::raiseError(ErrorBadValue);
    std::wstring text;
    unsigned char chunk[ReadChunk];
    // A size of 600 is asked for as 256, 256 and 88 bytes. The first read that brings less than
    // asked ends the loop, so the result may be shorter than the size and callers must look at its
    // length.
    while (size > static_cast<int>(text.size())) {
        const int wanted = std::min(ReadChunk, size - static_cast<int>(text.size()));
        const int got = port.read(chunk, wanted);
        for (int i = 0; i < got; ++i)
            text += static_cast<wchar_t>(chunk[i]);
        if (got < wanted)
            break;
    }
    return text;
}

// Exactly four dot-separated decimal numbers 0-255; the network-order value (the first number in the low byte).
// The all-zero and the all-ones address are no peer either.
unsigned long ipv4Address(const std::wstring& text)
{
    unsigned long address = 0;
    int parts = 0;
    std::size_t at = 0;
    bool valid = true;
    while (valid && parts < 4) {
        std::size_t digits = 0;
        unsigned long part = 0;
        // Up to four digits are taken although three is the limit: the fourth makes the check
        // below refuse the number, and stopping there keeps part under 10000, far from overflow.
        while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && digits < 4) {
            part = part * 10 + static_cast<unsigned long>(text[at] - L'0');
            ++at;
            ++digits;
        }
        valid = digits > 0 && digits <= 3 && part <= 255;
        address |= part << (8 * parts);
        ++parts;
        // A dot must follow the first three numbers only. When it is missing, at may step past the
        // end of the text, but valid is false by then and the loop ends before it is used again.
        if (parts < 4) {
            valid = valid && at < text.size() && text[at] == L'.';
            ++at;
        }
    }
    // Comparing at with the length refuses trailing characters, such as a fifth number or a space.
    if (!valid || at != text.size() || address == 0 || address == 0xFFFFFFFFUL)
        Lum::raiseError(ErrorBadValue, ParamModemAddress);
    return address;
}

unsigned int tcpPort(int port)
{
    if (port < 0 || port > 65535)
        Lum::raiseError(ErrorBadValue, ParamModemPort);
    return static_cast<unsigned int>(port);
}

// Bytes 2-3 waiting for the device, bytes 4-5 received from it; a shorter answer leaves both as cleared.
void bufferSizes(const CmdBuf& answer, Properties& p)
{
    if (answer.size() < 6)
        return;
    // Both counts have their low byte first: 0x10 0x02 reads as 0x0210, or 528.
    p(P::WriteSize) = answer[2] | answer[3] << 8;
    p(P::ReadSize) = answer[4] | answer[5] << 8;
}

// The byte of a status item, or -1 when the answer is not of the three bytes that carry one.
int statusByte(const CmdBuf& answer)
{
    return answer.size() == 3 ? answer[2] : -1;
}

// Drops the two leading bytes of an answer; one with nothing after them gives an empty string.
std::string dataOf(const CmdBuf& answer)
{
    if (answer.size() <= 2)
        return std::string();
    return std::string(reinterpret_cast<const char*>(answer.const_data()) + 2,
                       static_cast<std::size_t>(answer.size() - 2));
}

} // namespace

int VerkDrv::powerPinPad(bool on, Properties&)
{
    return enablePort(on, PinPadChannel);
}

int VerkDrv::powerModem(bool on, Properties&)
{
    return enablePort(on, ModemChannel);
}

int VerkDrv::powerWiFi(bool on, Properties&)
{
    return enablePort(on, WiFiChannel);
}

int VerkDrv::writeToPinPad(const std::wstring& data, Properties&)
{
    return writeTo(*m_pinPadPort, data);
}

int VerkDrv::writeToModem(const std::wstring& data, Properties&)
{
    return writeTo(*m_modemPort, data);
}

int VerkDrv::writeToWiFi(const std::wstring& data, Properties&)
{
    return writeTo(*m_wiFiPort, data);
}

std::wstring VerkDrv::readFromPinPad(int size, Properties&)
{
    return readFrom(*m_pinPadPort, size);
}

std::wstring VerkDrv::readFromModem(int size, Properties&)
{
    return readFrom(*m_modemPort, size);
}

std::wstring VerkDrv::readFromWiFi(int size, Properties&)
{
    return readFrom(*m_wiFiPort, size);
}

int VerkDrv::openPinPad(Properties&)
{
    m_pinPadPort->purge();
    return openExternalSerialPort();
}

int VerkDrv::closePinPad(Properties&)
{
    m_pinPadPort->purge();
    return closeExternalSerialPort();
}

int VerkDrv::openModem(const std::wstring& address, int port, Properties& p)
{
    m_modemPort->purge();
    // The address is converted in its own statement so that it is checked before the port number:
    // the order in which call arguments are evaluated is not fixed. Either check raises before any
    // command is sent, though the port has been purged by then.
    const unsigned long ip = ipv4Address(address);
    return openModemConnection(ip, tcpPort(port), p(P::ModemConnectionType).toInt(0));
}

int VerkDrv::closeModem(Properties&)
{
    m_modemPort->purge();
    return closeModemConnection();
}

int VerkDrv::openWiFi(const std::wstring& address, int port, Properties& p)
{
    m_wiFiPort->purge();
    const unsigned long ip = ipv4Address(address);
    return openWiFiConnection(ip, tcpPort(port), p(P::WiFiConnectionType).toInt(0));
}

int VerkDrv::closeWiFi(Properties&)
{
    m_wiFiPort->purge();
    return closeWiFiConnection();
}

int VerkDrv::modemStatus(Properties& p)
{
    p(P::ModemError) = std::wstring();
    p(P::ModemOperator) = std::wstring();
    p(P::ModemSignal) = 0;
    p(P::ModemStatus) = 0;
    p(P::WriteSize) = 0;
    p(P::ReadSize) = 0;

    // Each item is asked for separately, and an answer of the wrong length leaves just that item
    // at its cleared value.
    const int state = statusByte(portStatus(ModemChannel, ItemState));
    if (state >= 0)
        p(P::ModemStatus) = state;
    const int signal = statusByte(portStatus(ModemChannel, ItemSignal));
    // The reading is turned into dBm: 0 gives -113 and 31 gives -51. An unknown signal is stored
    // as 0, the same value as when no usable answer came.
    if (signal >= 0)
        p(P::ModemSignal) = signal == SignalUnknown ? 0 : 2 * signal - 113;
    const CmdBuf name = portStatus(ModemChannel, ItemOperator);
    if (name.size() > 2) {
        const std::string bytes = dataOf(name);
        std::wstring text;
        // The operator's name is in the register's own code page, while the error text below is
        // CP866, so the two need different conversions.
        verkToWide(bytes.data(), static_cast<int>(bytes.size()), text, 0);
        p(P::ModemOperator) = text;
    }
    const CmdBuf error = portStatus(ModemChannel, ItemError);
    if (error.size() > 2)
        p(P::ModemError) = Lum::Utils::Encodings::to_wchar(dataOf(error), Lum::Utils::Encodings::ENC_CP866);
    bufferSizes(portStatus(ModemChannel, ItemBuffers), p);
    return 0;
}

int VerkDrv::wiFiStatus(Properties& p)
{
    p(P::WiFiStatus) = 0;
    p(P::WriteSize) = 0;
    p(P::ReadSize) = 0;
    const int state = statusByte(portStatus(WiFiChannel, ItemState));
    if (state >= 0)
        p(P::WiFiStatus) = state;
    bufferSizes(portStatus(WiFiChannel, ItemBuffers), p);
    return 0;
}

int VerkDrv::pinPadStatus(Properties& p)
{
    p(P::ReadSize) = 0;
    p(P::WriteSize) = 0;
    bufferSizes(portStatus(PinPadChannel, ItemBuffers), p);
    return 0;
}

// Switches the modem off and on again through enablePort, with 500 ms in between.
int VerkDrv::resetModem()
{
    enablePort(false, ModemChannel);
    Lum::Utils::sleep_msec(ModemResetPauseMs);
    enablePort(true, ModemChannel);
    return 0;
}

// Returns once the command has been answered. Unlike the closing call it does not poll the modem,
// so 0 does not say that the session is up.
int VerkDrv::openModemGPRSConnection()
{
    CmdBuf cmd;
    cmd.push_back(0xE4);
    cmd.push_back(ModemChannel);
    cmd.push_back(0x03);
    query(cmd, FlagsDefault, GprsCommandTimeoutMs);
    return 0;
}

int VerkDrv::closeModemGPRSConnection()
{
    CmdBuf cmd;
    cmd.push_back(0xE4);
    cmd.push_back(ModemChannel);
    cmd.push_back(0x04);
    // The modem may still leave its session; its state decides the wait, the refusal is told afterwards.
    std::exception_ptr refused;
    try {
        query(cmd, FlagsDefault, GprsCommandTimeoutMs);
    } catch (const Lum::Exception&) {
        // Kept rather than thrown, because the loop below must still watch the modem. Exceptions
        // of other types leave at once.
        refused = std::current_exception();
    }

    const unsigned long start = Lum::Utils::get_tick_count();
    // Runs while stop_wait says that time is left, 90 seconds at most. A failure to read the state
    // is not caught here and ends the call.
    while (Lum::Utils::stop_wait(start, GprsClosePhaseMs)) {
        const int state = getModemState();
        // State 2 ends the wait, yet a refusal kept from the command is still thrown after the
        // loop.
        if (state == StateInitialised)
            break;
        // A modem that is off will not get to state 2, so waiting on is pointless. The kept
        // refusal goes first; without one the modem being off is the error.
        if (state == StateOff) {
            if (refused)
                std::rethrow_exception(refused);
            Lum::raiseError(ErrorModemOff);
        }
        Lum::Utils::sleep_msec(GprsPollMs);
    }
    // Reached on state 2 and when the time runs out. Running out of time is no error of its own:
    // without a refusal the call returns 0.
    if (refused)
        std::rethrow_exception(refused);
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
