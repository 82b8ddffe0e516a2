#include "IpxFixture.h"

namespace relvane::testing {

EngineSettings IpxFixture::Settings() {
    EngineSettings settings;
    settings.QwChildPort = FreeUdpPort();
    settings.IdleTimeout = std::chrono::milliseconds(300);
    settings.IpxHub = IpxHubSettings{};
    return settings;
}

void IpxFixture::SetUp() {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    Engine = std::make_unique<RelayEngine>(Window, Settings());
    ListenSocket = Engine->StartListener(FamilyIpx, QuakeSocket);
    HubPointer = Engine->IpxHub();
    ASSERT_TRUE(HubPointer);
    HubPort = HubPointer->Port();
    ASSERT_NE(HubPort, 0);
}

void IpxFixture::TearDown() {
    HubPointer = nullptr;
    Engine->Shutdown();
}

std::unique_ptr<EmulatedIpxMachine> IpxFixture::RegisteredMachine() {
    auto machine = std::make_unique<EmulatedIpxMachine>(HubPort);
    const std::optional<TunnelPacket> answer = machine->Register();
    EXPECT_TRUE(answer) << "no registration answer";
    if (!answer) return nullptr;
    EXPECT_EQ(machine->Node(), machine->ExpectedNode());
    return machine;
}

std::unique_ptr<EmulatedIpxMachine> IpxFixture::ProvedMachine() {
    std::unique_ptr<EmulatedIpxMachine> machine = RegisteredMachine();
    if (!machine) return nullptr;
    const Datagram proof = Bytes({0x50, 0x52});
    EXPECT_TRUE(machine->Send(0x5001, machine->End(0x5001), proof));
    const std::optional<TunnelPacket> back = machine->Receive();
    EXPECT_TRUE(back && back->Data == proof) << "the machine's own datagram did not come back";
    if (!back || back->Data != proof) return nullptr;
    return machine;
}

bool IpxFixture::WaitForDrops(IpxDrop reason, uint64_t count) {
    return Eventually([&] { return Drops(reason) >= count; });
}

}  // namespace relvane::testing
