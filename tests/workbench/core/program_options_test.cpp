// quorvik's command line: which argument lists print a text instead of opening the window.

#include "workbench/core/program_options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace workbench {
namespace {

TEST(ProgramOptions, HelpAndVersionDecideAndEverythingElseOpensTheWindow) {
    struct Case {
        std::vector<std::string_view> arguments;
        ProgramAction action;
    };
    const Case cases[] = {
        {{}, ProgramAction::OpenWorkbench},
        {{"pdu.txt", "-platform", "xcb"}, ProgramAction::OpenWorkbench},
        {{"--helpme", "-h", "--Version", "--version=1"}, ProgramAction::OpenWorkbench},
        {{"--help"}, ProgramAction::PrintHelp},
        {{"--version"}, ProgramAction::PrintVersion},
        {{"-reverse", "--version", "--help"}, ProgramAction::PrintVersion},
        {{"--help", "--version"}, ProgramAction::PrintHelp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program_action(c.arguments), c.action) << (c.arguments.empty() ? "(none)" : c.arguments.front());
    }
}

TEST(ProgramOptions, TextsNameTheProgramAndEndWithALineEnd) {
    EXPECT_EQ(help_text().rfind("Usage: quorvik\n", 0), 0u);
    EXPECT_NE(help_text().find("--version"), std::string::npos);
    const std::string version = version_text();
    EXPECT_EQ(version.rfind("quorvik ", 0), 0u);
    ASSERT_GT(version.size(), 9u);
    EXPECT_EQ(version.back(), '\n');
    EXPECT_EQ(version.find('\n'), version.size() - 1);
}

}  // namespace
}  // namespace workbench
