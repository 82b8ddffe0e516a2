// The wait over many sockets, on each backend this platform and kernel
// give: it reports by key the sockets with a datagram waiting, again until
// the datagram is read, never a forgotten one, and not a socket's old key
// once the socket is watched again under another.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "LoopBackend.h"
#include "PlatformSockets.h"
#include "ReadinessPoller.h"

namespace relvane {
namespace {

UdpSocket BoundLoopbackSocket() {
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    EXPECT_TRUE(socket.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    return socket;
}

constexpr int64_t Generous = 5'000'000;  // microseconds: never reached when the poller works
const uint8_t Datagram[] = {1, 2, 3};

// Each backend, as its own poller; skipped where the platform or the kernel
// does not give it.
class ReadinessPollerTest : public ::testing::TestWithParam<LoopBackend> {
protected:
    void SetUp() override {
        const LoopBackendChoice choice = ReadinessPoller::Choose(GetParam());
        if (GetParam() != LoopBackend::Auto && choice.Backend != GetParam())
            GTEST_SKIP() << LoopBackendName(GetParam()) << " not on this machine: " << choice.Reason;
        Poller = std::make_unique<ReadinessPoller>(GetParam());
        ASSERT_TRUE(Poller->IsValid());
        ASSERT_EQ(Poller->Backend(), choice.Backend);
    }
    std::unique_ptr<ReadinessPoller> Poller;
    UdpSocket Sender = BoundLoopbackSocket();
    std::array<uint64_t, 8> Ready{};
};

TEST_P(ReadinessPollerTest, ReportsReadySocketsByKeyUntilReadAndNeverForgottenOnes) {
    std::vector<UdpSocket> sockets;
    for (int i = 0; i < 3; ++i) sockets.push_back(BoundLoopbackSocket());
    for (uint64_t key = 0; key < sockets.size(); ++key)
        ASSERT_TRUE(Poller->Watch(sockets[key].NativeHandle(), 100 + key));
    EXPECT_EQ(Poller->Wait(Ready, 0), 0);  // nothing waiting: the time-out

    ASSERT_EQ(Sender.SendTo(Datagram, sizeof Datagram, *sockets[1].LocalAddress()), 3);
    ASSERT_EQ(Poller->Wait(Ready, Generous), 1);
    EXPECT_EQ(Ready[0], 101u);
    ASSERT_EQ(Poller->Wait(Ready, 0), 1);  // still unread: reported again
    EXPECT_EQ(Ready[0], 101u);

    uint8_t buffer[16];
    SocketAddress source;
    ASSERT_EQ(sockets[1].ReceiveFrom(buffer, sizeof buffer, source), 3);
    EXPECT_EQ(Poller->Wait(Ready, 0), 0);

    Poller->Forget(sockets[2].NativeHandle());
    ASSERT_EQ(Sender.SendTo(Datagram, sizeof Datagram, *sockets[2].LocalAddress()), 3);
    ASSERT_EQ(Sender.SendTo(Datagram, sizeof Datagram, *sockets[0].LocalAddress()), 3);
    ASSERT_EQ(Poller->Wait(Ready, Generous), 1);
    EXPECT_EQ(Ready[0], 100u);  // the forgotten socket's datagram wakes nobody
}

TEST_P(ReadinessPollerTest, SocketWatchedAgainIsReportedUnderItsNewKeyOnly) {
    UdpSocket socket = BoundLoopbackSocket();
    ASSERT_TRUE(Poller->Watch(socket.NativeHandle(), 7));
    ASSERT_EQ(Sender.SendTo(Datagram, sizeof Datagram, *socket.LocalAddress()), 3);
    ASSERT_EQ(Poller->Wait(Ready, Generous), 1);  // its poll fired under key 7
    Poller->Forget(socket.NativeHandle());
    ASSERT_TRUE(Poller->Watch(socket.NativeHandle(), 8));
    ASSERT_EQ(Poller->Wait(Ready, Generous), 1);
    EXPECT_EQ(Ready[0], 8u);
    ASSERT_EQ(Poller->Wait(Ready, 0), 1);  // and only under it, once a wait
    EXPECT_EQ(Ready[0], 8u);
}

TEST_P(ReadinessPollerTest, WatchingAHandleTwiceFails) {
    UdpSocket socket = BoundLoopbackSocket();
    ASSERT_TRUE(Poller->Watch(socket.NativeHandle(), 1));
    EXPECT_FALSE(Poller->Watch(socket.NativeHandle(), 2));
}

TEST_P(ReadinessPollerTest, ReadyBeyondRoomIsReportedByTheNextWait) {
    std::vector<UdpSocket> sockets;
    for (uint64_t key = 0; key < 12; ++key) {
        sockets.push_back(BoundLoopbackSocket());
        ASSERT_TRUE(Poller->Watch(sockets.back().NativeHandle(), 200 + key));
        ASSERT_EQ(Sender.SendTo(Datagram, sizeof Datagram, *sockets.back().LocalAddress()), 3);
    }
    // Every socket turns up within a few waits of 8, each read as it does.
    std::vector<bool> seen(sockets.size());
    size_t seenCount = 0;
    for (int waits = 0; waits < 10 && seenCount < sockets.size(); ++waits) {
        const int count = Poller->Wait(Ready, Generous);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            const uint64_t index = Ready[static_cast<size_t>(i)] - 200;
            ASSERT_LT(index, sockets.size());
            uint8_t buffer[16];
            SocketAddress source;
            EXPECT_EQ(sockets[index].ReceiveFrom(buffer, sizeof buffer, source), 3);
            if (!seen[index]) ++seenCount;
            seen[index] = true;
        }
    }
    EXPECT_EQ(seenCount, sockets.size());
}

TEST_P(ReadinessPollerTest, DatagramFromAnotherThreadEndsAWaitWithoutLimit) {
    UdpSocket socket = BoundLoopbackSocket();
    ASSERT_TRUE(Poller->Watch(socket.NativeHandle(), 3));
    const SocketAddress to = *socket.LocalAddress();
    std::thread sender([this, to] { Sender.SendTo(Datagram, sizeof Datagram, to); });
    const int count = Poller->Wait(Ready, -1);
    sender.join();
    ASSERT_EQ(count, 1);
    EXPECT_EQ(Ready[0], 3u);
}

std::string BackendName(const ::testing::TestParamInfo<LoopBackend>& info) {
    return LoopBackendName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadinessPollerTest,
                         ::testing::Values(LoopBackend::Auto, LoopBackend::Epoll, LoopBackend::IoUring), BackendName);

// What the setting and the environment variable choose.
struct OverrideCase {
    LoopBackend Setting;
    const char* Variable;
    LoopBackend Expected;
};

class LoopBackendOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(LoopBackendOverrideTest, VariableDecidesOnlyWhereTheSettingSaysAuto) {
    EXPECT_EQ(LoopBackendOverridden(GetParam().Setting, GetParam().Variable), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopBackendOverrideTest,
    ::testing::Values(OverrideCase{LoopBackend::Auto, nullptr, LoopBackend::Auto},
                      OverrideCase{LoopBackend::Auto, "epoll", LoopBackend::Epoll},
                      OverrideCase{LoopBackend::Auto, "IO_URING", LoopBackend::IoUring},
                      OverrideCase{LoopBackend::Auto, "kqueue", LoopBackend::Auto},
                      OverrideCase{LoopBackend::Auto, "", LoopBackend::Auto},
                      OverrideCase{LoopBackend::Epoll, "io_uring", LoopBackend::Epoll},
                      OverrideCase{LoopBackend::IoUring, "epoll", LoopBackend::IoUring}));

TEST(LoopBackendTest, SettingWordsReadBackAndOthersAreRefused) {
    for (const LoopBackend backend : {LoopBackend::Auto, LoopBackend::Epoll, LoopBackend::IoUring})
        EXPECT_EQ(ParseLoopBackend(LoopBackendName(backend)), backend);
    EXPECT_EQ(ParseLoopBackend("Epoll"), LoopBackend::Epoll);
    for (const char* other : {"", "windows", "uring", "epoll "}) EXPECT_EQ(ParseLoopBackend(other), std::nullopt) << other;
}

TEST(LoopBackendTest, ChoiceNeverAutoAndLogLineNamesItWithTheReason) {
    const LoopBackendChoice choice = ReadinessPoller::Choose(LoopBackend::Auto);
    EXPECT_NE(choice.Backend, LoopBackend::Auto);
    EXPECT_EQ(ReadinessPoller::Choose(LoopBackend::Epoll).Backend == LoopBackend::WindowsPoll,
              choice.Backend == LoopBackend::WindowsPoll);
    EXPECT_EQ(LoopBackendLogLine({LoopBackend::IoUring, ""}), "Event loop: io_uring");
    EXPECT_EQ(LoopBackendLogLine({LoopBackend::Epoll, "io_uring unavailable: no"}),
              "Event loop: epoll (io_uring unavailable: no)");
}

}  // namespace
}  // namespace relvane
