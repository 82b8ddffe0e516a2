// The relay window model with a real engine on loopback and a recording
// view: start-up, the handlers, the history, the port field, the status
// refresh, and the target as the fields and a remote-control set change it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include "FailingFactory.h"
#include "LoopbackPeer.h"
#include "NetQuakeDatagrams.h"
#include "PortField.h"
#include "RecordingRelayView.h"
#include "RelayWindowModel.h"
#include "RemoteControlPacket.h"
#include "ScratchFolder.h"

using relvane::PanelLayout;
using relvane::RelayWindowGeometry;
using relvane::RelayWindowModel;
using relvane::FormatDottedQuad;
using relvane::RemoteControlPacket;
using namespace relvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr int ClientWidth = 381;
constexpr int ClientHeight = RelayWindowGeometry::Panel1DesignHeight + RelayWindowGeometry::LogPanelDesignHeight;

class RelayWindowModelTest : public ::testing::Test {
protected:
    // Writes the files, builds the model and runs FormCreate.
    void Start(const std::string& settings, const std::string* history = nullptr) {
        Folder.Write("relvane.ini", settings);
        if (history) Folder.Write("relvane.dat", *history);
        Model = std::make_unique<RelayWindowModel>(View, relvane::RelayWindowModelOptions{}, ClientWidth, ClientHeight);
        View.DebugClick = [this](bool on) { Model->CB_DebugClick(on); };
        View.Edited = [this] { Model->TargetFieldEdited(); };
        View.RunPending = [this] { Model->RunPendingWork(); };
        Model->FormCreate();
    }

    ScratchFolder Folder;
    RecordingRelayView View;
    std::unique_ptr<RelayWindowModel> Model;  // goes first: its engine uses the view
};

const std::string ListenerOnly = "[Proxy]\nLocalPort=0\nIPX=0\nRemoteHost=quake.example.net\nRemotePort=27500\n";

TEST_F(RelayWindowModelTest, FormCreateFillsTheFieldsAndOpensCompact) {
    const std::string history = "quake.example.net\nother.example.net\n";
    Start(ListenerOnly, &history);
    ASSERT_TRUE(Model->EngineStarted());
    EXPECT_NE(Model->Ipv4ListenerPort(), 0);
    EXPECT_EQ(View.Items, (std::vector<std::string>{"quake.example.net", "other.example.net"}));
    EXPECT_EQ(View.Server, "quake.example.net");
    EXPECT_EQ(View.Port, "27500");
    EXPECT_EQ(View.FieldWrites, (std::vector<std::string>{"port:27500", "server:quake.example.net"}));
    // Debug defaults to off: the switch ran and the window shrank before it was shown.
    EXPECT_FALSE(View.DebugChecked);
    EXPECT_EQ(View.HeightChanges, std::vector<int>{-136});
    ASSERT_FALSE(View.Layouts.empty());
    EXPECT_EQ(View.Layouts.back(), (PanelLayout{{0, 0, ClientWidth, 93}, {0, 93, ClientWidth, 0}, false}));
    // The log: the banner, then the listener's line, written at once on this thread.
    ASSERT_GE(View.Log.size(), 2u);
    EXPECT_EQ(View.Log[0], RelayWindowModel::Banner);
    EXPECT_EQ(View.Log[1].rfind("TCP/IP initialized  : ", 0), 0u) << View.Log[1];
    EXPECT_EQ(Model->Operations().ReadTarget().ServerText, "quake.example.net");
    EXPECT_EQ(Model->Operations().ReadTarget().PortText, "27500");
}

TEST_F(RelayWindowModelTest, DebugOneKeepsTheDesignLayout) {
    Start("[Proxy]\nTCPIP=0\nIPX=0\nDebug=1\n");
    EXPECT_TRUE(View.DebugChecked);
    EXPECT_TRUE(View.HeightChanges.empty());
    EXPECT_TRUE(Model->Geometry().LogPanelShown());
    EXPECT_EQ(Model->Geometry().ClientHeight(), ClientHeight);
    // Nothing configured: an empty server field and 26000.
    EXPECT_EQ(View.Server, "");
    EXPECT_EQ(View.Port, "26000");
}

TEST_F(RelayWindowModelTest, DebugSwitchShrinksByTheActualPanelAndGrowsBy136) {
    Start("[Proxy]\nTCPIP=0\nIPX=0\nDebug=1\n");
    Model->Resized(ClientWidth, ClientHeight + 100);  // the user enlarged the window
    Model->CB_DebugClick(false);
    Model->CB_DebugClick(true);
    EXPECT_EQ(View.HeightChanges, (std::vector<int>{-236, 136}));
    EXPECT_EQ(Model->Geometry().ClientHeight(), ClientHeight);
    EXPECT_EQ(View.Layouts.back(), (PanelLayout{{0, 0, ClientWidth, 93}, {0, 93, ClientWidth, 136}, true}));
}

