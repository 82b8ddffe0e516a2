// The relvane program headless, as a service manager or a shell runs it: it
// creates no Qt object, writes every log line to standard output and nothing
// else, keeps its target in memory for remote control, ends cleanly on
// SIGINT and SIGTERM, and ends with status 1 when it serves nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleRelay.h"
#include "LoopbackPeer.h"
#include "RelayProcess.h"
#include "RemoteControlPacket.h"
#include "ipx/NoPlatformIpxNote.h"

namespace relvane::testing {
namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// No display: the program must choose the console by itself.
Environment WithoutDisplay() { return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}}; }

const std::string ListenerLine = "TCP/IP initialized  : ";
// The relay names itself by this address, so that no note about the host
// name's address adds a line on machines whose host name is loopback.
const std::string AnyPortOnly = "[Proxy]\nLocalPort=0\nIPX=0\nAdvertisedAddress=127.0.0.1\n";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The listening port that the listener's line names, or 0.
uint16_t ListeningPort(const std::string& output) {
    for (const std::string& line : Lines(output))
        if (line.rfind(ListenerLine, 0) == 0) return static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
    return 0;
}

bool WaitForStart(RelayProcess& relay) {
    return relay.Started() && relay.WaitForOutput(ListenerLine) && relay.WaitForOutput("\n" + ListenerLine) &&
           relay.WaitForOutput(":" + std::to_string(ListeningPort(relay.Output())) + "\n");
}

class HeadlessSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(HeadlessSignalTest, LogsToStandardOutputAndEndsCleanlyOnTheSignal) {
    RelayProcess relay(AnyPortOnly, WithoutDisplay());
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    ASSERT_TRUE(relay.WaitForOutput("\nRemote control allowed from "));
    ASSERT_TRUE(relay.WaitForOutput("(RemoteAllow names others)\n"));
    const std::vector<std::string> lines = Lines(relay.Output());
    ASSERT_EQ(lines.size(), 3u) << relay.Output();
    EXPECT_EQ(lines[0], ConsoleRelay::Banner);
    EXPECT_EQ(lines[1].rfind(ListenerLine, 0), 0u);
    // Without RemoteAllow, this machine alone.
    EXPECT_EQ(lines[2].rfind("Remote control allowed from this machine only: 127.0.0.0/8", 0), 0u) << lines[2];
    ASSERT_TRUE(relay.Signal(GetParam()));
    EXPECT_EQ(relay.WaitForExit(), 0);
    EXPECT_EQ(Lines(relay.Output()).size(), 3u) << relay.Output();  // nothing else was logged
    EXPECT_EQ(relay.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

TEST(HeadlessRelayTest, HeadlessOptionRunsOnTheConsoleWhereADisplayIsSet) {
    // Any display, reachable or not: with --headless the program must not try it.
    Environment environment = WithoutDisplay();
    environment["DISPLAY"] = ":65535";
    RelayProcess relay(AnyPortOnly, environment, {"--headless"});
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    EXPECT_EQ(relay.Output().rfind(std::string(ConsoleRelay::Banner) + "\n" + ListenerLine, 0), 0u) << relay.Output();
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
    EXPECT_EQ(relay.Errors(), "");
}

// A Qt application would load a platform plugin, and with a platform that
// does not exist it would abort; the console relay never asks Qt for one.
TEST(HeadlessRelayTest, CreatesNoQtObject) {
    Environment environment = WithoutDisplay();
    environment["QT_QPA_PLATFORM"] = "relvane-no-such-platform";
    RelayProcess relay(AnyPortOnly, environment);
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    std::ifstream mapsFile("/proc/" + std::to_string(relay.Id()) + "/maps");
    ASSERT_TRUE(mapsFile);
    std::ostringstream maps;
    maps << mapsFile.rdbuf();
    EXPECT_EQ(maps.str().find("/platforms/"), std::string::npos) << "a Qt platform plugin is loaded";
    if (!RELVANE_PROGRAM_LINKS_QT) {
        EXPECT_EQ(maps.str().find("libQt"), std::string::npos) << "a Qt library is loaded";
    }
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
    EXPECT_EQ(relay.Errors(), "");
}

// Under a service manager there is no session and no XDG_RUNTIME_DIR: the
// console relay needs none and leaves nothing behind.
TEST(HeadlessRelayTest, StartWithoutRuntimeDirectoryMakesNoneAndWritesNothingElse) {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path() / ("relvane-tmpdir-" + std::to_string(::getpid()));
    std::filesystem::create_directories(temporary);
    Environment environment = WithoutDisplay();
    environment["XDG_RUNTIME_DIR"] = std::nullopt;
    environment["TMPDIR"] = temporary.string();
    {
        RelayProcess relay(AnyPortOnly, environment);
        ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
        EXPECT_TRUE(std::filesystem::is_empty(temporary));
        ASSERT_TRUE(relay.Signal(SIGTERM));
        EXPECT_EQ(relay.WaitForExit(), 0);
        EXPECT_EQ(relay.Errors(), "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    std::filesystem::remove_all(temporary);
}

// The target comes from the settings, a remote-control set replaces it, and
// a query answers with what the last set gave.
TEST(HeadlessRelayTest, RemoteControlQueriesAndSetsTheTargetKeptInMemory) {
    RelayProcess relay(AnyPortOnly + "RemoteHost=10.0.0.7\nRemotePort=27500\n", WithoutDisplay());
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    const uint16_t port = ListeningPort(relay.Output());
    LoopbackPeer remote;
    const auto ask = [&](const RemoteControlPacket& request) -> std::optional<RemoteControlPacket> {
        const RemoteControlPacket::Bytes bytes = request.Encode();
        if (!remote.SendTo(port, Datagram(bytes.begin(), bytes.end()))) return std::nullopt;
        const std::optional<Received> reply = remote.Receive();
        if (!reply) return std::nullopt;
        return RemoteControlPacket::DecodeDatagram(reply->Data);
    };
    const std::optional<RemoteControlPacket> first = ask(RemoteControlPacket::Query());
    ASSERT_TRUE(first);
    EXPECT_EQ(FormatDottedQuad(first->TargetAddress), "10.0.0.7");
    EXPECT_EQ(first->TargetPort, 27500);
    ASSERT_TRUE(ask(RemoteControlPacket::Set({192, 0, 2, 9}, 27960)));
    const std::optional<RemoteControlPacket> second = ask(RemoteControlPacket::Query());
    ASSERT_TRUE(second);
    EXPECT_EQ(FormatDottedQuad(second->TargetAddress), "192.0.2.9");
    EXPECT_EQ(second->TargetPort, 27960);
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
}

// A relay that serves nothing must not look healthy to a service manager.
TEST(HeadlessRelayTest, TakenPortEndsTheRelayWithStatusOneAndTheReason) {
    UdpSocket holder = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(holder.Bind(MakeIpv4Address({0, 0, 0, 0}, 0)));
    const std::string port = std::to_string(holder.LocalAddress()->Port());
    RelayProcess relay("[Proxy]\nLocalPort=" + port + "\n", WithoutDisplay());
    ASSERT_TRUE(relay.Started());
    EXPECT_EQ(relay.WaitForExit(), ConsoleRelay::ExitCannotServe);
    EXPECT_EQ(Lines(relay.Output()), (std::vector<std::string>{ConsoleRelay::Banner, "Can\"t bind socket",
                                                                "Setsockopt Error", NoPlatformIpxNote}));
    EXPECT_EQ(relay.Errors(), "relvane: no listener could start (TCP/IP port " + port + ": Can\"t bind socket; IPX socket " +
                                  port + ": Setsockopt Error); the relay serves nothing and ends\n");
}

TEST(HeadlessRelayTest, NoListenerEnabledEndsTheRelayWithStatusOne) {
    RelayProcess relay("[Proxy]\nTCPIP=0\nIPX=0\n", WithoutDisplay());
    ASSERT_TRUE(relay.Started());
    EXPECT_EQ(relay.WaitForExit(), ConsoleRelay::ExitCannotServe);
    EXPECT_EQ(relay.Errors(), "relvane: no listener is enabled (TCPIP=0 and IPX=0); the relay serves nothing and ends\n");
}

// One family that starts is enough: IPX fails on a host without it, the
// relay serves IPv4 and runs on.
TEST(HeadlessRelayTest, OneListenerThatStartsKeepsTheRelayRunning) {
    RelayProcess relay("[Proxy]\nLocalPort=0\nIPX=1\n", WithoutDisplay());
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    // The error, and what it means and what to do, end the start-up.
    ASSERT_TRUE(relay.WaitForOutput("Setsockopt Error\n" + std::string(NoPlatformIpxNote) + "\n"));
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
    EXPECT_EQ(relay.Errors(), "");
}

}  // namespace
}  // namespace relvane::testing
