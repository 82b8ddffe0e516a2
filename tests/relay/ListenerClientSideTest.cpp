// A listener's client side: the listening socket and the reply buffer that
// every datagram to a client leaves from, with the family's prefix in front.
// Its socket here records what it is asked to send.

#include "endpoint/ListenerClientSide.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "LoopbackPeer.h"

namespace relvane::testing {
namespace {

// Kept small so the cases below can ask for replies longer than the buffer.
constexpr size_t BufferSize = 16;

// A socket that sends nowhere. SendTo records each datagram and its destination in Sent and To, or
// returns -1 while Refuses is set. ReceiveFrom always fails, and Bind only remembers the address
// that LocalAddress reports.
class RecordingSocket final : public DatagramSocket {
public:
    bool Bind(const SocketAddress& local) override {
        Local = local;
        return true;
    }
    bool EnableBroadcast() override { return true; }
    std::optional<SocketAddress> LocalAddress() const override { return Local; }
    int ReceiveFrom(uint8_t*, size_t, SocketAddress&) override { return -1; }
    int SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) override {
        if (Refuses) return -1;
        Sent.emplace_back(data, data + length);
        To.push_back(destination);
        return static_cast<int>(length);
    }
    bool Close() override { return true; }
    int WaitHandle() const override { return -1; }

    bool Refuses = false;
    std::optional<SocketAddress> Local;
    std::vector<Datagram> Sent;
    std::vector<SocketAddress> To;
};

class ListenerClientSideTest : public ::testing::Test {
protected:
    // The side, with a socket bound to 127.0.0.1:26000 that the test still sees.
    RecordingSocket& Give(ListenerClientSide& side, const SocketAddress& at = LoopbackAddress(26000)) {
        // The socket is bound before the side takes ownership through the unique_ptr. The returned
        // reference stays usable only as long as the side lives.
        auto socket = std::make_unique<RecordingSocket>();
        RecordingSocket& seen = *socket;
        socket->Bind(at);
        side.TakeSocket(std::move(socket), at);
        return seen;
    }
    const SocketAddress ClientAddress = LoopbackAddress(27001);
};

// Before TakeSocket the side has neither a socket nor an address. Afterwards it reports the bound
// address, and the reply buffer keeps the capacity it was constructed with.
TEST_F(ListenerClientSideTest, HasNoAddressUntilItHasASocket) {
    ListenerClientSide side(ClientFamily::For(FamilyIpv4), BufferSize);
    EXPECT_FALSE(side.HasSocket());
    EXPECT_FALSE(side.LocalAddress());
    Give(side);
    EXPECT_TRUE(side.HasSocket());
    EXPECT_EQ(side.LocalAddress(), LoopbackAddress(26000));
    EXPECT_EQ(side.ReplyBuffer().Capacity(), BufferSize);
}

// Prefix is the number of zero bytes the family puts ahead of the reply: 0 for IPv4 and 4 for IPX
// in these rows.
struct SendCase {
    const char* Name;
    uint16_t Family;
    size_t Length;
    size_t Prefix;  // zero bytes the client gets in front
};

void PrintTo(const SendCase& testCase, std::ostream* out) { *out << testCase.Name; }

class ListenerClientSideSendTest : public ListenerClientSideTest, public ::testing::WithParamInterface<SendCase> {};

// The buffer is filled with 1 to 16 so that any shift or cut shows in the bytes. A length of 19
// sends only the 16 buffered bytes. An IPX reply of the whole buffer goes out as 4 zeros followed
// by 16 bytes, 20 in all.
TEST_P(ListenerClientSideSendTest, ABufferedReplyLeavesWithItsFamilysPrefix) {
    ListenerClientSide side(ClientFamily::For(GetParam().Family), BufferSize);
    RecordingSocket& socket = Give(side);
    uint8_t* const reply = side.ReplyBuffer().Datagrams();
    std::iota(reply, reply + BufferSize, uint8_t{1});
    ASSERT_TRUE(side.SendBuffered(GetParam().Length, ClientAddress));
    Datagram expected(GetParam().Prefix, 0);
    expected.insert(expected.end(), reply, reply + std::min(GetParam().Length, BufferSize));
    ASSERT_EQ(socket.Sent.size(), 1u);
    EXPECT_EQ(socket.Sent[0], expected);
    EXPECT_EQ(socket.To[0], ClientAddress);
}

// The rows cover a short reply in each family, a length past the buffer that gets cut, and a full
// buffer behind the IPX prefix.
INSTANTIATE_TEST_SUITE_P(Cases, ListenerClientSideSendTest,
                         ::testing::Values(SendCase{"Ipv4", FamilyIpv4, 5, 0},
                                           SendCase{"Ipx", FamilyIpx, 5, 4},
                                           SendCase{"Ipv4CutAtTheBuffer", FamilyIpv4, BufferSize + 3, 0},
                                           SendCase{"IpxWholeBuffer", FamilyIpx, BufferSize, 4}),
                         [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.Name); });

