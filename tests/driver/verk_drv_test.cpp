// The register driver object: its lifetime, settings, enabling, handlers, flag word, raw commands and refusals.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/verk_defaults.h"
#include "link/ports/abstract_error_handler.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/tunnel/verk_sorn_port.h"
#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Lum::Sorn::Verk::VerkDrv;
using Reply = ScriptedProtocol::Reply;

namespace {

// The tests compare handler addresses and need no callback, so bodies that return 0 are enough
// here and in NoScans.
class NoErrors : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int) override { return 0; }
};

class NoScans : public Lum::AbstractScannerEventHandler {
public:
    int on_data_event(const unsigned char*, int) override { return 0; }
};

class VerkDrvCore : public ScriptedDriver {};

// Construction alone gives the protocol its three ports, before any call to setSettings or enable,
// and they are the same objects the driver's own getters return.
TEST(VerkDrvLifetime, HandsItsTunnelledPortsToTheProtocolAsAPlainDriver)
{
    auto* link = new ScriptedProtocol();
    VerkDrv drv(57, 0x200, nullptr, link);
    EXPECT_EQ(link->pinPadPort(), drv.pinPadDevice());
    EXPECT_EQ(link->modemPort(), drv.modemDevice());
    EXPECT_EQ(link->wiFiPort(), drv.wiFiDevice());
    EXPECT_EQ(link->driverType(), Lum::Sorn::Verk::DriverTypeVerk);
    EXPECT_EQ(drv.protocol(), link);
    EXPECT_EQ(drv.model(), 57);
    EXPECT_TRUE(drv.isModel(57));
    EXPECT_FALSE(drv.isModel(27));
    EXPECT_EQ(drv.language(), 0);
    EXPECT_EQ(drv.modePassword(), Lum::Sorn::Verk::DefaultUserPassword);
    EXPECT_TRUE(drv.newSpeed().empty());
    EXPECT_TRUE(drv.canPrintTextDblWidth());
}

// The driver holds 0x200. Mask 0x300 shares that one bit and passes, 0x100 shares none, and an
// empty mask is false, so a true result does not mean the whole mask is set.
TEST(VerkDrvLifetime, FlagTestIsTrueForAnyBitOfTheMask)
{
    auto* link = new ScriptedProtocol();
    VerkDrv drv(57, 0x200, nullptr, link);
    EXPECT_TRUE(drv.isFlag(0x300));
    EXPECT_TRUE(drv.isFZ54());
    EXPECT_FALSE(drv.isFlag(0x100));
    EXPECT_FALSE(drv.isFlag(0));
}

TEST(VerkDrvLifetime, OffersBothProtocols)
{
    VerkDrv drv(new ScriptedProtocol());
    EXPECT_EQ(drv.enabledProtocols(), L"1:ВЭРК 2;2:ВЭРК 3;");
}

// Driver and protocol keep the settings as they stood at the call: switching the caller's object
// to USB afterwards reaches neither of them.
TEST(VerkDrvLifetime, SettingsAreKeptAndGivenToTheProtocol)
{
    auto* link = new ScriptedProtocol();
    VerkDrv drv(link);
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    EXPECT_EQ(drv.setSettings(settings), 0);
    settings.set(L"Port", L"USB");
    EXPECT_EQ(link->inits(), 1);
    EXPECT_EQ(std::wstring(link->settings().value(L"Port").toWString(L"")), L"TCPIP");
    EXPECT_EQ(std::wstring(drv.settings().value(L"Port").toWString(L"")), L"TCPIP");
}