TEST_F(RelayWindowModelTest, LeavingTheServerFieldFollowsTheHistoryRules) {
    const std::string history = "quake.example.net\n\nQUAKE.EXAMPLE.NET\n";
    Start("[Proxy]\nTCPIP=0\nIPX=0\n", &history);
    ASSERT_EQ(View.Items.size(), 3u);
    View.Type("Quake.Example.Net", "26000");
    Model->ED_AddressExit();  // the list holds it in another case: nothing changes
    EXPECT_EQ(View.Items.size(), 3u);
    View.Type("quake.example.net ", "26000");
    Model->ED_AddressExit();  // the trailing blank makes it new
    EXPECT_EQ(View.Items.front(), "quake.example.net ");
    EXPECT_EQ(View.Server, "quake.example.net ");  // the field keeps its text
    View.Type("", "26000");
    Model->ED_AddressExit();  // the list has an empty entry already
    EXPECT_EQ(View.Items.size(), 4u);
    EXPECT_EQ(Model->History().Items(), View.Items);
}

TEST_F(RelayWindowModelTest, StatusRefreshShowsTheCountersSigned) {
    Start("[Proxy]\nTCPIP=0\nIPX=0\n");
    Model->Counters().ServerPackets = 12;
    Model->Counters().ClientPackets = -3;
    Model->Counters().Connections = 2;
    Model->Timer1Timer();
    EXPECT_EQ(View.Status.ServerPackets, "Packets from Server : 12");
    EXPECT_EQ(View.Status.ClientPackets, "Packets from Client : -3");
    EXPECT_EQ(View.Status.Connections, "2");
}

struct PortCase {
    const char* Name;
    std::string Typed;  // the five positions as the field shows them
    uint16_t Value;
};

class PortFieldTest : public RelayWindowModelTest, public ::testing::WithParamInterface<PortCase> {};

// The engine reads the port text with its blanks and takes its value by the
// port field's rules.
TEST_P(PortFieldTest, EngineReadsTheTypedTextWithItsBlanks) {
    Start("[Proxy]\nTCPIP=0\nIPX=0\n");
    View.Type("quake.example.net", GetParam().Typed);
    const relvane::WindowOperations::TargetTexts read = Model->Operations().ReadTarget();
    EXPECT_EQ(read.PortText, GetParam().Typed);
    EXPECT_EQ(relvane::PortFieldValue(read.PortText), GetParam().Value);
}

