#pragma once
// A relay engine with one IPv4 listener on a system-chosen port, a fake game
// server and a game client on loopback, and a recording window whose target
// names the fake server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "FailingFactory.h"
#include "FreeUdpPort.h"
#include "LoopbackPeer.h"
#include "RecordingWindow.h"
#include "RelayEngine.h"

namespace relvane::testing {

// Polls condition until it holds or limit has passed.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One address plays many hosts in these tests: the limits per host and per
// network would hold them all as one. Lifts them; the limits have tests of
// their own (StrangerLimitsTest).
inline void LiftLimitsPerHost(EngineSettings& settings) {
    settings.Queries.PerSource = {};
    settings.Queries.PerNetwork = {};
    settings.NewFlows = {};
    settings.StrangerLog.LinesPerSource = 1'000'000;
    settings.StrangerLog.LinesInAll = 1'000'000;
}

class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual EngineSettings Settings();

    // Sends from the client to the listener and returns what the server got.
    std::optional<Received> RelayToServer(const Datagram& datagram);
    // The listener's current server-side port, as the fake server sees it.
    uint16_t ListenerServerPort();
    RelayCounters& Counters() { return Engine->Counters(); }
    // The log lines after the listener's set-up line.
    std::vector<std::string> TrafficLines();
    // Holds the QuakeWorld child's port, as another program may: the child
    // that the first connection request makes then fails its set-up (one
    // line, "Can\"t bind socket") and neither runs nor counts. For tests of
    // sessions, which the child has no part in. Called before SetUp(), whose
    // settings then name the held port.
    void HoldQuakeWorldChildPort();

    RecordingWindow Window;
    FailingFactory Factory;
    std::unique_ptr<RelayEngine> Engine;
    LoopbackPeer Server;
    LoopbackPeer Client;
    uint16_t ListenPort = 0;
    size_t SetUpLines = 0;
    uint16_t ChildPort = 0;  // the QuakeWorld child's, from Settings()
    UdpSocket ChildPortHolder;
};

}  // namespace relvane::testing
