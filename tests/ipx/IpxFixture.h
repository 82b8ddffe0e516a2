#pragma once
// A relay engine that is the IPX hub on a system-chosen UDP port, with its
// IPX listener on socket 26000, a fake UDP NetQuake server on loopback and a
// recording window whose target names that server. Machines are emulated
// DOS machines on the hub.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EmulatedIpxMachine.h"
#include "RecordingWindow.h"
#include "RelayEngine.h"
#include "RelayFixture.h"

namespace relvane::testing {

class IpxFixture : public ::testing::Test {
protected:
    static constexpr uint16_t QuakeSocket = 26000;

    void SetUp() override;
    void TearDown() override;
    // Hub on port 0, connection endpoints idle for 300 ms at most.
    virtual EngineSettings Settings();

    // A machine that has registered, or nullptr (with a test failure).
    std::unique_ptr<EmulatedIpxMachine> RegisteredMachine();
    // A machine that has registered and proved its address by sending a
    // datagram of its own (to itself, back once the hub has handled it), so
    // the hub sends to it; or nullptr (with a test failure).
    std::unique_ptr<EmulatedIpxMachine> ProvedMachine();
    IpxTunnelHub& Hub() { return *HubPointer; }
    uint64_t Drops(IpxDrop reason) { return HubPointer->Drops(reason); }
    // Waits until the hub has counted `count` drops for reason.
    bool WaitForDrops(IpxDrop reason, uint64_t count);
    // The hub's node text of a machine: "7F000001" + its port in hex.
    static std::string NodeText(const IpxNode& node) { return FormatIpxNode(node); }
    static std::string MachineText(const EmulatedIpxMachine& machine) {
        return "127.0.0.1 Port " + std::to_string(machine.UdpPort());
    }

    RecordingWindow Window;
    std::unique_ptr<RelayEngine> Engine;
    IpxTunnelHub* HubPointer = nullptr;  // the engine's, until its Shutdown()
    LoopbackPeer Server;
    uint16_t HubPort = 0;
    uint16_t ListenSocket = 0;
};

}  // namespace relvane::testing