INSTANTIATE_TEST_SUITE_P(RelayWindowModelTest, PortFieldTest,
                         ::testing::Values(PortCase{"Full", "27500", 27500}, PortCase{"BlanksAround", " 80  ", 80},
                                           PortCase{"AllBlank", "     ", 26000}, PortCase{"BlankBetween", "27 5 ", 26000},
                                           PortCase{"AboveThePortRange", "99999", 34463}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RelayWindowModelTest, RemoteSetIsAnsweredWithoutTheUiThreadAndTheFieldsFollow) {
    Start(ListenerOnly);
    const size_t writesBefore = View.FieldWrites.size();
    const std::vector<std::string> historyBefore = View.Items;
    LoopbackPeer remote;
    const RemoteControlPacket::Bytes request = RemoteControlPacket::Set({10, 0, 0, 7}, 27960).Encode();
    ASSERT_TRUE(remote.SendTo(Model->Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
    // This thread is the UI thread and runs nothing while it waits.
    const std::optional<Received> reply = remote.Receive(10s);
    ASSERT_TRUE(reply) << "the set waited for the UI thread";
    EXPECT_TRUE(reply->Data == Datagram(request.begin(), request.end()));
    EXPECT_EQ(Model->Operations().ReadTarget().ServerText, "10.0.0.7");
    EXPECT_EQ(View.FieldWrites.size(), writesBefore);

    ASSERT_TRUE(View.RunWoken());
    EXPECT_EQ(std::vector<std::string>(View.FieldWrites.begin() + writesBefore, View.FieldWrites.end()),
              (std::vector<std::string>{"port:27960", "server:10.0.0.7"}));
    EXPECT_EQ(View.Items, historyBefore);  // a set leaves the history alone
    EXPECT_EQ(Model->Operations().ReadTarget().PortText, "27960");
}

TEST_F(RelayWindowModelTest, FieldsTheUserEditsAreTheTargetAtOnce) {
    Start(ListenerOnly);
    View.Type("10.1.2.3", "27960");
    EXPECT_EQ(Model->Operations().ReadTarget().ServerText, "10.1.2.3");
    EXPECT_EQ(Model->Operations().TakeTarget().PortText, "27960");
    EXPECT_EQ(View.Items.front(), "10.1.2.3");  // on the UI thread, at once
}

// The window closes while an engine's box is open: the engine ends, and the
// box's end is not logged into a closed window.
TEST_F(RelayWindowModelTest, FormCloseWhileABoxIsOpenEndsTheEngine) {
    Start(ListenerOnly);
    std::thread([&] { Model->Operations().ShowErrorBox("Error : Server Send Error WSAError : 111"); }).join();
    View.WhileBoxOpen = [&](const std::string&) { Model->FormClose(); };
    ASSERT_TRUE(View.RunWoken());
    EXPECT_TRUE(Model->Closed());
    EXPECT_EQ(View.Boxes.size(), 1u);
    LoopbackPeer remote;
    const RemoteControlPacket::Bytes query = RemoteControlPacket::Query().Encode();
    ASSERT_TRUE(remote.SendTo(Model->Ipv4ListenerPort(), Datagram(query.begin(), query.end())));
    EXPECT_TRUE(remote.NothingWithin(300ms));  // no listener serves any more
}

// --- Settings slips and refused targets ---------------------------------------

TEST_F(RelayWindowModelTest, SettingsSlipsAreReadAsMeantOrNamedInTheLog) {
    Start("\xEF\xBB\xBF[Proxy]\nTCPIP=off\nIPX=no\nRemotePort=27500 ; the server\nRemoteHost=10.0.0.5 # ours\n"
          "MaxConnections=8 players\nDebug=on\n");
    EXPECT_EQ(View.Port, "27500");
    EXPECT_EQ(View.Server, "10.0.0.5");
    EXPECT_TRUE(View.DebugChecked);
    // Neither listener started: off and no are read as such.
    EXPECT_EQ(View.Log, (std::vector<std::string>{
                            RelayWindowModel::Banner,
                            "relvane.ini: MaxConnections=8 players is not an integer; 512 is used instead"}));
    EXPECT_TRUE(View.Boxes.empty());
}

TEST_F(RelayWindowModelTest, TargetsThatCannotBeSentToAreRefusedInTheSettings) {
    Start("[Proxy]\nTCPIP=0\nIPX=0\nRemoteHost=255.255.255.255\nRemotePort=65536\n");
    EXPECT_EQ(View.Server, "");
    EXPECT_EQ(View.Port, "26000");
    EXPECT_EQ(View.Log, (std::vector<std::string>{
                            RelayWindowModel::Banner,
                            "relvane.ini: RemotePort=65536 is refused: port 0 is no game server's port; 26000 is used "
                            "instead",
                            "relvane.ini: RemoteHost=255.255.255.255 is refused: 255.255.255.255 is no game server's "
                            "address; an empty server field is used instead"}));
}

// A settings file that exists but cannot be read: an error box says why,
// then the window runs on the defaults.
TEST_F(RelayWindowModelTest, AnUnreadableSettingsFileShowsABoxThenRunsOnTheDefaults) {
    std::filesystem::create_directory("relvane.ini");
    FailingFactory factory;  // the default listeners would take port 26000
    factory.FailSockets(relvane::SocketRole::ListenerClient, 2);
    relvane::RelayWindowModelOptions options;
    options.Factory = &factory;
    Model = std::make_unique<RelayWindowModel>(View, options, ClientWidth, ClientHeight);
    View.DebugClick = [this](bool on) { Model->CB_DebugClick(on); };
    Model->FormCreate();
    // The first box; the listeners' failed sockets show theirs after it.
    ASSERT_FALSE(View.Boxes.empty());
    EXPECT_EQ(View.Boxes.front(), "Error : the settings file ./relvane.ini cannot be read (it is a folder, not a file); "
                                  "every setting takes its default");
    EXPECT_EQ(View.Port, "26000");
    EXPECT_EQ(View.Server, "");
    EXPECT_FALSE(View.DebugChecked);
    Model.reset();
}

struct RefusedFieldsCase {
    const char* Name;
    std::string Server;
    std::string Port;
    std::string Reason;
};

class RefusedFieldsTest : public RelayWindowModelTest, public ::testing::WithParamInterface<RefusedFieldsCase> {};

// Typed into the fields, a target that cannot be sent to is refused with one
// line: the engine keeps forwarding to the target it had, and nothing is
// sent to the refused one.
TEST_P(RefusedFieldsTest, TheEngineKeepsItsTargetAndOneLineSaysWhy) {
    LoopbackPeer gameServer;
    Start("[Proxy]\nLocalPort=0\nIPX=0\nAdvertisedAddress=127.0.0.1\nRemoteHost=127.0.0.1\nRemotePort=" +
          std::to_string(gameServer.Port()) + "\n");
    const size_t linesBefore = View.Log.size();
    View.Type(GetParam().Server, GetParam().Port);
    View.Type(GetParam().Server, GetParam().Port);  // the same again: no second line
    // Typing on while the same reason stands: no second line either.
    if (GetParam().Server == "255.255.255.255") View.Type(GetParam().Server, "27501");
    else View.Type("10.0.0.6", GetParam().Port);
    ASSERT_EQ(View.Log.size(), linesBefore + 1);
    EXPECT_EQ(View.Log.back(), "Target " + GetParam().Server + " Port " +
                                   std::to_string(relvane::PortFieldValue(GetParam().Port)) + " refused : " +
                                   GetParam().Reason + "; the relay goes on forwarding to 127.0.0.1 Port " +
                                   std::to_string(gameServer.Port()));
    EXPECT_EQ(Model->Operations().ReadTarget().ServerText, "127.0.0.1");
    LoopbackPeer browser;
    ASSERT_TRUE(browser.SendTo(Model->Ipv4ListenerPort(), Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3})));
    EXPECT_TRUE(gameServer.Receive()) << "the datagram did not reach the target kept";
    // Fields that can be used are the target again at once.
    View.Type("127.0.0.2", "27500");
    EXPECT_EQ(Model->Operations().ReadTarget().ServerText, "127.0.0.2");
    EXPECT_EQ(View.Log.size(), linesBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(
    RelayWindowModelTest, RefusedFieldsTest,
    ::testing::Values(RefusedFieldsCase{"Broadcast", "255.255.255.255", "27500",
                                        "255.255.255.255 is no game server's address"},
                      RefusedFieldsCase{"PortZero", "10.0.0.5", "0    ", "port 0 is no game server's port"},
                      RefusedFieldsCase{"PortZeroByItsLowBits", "10.0.0.5", "65536", "port 0 is no game server's port"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A remote-control set of a target that cannot be sent to: one line, the
// fields unchanged, and no reply, so that the requester does not take it for
// a confirmation.
TEST_F(RelayWindowModelTest, RemoteSetOfATargetThatCannotBeSentToIsRefusedWithoutAReply) {
    Start(ListenerOnly);
    for (const RemoteControlPacket& set :
         {RemoteControlPacket::Set({255, 255, 255, 255}, 27500), RemoteControlPacket::Set({10, 0, 0, 7}, 0)}) {
        LoopbackPeer remote;
        const RemoteControlPacket::Bytes request = set.Encode();
        const RemoteControlPacket::Bytes query = RemoteControlPacket::Query().Encode();
        ASSERT_TRUE(remote.SendTo(Model->Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
        ASSERT_TRUE(remote.SendTo(Model->Ipv4ListenerPort(), Datagram(query.begin(), query.end())));
        // Served in order: a reply to the set would come first.
        const std::optional<Received> first = remote.Receive(10s);
        ASSERT_TRUE(first);
        const RemoteControlPacket reply = RemoteControlPacket::DecodeDatagram(first->Data);
        EXPECT_TRUE(reply.IsQuery()) << "a refused set was answered";
        EXPECT_EQ(FormatDottedQuad(reply.TargetAddress), "255.255.255.255");  // the name, unchanged
        EXPECT_EQ(reply.TargetPort, 27500);
    }
    ASSERT_TRUE(View.RunWoken());
    EXPECT_EQ(Model->Operations().ReadTarget().ServerText, "quake.example.net");
    EXPECT_EQ(Model->Operations().ReadTarget().PortText, "27500");
    // Each refusal in one line, before the query that followed it.
    ASSERT_GE(View.Log.size(), 4u);
    const std::vector<std::string> tail(View.Log.end() - 4, View.Log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Remote Control Set of 255.255.255.255 Port 27500 refused : 255.255.255.255 is no game "
                        "server's address; the target stays as it was and no reply is sent",
                        "Remote Control Query",
                        "Remote Control Set of 10.0.0.7 Port 0 refused : port 0 is no game server's port; the target "
                        "stays as it was and no reply is sent",
                        "Remote Control Query"}));
}

}  // namespace
