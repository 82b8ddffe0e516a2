// The relvane program headless, as a service manager or a shell runs it: it
// creates no Qt object, writes every log line to standard output and nothing
// else, keeps its target in memory for remote control, ends cleanly on
// SIGINT and SIGTERM, ends with status 1 when it serves nothing, and names
// the backend its event loops wait with.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleLineWriter.h"
#include "ConsoleRelay.h"
#include "LoopbackPeer.h"
#include "ReadinessPoller.h"
#include "RelayProcess.h"
#include "RemoteControlPacket.h"
#include "ipx/NoPlatformIpxNote.h"
#include "NetQuakeDatagrams.h"

namespace relvane::testing {
namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// No display: the program must choose the console by itself.
Environment WithoutDisplay() { return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}}; }

const std::string ListenerLine = "TCP/IP initialized  : ";
// The relay names itself by this address, so that no note about the host
// name's address adds a line on machines whose host name is loopback.
const std::string AnyPortOnly = "[Proxy]\nLocalPort=0\nIPX=0\nAdvertisedAddress=127.0.0.1\n";

// The line that names the loops' backend, as a relay given setting logs it
// on this machine: the relay inherits this process's environment and kernel.
std::string LoopLine(LoopBackend setting = LoopBackend::Auto) {
    return LoopBackendLogLine(ReadinessPoller::Choose(LoopBackendOverridden(setting, std::getenv(LoopBackendVariable))));
}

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
    ASSERT_TRUE(relay.WaitForOutput(LoopLine() + "\n"));
    const std::vector<std::string> lines = Lines(relay.Output());
    ASSERT_EQ(lines.size(), 4u) << relay.Output();
    EXPECT_EQ(lines[0], ConsoleRelay::Banner);
    EXPECT_EQ(lines[1].rfind(ListenerLine, 0), 0u);
    // Without RemoteAllow, this machine alone.
    EXPECT_EQ(lines[2].rfind("Remote control allowed from this machine only: 127.0.0.0/8", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], LoopLine());
    ASSERT_TRUE(relay.Signal(GetParam()));
    EXPECT_EQ(relay.WaitForExit(), 0);
    EXPECT_EQ(Lines(relay.Output()).size(), 4u) << relay.Output();  // nothing else was logged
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
    ASSERT_TRUE(ask(RemoteControlPacket::Set({192, 0, 2, 9}, 27960))) << relay.Output() << relay.Errors();
    const std::optional<RemoteControlPacket> second = ask(RemoteControlPacket::Query());
    ASSERT_TRUE(second);
    EXPECT_EQ(FormatDottedQuad(second->TargetAddress), "192.0.2.9");
    EXPECT_EQ(second->TargetPort, 27960);
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
}

// --- A console nobody reads ---------------------------------------------------

// A relay whose standard output is a pipe that nobody reads, as behind a
// service manager that stalls: the pipe holds one page.
class UnreadConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Relay.Started());
        ASSERT_TRUE(Relay.ReadOutputUntil("(RemoteAllow names others)\n")) << Relay.Output() << Relay.Errors();
        Port = ListeningPort(Relay.Output());
        ASSERT_NE(Port, 0);
    }

    // Remote-control queries, each answered before the next; every one logs a line.
    void AskQueries(int count) {
        LoopbackPeer remote;
        const RemoteControlPacket::Bytes query = RemoteControlPacket::Query().Encode();
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(remote.SendTo(Port, Datagram(query.begin(), query.end())));
            ASSERT_TRUE(remote.Receive()) << "query " << i << " went unanswered";
        }
    }

    static size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    LoopbackPeer GameServer;
    RelayProcess Relay{AnyPortOnly + "RemoteHost=127.0.0.1\nRemotePort=" + std::to_string(GameServer.Port()) + "\n",
                       WithoutDisplay(), {}, RelayProcess::OutputTo::Pipe};
    uint16_t Port = 0;
};

// More lines than the pipe, the writer's batch and its queue hold together.
constexpr int FloodQueries = 6000;

