// sorn-emulator: the test register emulator as a program, for pointing a driver at by hand.
// Prints what it receives; answers every command with a plain success answer, or as the register model with --model.

#include "tests/support/emulator/register_emulator.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <pthread.h>
#include <time.h>

using namespace SornTest::Emu;

namespace {

void usage()
{
    std::fprintf(stderr, "usage: sorn-emulator (--tcp PORT | --udp PORT | --pty) [--verk30] [--password-bytes N]"
                         " [--model]\n"
                         "  PORT 0 picks a free port; --verk30 speaks the 3.0 transport instead of the 2.x link;\n"
                         "  --password-bytes 0 when the driver's password is negative (2.x);\n"
                         "  --model answers as a register with modes, shift, clock and registers\n");
}

// Takes text only when strtol consumes all of it and the number is within 0 to 65535; value stays
// untouched otherwise. "80x" stops at the x and fails, "" fails on its first character, and a
// number too big for long comes back as the type's limit, which is out of range.
bool parseInt(const char* text, int& value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    EmulatorOptions options;
    bool wireGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        int value = 0;
        // A missing or malformed port makes this condition false, and as no later branch matches
        // the option, it ends in usage and exit code 2. When several wire options are given, the
        // last one wins.
        if ((arg == "--tcp" || arg == "--udp") && i + 1 < argc && parseInt(argv[i + 1], value)) {
            options.wire = arg == "--tcp" ? Wire::Tcp : Wire::Udp;
            options.port = value;
            wireGiven = true;
            ++i;
        } else if (arg == "--pty") {
            options.wire = Wire::Pty;
            wireGiven = true;
        } else if (arg == "--password-bytes" && i + 1 < argc && parseInt(argv[i + 1], value) && value <= 2) {
            options.passwordBytes = static_cast<std::size_t>(value);
            ++i;
        } else if (arg == "--verk30") {
            options.protocol = Protocol::Verk30;
        } else if (arg == "--model") {
            options.registerModel = true;
        } else {
            usage();
            return 2;
        }
    }
    if (!wireGiven) {
        usage();
        return 2;
    }

    // Blocked before the emulator's thread starts, so only sigtimedwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        RegisterEmulator emulator(options);
        const char* protocol = options.protocol == Protocol::Verk30 ? "the 3.0 transport" : "the 2.x link";
        // The port is asked of the emulator, not of the options, where it is still 0 when a free
        // one was to be picked.
        if (options.wire == Wire::Pty)
            std::printf("serving %s on %s\n", protocol, emulator.ptyPath().c_str());
        else
            std::printf("serving %s on %s 127.0.0.1:%d\n", protocol, options.wire == Wire::Tcp ? "TCP" : "UDP",
                        emulator.port());
        // Output to a pipe is buffered in full, so without the flush a reading program would not
        // see the address while the loop runs.
        std::fflush(stdout);

        // Commands are printed from the wire log, so the register model still answers them.
        std::size_t printed = 0;
        // A zero timeout turns sigtimedwait into a poll: it gives -1 while no stop signal is
        // pending, and the signal's number, which ends the loop, once one is. The wait for
        // commands below sets the pace.
        const timespec noWait{0, 0};
        while (sigtimedwait(&stopSignals, nullptr, &noWait) < 0) {
            if (!emulator.waitForCommands(printed + 1, std::chrono::milliseconds(200)))
                continue;
            // The list starts at the first command, so printed is both the count shown and the
            // next index: with 3 printed and 5 in the list, entries 3 and 4 follow.
            const auto commands = emulator.commands();
            for (; printed < commands.size(); ++printed) {
                const CommandRecord& command = commands[printed];
                std::printf("command %s%s%s\n", toHex(command.command).c_str(),
                            command.password.empty() ? "" : " password ", toHex(command.password).c_str());
            }
            std::fflush(stdout);
        }
        // Looked at only after a stop signal; a failure recorded by then turns the exit code from
        // 0 to 1.
        std::string failure = emulator.failure();
        if (!failure.empty()) {
            std::fprintf(stderr, "sorn-emulator: %s\n", failure.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorn-emulator: %s\n", e.what());
        return 1;
    }
    return 0;
}
