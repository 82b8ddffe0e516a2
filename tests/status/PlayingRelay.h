#pragma once
// A relay engine with its status service, carrying two NetQuake players and
// one QuakeWorld session, and one more client whose flow the relay refused:
// what the status endpoint's tests look at. The players play rounds on
// demand; the fixture counts what the clients and servers sent the relay.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "FakeQuakeWorldServer.h"
#include "RelayFixture.h"
#include "StrictQuakeWorldClient.h"
#include "status/RelayStatusService.h"

namespace relvane::testing {

class PlayingRelay : public RelayFixture {
protected:
    static constexpr uint16_t Qport = 4711;

    EngineSettings Settings() override;
    void SetUp() override;
    void TearDown() override;

    // The service, started with an endpoint on a system-chosen port of
    // loopback unless endpoint says otherwise.
    void StartStatus(std::optional<StatusSettings> endpoint = StatusSettings{});

    // Connects the two NetQuake players and the QuakeWorld session, then has
    // a stranger refused: another flow from the same host is beyond its share.
    void ConnectEveryone();
    // Each NetQuake player sends one datagram that its server answers, and the
    // QuakeWorld client one game packet that its server echoes.
    void PlayRound();

    // GET path from the endpoint: the body, or nullopt with no 200 answer.
    std::optional<std::string> Get(const std::string& path);

    struct NetQuakePlayer {
        LoopbackPeer Client;
        LoopbackPeer GameSocket;  // the server's socket for this player
        uint16_t EndpointPort = 0;
        uint64_t GameDatagrams = 0, GameBytes = 0;  // sent by the client to its endpoint
        uint64_t Replies = 0;
    };

    NetQuakePlayer Players[2];
    FakeQuakeWorldServer QwServer{"Relvane Status Test"};
    std::unique_ptr<StrictQuakeWorldClient> QwClient;
    uint32_t QwSequence = 0;
    LoopbackPeer Stranger;         // its connection request waits for an answer
    LoopbackPeer RefusedStranger;  // refused: its host holds its share of flows
    uint64_t SentByClients = 0;    // datagrams
    uint64_t SentByServers = 0;
    std::unique_ptr<RelayStatusService> Status;
    uint16_t StatusPort = 0;

private:
    void ConnectNetQuake(NetQuakePlayer& player);
};

}  // namespace relvane::testing