TEST_F(UnreadConsoleTest, TheRelayKeepsAnsweringAndTheLogCountsTheLinesItDropped) {
    AskQueries(FloodQueries);
    if (HasFatalFailure()) return;
    // A server-information query through the relay, with the console still full.
    LoopbackPeer browser;
    ASSERT_TRUE(browser.SendTo(Port, Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3})));
    const std::optional<Received> atServer = GameServer.Receive();
    ASSERT_TRUE(atServer);
    Datagram reply = Bytes({0x80, 0, 0, 0, 0x83});
    for (const std::string field : {"192.0.2.9:26000", "Unread", "e1m1"}) {
        reply.insert(reply.end(), field.begin(), field.end());
        reply.push_back(0);
    }
    reply.insert(reply.end(), {1, 8, 3});
    reply[3] = static_cast<uint8_t>(reply.size());
    ASSERT_TRUE(GameServer.SendTo(atServer->From, reply));
    const std::optional<Received> answer = browser.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Data[4], 0x83);

    // Drained: every line either came through or was counted.
    ASSERT_TRUE(Relay.ReadOutputUntil(" log lines dropped\n"));
    ASSERT_TRUE(Relay.Signal(SIGTERM));
    Relay.ReadOutputUntil("the end that never comes");  // up to the pipe's close at exit
    EXPECT_EQ(Relay.WaitForExit(), 0);
    const std::vector<std::string> lines = Lines(Relay.Output());
    uint64_t dropped = 0;
    const std::regex droppedLine(R"((\d+) log lines dropped)");
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, droppedLine)) dropped += std::stoull(match[1].str());
    }
    EXPECT_GT(dropped, 0u);
    const size_t written = Count(lines, "Remote Control Query") + Count(lines, "Server Info Request from ") +
                           Count(lines, "Server Info Reply from ");
    EXPECT_EQ(written + dropped, static_cast<uint64_t>(FloodQueries) + 2);
    EXPECT_EQ(Relay.Errors(), "");
}

