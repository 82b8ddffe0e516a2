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
    HubPointer.reset();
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

bool IpxFixture::WaitForDrops(IpxDrop reason, uint64_t count) {
    return Eventually([&] { return Drops(reason) >= count; });
}

}  // namespace relvane::testing
