// The settings dialog shown by a host that is no Qt program (tests/panelo/host), through the driver's C API, in a
// process of its own, offscreen; a generic plugin reads the dialog and closes it.
#include <cstdio>
#include <locale.h>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace {

using SornTest::ScopedEnv;

// The host's "key<TAB>value" lines and those of the plugin, run under the language given.
std::map<std::string, std::string> runHost(const char* language)
{
    ScopedEnv lang("LANG", language);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv numeric("LC_NUMERIC", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv languages("LANGUAGE", nullptr);
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    ScopedEnv plugins("QT_PLUGIN_PATH", PANELO_PROBE_PLUGINS);
    ScopedEnv probe("QT_QPA_GENERIC_PLUGINS", "paneloprobe");

    std::map<std::string, std::string> lines;
    FILE* pipe = popen("timeout -s KILL 100 " PANELO_PLAIN_HOST, "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return lines;
    char line[2048];
    while (fgets(line, sizeof line, pipe)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto tab = text.find('\t');
        if (tab != std::string::npos)
            lines[text.substr(0, tab)] = text.substr(tab + 1);
    }
    EXPECT_EQ(pclose(pipe), 0);
    return lines;
}

// A Russian environment is what makes the difference: without the locale there is nothing to switch to.
bool russianLocaleExists()
{
    locale_t russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", nullptr);
    if (!russian)
        return false;
    freelocale(russian);
    return true;
}

TEST(PlainHost, KeepsItsOwnLocaleAcrossTheDialogUnderARussianEnvironment)
{
    if (!russianLocaleExists())
        GTEST_SKIP() << "the locale ru_RU.UTF-8 is not installed (scripts/setup generates it)";
    const auto lines = runHost("ru_RU.UTF-8");
    ASSERT_EQ(lines.count("dialog"), 1u) << "the dialog never showed";
    EXPECT_EQ(lines.at("result"), "0");
    EXPECT_EQ(lines.at("after locale"), lines.at("before locale"));
    for (const char* when : {"before", "during", "after"}) {
        SCOPED_TRACE(when);
        const std::string prefix = std::string(when) + " ";
        EXPECT_EQ(lines.at(prefix + "printed"), "1.50");
        EXPECT_EQ(lines.at(prefix + "read"), "15");
    }
}

TEST(PlainHost, TheDialogsQtTextsAreRussianUnderAnEnglishEnvironment)
{
    const auto lines = runHost("C");
    ASSERT_EQ(lines.count("menu"), 1u) << "the dialog showed no line edit";
    EXPECT_EQ(lines.at("menu"),
              "&Отменить действие|&Повторить действие|&Вырезать|&Копировать|В&ставить|Удалить|Выделить всё");
}

} // namespace