Datagram QuakeWorldConnectionless(const std::string& text) {
    Datagram datagram{0xFF, 0xFF, 0xFF, 0xFF};
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

// A QuakeWorld game packet: sequence, acknowledgement, then (from a client) the qport.
Datagram QuakeWorldGame(uint32_t sequence, bool fromClient) {
    Datagram datagram;
    for (int shift = 0; shift < 32; shift += 8) datagram.push_back(static_cast<uint8_t>(sequence >> shift));
    for (int i = 0; i < 4; ++i) datagram.push_back(0);
    if (fromClient) datagram.insert(datagram.end(), {0x39, 0x05});
    datagram.push_back(0x11);
    return datagram;
}

TEST_F(UnreadConsoleTest, GamesGoOnBothWaysWhileNobodyReadsTheConsole) {
    // A NetQuake connection, handed over to an endpoint of its own.
    LoopbackPeer netQuakePlayer;
    LoopbackPeer netQuakeGame;
    ASSERT_TRUE(netQuakePlayer.SendTo(Port, NetQuakeConnectRequest()));
    const std::optional<Received> request = GameServer.Receive();
    ASSERT_TRUE(request);
    const uint16_t gamePort = netQuakeGame.Port();
    ASSERT_TRUE(GameServer.SendTo(request->From, NetQuakeAcceptReply(gamePort)));
    const std::optional<Received> accepted = netQuakePlayer.Receive();
    ASSERT_TRUE(accepted);
    const uint16_t endpointPort = AcceptedPort(accepted->Data);
    // A QuakeWorld session: challenge, connect, acceptance.
    LoopbackPeer quakeWorldPlayer;
    ASSERT_TRUE(quakeWorldPlayer.SendTo(Port, QuakeWorldConnectionless("getchallenge\n")));
    const std::optional<Received> challengeRequest = GameServer.Receive();
    ASSERT_TRUE(challengeRequest);
    ASSERT_TRUE(GameServer.SendTo(challengeRequest->From, QuakeWorldConnectionless("c4242")));
    ASSERT_TRUE(quakeWorldPlayer.Receive());
    ASSERT_TRUE(quakeWorldPlayer.SendTo(Port, QuakeWorldConnectionless("connect 28 1337 4242 \"\\name\\p\"\n")));
    const std::optional<Received> connect = GameServer.Receive();
    ASSERT_TRUE(connect);
    ASSERT_TRUE(GameServer.SendTo(connect->From, QuakeWorldConnectionless("j")));
    ASSERT_TRUE(quakeWorldPlayer.Receive());

    AskQueries(FloodQueries);
    if (HasFatalFailure()) return;
    // The console is full and unread: both games go on, both ways.
    for (uint32_t round = 1; round <= 20; ++round) {
        const Datagram move = Bytes({0x01, static_cast<int>(round)});
        ASSERT_TRUE(netQuakePlayer.SendTo(endpointPort, move));
        const std::optional<Received> atGame = netQuakeGame.Receive();
        ASSERT_TRUE(atGame) << "NetQuake round " << round;
        ASSERT_TRUE(netQuakeGame.SendTo(atGame->From, move));
        const std::optional<Received> back = netQuakePlayer.Receive();
        ASSERT_TRUE(back) << "NetQuake round " << round;
        EXPECT_EQ(back->Data, move);

        ASSERT_TRUE(quakeWorldPlayer.SendTo(Port, QuakeWorldGame(round, true)));
        const std::optional<Received> atServer = GameServer.Receive();
        ASSERT_TRUE(atServer) << "QuakeWorld round " << round;
        EXPECT_EQ(atServer->From, connect->From);
        ASSERT_TRUE(GameServer.SendTo(atServer->From, QuakeWorldGame(round, false)));
        const std::optional<Received> answer = quakeWorldPlayer.Receive();
        ASSERT_TRUE(answer) << "QuakeWorld round " << round;
        EXPECT_EQ(answer->Data, QuakeWorldGame(round, false));
    }
    ASSERT_TRUE(Relay.ReadOutputUntil(" log lines dropped\n"));
    ASSERT_TRUE(Relay.Signal(SIGTERM));
    EXPECT_EQ(Relay.WaitForExit(), 0);
}

TEST_F(UnreadConsoleTest, AnEndRequestEndsTheRelayWhileThePipeIsFull) {
    AskQueries(FloodQueries);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Relay.Signal(SIGTERM));
    // Nobody reads the pipe: the console writer gives up on it.
    EXPECT_EQ(Relay.WaitForExit(), 0);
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

// LoopBackend chooses what the loops wait with, as far as the kernel allows
// it; a word it does not know leaves the choice to the default.
struct BackendSettingCase {
    std::string Setting;
    LoopBackend Asked;
    std::string Note;  // "" when the setting is read
};

class HeadlessLoopBackendTest : public ::testing::TestWithParam<BackendSettingCase> {};

TEST_P(HeadlessLoopBackendTest, StartUpLogNamesTheBackendTheSettingChose) {
    const BackendSettingCase& row = GetParam();
    RelayProcess relay(AnyPortOnly + "LoopBackend=" + row.Setting + "\n", WithoutDisplay());
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    // The start-up's last line; a note on the setting comes right after the banner.
    ASSERT_TRUE(relay.WaitForOutput("\nEvent loop: "));
    ASSERT_TRUE(relay.WaitForOutput(LoopLine(row.Asked) + "\n")) << relay.Output();
    const std::vector<std::string> lines = Lines(relay.Output());
    ASSERT_GE(lines.size(), 2u) << relay.Output();
    if (row.Note.empty()) EXPECT_EQ(lines[1].rfind(ListenerLine, 0), 0u) << lines[1];
    else EXPECT_EQ(lines[1], row.Note);
    EXPECT_EQ(lines.back(), LoopLine(row.Asked));
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HeadlessLoopBackendTest,
    ::testing::Values(BackendSettingCase{"epoll", LoopBackend::Epoll, ""},
                      BackendSettingCase{"io_uring", LoopBackend::IoUring, ""},
                      BackendSettingCase{"auto", LoopBackend::Auto, ""},
                      BackendSettingCase{"kqueue", LoopBackend::Auto, "LoopBackend ignores kqueue : not auto, epoll or io_uring"}));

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

// --- Settings slips ----------------------------------------------------------

// The everyday slips, saved by Notepad with a byte-order mark: comments after
// values are comments, IPX=no is off, and what cannot be read is named.
TEST(HeadlessSettingsTest, SlipsAreReadAsMeantOrNamedInTheLog) {
    LoopbackPeer gameServer;
    RelayProcess relay("\xEF\xBB\xBF[Proxy]\r\nLocalPort=0 # any free port\r\nRemoteHost=127.0.0.1\r\nRemotePort=" +
                           std::to_string(gameServer.Port()) + " ; the game server\r\nIPX=no\r\n"
                           "MaxConnections=8 players\r\nAdvertisedAddress=127.0.0.1\r\nTCPIP=yes\r\nDebug=maybe\r\n",
                       WithoutDisplay());
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    const std::vector<std::string> lines = Lines(relay.Output());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], ConsoleRelay::Banner);
    EXPECT_EQ(lines[1], "relvane.ini: MaxConnections=8 players is not an integer; 512 is used instead");
    EXPECT_EQ(lines[2], "relvane.ini: Debug=maybe is not 0/1, true/false, yes/no or on/off; 0 (off) is used instead");
    EXPECT_EQ(lines[3].rfind(ListenerLine, 0), 0u) << lines[3];
    // LocalPort with its comment is 0: a port the system chose, not the default.
    EXPECT_NE(ListeningPort(relay.Output()), 26000);
    // IPX=no: no IPX listener, so none of its lines.
    EXPECT_EQ(relay.Output().find("IPX"), std::string::npos) << relay.Output();
    // RemotePort with its comment: the game server gets the request.
    LoopbackPeer browser;
    ASSERT_TRUE(browser.SendTo(ListeningPort(relay.Output()), Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3})));
    EXPECT_TRUE(gameServer.Receive()) << "the relay did not forward to RemotePort";
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
    EXPECT_EQ(relay.Errors(), "");
}

