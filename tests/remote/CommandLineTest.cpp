// relvanerc's command line: argument parsing, and the built program run
// against a fake relay on loopback.

#include <gtest/gtest.h>

#include <filesystem>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <ostream>
#include <sstream>

#include "LoopbackPeer.h"
#include "ProgramRun.h"
#include "CommandLine.h"
#include "RelvaneVersion.h"

namespace relvane::testing {
namespace {

using namespace std::chrono_literals;
using remote::CommandLine;
using Action = CommandLine::Action;

// One row of the parse table: the arguments, the action Parse must pick, and the address and port
// texts it must keep; Name becomes the test's suffix.
struct ParseCase {
    std::string Name;
    std::vector<std::string> Arguments;
    Action Expected;
    std::string AddressText;
    std::string PortText;
};

class CommandLineParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParseTest, RecognisesCommands) {
    const ParseCase& row = GetParam();
    const CommandLine command = CommandLine::Parse(row.Arguments);
    EXPECT_EQ(command.Requested, row.Expected);
    EXPECT_EQ(command.AddressText, row.AddressText);
    EXPECT_EQ(command.PortText, row.PortText);
    // Problem must be filled exactly when the action is Invalid, so every refused row also checks
    // that a reason is given and every accepted row that none is.
    EXPECT_EQ(command.Problem.empty(), row.Expected != Action::Invalid);
}

// Rows cover each command with and without extra arguments. An extra or missing argument, an
// unknown word or a command in capitals gives Invalid, with both texts left empty.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineParseTest,
    ::testing::Values(ParseCase{"None", {}, Action::Window, "", ""},
                      ParseCase{"Help", {"--help"}, Action::Help, "", ""},
                      ParseCase{"ShortHelp", {"-h"}, Action::Help, "", ""},
                      ParseCase{"Version", {"--version"}, Action::Version, "", ""},
                      ParseCase{"VersionWithArgument", {"--version", "query"}, Action::Invalid, "", ""},
                      ParseCase{"Query", {"query"}, Action::Query, "", ""},
                      // Texts are kept as given; the request converts them.
                      ParseCase{"Set", {"set", "quake.example.com", " 27500"}, Action::Set, "quake.example.com", " 27500"},
                      ParseCase{"UnknownCommand", {"get"}, Action::Invalid, "", ""},
                      ParseCase{"CommandInCapitals", {"QUERY"}, Action::Invalid, "", ""},
                      ParseCase{"QueryWithArgument", {"query", "10.0.0.7"}, Action::Invalid, "", ""},
                      ParseCase{"SetWithoutPort", {"set", "10.0.0.7"}, Action::Invalid, "", ""},
                      ParseCase{"SetWithExtraArgument", {"set", "10.0.0.7", "1", "2"}, Action::Invalid, "", ""},
                      ParseCase{"HelpWithArgument", {"--help", "query"}, Action::Invalid, "", ""}),
    [](const auto& info) { return info.param.Name; });

// --user-config may come first, before any command.
struct UserConfigCase {
    std::string Name;
    std::vector<std::string> Arguments;
    // Passed as Parse's second argument; only the WindowWithoutDisplay row sets it false, and that
    // row expects Invalid.
    bool HasDisplay;
    Action Expected;
    bool UserConfig;
};

// Makes gtest print a row by its Name alone.
void PrintTo(const UserConfigCase& row, std::ostream* out) { *out << row.Name; }

class CommandLineUserConfigTest : public ::testing::TestWithParam<UserConfigCase> {};

TEST_P(CommandLineUserConfigTest, ComesBeforeTheCommand) {
    const UserConfigCase& row = GetParam();
    const CommandLine command = CommandLine::Parse(row.Arguments, row.HasDisplay);
    EXPECT_EQ(command.Requested, row.Expected);
    // UserConfig is set whenever --user-config comes first, even in the Twice row, which is still
    // Invalid. Placed after the command, it makes the line Invalid and UserConfig stays unset.
    EXPECT_EQ(command.UserConfig, row.UserConfig);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineUserConfigTest,
    ::testing::Values(UserConfigCase{"Window", {"--user-config"}, true, Action::Window, true},
                      UserConfigCase{"WindowWithoutDisplay", {"--user-config"}, false, Action::Invalid, true},
                      UserConfigCase{"Query", {"--user-config", "query"}, true, Action::Query, true},
                      UserConfigCase{"Set", {"--user-config", "set", "10.0.0.7", "27500"}, true, Action::Set, true},
                      UserConfigCase{"Help", {"--user-config", "--help"}, true, Action::Help, true},
                      UserConfigCase{"WithoutIt", {"query"}, true, Action::Query, false},
                      UserConfigCase{"AfterTheCommand", {"query", "--user-config"}, true, Action::Invalid, false},
                      UserConfigCase{"Twice", {"--user-config", "--user-config"}, true, Action::Invalid, true}),
    [](const auto& info) { return info.param.Name; });

