/*
 * Puts a real driver on a scripted protocol link under a fake clock, so that tests derived from
 * the fixture need no device. Free helpers convert between byte vectors and command buffers, and
 * turn a thrown Lum::Exception into a record whose fields can be compared.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/verk_drv.h"
#include "foundation/cmd_buf.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_protocol.h"

namespace SornTest {

struct Raised {
    bool raised = false;
    int code = 0;
    int param = 0;
    std::wstring text;
};

// If f returns normally, raised stays false and the rest keeps its defaults. Any other exception
// type passes through to the test.
template <typename F> Raised raisedBy(F&& f)
{
    Raised r;
    try {
        f();
    } catch (const Lum::Exception& e) {
        r.raised = true;
        r.code = e.code();
        r.param = e.param();
        r.text = e.codeDescription();
    }
    return r;
}

inline CmdBuf bytes(const std::vector<std::uint8_t>& b)
{
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

inline std::vector<std::uint8_t> bytesIn(const CmdBuf& b)
{
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// A register driver on a scripted link that is already open, with the process clock faked.
class ScriptedDriver : public ::testing::Test {
protected:
    explicit ScriptedDriver(Lum::Sorn::Model model = 0, int flags = 0) : link(new ScriptedProtocol())
    {
        drv.reset(new Lum::Sorn::Verk::VerkDrv(model, flags, nullptr, link));
        link->open();
    }

    // Enters no mode: only settles the driver's mode password.
    void usePassword(const wchar_t* password)
    {
        props(34) = password;
        drv->setMode(0, props);
        // Clears the link after the setMode call, so the test's own exchange starts from a clean
        // link.
        link->clear();
    }

    // Declared first, so it exists before the driver is built and is destroyed after it.
    FakeClock clock;
    ScriptedProtocol* link;
    std::unique_ptr<Lum::Sorn::Verk::VerkDrv> drv;
    Properties props;
};

} // namespace SornTest
