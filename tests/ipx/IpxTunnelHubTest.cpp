// The hub's routing between emulated machines, the relay's own datagrams,
// and every kind of bad input, each with its outcome and nothing lost for
// the other machines.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "AllocationCounter.h"
#include "IpxFixture.h"
#include "ipx/IpxHubSocket.h"

namespace relvane::testing {
namespace {

// Ordinary game traffic in these tests uses this socket number. Socket 2 is kept for pings and the
// hub, and QuakeSocket for the listener.
constexpr uint16_t GameSocket = 0x5000;

using IpxTunnelHubTest = IpxFixture;

// Sends a marker from one machine to another and waits for it: the hub
// handles datagrams in order, so whatever `to` received before the marker
// was sent earlier, and whatever it did not receive was not routed to it.
::testing::AssertionResult MarkerArrivesFirst(EmulatedIpxMachine& from, EmulatedIpxMachine& to) {
    const Datagram marker = Bytes({0x4D, 0x4B});
    if (!from.Send(GameSocket, to.End(GameSocket), marker)) return ::testing::AssertionFailure() << "not sent";
    const std::optional<TunnelPacket> first = to.Receive();
    if (!first) return ::testing::AssertionFailure() << "nothing arrived";
    // Both data and source are compared, so a datagram from another machine that happens to carry
    // the same two bytes does not count as the marker.
    if (first->Data != marker || first->Source != from.End(GameSocket))
        return ::testing::AssertionFailure() << "another datagram arrived first";
    return ::testing::AssertionSuccess();
}

TEST_F(IpxTunnelHubTest, MachinesSeeEachOthersBroadcastsAndUnicasts) {
    // All three have registered and sent. As the relay-socket tests show, broadcasts reach such
    // machines but not one that has only registered.
    const auto a = ProvedMachine();
    const auto b = ProvedMachine();
    const auto c = ProvedMachine();
    ASSERT_TRUE(a && b && c);

    // The broadcast is encoded by hand and compared byte for byte at b and c. This shows the hub
    // forwards the datagram unchanged, header included.
    const Datagram broadcast = EncodeTunnelPacket(EndAt(BroadcastNode, GameSocket), a->End(GameSocket), Bytes({1, 2, 3}));
    ASSERT_TRUE(a->SendRaw(broadcast));
    EXPECT_EQ(b->ReceiveRaw(), broadcast);
    EXPECT_EQ(c->ReceiveRaw(), broadcast);

    ASSERT_TRUE(a->Send(GameSocket, b->End(GameSocket), Bytes({4, 5})));
    const std::optional<TunnelPacket> atB = b->Receive();
    ASSERT_TRUE(atB);
    EXPECT_EQ(atB->Data, Bytes({4, 5}));
    EXPECT_EQ(atB->Source, a->End(GameSocket));
    EXPECT_EQ(atB->Destination, b->End(GameSocket));
    ASSERT_TRUE(b->Send(GameSocket, a->End(GameSocket), Bytes({6})));
    const std::optional<TunnelPacket> atA = a->Receive();
    ASSERT_TRUE(atA);
    // a's first datagram is b's reply. So the hub did not send a's broadcast back to a.
    EXPECT_EQ(atA->Data, Bytes({6}));  // not its own broadcast
    // The unicast to b did not reach c.
    EXPECT_TRUE(MarkerArrivesFirst(*a, *c));
}

TEST_F(IpxTunnelHubTest, PingIsAnsweredByTheRelayAndReachesEveryOtherMachine) {
    const auto a = RegisteredMachine();  // proved by its ping
    const auto b = ProvedMachine();
    ASSERT_TRUE(a && b);
    // A ping is a broadcast to socket 2 with no data, encoded with an extra last argument of 0.
    const Datagram ping = EncodeTunnelPacket(EndAt(BroadcastNode, 2), a->End(2), {}, 0);
    ASSERT_TRUE(a->SendRaw(ping));
    // The ping reaches b unchanged. So besides being answered, it is routed like any other
    // broadcast.
    EXPECT_EQ(b->ReceiveRaw(), ping);

    const std::optional<TunnelPacket> relayAnswer = a->Receive();
    ASSERT_TRUE(relayAnswer);
    EXPECT_EQ(relayAnswer->Source, EndAt(RelayNode, 2));
    EXPECT_EQ(relayAnswer->Destination, a->End(2));
    // A length of 30 means the relay's answer is the header alone.
    EXPECT_EQ(relayAnswer->Length, 30);
    EXPECT_TRUE(relayAnswer->Data.empty());
    // Machines answer a ping through the hub too.
    ASSERT_TRUE(b->SendRaw(EncodeTunnelPacket(a->End(2), b->End(2), {}, 0)));
    const std::optional<TunnelPacket> machineAnswer = a->Receive();
    ASSERT_TRUE(machineAnswer);
    EXPECT_EQ(machineAnswer->Source, b->End(2));
}

TEST_F(IpxTunnelHubTest, OnlyARegistrationIsAcceptedFromAnAddressThatNeverRegistered) {
    const auto a = ProvedMachine();
    ASSERT_TRUE(a);
    // The stranger has never registered.
    EmulatedIpxMachine stranger(HubPort);
    // The source uses the stranger's own expected node, so the only fault in its datagram is that
    // it never registered.
    const IpxEnd strangerEnd = EndAt(stranger.ExpectedNode(), GameSocket);
    ASSERT_TRUE(stranger.SendRaw(EncodeTunnelPacket(a->End(GameSocket), strangerEnd, Bytes({1}))));
    // Nothing comes back to the sender for a drop, so the test waits for the drop counter instead.
    EXPECT_TRUE(WaitForDrops(IpxDrop::NotRegistered, 1));

    ASSERT_TRUE(stranger.Register());
    ASSERT_TRUE(stranger.Send(GameSocket, a->End(GameSocket), Bytes({2})));
    const std::optional<TunnelPacket> atA = a->Receive();
    ASSERT_TRUE(atA);
    // a's first datagram is {2}, so the earlier {1} was dropped, not merely delayed.
    EXPECT_EQ(atA->Data, Bytes({2}));  // the first datagram never came
}

TEST_F(IpxTunnelHubTest, DatagramOfTheLargestSizePasses) {
    const auto a = RegisteredMachine();
    const auto b = ProvedMachine();
    ASSERT_TRUE(a && b);
    // 30 + 4 + 8192 = 8226, the same bound that the TooLong case's log line names.
    EXPECT_EQ(Hub().MaxDatagramLength(), 30u + 4u + 8192u);
    // 8226 - 30 = 8196 bytes of data, so the whole datagram is exactly the largest allowed.
    const Datagram largest(Hub().MaxDatagramLength() - 30, 0x5A);
    ASSERT_TRUE(a->Send(GameSocket, b->End(GameSocket), largest));
    const std::optional<TunnelPacket> atB = b->Receive();
    ASSERT_TRUE(atB);
    EXPECT_EQ(atB->Data, largest);
}

// Every engine thread is idle but the hub's loop, and no line is logged: an
// allocation counted here is the hub's, for a game datagram.
TEST_F(IpxTunnelHubTest, GameDatagramsCostTheHubNoAllocation) {
    const auto a = ProvedMachine();
    const auto b = ProvedMachine();
    ASSERT_TRUE(a && b);
    // The datagrams are encoded before counting starts, so the test's own encoding adds nothing to
    // the count.
    const Datagram unicast = EncodeTunnelPacket(b->End(GameSocket), a->End(GameSocket), Bytes({1, 2, 3}));
    const Datagram broadcast = EncodeTunnelPacket(EndAt(BroadcastNode, GameSocket), a->End(GameSocket), Bytes({4}));
    const Datagram marker = EncodeTunnelPacket(a->End(GameSocket), b->End(GameSocket), Bytes({0x4D}));
    // Once before counting, so that every buffer on the way is made.
    for (const Datagram* datagram : {&unicast, &broadcast}) {
        ASSERT_TRUE(a->SendRaw(*datagram));
        // b reads each warm-up datagram, confirming that both kinds passed.
        ASSERT_TRUE(b->ReceiveRaw());
    }
    std::optional<Datagram> last;
    uint64_t allocations = 0;
    {
        // The counter lives only for this block, so Others() is read after the marker has come
        // back. The hub's work on all 100 datagrams falls inside the count.
        const AllocationCounter counter;
        for (int i = 0; i < 50; ++i) {
            // 50 unicasts and 50 broadcasts to b, which b never reads here. The marker then
            // travels b to a.
            ASSERT_TRUE(a->SendRaw(unicast));
            ASSERT_TRUE(a->SendRaw(broadcast));
        }
        ASSERT_TRUE(b->SendRaw(marker));
        // a gets neither its own broadcasts nor the unicasts, which go to b. Its first datagram is
        // therefore the marker.
        last = a->ReceiveRaw();  // the hub has handled everything before it
        allocations = counter.Others();
    }
    EXPECT_EQ(last, marker);
    EXPECT_EQ(allocations, 0u);
}

// --- Bad input ------------------------------------------------------------------

struct BadInput {
    const char* Name;
    // When true, the test sends from a machine that never registered instead of from a registered,
    // proved one.
    bool FromStranger;  // sent by a machine that never registered
    // The datagram, from sender to the observing machine.
    std::function<Datagram(const EmulatedIpxMachine& sender, const EmulatedIpxMachine& observer)> Build;
    IpxDrop Reason;
    // Builds the part of the log line after the colon that this drop should produce.
    std::function<std::string(const EmulatedIpxMachine& sender, const EmulatedIpxMachine& observer)> Why;
};

// GoogleTest calls this to name a parameter in its messages. Only Name is printed, since the
// std::function members have nothing readable to print.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.Name; }

// Overwrites bytes 2 and 3, the big-endian length field, and nothing else. Only the length then
// disagrees with the datagram's size.
Datagram WithLengthField(Datagram datagram, uint16_t length) {
    datagram[2] = static_cast<uint8_t>(length >> 8);
    datagram[3] = static_cast<uint8_t>(length & 0xFF);
    return datagram;
}

// Builds a well-formed datagram from the sender's own node to the observer, with dataLength bytes
// of 0x33. Each bad case starts from this and spoils one thing.
Datagram ToObserver(const EmulatedIpxMachine& sender, const EmulatedIpxMachine& observer, size_t dataLength) {
    return EncodeTunnelPacket(observer.End(GameSocket), EndAt(sender.ExpectedNode(), GameSocket),
                              Datagram(dataLength, 0x33));
}

const BadInput BadInputs[] = {
    {"ShorterThanTheHeader", false,
     [](const auto& s, const auto& o) {
         // With no data the datagram is exactly 30 bytes. Removing the last byte leaves 29.
         Datagram d = ToObserver(s, o, 0);
         d.pop_back();
         return d;
     },
     IpxDrop::TooShort, [](const auto&, const auto&) { return std::string("shorter than 30 bytes"); }},
    {"LengthFieldAboveTheDatagramsLength", false,
     [](const auto& s, const auto& o) { return WithLengthField(ToObserver(s, o, 5), 40); }, IpxDrop::LengthDisagrees,
     [](const auto&, const auto&) { return std::string("length field 40, datagram 35 bytes"); }},
    {"LengthFieldBelowTheDatagramsLength", false,
     [](const auto& s, const auto& o) { return WithLengthField(ToObserver(s, o, 5), 30); }, IpxDrop::LengthDisagrees,
     [](const auto&, const auto&) { return std::string("length field 30, datagram 35 bytes"); }},
    {"LongerThanTheLargestDatagram", false, [](const auto& s, const auto& o) { return ToObserver(s, o, 4 + 8192 + 1); },
     IpxDrop::TooLong, [](const auto&, const auto&) { return std::string("longer than 8226 bytes"); }},
    {"FromAnAddressThatNeverRegistered", true, [](const auto& s, const auto& o) { return ToObserver(s, o, 3); },
     IpxDrop::NotRegistered, [](const auto&, const auto&) { return std::string("not registered"); }},
    {"SourceNodeOfAnotherMachine", false,
     [](const auto&, const auto& o) {
         // The source is the observer's end. The sender claims another machine's node, so even a
         // broadcast from it is refused.
         return EncodeTunnelPacket(EndAt(BroadcastNode, GameSocket), o.End(GameSocket), Bytes({1}));
     },
     IpxDrop::ForeignSource,
     [](const auto& s, const auto& o) {
         return "source node " + FormatIpxNode(o.Node()) + " is not its own " + FormatIpxNode(s.ExpectedNode());
     }},
    {"ToANodeNoMachineHas", false,
     [](const auto& s, const auto&) {
         return EncodeTunnelPacket(EndAt({127, 0, 0, 1, 0, 1}, GameSocket), EndAt(s.ExpectedNode(), GameSocket),
                                   Bytes({1}));
     },
     IpxDrop::NoSuchMachine, [](const auto&, const auto&) { return std::string("no machine 7F0000010001"); }},
    {"ToASocketOfTheRelayThatNothingListensOn", false,
     [](const auto& s, const auto&) {
         // 0x1234 is 4660 in decimal, which is how the log line writes the socket.
         return EncodeTunnelPacket(EndAt(RelayNode, 0x1234), EndAt(s.ExpectedNode(), GameSocket), Bytes({1}));
     },
     IpxDrop::NoRelaySocket,
     [](const auto&, const auto&) { return std::string("nothing listens on socket 4660 of the relay"); }},
};

class IpxTunnelHubBadInputTest : public IpxFixture, public ::testing::WithParamInterface<BadInput> {};

TEST_P(IpxTunnelHubBadInputTest, IsDroppedCountedAndLoggedAndOthersGoOn) {
    const BadInput& bad = GetParam();
    // a sends the bad datagram unless the case uses the stranger. observer is the machine each bad
    // datagram is addressed to.
    const auto a = ProvedMachine();
    const auto observer = ProvedMachine();
    ASSERT_TRUE(a && observer);
    EmulatedIpxMachine stranger(HubPort);
    EmulatedIpxMachine& sender = bad.FromStranger ? stranger : *a;

    ASSERT_TRUE(sender.SendRaw(bad.Build(sender, *observer)));
    // The marker reaching the observer first shows the bad datagram was not delivered. It also
    // shows the hub still routes a's traffic afterwards, even when a sent the bad datagram.
    EXPECT_TRUE(MarkerArrivesFirst(*a, *observer));
    EXPECT_TRUE(WaitForDrops(bad.Reason, 1));
    EXPECT_TRUE(Window.WaitForLine("IPXNET dropped a datagram from " + MachineText(sender) + " : " +
                                   bad.Why(sender, *observer)));
    // The listener got nothing either: the server's first datagram is this one.
    ASSERT_TRUE(a->Send(GameSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(Bytes({0x7E}))));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, Bytes({0x7E}));
    // Every other drop counter stays at zero, so each kind of bad input is counted under exactly
    // one reason.
    for (size_t reason = 0; reason < static_cast<size_t>(IpxDrop::Count); ++reason)
        EXPECT_EQ(Drops(static_cast<IpxDrop>(reason)), static_cast<IpxDrop>(reason) == bad.Reason ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(EachKind, IpxTunnelHubBadInputTest, ::testing::ValuesIn(BadInputs),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- The relay's own datagrams ----------------------------------------------------

class IpxTunnelHubRelaySocketTest : public IpxFixture {
protected:
    void SetUp() override {
        IpxFixture::SetUp();
        // A socket opened in the IPX family through the engine's factory acts as one of the
        // relay's own sockets.
        RelaySocket = Engine->Factory().OpenSocket(FamilyIpx, SocketRole::ConnectionClient);
        ASSERT_TRUE(RelaySocket);
        // Binding to a default IpxEnd gives the relay's node and a dynamic socket number, as the
        // next test checks.
        ASSERT_TRUE(RelaySocket->Bind(IpxSocketAddress(IpxEnd{})));
        RelaySocketNumber = RelaySocket->LocalAddress()->IpxSocketNumber();
    }
    void TearDown() override {
        // The socket is closed before the fixture's own teardown runs.
        RelaySocket.reset();
        IpxFixture::TearDown();
    }
    // Returns SendTo's result: the byte count when the datagram is accepted, and -1 when it is
    // refused, as the over-long send below shows.
    int SendFromRelay(const IpxEnd& to, const Datagram& data) {
        return RelaySocket->SendTo(data.data(), data.size(), IpxSocketAddress(to));
    }

    std::unique_ptr<DatagramSocket> RelaySocket;
    uint16_t RelaySocketNumber = 0;
};

TEST_F(IpxTunnelHubRelaySocketTest, SocketsOfTheRelayHaveItsNodeAndDynamicNumbers) {
    const std::optional<SocketAddress> local = RelaySocket->LocalAddress();
    ASSERT_TRUE(local);
    // Network 0 and node 000000000001 form the relay's address that every relay socket shares.
    EXPECT_EQ(FormatIpxAddress(*local), "00000000:000000000001");
    EXPECT_GE(RelaySocketNumber, 0x4000);
    EXPECT_LE(RelaySocketNumber, 0x7FFF);
    // The listener's number is taken, and 2 is the hub's own.
    const auto second = Engine->Factory().OpenSocket(FamilyIpx, SocketRole::ConnectionClient);
    ASSERT_TRUE(second);
    // Binding fails on a number already in use: QuakeSocket belongs to the listener and 2 to the
    // hub. A free fixed number such as 0x1234 succeeds.
    EXPECT_FALSE(second->Bind(IpxSocketAddress(EndAt(RelayNode, QuakeSocket))));
    EXPECT_FALSE(second->Bind(IpxSocketAddress(EndAt(RelayNode, 2))));
    EXPECT_TRUE(second->Bind(IpxSocketAddress(EndAt(RelayNode, 0x1234))));
}

TEST_F(IpxTunnelHubRelaySocketTest, BroadcastFromTheRelayReachesEveryProvedMachine) {
    const auto a = ProvedMachine();
    const auto b = ProvedMachine();
    // silent has registered but never sent, so broadcasts are not sent to it.
    const auto silent = RegisteredMachine();
    ASSERT_TRUE(silent);
    ASSERT_TRUE(a && b);
    // 2 is the number of bytes sent.
    ASSERT_EQ(SendFromRelay(EndAt(BroadcastNode, GameSocket), Bytes({9, 8})), 2);
    for (EmulatedIpxMachine* machine : {a.get(), b.get()}) {
        const std::optional<TunnelPacket> packet = machine->Receive();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->Source, EndAt(RelayNode, RelaySocketNumber));
        EXPECT_EQ(packet->Destination, EndAt(BroadcastNode, GameSocket));
        // The relay's datagrams go out with packet type 4.
        EXPECT_EQ(packet->PacketType, 4);
        EXPECT_EQ(packet->Data, Bytes({9, 8}));
    }
    // Sent in the same call as the others': it would be waiting already.
    EXPECT_TRUE(silent->NothingWithin(std::chrono::milliseconds(100)));
}

TEST_F(IpxTunnelHubRelaySocketTest, DatagramToANodeNoMachineHasIsLostWithoutAFailure) {
    // The send reports all 3 bytes even though no machine has that node. The loss shows only in
    // the drop counter and the log.
    EXPECT_EQ(SendFromRelay(EndAt({127, 0, 0, 1, 0, 1}, GameSocket), Bytes({1, 2, 3})), 3);
    EXPECT_EQ(Drops(IpxDrop::NoSuchMachine), 1u);
    EXPECT_TRUE(Window.WaitForLine("IPXNET dropped a datagram from the relay : no machine 7F0000010001"));
    // 8197 bytes of data is over the limit. This send is refused with -1, unlike the unroutable
    // one above.
    EXPECT_EQ(SendFromRelay(EndAt(BroadcastNode, GameSocket), Datagram(4 + 8192 + 1, 0)), -1);
}

TEST_F(IpxTunnelHubRelaySocketTest, MachinesReachTheRelaySocketWithTheirAddressAsSource) {
    const auto a = RegisteredMachine();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Send(GameSocket, EndAt(RelayNode, RelaySocketNumber), Bytes({7, 7, 7})));
    const int handle = RelaySocket->WaitHandle();
    // The relay socket's handle is waited on until it becomes readable, with a timeout of
    // 5'000'000.
    ASSERT_EQ(WaitReadableHandles(&handle, 1, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
    std::array<uint8_t, 16> buffer{};
    SocketAddress source;
    // Only the 3 data bytes are returned, with the header stripped. The source is the sending
    // machine's end as an IPX socket address.
    ASSERT_EQ(RelaySocket->ReceiveFrom(buffer.data(), buffer.size(), source), 3);
    EXPECT_EQ(source, IpxSocketAddress(a->End(GameSocket)));
    EXPECT_EQ(Datagram(buffer.begin(), buffer.begin() + 3), Bytes({7, 7, 7}));
}

TEST_F(IpxTunnelHubRelaySocketTest, BusyRelaySocketLosesDatagramsWithoutHoldingUpTheHub) {
    const auto a = RegisteredMachine();
    const auto b = ProvedMachine();
    ASSERT_TRUE(a && b);
    // Nobody reads the relay socket: its queue fills, the hub drops and
    // goes on routing. Each round ends when the hub has passed the marker on.
    for (int round = 0; round < 200 && Drops(IpxDrop::RelaySocketBusy) == 0; ++round) {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(a->Send(GameSocket, EndAt(RelayNode, RelaySocketNumber), Datagram(512, 1)));
        // b getting the marker each round proves the hub kept routing while the relay socket's
        // queue was full.
        ASSERT_TRUE(MarkerArrivesFirst(*a, *b));
    }
    EXPECT_GT(Drops(IpxDrop::RelaySocketBusy), 0u);
    // The busy socket's number is written in decimal in the log line.
    EXPECT_TRUE(Window.WaitForLine("IPXNET dropped a datagram from " + MachineText(*a) + " : socket " +
                                   std::to_string(RelaySocketNumber) + " of the relay is busy"));
}

// --- On a public address ------------------------------------------------------------

// Registrations that only a victim's address sent (on the internet, forged
// with its address; here, sent from its sockets, which is the same on the
// wire) give the victim nothing but their answers.
class IpxTunnelHubForgedRegistrationTest : public IpxFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = IpxFixture::Settings();
        // 64 leaves room for the two proved machines and the 20 that only register, all sharing
        // one host.
        settings.IpxHub->MachinesPerHost = 64;  // every machine here is at 127.0.0.1
        return settings;
    }
};

TEST_F(IpxTunnelHubForgedRegistrationTest, ForgedRegistrationsGiveTheirAddressNoBroadcastsARealMachineGetsThem) {
    const auto attacker = ProvedMachine();
    const auto real = ProvedMachine();
    ASSERT_TRUE(attacker && real);
    std::vector<std::unique_ptr<EmulatedIpxMachine>> victims;
    for (int i = 0; i < 20; ++i) {
        victims.push_back(std::make_unique<EmulatedIpxMachine>(HubPort));
        ASSERT_TRUE(victims.back()->Register());  // the one answer, 30 bytes for 30
    }
    constexpr int Broadcasts = 10;
    for (int i = 0; i < Broadcasts; ++i)
        ASSERT_TRUE(attacker->Send(GameSocket, EndAt(BroadcastNode, GameSocket), Bytes({static_cast<uint8_t>(i)})));
    // A unicast to a machine that has only registered is dropped as NotProved. This is the single
    // drop counted below.
    ASSERT_TRUE(attacker->Send(GameSocket, victims.front()->End(GameSocket), Bytes({0xEE})));
    // The marker travels back to its own sender. Once it arrives, the hub has handled everything
    // sent before it.
    EXPECT_TRUE(MarkerArrivesFirst(*attacker, *attacker)) << "the hub handles datagrams in order";

    for (int i = 0; i < Broadcasts; ++i) {
        const std::optional<TunnelPacket> packet = real->Receive();
        ASSERT_TRUE(packet) << "broadcast " << i;
        EXPECT_EQ(packet->Data, Bytes({static_cast<uint8_t>(i)}));
    }
    // Everything the hub sent was sent before the marker came back.
    for (const auto& victim : victims) EXPECT_TRUE(victim->NothingWithin(std::chrono::milliseconds(20)));
    EXPECT_EQ(Drops(IpxDrop::NotProved), 1u);  // the unicast to a victim
    EXPECT_TRUE(Window.WaitForLine("IPXNET dropped a datagram from " + MachineText(*attacker) + " : machine " +
                                   NodeText(victims.front()->Node()) + " has sent nothing since it registered"));

    // A victim that turns out to be a real machine gets broadcasts once it has sent.
    ASSERT_TRUE(victims.front()->Send(GameSocket, victims.front()->End(GameSocket), Bytes({0x01})));
    ASSERT_TRUE(victims.front()->Receive());
    ASSERT_TRUE(attacker->Send(GameSocket, EndAt(BroadcastNode, GameSocket), Bytes({0x42})));
    const std::optional<TunnelPacket> late = victims.front()->Receive();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->Data, Bytes({0x42}));
}

class IpxTunnelHubHostLimitTest : public IpxFixture {
protected:
    // Three machines are allowed per host, and here every machine is at 127.0.0.1.
    static constexpr size_t PerHost = 3;
    EngineSettings Settings() override {
        EngineSettings settings = IpxFixture::Settings();
        settings.IpxHub->MachinesPerHost = PerHost;
        return settings;
    }
};

TEST_F(IpxTunnelHubHostLimitTest, RegistrationsBeyondTheHostsLimitPushOutItsUnprovedOnesAndKeepThePlayer) {
    const auto player = ProvedMachine();
    ASSERT_TRUE(player);
    std::vector<std::unique_ptr<EmulatedIpxMachine>> flood;
    for (int i = 0; i < 10; ++i) {
        flood.push_back(std::make_unique<EmulatedIpxMachine>(HubPort));
        ASSERT_TRUE(flood.back()->Register());
        // After each registration the table holds at most PerHost machines. Older unproved entries
        // are pushed out to make room.
        ASSERT_LE(Hub().MachineCount(), PerHost);
    }
    // The player fills one of 3 slots, and the first 2 registrations take the rest. Each of the
    // other 8 pushes out an unproved one: 10 - (3 - 1) = 8.
    EXPECT_EQ(Hub().Forgotten(IpxForget::HostFull), 10u - (PerHost - 1));
    EXPECT_EQ(Hub().Forgotten(IpxForget::TableFull), 0u);
    // The flood's first machine is the first one pushed out, so its line must appear.
    EXPECT_TRUE(Window.WaitForLine("IPXNET " + MachineText(*flood.front()) +
                                   " forgotten : more than 3 machines at 127.0.0.1"));
    // The player, who had sent, is still routed; the flood's first is not.
    ASSERT_TRUE(player->Send(GameSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(Bytes({0x02}))));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, Bytes({0x02}));
    ASSERT_TRUE(flood.front()->Send(GameSocket, player->End(GameSocket), Bytes({3})));
    // The flood's first machine is no longer in the table, so its datagram is dropped as
    // unregistered.
    EXPECT_TRUE(WaitForDrops(IpxDrop::NotRegistered, 1));
}