// A fake relay on loopback and a settings file in the program's directory
// that points relvanerc at it.
class CommandLineRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Directory.WriteFile("relvanerc.ini", "[Proxy]\nProxyHost=127.0.0.1\nProxyPort=" + std::to_string(Relay.Port()) + "\n");
    }

    ScratchDirectory Directory;
    LoopbackPeer Relay;
};

TEST_F(CommandLineRunTest, QueryPrintsTheRelaysTarget) {
    ProgramRun run(RELVANERC_PATH, {"query"}, Directory);
    ASSERT_TRUE(run.Started());
    // Waits up to five seconds for the program's datagram; From is where the answer goes back.
    const std::optional<Received> request = Relay.Receive(5s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Data, Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(Relay.SendTo(request->From, Bytes({0xA0, 0, 0x0B, 0, 0, 0x0A, 0, 0, 7, 0x6C, 0x6B})));
    // Ended must hold before the exit code and the two output streams are compared.
    const ProgramResult result = run.Finish();
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, "10.0.0.7 27500\n");
    EXPECT_EQ(result.Errors, "");
}

struct SetCase {
    std::string Name;
    std::string AddressText;
    std::string PortText;
    Datagram Target;  // bytes 5 to 10 of the request
    std::string Output;
};

class CommandLineSetTest : public CommandLineRunTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(CommandLineSetTest, SendsTheTargetAndPrintsItOnceConfirmed) {
    const SetCase& row = GetParam();
    ProgramRun run(RELVANERC_PATH, {"set", row.AddressText, row.PortText}, Directory);
    ASSERT_TRUE(run.Started());
    const std::optional<Received> request = Relay.Receive(5s);
    ASSERT_TRUE(request);
    // Every row's request starts with these same five bytes, followed by the row's six target
    // bytes.
    Datagram expected = Bytes({0xA0, 0, 0x0B, 0, 1});
    expected.insert(expected.end(), row.Target.begin(), row.Target.end());
    EXPECT_EQ(request->Data, expected);
    // Echoing the request back unchanged is the confirmation the program waits for before it
    // prints the target.
    ASSERT_TRUE(Relay.SendTo(request->From, request->Data));
    const ProgramResult result = run.Finish();
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, row.Output + "\n");
    EXPECT_EQ(result.Errors, "");
}

// Ports go low byte first: 26001 is 0x6591, sent 0x91 0x65. A blank port falls back to 26000, sent
// 0x90 0x65. 99999 keeps its low 16 bits: 99999 - 65536 = 34463, sent 0x9F 0x86.
INSTANTIATE_TEST_SUITE_P(
    Targets, CommandLineSetTest,
    ::testing::Values(SetCase{"Address", "10.0.0.7", "27500", Bytes({10, 0, 0, 7, 0x6C, 0x6B}), "10.0.0.7 27500"},
                      // A name is looked up, and its address goes out.
                      SetCase{"HostName", "localhost", "26001", Bytes({127, 0, 0, 1, 0x91, 0x65}), "127.0.0.1 26001"},
                      SetCase{"BlankPort", "192.168.0.5", "  ", Bytes({192, 168, 0, 5, 0x90, 0x65}), "192.168.0.5 26000"},
                      SetCase{"PortAbove65535", "192.168.0.5", "99999", Bytes({192, 168, 0, 5, 0x9F, 0x86}),
                              "192.168.0.5 34463"},
                      // An IPv4-mapped IPv6 address names an IPv4 host.
                      SetCase{"Ipv4MappedAddress", "::ffff:10.0.0.7", "27500", Bytes({10, 0, 0, 7, 0x6C, 0x6B}),
                              "10.0.0.7 27500"}),
    [](const auto& info) { return info.param.Name; });

struct RefusedTargetCase {
    std::string Name;
    std::string AddressText;
    std::string Problem;
    // Defaults to a valid port so most rows test the address alone; the two port-zero rows
    // override it.
    std::string PortText = "27500";
};

void PrintTo(const RefusedTargetCase& row, std::ostream* out) { *out << row.Name; }

class CommandLineRefusedTargetTest : public CommandLineRunTest, public ::testing::WithParamInterface<RefusedTargetCase> {};

TEST_P(CommandLineRefusedTargetTest, ExitsTwoWithTheReasonAndSendsNothing) {
    const ProgramResult result = RunRelvanerc({"set", GetParam().AddressText, GetParam().PortText}, Directory);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Output, "");
    // Exit code 2 and the "; nothing was sent" suffix mark a target refused before any datagram,
    // unlike exit code 1 when an exchange with the relay fails.
    EXPECT_EQ(result.Errors, "relvanerc: " + GetParam().Problem + "; nothing was sent\n");
    EXPECT_FALSE(Relay.Receive(0ms).has_value()) << "a request was sent";
}

