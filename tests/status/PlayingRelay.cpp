#include "PlayingRelay.h"

#include <httplib.h>

#include "NetQuakeDatagrams.h"

namespace relvane::testing {

EngineSettings PlayingRelay::Settings() {
    EngineSettings settings = RelayFixture::Settings();
    // One flow that is not a session: the waiting stranger's; the next is refused.
    settings.MaxFlows = 1;
    return settings;
}

void PlayingRelay::SetUp() {
    // The QuakeWorld child is kept out: it is no session.
    HoldQuakeWorldChildPort();
    if (HasFatalFailure()) return;
    RelayFixture::SetUp();
}

void PlayingRelay::TearDown() {
    if (Status) Status->Stop();
    RelayFixture::TearDown();
}

void PlayingRelay::StartStatus(std::optional<StatusSettings> endpoint) {
    if (endpoint) endpoint->Port = 0;
    // As the headless relay records the target its settings gave.
    Counters().Target.Set({"127.0.0.1", Server.Port(), "settings", ""});
    Status = std::make_unique<RelayStatusService>(*Engine);
    const std::optional<uint16_t> port =
        Status->Start({{"ipv4", "0.0.0.0:" + std::to_string(ListenPort)}}, endpoint);
    Status->Ready();
    if (endpoint) {
        ASSERT_TRUE(port);
        ASSERT_NE(*port, 0);
        StatusPort = *port;
    }
}

void PlayingRelay::ConnectNetQuake(NetQuakePlayer& player) {
    ASSERT_TRUE(player.Client.SendTo(ListenPort, NetQuakeConnectRequest()));
    ++SentByClients;
    const std::optional<Received> request = Server.Receive();
    ASSERT_TRUE(request);
    ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(player.GameSocket.Port())));
    ++SentByServers;
    const std::optional<Received> accepted = player.Client.Receive();
    ASSERT_TRUE(accepted);
    player.EndpointPort = AcceptedPort(accepted->Data);
    ASSERT_NE(player.EndpointPort, 0);
}

void PlayingRelay::ConnectEveryone() {
    for (NetQuakePlayer& player : Players) {
        ConnectNetQuake(player);
        if (HasFatalFailure()) return;
    }
    Window.SetTarget("127.0.0.1", std::to_string(QwServer.Port()));
    QwClient = std::make_unique<StrictQuakeWorldClient>(ListenPort, Qport);
    ASSERT_TRUE(QwClient->Connect());
    SentByClients += 2;  // getchallenge, connect
    SentByServers += 2;  // the challenge, the accept
    // Back to the NetQuake server: the stranger's request waits there unanswered.
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    ASSERT_TRUE(Stranger.SendTo(ListenPort, NetQuakeConnectRequest()));
    ++SentByClients;
    ASSERT_TRUE(Server.Receive());
    ASSERT_TRUE(RefusedStranger.SendTo(ListenPort, NetQuakeConnectRequest()));
    ++SentByClients;
    ASSERT_TRUE(Eventually([this] { return Counters().DroppedOverAddressShare.load() == 1; }));
}

void PlayingRelay::PlayRound() {
    for (NetQuakePlayer& player : Players) {
        const Datagram game = TextDatagram("move " + std::to_string(player.GameDatagrams));
        ASSERT_TRUE(player.Client.SendTo(player.EndpointPort, game));
        ++SentByClients;
        ++player.GameDatagrams;
        player.GameBytes += game.size();
        const std::optional<Received> atServer = player.GameSocket.Receive();
        ASSERT_TRUE(atServer);
        ASSERT_TRUE(player.GameSocket.SendTo(atServer->From, TextDatagram("update")));
        ++SentByServers;
        ++player.Replies;
        ASSERT_TRUE(player.Client.Receive());
    }
    ++QwSequence;
    ASSERT_TRUE(QwClient->SendGame(QwSequence, TextDatagram("qw move")));
    ++SentByClients;
    ASSERT_TRUE(QwClient->ReceiveGame());
    ++SentByServers;
}

std::optional<std::string> PlayingRelay::Get(const std::string& path) {
    httplib::Client client("127.0.0.1", StatusPort);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    const httplib::Result result = client.Get(path.c_str());
    if (!result || result->status != 200) return std::nullopt;
    return result->body;
}

}  // namespace relvane::testing
