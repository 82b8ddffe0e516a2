#include "RelayFixture.h"

namespace relvane::testing {

EngineSettings RelayFixture::Settings() {
    EngineSettings settings;
    // A held port stays held from the moment it is chosen; a port only probed
    // may be taken by any socket bound in between, this test's or another's.
    settings.QwChildPort = ChildPortHolder.IsValid() ? ChildPortHolder.LocalAddress()->Port() : FreeUdpPort();
    EXPECT_NE(settings.QwChildPort, 0) << "no free UDP port for the QuakeWorld child";
    return settings;
}

void RelayFixture::SetUp() {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    const EngineSettings settings = Settings();
    ChildPort = settings.QwChildPort;
    Engine = std::make_unique<RelayEngine>(Window, settings, Factory);
    ListenPort = Engine->StartListener(FamilyIpv4, 0);
    ASSERT_NE(ListenPort, 0);
    SetUpLines = Window.LineCount();
}

void RelayFixture::TearDown() {
    // A test skipped before the set-up made no engine.
    if (Engine) Engine->Shutdown();
}

void RelayFixture::HoldQuakeWorldChildPort() {
    ChildPortHolder = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(ChildPortHolder.Bind(MakeIpv4Address({0, 0, 0, 0}, 0)));
}

std::optional<Received> RelayFixture::RelayToServer(const Datagram& datagram) {
    if (!Client.SendTo(ListenPort, datagram)) return std::nullopt;
    return Server.Receive();
}

uint16_t RelayFixture::ListenerServerPort() {
    const std::optional<Received> probe = RelayToServer(Bytes({0x01}));
    return probe ? probe->From.Port() : 0;
}

std::vector<std::string> RelayFixture::TrafficLines() {
    std::vector<std::string> lines = Window.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(SetUpLines, lines.size())));
    return lines;
}

}  // namespace relvane::testing