class IpxTunnelHubBroadcastRateTest : public IpxFixture {
protected:
    static constexpr uint32_t Burst = 5;
    EngineSettings Settings() override {
        EngineSettings settings = IpxFixture::Settings();
        // No refill: exactly the burst passes, however slow the machine.
        settings.IpxHub->BroadcastsPerSecond = 0;
        // A burst of 5 with no refill means exactly 5 of a's broadcasts pass.
        settings.IpxHub->BroadcastBurst = Burst;
        return settings;
    }
};

TEST_F(IpxTunnelHubBroadcastRateTest, BroadcastsBeyondTheSendersBudgetAreDroppedCountedAndLoggedOnce) {
    const auto a = ProvedMachine();
    const auto b = ProvedMachine();
    ASSERT_TRUE(a && b);
    constexpr int Sent = 20;
    // Of 20 broadcasts, 5 pass and 15 are dropped for the rate.
    for (int i = 0; i < Sent; ++i)
        ASSERT_TRUE(a->Send(GameSocket, EndAt(BroadcastNode, GameSocket), Bytes({static_cast<uint8_t>(i)})));
    ASSERT_TRUE(a->Send(GameSocket, b->End(GameSocket), Bytes({0x4D, 0x4B})));
    std::vector<Datagram> atB;
    // b reads until the marker. Everything the hub passed on before it was sent earlier than the
    // marker.
    for (;;) {
        const std::optional<TunnelPacket> packet = b->Receive();
        ASSERT_TRUE(packet) << "the marker never came";
        if (packet->Data == Bytes({0x4D, 0x4B})) break;
        atB.push_back(packet->Data);
    }
    ASSERT_EQ(atB.size(), Burst);
    // The broadcasts that pass are the first five, in the order sent.
    for (uint8_t i = 0; i < Burst; ++i) EXPECT_EQ(atB[i], Bytes({i}));
    EXPECT_EQ(Drops(IpxDrop::BroadcastRate), Sent - Burst);
    const std::string line = "IPXNET dropped a datagram from " + MachineText(*a) + " : more than 0 broadcasts a second";
    EXPECT_TRUE(Window.WaitForLine(line));
    const std::vector<std::string> lines = Window.Lines();
    // 15 drops for the same reason from one sender yield a single log line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);

    // The budget is each sender's own.
    ASSERT_TRUE(b->Send(GameSocket, EndAt(BroadcastNode, GameSocket), Bytes({0x77})));
    const std::optional<TunnelPacket> atA = a->Receive();
    ASSERT_TRUE(atA);
    EXPECT_EQ(atA->Data, Bytes({0x77}));
}