// Rows refuse a name with no IPv4 address, IPv6 in every form tried (plain, loopback, bracketed),
// the all-ones address, and port 0 whether written as 0 or as 65536.
INSTANTIATE_TEST_SUITE_P(
    Targets, CommandLineRefusedTargetTest,
    ::testing::Values(RefusedTargetCase{"UnresolvableName", "no-such-relay.invalid",
                                        "Can't resolve no-such-relay.invalid : no IPv4 address found"},
                      // The request carries an IPv4 target alone.
                      RefusedTargetCase{"Ipv6Address", "2001:db8::7",
                                        "2001:db8::7 is an IPv6 address: remote control can only set an IPv4 target"},
                      RefusedTargetCase{"Ipv6Loopback", "::1",
                                        "::1 is an IPv6 address: remote control can only set an IPv4 target"},
                      RefusedTargetCase{"BracketedIpv6Address", "[2001:db8::7]",
                                        "[2001:db8::7] is an IPv6 address: remote control can only set an IPv4 target"},
                      RefusedTargetCase{"AllOnes", "255.255.255.255",
                                        "255.255.255.255 is no game server's address: the relay would forward nowhere"},
                      RefusedTargetCase{"PortZero", "10.0.0.7", "port 0 is no game server's port: the relay would forward nowhere", "0"},
                      // The port field keeps the low 16 bits: 65536 is port 0.
                      RefusedTargetCase{"PortZeroByItsLowBits", "10.0.0.7",
                                        "port 0 is no game server's port: the relay would forward nowhere", "65536"}),
    [](const auto& info) { return info.param.Name; });

// A relay at ::1, written plain or in brackets as ProxyHost, is asked over
// IPv6 and its answer printed.
class CommandLineIpv6RelayTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CommandLineIpv6RelayTest, QueryReachesARelayOnIpv6Loopback) {
    // Skips where ::1 can't be used, so the test runs only where a relay can listen on IPv6
    // loopback.
    if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
    ScratchDirectory directory;
    LoopbackPeer relay(LoopbackPeer::Family::Ipv6);
    directory.WriteFile("relvanerc.ini", "[Proxy]\nProxyHost=" + GetParam() + "\nProxyPort=" + std::to_string(relay.Port()) + "\n");
    ProgramRun run(RELVANERC_PATH, {"query"}, directory);
    ASSERT_TRUE(run.Started());
    const std::optional<Received> request = relay.Receive(5s);
    ASSERT_TRUE(request) << "no query reached the relay on ::1";
    EXPECT_EQ(request->Data, Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Arriving is not enough: the request must also come from an IPv6 address.
    EXPECT_EQ(request->From.Family(), FamilyIpv6);
    ASSERT_TRUE(relay.SendTo(request->From, Bytes({0xA0, 0, 0x0B, 0, 0, 0x0A, 0, 0, 7, 0x6C, 0x6B})));
    const ProgramResult result = run.Finish();
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, "10.0.0.7 27500\n");
    EXPECT_EQ(result.Errors, "");
}

// Test names come from the row index: 0 is the plain form, 1 the bracketed one.
INSTANTIATE_TEST_SUITE_P(ProxyHosts, CommandLineIpv6RelayTest, ::testing::Values("::1", "[::1]"),
                         [](const auto& info) { return info.index == 0 ? "Plain" : "Bracketed"; });

// Settings slips are named on the error stream; the request goes on with
// what was read (comments after values included).
TEST_F(CommandLineRunTest, SettingsSlipsAreNamedBeforeTheRequest) {
    // The file opens with the UTF-8 byte order mark and puts ; and # comments after values. The
    // relay must still be reached at its port, and only the non-integer RemotePort may be named.
    Directory.WriteFile("relvanerc.ini", "\xEF\xBB\xBF[Proxy]\nProxyHost=127.0.0.1 ; this machine\nProxyPort=" +
                                             std::to_string(Relay.Port()) + " # the relay\nRemotePort=27500 players\n");
    ProgramRun run(RELVANERC_PATH, {"query"}, Directory);
    ASSERT_TRUE(run.Started());
    const std::optional<Received> request = Relay.Receive(5s);
    ASSERT_TRUE(request) << "the comments were not read as comments";
    ASSERT_TRUE(Relay.SendTo(request->From, Bytes({0xA0, 0, 0x0B, 0, 0, 0x0A, 0, 0, 7, 0x6C, 0x6B})));
    const ProgramResult result = run.Finish();
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 0);
    // The slip goes to the error stream while the exit code stays 0; RemotePort falls back to
    // 26000.
    EXPECT_EQ(result.Errors, "relvanerc: relvanerc.ini: RemotePort=27500 players is not an integer; 26000 is used instead\n");
}

