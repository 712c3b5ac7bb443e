/*
 * Creates driver objects through the exported functions, reads them back through the interface as
 * plain values, and can replace the register drivers beneath them with recording fakes. While a
 * FakeBuilder lives, the factory takes its protocols and drivers from it, and those drivers write
 * what they are asked into one record shared by the whole process. A test reads that record, or
 * names in it an operation that is to fail. The builder has to be installed before the object
 * makes its drivers, and since creating it resets the record, a failure is set up only afterwards.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/abstract_sorn_driver.h"
#include "facade/factory.h"
#include "facade/isorn.h"
#include "foundation/error.h"
#include "foundation/settings.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/support/capturing_logcat.h"

namespace SornTest {

// One object made through the exported function and released through the other.
struct SornDeleter {
    // The release function takes the address of a pointer; here that is the local parameter, so
    // whatever it does to the pointer does not reach the unique_ptr. A null unique_ptr never calls
    // this.
    void operator()(Lum::Sorn::ISorn* object) const { ReleaseSornInterface(&object); }
};
using SornPtr = std::unique_ptr<Lum::Sorn::ISorn, SornDeleter>;

inline SornPtr makeSorn()
{
    return SornPtr(CreateSornInterface(15));
}

// A text getter's whole text, asked the way a host asks: first the length, then the text.
template <typename Get> std::wstring textOf(Get get)
{
    // An answer below 1 ends here with an empty text, so a getter that fails and one that has
    // nothing to give look the same to the caller.
    const int length = get(nullptr, 0);
    if (length < 1)
        return std::wstring();
    // The length has to count the closing zero, because the result ends at the first zero in the
    // buffer. The '#' filling makes characters the getter left unwritten visible instead of
    // letting them pass for an empty text.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'#');
    get(buffer.data(), length);
    return std::wstring(buffer.data());
}

inline int resultCode(Lum::Sorn::ISorn& sorn)
{
    // Starts at 1 because 0 means success: a getter that writes nothing must not look like one.
    int code = 1;
    sorn.get_ResultCode(&code);
    return code;
}

inline int badParam(Lum::Sorn::ISorn& sorn)
{
    int param = 1;
    sorn.get_BadParam(&param);
    return param;
}

inline std::wstring resultDescription(Lum::Sorn::ISorn& sorn)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_ResultDescription(b, s); });
}

inline std::wstring deviceSettings(Lum::Sorn::ISorn& sorn)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_DeviceSettings(b, s); });
}

inline Settings currentSettings(Lum::Sorn::ISorn& sorn, int* version = nullptr)
{
    Settings settings;
    // The version is for callers that want to know which one the text was in; a null pointer is
    // handed on when they do not.
    settings.loadFrom(deviceSettings(sorn), version);
    return settings;
}

inline std::wstring pendingText(Lum::Sorn::ISorn& sorn, const wchar_t* name)
{
    return textOf([&](wchar_t* b, int s) { return sorn.get_DeviceSingleSetting(name, b, s); });
}

inline std::wstring document(const Settings& settings, int version)
{
    std::wstring text;
    settings.saveTo(text, version);
    return text;
}

// The settings of a register of this model on the emulator's TCP port, over the model's own protocol.
inline Settings emulatorSettings(int model, int port, const wchar_t* accessPassword = L"30")
{
    Settings settings;
    settings.set(L"Model", model);
    // Zero leaves the framing to the model; the factory tests expect Verk20 for model 51 and
    // Verk30 for model 61.
    settings.set(L"Protocol", 0);
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", port);
    settings.set(L"AccessPassword", accessPassword);
    return settings;
}

// The messages the log wrote while it is installed (levels 1 to 4), without their time and thread header.
class LogCapture {
public:
    struct Line {
        char level;
        std::string message;
    };

    // Splits each entry at the first "] " and takes the character before the first " T:" as the
    // level. A text such as "[I T:7] ready" gives level 'I' and message "ready". Entries without
    // both marks, or with nothing before " T:", are left out.
    std::vector<Line> lines() const
    {
        std::vector<Line> result;
        for (const auto& entry : m_sink.entries()) {
            const std::string& text = entry.text;
            const std::size_t end = text.find("] ");
            const std::size_t thread = text.find(" T:");
            if (end == std::string::npos || thread == std::string::npos || thread < 1)
                continue;
            result.push_back({text[thread - 1], text.substr(end + 2)});
        }
        return result;
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const auto& line : lines())
            result.push_back(line.message);
        return result;
    }

    // Looks only at the message part, so a piece that occurs just in the header is not found.
    bool contains(const std::string& piece) const
    {
        for (const auto& line : lines()) {
            if (line.message.find(piece) != std::string::npos)
                return true;
        }
        return false;
    }

    void clear() { m_sink.clear(); }

private:
    CapturingLogcat m_sink;
};

// What the fake register drivers were asked, in order, by every driver of the test.
struct DriverCalls {
    std::vector<std::string> calls;
    // Raised by the operation of that name (the driver's own enable included) when set.
    std::string failing;
    // Passed to raiseError when the operation named above is reached. The name is compared without
    // arguments: "enable" fails both enable(0) and enable(1), while "enable 1" would match
    // nothing.
    int failCode = 0;
    int failParam = 0;
};

inline DriverCalls& driverCalls()
{
    // A static of an inline function is one object for the whole program, so the fakes and the
    // tests share it without passing it around. It outlives each test, so what one leaves here
    // stays until a new FakeBuilder resets it.
    static DriverCalls calls;
    return calls;
}

} // namespace SornTest

namespace Lum {
namespace Sorn {
namespace Testing {

// T() is also valid for void, so one macro body can serve operations of any value type: 0 for int,
// false for bool, null for a pointer.
template <typename T> T defaultOf()
{
    return T();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Every operation of a register driver, doing nothing.
class NullDriver : public AbstractSornDriver {
public:
// The list of operations is expanded with this macro into one override each. Because of
// "override", an entry that does not match a virtual method of the base class stops the build.
#define SORN_DRIVER_OP(ret, name, params, qualifiers)                                                                  \
    ret name params qualifiers override                                                                                \
    {                                                                                                                  \
        return defaultOf<ret>();                                                                                       \
    }
#include "driver/abstract_sorn_driver.def"
#undef SORN_DRIVER_OP
};

#pragma GCC diagnostic pop

// A register driver that remembers what the driver object asks of it and keeps the connection state itself.
class FakeDriver : public NullDriver {
public:
    // Copies the row and takes ownership of the protocol, which is deleted together with the
    // driver.
    FakeDriver(const Factory::DriverDesc& row, Verk::VerkProtocol* protocol) : m_row(row), m_protocol(protocol) {}
    // Writes to the list directly and not through record(), which may throw; an exception leaving
    // a destructor would end the program.
    ~FakeDriver() override { SornTest::driverCalls().calls.push_back("deleted " + std::to_string(m_row.model)); }

    int setSettings(const Settings& settings) override
    {
        record("setSettings " + std::to_string(settings.value(L"Model").toInt(-1)), "setSettings");
        return 0;
    }
    int setErrorHandler(Lum::AbstractErrorHandler* handler) override
    {
        // Only set or null is recorded, since an address would differ from run to run and could
        // not be compared.
        record(handler ? "setErrorHandler set" : "setErrorHandler null", "setErrorHandler");
        return 0;
    }
    int setScannerMode(int mode) override
    {
        record("setScannerMode " + std::to_string(mode), "setScannerMode");
        return 0;
    }
    int setScannerEventHandler(Lum::AbstractScannerEventHandler* handler) override
    {
        record(handler ? "setScannerEventHandler set" : "setScannerEventHandler null", "setScannerEventHandler");
        return 0;
    }
    int setModemMode(int mode) override
    {
        record("setModemMode " + std::to_string(mode), "setModemMode");
        return 0;
    }
    int setPinPadMode(int mode) override
    {
        record("setPinPadMode " + std::to_string(mode), "setPinPadMode");
        return 0;
    }
    int enable(int state) override
    {
        // Recorded before the state changes, so a failure raised here leaves the driver as it was.
        // A negative state is recorded too but changes nothing: after enable(1), enable(-1) leaves
        // it enabled and enable(0) disables it.
        record("enable " + std::to_string(state), "enable");
        if (state >= 0)
            m_enabled = state != 0;
        return 0;
    }
    bool isEnable() const override { return m_enabled; }
    int info(Properties&) override
    {
        record("info", "info");
        return 0;
    }
    // The address of the row serves as a non-null pointer that tells one driver from another.
    // There is no port behind it, so it may be compared but never used as one.
    AbstractSornPort* pinPadDevice() override { return reinterpret_cast<AbstractSornPort*>(&m_row); }

private:
    void record(const std::string& call, const std::string& name) const
    {
        // The call is added before the failure is raised, so a failing operation appears in the
        // list as well.
        SornTest::driverCalls().calls.push_back(call);
        if (SornTest::driverCalls().failing == name)
            Lum::raiseError(SornTest::driverCalls().failCode, SornTest::driverCalls().failParam);
    }

    Factory::DriverDesc m_row;
    std::unique_ptr<Verk::VerkProtocol> m_protocol;
    bool m_enabled = false;
};

} // namespace Testing
} // namespace Sorn
} // namespace Lum

namespace SornTest {

using Lum::Sorn::Testing::FakeDriver;

// Makes fake drivers while installed and remembers which class and protocol the factory asked for.
class FakeBuilder : public Lum::Sorn::Factory::Builder {
public:
    struct Made {
        Lum::Sorn::Factory::DriverClass driverClass;
        Lum::Sorn::Factory::ProtocolKind protocol;
        int model;
        int flags;
    };

    // setBuilder hands back the builder that was installed, and the destructor puts it back, so
    // nested builders must end in reverse order. The record is reset as well, including a failure
    // set for an earlier test.
    FakeBuilder() : m_previous(Lum::Sorn::Factory::setBuilder(this)) { driverCalls() = DriverCalls(); }
    ~FakeBuilder() override { Lum::Sorn::Factory::setBuilder(m_previous); }
    // The factory holds the address of this very object, and a copy would restore the previous
    // builder a second time.
    FakeBuilder(const FakeBuilder&) = delete;
    FakeBuilder& operator=(const FakeBuilder&) = delete;

    Lum::Sorn::Verk::VerkProtocol* makeProtocol(Lum::Sorn::Factory::ProtocolKind kind) override
    {
        // The kind is kept for the makeDriver call that follows, where it is stored with the
        // driver's row. The protocol returned is the same type for each kind, as the fake driver
        // just owns it and never talks through it.
        m_kind = kind;
        return new Lum::Sorn::Verk::Verk20Protocol();
    }
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass driverClass,
                                              const Lum::Sorn::Factory::DriverDesc& row,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        made.push_back({driverClass, m_kind, row.model, row.flags});
        return new FakeDriver(row, protocol);
    }

    // Grows for as long as the builder lives, and entries stay after their drivers are deleted;
    // the latest request is at the back.
    std::vector<Made> made;

private:
    Lum::Sorn::Factory::Builder* m_previous;
    Lum::Sorn::Factory::ProtocolKind m_kind = Lum::Sorn::Factory::Verk20;
};

} // namespace SornTest