// --- The machine table --------------------------------------------------------------

class IpxTunnelHubSmallTableTest : public IpxFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = IpxFixture::Settings();
        // The table holds at most four machines in total, whatever their host.
        settings.IpxHub->MachineLimit = 4;
        return settings;
    }
};

TEST_F(IpxTunnelHubSmallTableTest, RegistrationFloodKeepsTheTableBoundedTheLogShortAndThePlayerOn) {
    const auto player = RegisteredMachine();
    ASSERT_TRUE(player);
    // The player's datagram to the listener proves it before the flood starts.
    ASSERT_TRUE(player->Send(GameSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(Bytes({0x01}))));
    ASSERT_TRUE(Server.Receive());

    std::vector<std::unique_ptr<EmulatedIpxMachine>> flood;
    for (int i = 0; i < 80; ++i) {
        flood.push_back(std::make_unique<EmulatedIpxMachine>(HubPort));
        ASSERT_TRUE(flood.back()->Register());
        // The table never grows past the limit, even with 80 registrations.
        ASSERT_LE(Hub().MachineCount(), 4u);
    }
    ASSERT_TRUE(player->Send(GameSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(Bytes({0x02}))));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    // The proved player keeps its place through the flood and is still routed.
    EXPECT_EQ(atServer->Data, Bytes({0x02}));
    // The first of the flood went long ago.
    ASSERT_TRUE(flood.front()->Send(GameSocket, player->End(GameSocket), Bytes({3})));
    EXPECT_TRUE(WaitForDrops(IpxDrop::NotRegistered, 1));

    const std::vector<std::string> lines = Window.Lines();
    // Counts the log lines that contain the given text anywhere.
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_GT(count(" forgotten : machine table full"), 0);
    EXPECT_EQ(count("IPXNET more lines held back for up to a minute"), 1);
    EXPECT_LE(lines.size(), 2u + 60u + 1u);  // set-up, the limit, the notice
}

