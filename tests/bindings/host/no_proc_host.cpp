// A host in a system without /proc (a chroot, some containers): libsorn.so loaded at run time prints a logo from a
// file and opens a serial line. The program hides /proc from itself before anything else runs, so every test in it
// runs without one.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/hidden_proc.h"
#include "tests/support/picture_files.h"

using namespace SornTest;

namespace {

bool g_procHidden = false;

class WithoutProc : public CApiRegisterFixture<> {
protected:
    explicit WithoutProc(const Emu::EmulatorOptions& options = registerTransports[0].emulatorOptions())
        : CApiRegisterFixture(options)
    {
    }

    void SetUp() override
    {
        if (!g_procHidden)
            GTEST_SKIP() << NoHiddenProc;
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", registerTransports[0].model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", 0), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
    }
};

class WithoutProcOnALine : public WithoutProc {
protected:
    WithoutProcOnALine() : WithoutProc(options()) {}

    static Emu::EmulatorOptions options()
    {
        Emu::EmulatorOptions o = registerTransports[0].emulatorOptions();
        o.wire = Emu::Wire::Pty;
        return o;
    }
};

TEST_F(WithoutProc, ALogoPrints)
{
    ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    char folder[] = "/tmp/sorn-no-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string logo = std::string(folder) + "/logo.png";
    writePictureFile(logo, blackEightBitPng(16, 2, 3));
    const std::wstring name(logo.begin(), logo.end());
    ASSERT_EQ(SORN_C(put_FileName)(object, name.c_str()), 0);
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    emulator.clearLog();

    EXPECT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(emulator.model().state().pictures.printed.size(), 2u);
    ::unlink(logo.c_str());
    ::rmdir(folder);
}

TEST_F(WithoutProcOnALine, ATerminalOpens)
{
    const std::string line = emulator.ptyName();
    const std::wstring suffix(line.begin(), line.end());
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", L"TTY"), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"TTYSuffix", suffix.c_str()), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    emulator.clearLog();
    EXPECT_EQ(SORN_C(GetStatus)(object), 0);
    EXPECT_FALSE(commands().empty());
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread: a process of several threads cannot enter a namespace of its own.
    g_procHidden = hideProc();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Leak checking at exit reads /proc, which is hidden here.
    std::fflush(nullptr);
    ::_exit(result);
}