TEST_F(CommandLineRunTest, AnUnreadableSettingsFileSendsNothingAndExitsTwo) {
    // Swaps the settings file for a folder of the same name, so the path exists but cannot be read
    // as a file.
    std::filesystem::remove(Directory.Path() + "/relvanerc.ini");
    std::filesystem::create_directory(Directory.Path() + "/relvanerc.ini");
    const ProgramResult result = RunRelvanerc({"set", "10.0.0.7", "27500"}, Directory);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 2);
    // The message names the path as ./relvanerc.ini and says why it can't be read. The set is
    // refused with exit code 2 before anything is sent.
    EXPECT_EQ(result.Errors, "relvanerc: the settings file ./relvanerc.ini cannot be read (it is a folder, not a file); "
                             "nothing was sent\n");
    EXPECT_FALSE(Relay.Receive(0ms).has_value()) << "a request was sent";
}

TEST_F(CommandLineRunTest, NoAnswerFailsAfterTwoSeconds) {
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult result = RunRelvanerc({"query"}, Directory);
    // The run must last at least 1.9 s, showing the program waited for an answer before it
    // reported failure.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Errors, "Error : Couldn't query the proxy server\n");
    // Unlike the refusal tests, the query must have gone out here: the failure is the missing
    // answer, with exit code 1.
    EXPECT_TRUE(Relay.Receive(0ms).has_value()) << "the query was not sent";
}

TEST_F(CommandLineRunTest, RefusedSendReportsBothErrors) {
    // ProxyHost is a name instead of 127.0.0.1. The expected errors are a send error carrying the
    // number of EACCES, then the configure failure, with exit code 1.
    Directory.WriteFile("relvanerc.ini", "[Proxy]\nProxyHost=relay.example\nProxyPort=" + std::to_string(Relay.Port()) + "\n");
    const ProgramResult result = RunRelvanerc({"set", "10.0.0.7", "27500"}, Directory);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Errors, "Error : Proxy Send Error WSAError : " + std::to_string(EACCES) +
                                 "\nError : Couldn't configure the proxy server\n");
}

TEST_F(CommandLineRunTest, HelpPrintsUsage) {
    const ProgramResult result = RunRelvanerc({"--help"}, Directory);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, remote::CommandLineUsage());
    EXPECT_EQ(result.Errors, "");
}

TEST_F(CommandLineRunTest, VersionPrintsTheProjectsVersion) {
    const ProgramResult result = RunRelvanerc({"--version"}, Directory);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 0);
    // RELVANE_VERSION is a string literal, joined at compile time into the expected text.
    EXPECT_EQ(result.Output, "relvanerc " RELVANE_VERSION "\n");
    EXPECT_EQ(result.Errors, "");
    EXPECT_FALSE(Relay.Receive(0ms).has_value()) << "nothing may be sent";
}

class CommandLineBadArgumentsTest : public CommandLineRunTest,
                                    public ::testing::WithParamInterface<std::vector<std::string>> {};

// The usage text must appear somewhere in the error stream, not equal it, and nothing may go to
// standard output.
TEST_P(CommandLineBadArgumentsTest, PrintUsageOnStandardErrorAndExitTwo) {
    const ProgramResult result = RunRelvanerc(GetParam(), Directory);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Output, "");
    EXPECT_NE(result.Errors.find(remote::CommandLineUsage()), std::string::npos) << result.Errors;
    EXPECT_FALSE(Relay.Receive(0ms).has_value()) << "nothing may be sent";
}

// With DISPLAY and WAYLAND_DISPLAY cleared, a run with no arguments must end with exit code 2 and
// say the window needs a display, rather than wait for one.
TEST_F(CommandLineRunTest, NoCommandWithoutADisplayPrintsUsageAndExitsTwo) {
    // The child inherits this environment: no display of any kind.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const ProgramResult result = RunRelvanerc({}, Directory);
    // The variables are restored right after the run, before any ASSERT can return from the test
    // early and leave them cleared for later tests.
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    ASSERT_TRUE(result.Ended) << "the program waited instead of ending";
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Output, "");
    EXPECT_NE(result.Errors.find("the window needs a display"), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find(remote::CommandLineUsage()), std::string::npos) << result.Errors;
}

// Each row is a command line the program refuses: an unknown word, set without its port, and query
// with an argument.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineBadArgumentsTest,
                         ::testing::Values(std::vector<std::string>{"bogus"},
                                           std::vector<std::string>{"set", "10.0.0.7"},
                                           std::vector<std::string>{"query", "now"}));

}  // namespace
}  // namespace relvane::testing