class IpxTunnelHubIdleTest : public IpxFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = IpxFixture::Settings();
        // A machine silent for more than 1 s is forgotten.
        settings.IpxHub->IdleLimit = std::chrono::seconds(1);
        return settings;
    }
};

TEST_F(IpxTunnelHubIdleTest, SilentMachineIsForgottenAndMayRegisterAgain) {
    const auto a = RegisteredMachine();
    ASSERT_TRUE(a);
    // a sends nothing after registering, so this line comes once it has been silent for 1 s.
    EXPECT_TRUE(Window.WaitForLine("IPXNET " + MachineText(*a) + " forgotten : silent for 1 s"));
    EXPECT_EQ(Hub().MachineCount(), 0u);
    ASSERT_TRUE(a->Send(GameSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(Bytes({0x01}))));
    // After being forgotten, a's datagrams are dropped as unregistered.
    EXPECT_TRUE(WaitForDrops(IpxDrop::NotRegistered, 1));

    // A new registration puts a back in the table. Its next datagram reaches the listener.
    ASSERT_TRUE(a->Register());
    ASSERT_TRUE(a->Send(GameSocket, EndAt(RelayNode, QuakeSocket), WithPrefix(Bytes({0x02}))));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, Bytes({0x02}));
}

// --- A hub whose port is taken ---------------------------------------------------