// The IPX prefix turns 5 bytes into 9 on the wire. Unlike SendBuffered, Send refuses a datagram
// one byte too long outright, and nothing reaches the socket. A datagram of exactly BufferSize
// still fits.
TEST_F(ListenerClientSideTest, ADatagramFromElsewhereGoesOutThroughTheBufferOnlyWhenItFits) {
    ListenerClientSide side(ClientFamily::For(FamilyIpx), BufferSize);
    RecordingSocket& socket = Give(side);
    const Datagram answer = Bytes({0x80, 0, 0, 5, 0x81});
    ASSERT_TRUE(side.Send(answer, ClientAddress));
    ASSERT_EQ(socket.Sent.size(), 1u);
    EXPECT_EQ(socket.Sent[0], Bytes({0, 0, 0, 0, 0x80, 0, 0, 5, 0x81}));
    EXPECT_FALSE(side.Send(Datagram(BufferSize + 1, 7), ClientAddress));
    EXPECT_EQ(socket.Sent.size(), 1u);  // nothing cut, nothing sent
    EXPECT_TRUE(side.Send(Datagram(BufferSize, 7), ClientAddress));
}

// A socket refusing to send makes both ways of sending return false.
TEST_F(ListenerClientSideTest, AFailedSendIsSaid) {
    ListenerClientSide side(ClientFamily::For(FamilyIpv4), BufferSize);
    RecordingSocket& socket = Give(side);
    socket.Refuses = true;
    EXPECT_FALSE(side.SendBuffered(3, ClientAddress));
    EXPECT_FALSE(side.Send(Bytes({1, 2}), ClientAddress));
}

// A listener told to listen at an address of each family has a socket for
// each; a reply leaves from the one of its client's family, so that the
// client sees it come from the address it sent to.
struct FamilySocketCase {
    // One family row. ExpectIpv6Socket says which socket the single reply must leave from.
    const char* Name;
    bool WithIpv4Socket;  // false: one socket on every IPv6 address, serving IPv4 as well
    bool ClientIpv6;
    bool ExpectIpv6Socket;
};

class ListenerClientSideFamilyTest : public ListenerClientSideTest,
                                     public ::testing::WithParamInterface<FamilySocketCase> {};

// The side is IPv4 in every row. The second socket is bound at [::]:26000. When no IPv4 socket is
// given, ipv4 stays null, and every such row expects the IPv6 socket, so *ipv4 is only taken when
// it exists.
TEST_P(ListenerClientSideFamilyTest, AReplyLeavesFromTheSocketOfTheClientsFamily) {
    ListenerClientSide side(ClientFamily::For(FamilyIpv4), BufferSize);
    RecordingSocket* ipv4 = GetParam().WithIpv4Socket ? &Give(side) : nullptr;
    RecordingSocket& ipv6 = Give(side, MakeIpv6Address(Ipv6Bytes{}, 26000));
    const SocketAddress client = GetParam().ClientIpv6
                                     ? MakeIpv6Address(Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 27001)
                                     : ClientAddress;
    ASSERT_TRUE(side.Send(Bytes({1, 2, 3}), client));
    // Only the two-socket IPv4-client row expects the IPv4 socket, and that is the row where ipv4
    // is set.
    RecordingSocket& expected = GetParam().ExpectIpv6Socket ? ipv6 : *ipv4;
    ASSERT_EQ(expected.Sent.size(), 1u);
    EXPECT_EQ(expected.To[0], client);
    // Summing over both sockets catches a reply that went out from each of them.
    EXPECT_EQ(ipv6.Sent.size() + (ipv4 ? ipv4->Sent.size() : 0), 1u) << "sent twice";
}

// With two sockets, each client gets the socket of its own family. With the dual-stack socket
// alone, IPv4 clients are served through it as well.
INSTANTIATE_TEST_SUITE_P(Cases, ListenerClientSideFamilyTest,
                         ::testing::Values(FamilySocketCase{"TwoSocketsIpv4Client", true, false, false},
                                           FamilySocketCase{"TwoSocketsIpv6Client", true, true, true},
                                           FamilySocketCase{"DualStackIpv4Client", false, false, true},
                                           FamilySocketCase{"DualStackIpv6Client", false, true, true}),
                         [](const ::testing::TestParamInfo<FamilySocketCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace relvane::testing