// The argument selects the action: 1 opens, 0 closes and -1 asks for the state. Opening an open
// link returns 0 without a second open, so that 0 does not mean closed: the query after it still
// answers 1.
TEST(VerkDrvLifetime, EnableOpensOnceClosesAndAnswers)
{
    auto* link = new ScriptedProtocol();
    VerkDrv drv(link);
    EXPECT_EQ(drv.enable(-1), 0);
    EXPECT_EQ(drv.enable(1), 1);
    EXPECT_EQ(drv.enable(1), 0);
    EXPECT_EQ(link->opens(), 1);
    EXPECT_EQ(drv.enable(-1), 1);
    EXPECT_TRUE(drv.isEnable());
    EXPECT_EQ(link->opens(), 1);
    EXPECT_EQ(link->closes(), 0);

    EXPECT_EQ(drv.enable(0), 0);
    EXPECT_FALSE(drv.isEnable());
    EXPECT_EQ(link->closes(), 1);
    EXPECT_EQ(link->stopWaits(), 1);
    EXPECT_EQ(drv.enable(-1), 0);
}

TEST(VerkDrvLifetime, HandlersGoToTheProtocol)
{
    auto* link = new ScriptedProtocol();
    VerkDrv drv(link);
    NoErrors errors;
    NoScans scans;
    EXPECT_EQ(drv.setErrorHandler(&errors), 0);
    EXPECT_EQ(drv.setScannerEventHandler(&scans), 0);
    EXPECT_EQ(link->errorHandler(), &errors);
    EXPECT_EQ(link->scannerHandler(), &scans);
    drv.setErrorHandler(nullptr);
    EXPECT_EQ(link->errorHandler(), nullptr);
}

// A successful exchange resets the code, so lastError has to be read before the next one. Here
// 0x76 gives -3926 and the following query brings it back to 0.
TEST_F(VerkDrvCore, LastErrorIsTheDriverCodeOfTheLastAnswer)
{
    link->once({0x4A}, Reply::error(0x76));
    drv->query(bytes({0x4A}), 4, -1);
    EXPECT_EQ(drv->lastError(props), -3926);
    drv->query(bytes({0x4A}), 4, -1);
    EXPECT_EQ(drv->lastError(props), 0);
}

struct RawCase {
    const char* name;
    std::wstring command;
    const wchar_t* needResult;
    const wchar_t* timeoutEnq; // nullptr: unset
    int flags;
    int timeout;
};

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvRawCommand : public ScriptedDriver, public ::testing::WithParamInterface<RawCase> {};

TEST_P(VerkDrvRawCommand, TakesItsFlagsAndTimeOutFromTheProperties)
{
    const RawCase& c = GetParam();
    props(152) = c.needResult;
    if (c.timeoutEnq)
        props(184) = c.timeoutEnq;
    std::wstring answer = L"old";
    drv->runCommand(c.command, answer, props);
    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, c.flags);
    EXPECT_EQ(sent[0].timeout, c.timeout);
}