// The log names the socket library's own code: WSAEADDRINUSE on Windows,
// EADDRINUSE elsewhere.
TEST(IpxTunnelHubPortTest, TakenPortIsLoggedWithTheSocketLibrarysCodeAndIpxStaysOff) {
    // The holder binds a free port on all interfaces and keeps it, so the hub cannot open the same
    // port.
    UdpSocket holder = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(holder.Bind(MakeIpv4Address({0, 0, 0, 0}, 0)));
    const uint16_t port = holder.LocalAddress()->Port();
    RecordingWindow window;
    EngineSettings settings;
    // Setting IpxHub turns the hub on. Its port is then set to the one the holder has taken.
    settings.IpxHub = IpxHubSettings{};
    settings.IpxHub->Port = port;
    RelayEngine engine(window, settings);
    // Starting the IPX listener returns 0 here, because the hub could not open its port.
    EXPECT_EQ(engine.StartListener(FamilyIpx, 0), 0);
    EXPECT_TRUE(window.HasLine("IPXNET can't open UDP port " + std::to_string(port) + " WSAError : " +
                               std::to_string(SocketErrorCode(SocketError::AddressInUse))));
    // No hub exists when its port could not be opened.
    EXPECT_EQ(engine.IpxHub(), nullptr);
}

}  // namespace
}  // namespace relvane::testing
