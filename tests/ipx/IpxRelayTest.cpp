// The whole IPX road through the relay as the IPX hub: emulated DOS machines
// register, find the relay by a broadcast server-information request, and
// play through a connection endpoint against a fake UDP NetQuake server.

#include <gtest/gtest.h>

#include "IpxFixture.h"
#include "NetQuakeDatagrams.h"

namespace relvane::testing {
namespace {

constexpr uint16_t ClientSocket = 0x5555;  // the DOS client's own IPX socket

const Datagram ServerInfoRequest = Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3});


// A server-information reply: header, address text and NUL, then the rest.
Datagram ServerInfoReply(const std::string& addressText, const Datagram& rest) {
    Datagram reply = Bytes({0x80, 0, 0, 0, 0x83});
    reply.insert(reply.end(), addressText.begin(), addressText.end());
    reply.push_back(0);
    reply.insert(reply.end(), rest.begin(), rest.end());
    reply[2] = static_cast<uint8_t>(reply.size() >> 8);
    reply[3] = static_cast<uint8_t>(reply.size() & 0xFF);
    return reply;
}

Datagram ZeroPrefixed(const Datagram& data) {
    Datagram out(4, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

using IpxRelayTest = IpxFixture;

TEST_F(IpxRelayTest, HubAndListenerLogTheirSetUpWithTheRelaysIpxAddress) {
    EXPECT_EQ(ListenSocket, QuakeSocket);
    const std::vector<std::string> lines = Window.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "IPXNET hub on UDP port " + std::to_string(HubPort));
    EXPECT_EQ(lines[1], "IPX initialized  : 00000000:000000000001:26000");
}

TEST_F(IpxRelayTest, RegistrationIsAnsweredWithTheMachinesOwnNode) {
    EmulatedIpxMachine machine(HubPort);
    ASSERT_TRUE(machine.SendRaw(EncodeTunnelPacket(EndAt({}, 2), EndAt({}, 2), {}, 0)));
    const std::optional<Datagram> answer = machine.ReceiveRaw();
    ASSERT_TRUE(answer);
    const uint16_t port = machine.UdpPort();
    const Datagram expected = Bytes({0xFF, 0xFF, 0, 30, 0, 0,                                   // checksum, length, control, type
                                     0, 0, 0, 0, 127, 0, 0, 1, port >> 8, port & 0xFF, 0, 2,  // to: the machine, socket 2
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2});                    // from: the relay's node
    EXPECT_EQ(*answer, expected);
    const std::string node = "00000000:" + NodeText(machine.ExpectedNode());
    EXPECT_TRUE(Window.WaitForLine("IPXNET " + MachineText(machine) + " registered as " + node));

    // A machine that registers again keeps its node.
    const std::optional<TunnelPacket> again = machine.Register();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Destination.Node, machine.ExpectedNode());
    EXPECT_EQ(Hub().MachineCount(), 1u);
}

TEST_F(IpxRelayTest, BroadcastServerInfoRequestGetsTheReplyNamingTheRelaysIpxAddress) {
    const std::unique_ptr<EmulatedIpxMachine> machine = RegisteredMachine();
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->Send(ClientSocket, EndAt(BroadcastNode, QuakeSocket), WithPrefix(ServerInfoRequest)));

    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, ServerInfoRequest);  // the prefix stays behind
    EXPECT_TRUE(Window.WaitForLine("Server Info Request from 00000000:" + NodeText(machine->Node()) + " Port " +
                                   std::to_string(ClientSocket)));

    const Datagram rest = Bytes({'h', 'o', 's', 't', 0, 'e', '1', 'm', '1', 0, 2, 16, 3});
    ASSERT_TRUE(Server.SendTo(atServer->From, ServerInfoReply("127.0.0.1:" + std::to_string(Server.Port()), rest)));
    const std::optional<TunnelPacket> reply = machine->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Source, EndAt(RelayNode, QuakeSocket));
    EXPECT_EQ(reply->Destination, machine->End(ClientSocket));
    EXPECT_EQ(reply->Checksum, 0xFFFF);
    EXPECT_EQ(reply->Length, 30 + reply->Data.size());
    EXPECT_EQ(reply->Data, ZeroPrefixed(ServerInfoReply("00000000:000000000001:26000", rest)));
}

TEST_F(IpxRelayTest, ConnectionMovesToANewSocketThatRelaysBothWaysUntilSilent) {
    const std::unique_ptr<EmulatedIpxMachine> machine = RegisteredMachine();
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->Send(ClientSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(NetQuakeConnectRequest())));
    const std::optional<Received> request = Server.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Data, NetQuakeConnectRequest());
    const uint16_t oldPort = request->From.Port();

    LoopbackPeer gameSocket;  // the server's port for this connection
    ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(gameSocket.Port())));
    const std::optional<TunnelPacket> accepted = machine->Receive();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Source, EndAt(RelayNode, QuakeSocket));
    ASSERT_EQ(accepted->Data.size(), 13u);
    const uint16_t newSocket = static_cast<uint16_t>(accepted->Data[9] | (accepted->Data[10] << 8));
    EXPECT_NE(newSocket, QuakeSocket);
    EXPECT_GE(newSocket, 0x4000);
    EXPECT_LE(newSocket, 0x7FFF);
    EXPECT_EQ(accepted->Data, ZeroPrefixed(NetQuakeAcceptReply(newSocket)));
    EXPECT_TRUE(Window.HasLine("New IPX Connection"));
    EXPECT_TRUE(Window.WaitForLine("Connection request accepted. ServerPort : " + std::to_string(gameSocket.Port()) +
                                   " LocalPort : " + std::to_string(Server.Port())));
    EXPECT_EQ(Engine->Counters().Connections.load(), 1);

    // Game traffic: prefix stripped towards the server, four bytes added back.
    ASSERT_TRUE(machine->Send(ClientSocket, EndAt(RelayNode, newSocket), WithPrefix(Bytes({0x01, 0x10}))));
    const std::optional<Received> atGame = gameSocket.Receive();
    ASSERT_TRUE(atGame);
    EXPECT_EQ(atGame->Data, Bytes({0x01, 0x10}));
    EXPECT_EQ(atGame->From.Port(), oldPort);
    ASSERT_TRUE(gameSocket.SendTo(atGame->From, Bytes({0x02, 0x20})));
    const std::optional<TunnelPacket> back = machine->Receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Source, EndAt(RelayNode, newSocket));
    EXPECT_EQ(back->Destination, machine->End(ClientSocket));
    EXPECT_EQ(back->Data, Bytes({0, 0, 0, 0, 0x02, 0x20}));

    // After its idle limit the endpoint ends and its socket number is free.
    EXPECT_TRUE(Eventually([&] { return Engine->Counters().Connections.load() == 0; }));
    EXPECT_TRUE(Eventually([&] { return Engine->RunningEndpoints() == 2; }));  // the listener and the hub
    ASSERT_TRUE(machine->Send(ClientSocket, EndAt(RelayNode, newSocket), WithPrefix(Bytes({0x01}))));
    EXPECT_TRUE(WaitForDrops(IpxDrop::NoRelaySocket, 1));
    EXPECT_TRUE(Window.WaitForLine("IPXNET dropped a datagram from " + MachineText(*machine) +
                                   " : nothing listens on socket " + std::to_string(newSocket) + " of the relay"));
}

}  // namespace
}  // namespace relvane::testing