// Flags combine 4 for a wanted answer and 2 for an empty command, so both together give 6. The
// timeout is property 184, or 5000 when that is unset. An empty command waits 100 regardless, and
// one starting with 0xA4 has 3000 raised to 10000 but keeps 20000.
INSTANTIATE_TEST_SUITE_P(VerkDrv, VerkDrvRawCommand,
                         ::testing::Values(RawCase{"Plain", L"\x45", L"1", L"3000", 4, 3000},
                                           RawCase{"DefaultTimeout", L"\x45", L"1", nullptr, 4, 5000},
                                           RawCase{"NoAnswerWanted", L"\x45", L"0", L"3000", 0, 3000},
                                           RawCase{"EmptyIsReceiveOnly", L"", L"1", L"3000", 6, 100},
                                           RawCase{"EmptyWithoutAnswer", L"", L"0", L"3000", 2, 100},
                                           RawCase{"FiscalStorageAtLeastTenSeconds", L"\xA4\x30", L"1", L"3000", 4,
                                                   10000},
                                           RawCase{"FiscalStorageLonger", L"\xA4\x30", L"1", L"20000", 4, 20000}),
                         [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// A register error is returned as data and not raised: the answer holds 0x55, 0x76 and a zero, and
// the code is left to lastError. Property 183 changes the link's timeout for this exchange, and
// the journal shows it undone afterwards.
TEST_F(VerkDrvCore, RawCommandSendsTheLowBytesUnderTheAckTimeoutAndKeepsRegisterErrorsInTheAnswer)
{
    props(152) = L"1";
    props(183) = L"700";
    link->on({0x91}, Reply::error(0x76));
    std::wstring answer;

    // The initializer list keeps the two trailing zeros, which a plain literal would lose on
    // conversion to std::wstring. 0x191 is sent as its low byte 0x91.
    const int length =
        drv->runCommand(std::wstring{wchar_t(0x191), wchar_t(0x37), wchar_t(0), wchar_t(0)}, answer, props);

    EXPECT_EQ(length, 3);
    EXPECT_EQ(answer, (std::wstring{wchar_t(0x55), wchar_t(0x76), wchar_t(0)}));
    EXPECT_EQ(link->journal(),
              (std::vector<std::string>{"setTimeout 1 700", "query 91 37 00 00 t=5000 f=4", "restoreTimeouts"}));
    EXPECT_EQ(drv->lastError(props), -3926);
}

// With no answer wanted, the caller's old text is cleared and 0 returned even though the link has
// a reply scripted.
TEST_F(VerkDrvCore, RawCommandWithoutAnswerReturnsNothing)
{
    props(152) = L"0";
    link->on({}, Reply::with({0x55, 0x00, 0x01}));
    std::wstring answer = L"old";
    EXPECT_EQ(drv->runCommand(L"", answer, props), 0);
    EXPECT_TRUE(answer.empty());
}

// Unlike a register error, a failure of the link is raised. The timeouts must still be restored on
// that path, or the temporary one would stay in force for later commands.
TEST_F(VerkDrvCore, FailedRawCommandRestoresTheLinksTimeouts)
{
    props(152) = L"1";
    link->on({0x45}, Reply::failure(-20));
    std::wstring answer;
    EXPECT_EQ(raisedBy([&] { drv->runCommand(L"\x45", answer, props); }).code, -20);
    EXPECT_EQ(link->journal().back(), "restoreTimeouts");
}

class VerkDrvRefusal : public ScriptedDriver,
                       public ::testing::WithParamInterface<std::pair<const char*, std::function<void(VerkDrv&)>>> {};

// The refusal carries neither a parameter nor a text, so -12 is all a caller has to recognise an
// unsupported operation.
TEST_P(VerkDrvRefusal, RaisesNotSupportedWithoutSending)
{
    const Raised r = raisedBy([&] { GetParam().second(*drv); });
    EXPECT_EQ(r.code, -12);
    EXPECT_EQ(r.param, 0);
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(link->sent().empty());
}

// The lambdas below are created at namespace scope, where there are no locals to capture, and
// receive just the driver. Their other arguments therefore live here, shared by the cases.
Properties bag;
std::wstring text;

// The first of each pair becomes part of the test's name, so it has to be unique and made of
// characters GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvRefusal,
    ::testing::Values(std::make_pair("WriteFiscalProperty", [](VerkDrv& d) { d.writeFiscalProperty(bag); }),
                      std::make_pair("ReadFiscalProperty", [](VerkDrv& d) { d.readFiscalProperty(bag); }),
                      std::make_pair("RunFNCommand", [](VerkDrv& d) { d.runFNCommand(L"\x01", text, bag); }),
                      std::make_pair("AddFiscalProperty", [](VerkDrv& d) { d.addFiscalProperty(bag); }),
                      std::make_pair("ResetFiscalProperties", [](VerkDrv& d) { d.resetFiscalProperties(bag); }),
                      std::make_pair("AddTextAttribute", [](VerkDrv& d) { d.addTextAttribute(bag); }),
                      std::make_pair("AddFormattedTextAttribute", [](VerkDrv& d) { d.addFormattedTextAttribute(bag); }),
                      std::make_pair("SystemOperation", [](VerkDrv& d) { d.systemOperation(bag); }),
                      std::make_pair("GetOFDExchangeStatus", [](VerkDrv& d) { d.getOFDExchangeStatus(bag); })),
    [](const ::testing::TestParamInfo<VerkDrvRefusal::ParamType>& info) { return std::string(info.param.first); });

} // namespace