// Refused targets are named too, and the defaults take their place.
TEST(HeadlessSettingsTest, TargetsThatCannotBeSentToAreRefusedAtStart) {
    RelayProcess relay(AnyPortOnly + "RemoteHost=255.255.255.255\nRemotePort=0\n", WithoutDisplay());
    ASSERT_TRUE(WaitForStart(relay)) << relay.Output() << relay.Errors();
    const std::vector<std::string> lines = Lines(relay.Output());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "relvane.ini: RemotePort=0 is refused: port 0 is no game server's port; 26000 is used instead");
    EXPECT_EQ(lines[2], "relvane.ini: RemoteHost=255.255.255.255 is refused: 255.255.255.255 is no game server's "
                        "address; an empty server field is used instead");
    // Remote control reads the target that is used.
    LoopbackPeer remote;
    const RemoteControlPacket::Bytes query = RemoteControlPacket::Query().Encode();
    ASSERT_TRUE(remote.SendTo(ListeningPort(relay.Output()), Datagram(query.begin(), query.end())));
    const std::optional<Received> reply = remote.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(RemoteControlPacket::DecodeDatagram(reply->Data).TargetPort, 26000);
    ASSERT_TRUE(relay.Signal(SIGTERM));
    EXPECT_EQ(relay.WaitForExit(), 0);
}

// A settings file that exists but cannot be read: no relay on defaults the
// admin never chose. (A folder in its place; a file the user may not read
// is tested where the file is read, IniSettingsTest.)
TEST(HeadlessSettingsTest, AnUnreadableSettingsFileEndsTheRelayWithStatusOneAndTheReason) {
    RelayProcess relay("", WithoutDisplay(), {}, RelayProcess::OutputTo::File, RelayProcess::SettingsAs::Folder);
    ASSERT_TRUE(relay.Started());
    EXPECT_EQ(relay.WaitForExit(), ConsoleRelay::ExitCannotServe);
    EXPECT_EQ(relay.Errors(),
              "relvane: the settings file ./relvane.ini cannot be read (it is a folder, not a file); the relay ends\n");
    EXPECT_EQ(relay.Output().find(ListenerLine), std::string::npos) << relay.Output();
}

// --- A reader that goes away ----------------------------------------------------

// `relvane --headless | head -1`: the reader takes its line and closes the
// pipe. The relay is not ended by SIGPIPE; it serves on, and says on
// standard error that its log lines are dropped and, at its end, how many.
TEST(HeadlessRelayTest, ARelayWhoseOutputReaderIsGoneKeepsRelaying) {
    LoopbackPeer gameServer;
    RelayProcess relay(AnyPortOnly + "RemoteHost=127.0.0.1\nRemotePort=" + std::to_string(gameServer.Port()) + "\n",
                       WithoutDisplay(), {}, RelayProcess::OutputTo::Pipe);
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(relay.ReadOutputUntil("(RemoteAllow names others)\n")) << relay.Output() << relay.Errors();
    const uint16_t port = ListeningPort(relay.Output());
    ASSERT_NE(port, 0);
    relay.CloseOutput();

    LoopbackPeer browser;
    const Datagram request = Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3});
    const Datagram reply = Bytes({0x80, 0, 0, 5, 0x83});
    for (int round = 1; round <= 20; ++round) {
        // Each request writes a log line to the closed pipe.
        ASSERT_TRUE(browser.SendTo(port, request));
        const std::optional<Received> atServer = gameServer.Receive();
        ASSERT_TRUE(atServer) << "round " << round << ": the relay stopped relaying; " << relay.Errors();
        ASSERT_TRUE(gameServer.SendTo(atServer->From, reply));
        ASSERT_TRUE(browser.Receive()) << "round " << round;
    }
    ASSERT_TRUE(relay.Signal(SIGTERM)) << "the relay ended by itself";
    EXPECT_EQ(relay.WaitForExit(), 0);
    const std::vector<std::string> errors = Lines(relay.Errors());
    ASSERT_EQ(errors.size(), 2u) << relay.Errors();
    EXPECT_EQ(errors[0], ConsoleLineWriter::GoneLine(ConsoleLineWriter::Stream::Log));
    std::smatch count;
    ASSERT_TRUE(std::regex_match(errors[1], count, std::regex(R"((\d+) log lines dropped)"))) << errors[1];
    EXPECT_GT(std::stoull(count[1].str()), 0u);
}

}  // namespace
}  // namespace relvane::testing
