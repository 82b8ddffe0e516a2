// relvane's command line: which arguments start the relay, which are answered
// at once, and what a mistake prints.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "RelayCommandLine.h"
#include "RelvaneVersion.h"

namespace relvane {
namespace {

using Action = RelayCommandLine::Action;

struct ParseCase {
    std::string Name;
    std::vector<std::string> Arguments;
    Action Expected;
    bool Headless;
    std::string Problem;  // Invalid only
};

class RelayCommandLineParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RelayCommandLineParseTest, RecognisesOptions) {
    const ParseCase& row = GetParam();
    const RelayCommandLine command = RelayCommandLine::Parse(row.Arguments);
    EXPECT_EQ(command.Requested, row.Expected);
    EXPECT_EQ(command.Headless, row.Headless);
    EXPECT_EQ(command.Problem, row.Problem);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RelayCommandLineParseTest,
    ::testing::Values(
        ParseCase{"NoneStartsAsBefore", {}, Action::Run, false, ""},
        ParseCase{"Headless", {"--headless"}, Action::Run, true, ""},
        ParseCase{"Version", {"--version"}, Action::Version, false, ""},
        ParseCase{"Help", {"--help"}, Action::Help, false, ""},
        ParseCase{"ShortHelp", {"-h"}, Action::Help, false, ""},
        ParseCase{"UnknownOption", {"--bogus"}, Action::Invalid, false, "unknown option \"--bogus\""},
        ParseCase{"OptionInCapitals", {"--HEADLESS"}, Action::Invalid, false, "unknown option \"--HEADLESS\""},
        // Qt's own options are not taken: the relay's command line is its own.
        ParseCase{"QtPlatformOption", {"-platform", "xcb"}, Action::Invalid, false, "unknown option \"-platform\""},
        ParseCase{"SettingsFileAsArgument", {"relvane.ini"}, Action::Invalid, false,
                  "unexpected argument \"relvane.ini\""},
        ParseCase{"EmptyArgument", {""}, Action::Invalid, false, "unexpected argument \"\""},
        // The unknown argument is named wherever it stands.
        ParseCase{"UnknownAfterKnown", {"--headless", "--bogus"}, Action::Invalid, false,
                  "unknown option \"--bogus\""},
        ParseCase{"TwoOptions", {"--headless", "--version"}, Action::Invalid, false, "one option at a time"},
        ParseCase{"RepeatedOption", {"--headless", "--headless"}, Action::Invalid, false, "one option at a time"}),
    [](const auto& info) { return info.param.Name; });

// --user-config goes with any one other option, in either order.
struct UserConfigCase {
    std::string Name;
    std::vector<std::string> Arguments;
    Action Expected;
    bool Headless;
    bool UserConfig;
};

void PrintTo(const UserConfigCase& row, std::ostream* out) { *out << row.Name; }

class RelayCommandLineUserConfigTest : public ::testing::TestWithParam<UserConfigCase> {};

TEST_P(RelayCommandLineUserConfigTest, GoesWithOneOtherOption) {
    const UserConfigCase& row = GetParam();
    const RelayCommandLine command = RelayCommandLine::Parse(row.Arguments);
    EXPECT_EQ(command.Requested, row.Expected);
    EXPECT_EQ(command.Headless, row.Headless);
    EXPECT_EQ(command.UserConfig, row.UserConfig);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RelayCommandLineUserConfigTest,
    ::testing::Values(UserConfigCase{"Alone", {"--user-config"}, Action::Run, false, true},
                      UserConfigCase{"NotGiven", {"--headless"}, Action::Run, true, false},
                      UserConfigCase{"BeforeHeadless", {"--user-config", "--headless"}, Action::Run, true, true},
                      UserConfigCase{"AfterHeadless", {"--headless", "--user-config"}, Action::Run, true, true},
                      UserConfigCase{"WithHelp", {"--user-config", "--help"}, Action::Help, false, true},
                      UserConfigCase{"WithVersion", {"--version", "--user-config"}, Action::Version, false, true},
                      UserConfigCase{"Twice", {"--user-config", "--user-config"}, Action::Invalid, false, false},
                      UserConfigCase{"WithTwoOthers", {"--user-config", "--headless", "--help"}, Action::Invalid,
                                     false, false},
                      UserConfigCase{"WithAnArgument", {"--user-config", "relvane.ini"}, Action::Invalid, false,
                                     false}),
    [](const auto& info) { return info.param.Name; });

struct Answer {
    int ExitCode;
    std::string Output;
    std::string Errors;
};

Answer AnswerFor(const std::vector<std::string>& arguments) {
    std::ostringstream output;
    std::ostringstream errors;
    const int exitCode = AnswerRelayCommandLine(RelayCommandLine::Parse(arguments), output, errors);
    return {exitCode, output.str(), errors.str()};
}

TEST(RelayCommandLineAnswerTest, VersionIsTheProjectsVersion) {
    const Answer answer = AnswerFor({"--version"});
    EXPECT_EQ(answer.ExitCode, 0);
    EXPECT_EQ(answer.Output, "relvane " RELVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(answer.Errors, "");
}

TEST(RelayCommandLineAnswerTest, HelpPrintsTheUsageOnStandardOutput) {
    const Answer answer = AnswerFor({"--help"});
    EXPECT_EQ(answer.ExitCode, 0);
    EXPECT_EQ(answer.Output, RelayCommandLineUsage());
    EXPECT_EQ(answer.Errors, "");
}

TEST(RelayCommandLineAnswerTest, MistakeGivesOneLineAndTheUsageOnStandardErrorAndStatusTwo) {
    const Answer answer = AnswerFor({"--bogus"});
    EXPECT_EQ(answer.ExitCode, RelayCommandLine::ExitBadArguments);
    EXPECT_EQ(answer.ExitCode, 2);
    EXPECT_EQ(answer.Output, "");
    EXPECT_EQ(answer.Errors, "relvane: unknown option \"--bogus\"\n" + RelayCommandLineUsage());
}

TEST(RelayCommandLineAnswerTest, UsageNamesEveryOption) {
    for (const char* option : {"--headless", "--version", "--help", "--user-config"})
        EXPECT_NE(RelayCommandLineUsage().find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace relvane
