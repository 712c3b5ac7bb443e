// The built sorntest, started from the build's own folder as a user starts it, offscreen: the settings dialog of a
// device on the register emulator opens from "Свойства" and its connection test reaches the register.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/emulator/register_emulator.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using SornTest::TempDir;

// The device list the program keeps, with one device of model 51 over TCP/IP at the port.
std::string deviceList(int port)
{
    const std::string settings = "&lt;?xml version=\"1.0\" encoding=\"UTF-8\"?&gt;&lt;settings version=\"5\"&gt;"
                                 "&lt;value name=\"Model\"&gt;51&lt;/value&gt;"
                                 "&lt;value name=\"Port\"&gt;TCPIP&lt;/value&gt;"
                                 "&lt;value name=\"IPAddress\"&gt;127.0.0.1&lt;/value&gt;"
                                 "&lt;value name=\"IPPort\"&gt;" +
                                 std::to_string(port) +
                                 "&lt;/value&gt;&lt;value name=\"OfdPort\"&gt;NONE&lt;/value&gt;&lt;/settings&gt;";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lum_settings_array version=\"1.0\">"
           "<object name=\"Эмулятор\" type=\"0\">" +
           settings + "</object></lum_settings_array>";
}

// Runs the program with the environment given on top of this process's, within the time limit; the exit status,
// or -1 when it was killed for running too long.
int runProgram(const std::map<std::string, std::string>& extra, std::chrono::seconds limit)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (!extra.count(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : extra)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    std::string program = SORNTEST_PROGRAM;
    char* argv[] = {&program[0], nullptr};

    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -2;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::multimap<std::string, std::string> readReport(const std::string& path)
{
    std::multimap<std::string, std::string> lines;
    std::istringstream in(SornTest::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            lines.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return lines;
}

std::string only(const std::multimap<std::string, std::string>& report, const std::string& key)
{
    const auto range = report.equal_range(key);
    if (range.first == range.second || std::next(range.first) != range.second) {
        ADD_FAILURE() << "the report has not exactly one \"" << key << "\" line";
        return std::string();
    }
    return range.first->second;
}

TEST(SorntestProgram, PropertiesOpensTheSettingsDialogWhoseConnectionTestReachesTheRegister)
{
    SornTest::Emu::EmulatorOptions options;
    options.registerModel = true;
    SornTest::Emu::RegisterEmulator emulator(options);
    TempDir home;
    const std::string config = home.file("config");
    ASSERT_EQ(system(("mkdir -p '" + config + "/VERK/suite9' '" + home.file("logs") + "'").c_str()), 0);
    SornTest::writeFile(config + "/VERK/suite9/sorn.cfg", deviceList(emulator.port()));
    const std::string reportFile = home.file("report.txt");

    const int status = runProgram({{"QT_QPA_PLATFORM", "offscreen"},
                                   {"QT_PLUGIN_PATH", SORNTEST_PROBE_PLUGINS},
                                   {"QT_QPA_GENERIC_PLUGINS", "sorntestprobe"},
                                   {"SORNTEST_PROBE_REPORT", reportFile},
                                   {"XDG_CONFIG_HOME", config},
                                   {"HOME", home.path()},
                                   {"KLV9_LOG_DIR", home.file("logs")},
                                   // The platform plugin's own allocations outlive the program's end.
                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  std::chrono::seconds(100));
    EXPECT_EQ(status, 0);

    const auto report = readReport(reportFile);
    EXPECT_EQ(only(report, "device"), "Эмулятор");
    EXPECT_EQ(only(report, "dialog"), "Свойства");
    const std::string result = only(report, "result");
    // The connection test shows the register's info line; a failure would show "[code] text".
    EXPECT_FALSE(result.empty());
    EXPECT_NE(result.rfind('[', 0), 0u) << result;
    EXPECT_EQ(only(report, "error line"), "");
    EXPECT_FALSE(emulator.commands().empty());
}

} // namespace
