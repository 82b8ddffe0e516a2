// One event loop on a thread of its own, driven as the engine drives it:
// sockets watched and forgotten, work handed over from other threads,
// timers, and the stop signal; on each backend the machine gives.

#include "loop/EventLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "loop/ReadinessCallback.h"

namespace relvane::testing {
namespace {

// Each backend gets its own loop, run on a dedicated thread from SetUp until TearDown signals Stop
// and joins that thread.
class EventLoopTest : public ::testing::TestWithParam<LoopBackend> {
protected:
    void SetUp() override {
        // Choose reports the backend that would really be used, and why. A requested backend that
        // this machine lacks is skipped rather than replaced by another.
        const LoopBackendChoice choice = ReadinessPoller::Choose(GetParam());
        // Auto is whatever this platform and kernel give: it always runs.
        if (GetParam() != LoopBackend::Auto && choice.Backend != GetParam())
            GTEST_SKIP() << LoopBackendName(GetParam()) << " not on this machine: " << choice.Reason;
        ASSERT_TRUE(Loop.IsValid());
        ASSERT_EQ(Loop.Backend(), choice.Backend);
        Thread = std::thread([this] { Loop.Run(); });
    }
    void TearDown() override {
        Stop.Signal();
        // The joinable check covers tests that have already stopped and joined the thread
        // themselves.
        if (Thread.joinable()) Thread.join();
    }
    // Runs work on the loop and waits for it.
    template <typename Work>
    void OnLoop(Work work) {
        // These locals live on this frame. Waiting for finished keeps them alive while the queued
        // work uses them, and the 10-second bound turns a loop that never runs the work into a
        // failure instead of a hang.
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Loop.Queue([&] {
            work();
            std::lock_guard guard(lock);
            finished = true;
            done.notify_all();
        });
        std::unique_lock guard(lock);
        ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return finished; }));
    }

    WakeSignal Stop;
    EventLoop Loop{Stop, GetParam()};
    std::thread Thread;
};

TEST_P(EventLoopTest, WorkFromOtherThreadsRunsOnTheLoopThreadInTheOrderQueued) {
    std::vector<int> order;
    std::vector<bool> onLoop;
    std::vector<std::thread> senders;
    // One thread queues a run; the others queue at the same time.
    for (int i = 0; i < 200; ++i) Loop.Queue([&, i] {
        order.push_back(i);
        onLoop.push_back(Loop.OnLoopThread());
    });
    for (int t = 0; t < 4; ++t) senders.emplace_back([&] {
        for (int i = 0; i < 100; ++i) Loop.Queue([&] { onLoop.push_back(Loop.OnLoopThread()); });
    });
    for (std::thread& sender : senders) sender.join();
    // An empty OnLoop acts as a barrier: it is queued after all 600 items, so once it returns they
    // have all run. The 600 is 200 plus 4 senders times 100.
    OnLoop([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(onLoop.size(), 600u);
    EXPECT_EQ(std::count(onLoop.begin(), onLoop.end(), false), 0);
    // The test thread itself never counts as the loop thread.
    EXPECT_FALSE(Loop.OnLoopThread());
}

TEST_P(EventLoopTest, AWatchedSocketIsServedUntilItIsForgotten) {
    LoopbackPeer receiver;
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(socket.Bind(MakeIpv4Address(Loopback, 0)));
    const uint16_t port = socket.LocalAddress()->Port();
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<uint8_t> taken;
    // The handler takes one byte per call and ignores anything else. It wakes the waiting test
    // each time it stores a byte.
    ReadinessCallback handler([&] {
        uint8_t byte = 0;
        SocketAddress from;
        if (socket.ReceiveFrom(&byte, 1, from) != 1) return;
        std::lock_guard guard(lock);
        taken.push_back(byte);
        arrived.notify_all();
    });
    // Watch is a loop-only call, so it is made through OnLoop.
    OnLoop([&] { ASSERT_TRUE(Loop.Watch(socket.NativeHandle(), handler)); });
    ASSERT_TRUE(receiver.SendTo(port, Bytes({7})));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return !taken.empty(); }));
    }
    OnLoop([&] { Loop.Forget(socket.NativeHandle()); });
    ASSERT_TRUE(receiver.SendTo(port, Bytes({8})));
    // The datagram waits in the socket, untaken, after another turn of the loop.
    OnLoop([] {});
    std::lock_guard guard(lock);
    EXPECT_EQ(taken, (std::vector<uint8_t>{7}));
    uint8_t byte = 0;
    SocketAddress from;
    // The second datagram is still waiting in the socket: after Forget it was left alone, not
    // lost.
    EXPECT_EQ(socket.ReceiveFrom(&byte, 1, from), 1);
    EXPECT_EQ(byte, 8);
}

TEST_P(EventLoopTest, ATimerFiresWithNothingElseToWakeTheLoop) {
    std::mutex lock;
    std::condition_variable fired;
    bool ran = false;
    bool cancelledRan = false;
    OnLoop([&] {
        // The 20 ms timer is cancelled in the same turn that armed it, so it must never run,
        // although it falls due before the 50 ms timer.
        const EventLoop::TimerId cancelled =
            Loop.RunAt(EventLoop::Clock::now() + std::chrono::milliseconds(20), [&] { cancelledRan = true; });
        Loop.RunAt(EventLoop::Clock::now() + std::chrono::milliseconds(50), [&] {
            std::lock_guard guard(lock);
            ran = true;
            fired.notify_all();
        });
        Loop.Cancel(cancelled);
    });
    std::unique_lock guard(lock);
    // No socket or queued work wakes the loop, so the 50 ms timer alone has to end this wait.
    ASSERT_TRUE(fired.wait_for(guard, std::chrono::seconds(10), [&] { return ran; }));
    EXPECT_FALSE(cancelledRan);
}

TEST_P(EventLoopTest, WorkQueuedAfterTheLoopEndedIsDroppedAndWhatItHeldIsReleased) {
    // The loop is stopped and its thread joined first, so the Queue below comes after Run has
    // returned.
    Stop.Signal();
    Thread.join();
    auto held = std::make_shared<int>(5);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    // The dropped work releases its capture at once. Moving held into the capture left the lambda
    // as sole owner, so the weak_ptr expires.
    Loop.Queue([held = std::move(held), &ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST_P(EventLoopTest, KeptObjectsAreCountedAndReleasedWhenTheLoopEnds) {
    struct Resident final : LoopResident {};
    // Keep holds its own reference, so after object.reset() the loop is the last owner. Ending Run
    // does not release it; only ReleaseAll does.
    auto object = std::make_shared<Resident>();
    std::weak_ptr<Resident> watch = object;
    OnLoop([&] { Loop.Keep(object); });
    object.reset();
    EXPECT_EQ(Loop.KeptCount(), 1);
    Stop.Signal();
    Thread.join();
    EXPECT_FALSE(watch.expired());
    Loop.ReleaseAll();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(Loop.KeptCount(), 0);
}

std::string BackendName(const ::testing::TestParamInfo<LoopBackend>& info) { return LoopBackendName(info.param); }

// Auto runs everywhere, while Epoll and IoUring are skipped where this machine does not give them.
INSTANTIATE_TEST_SUITE_P(Backends, EventLoopTest, 
                         ::testing::Values(LoopBackend::Auto, LoopBackend::Epoll, LoopBackend::IoUring), BackendName);

}  // namespace
}  // namespace relvane::testing

namespace relvane::testing {
namespace {

// Each loop-only call, made from a thread that does not own the loop.
struct LoopOnlyCall {
    const char* Name;
    // Make performs one call that only the loop's owning thread may make.
    void (*Make)(EventLoop& loop);
};

class EventLoopThreadRuleDeathTest : public ::testing::TestWithParam<LoopOnlyCall> {};

TEST_P(EventLoopThreadRuleDeathTest, CallFromAnotherThreadAbortsNamingBothThreads) {
    // The threadsafe style re-runs the test binary for the death check, so the spawned thread runs
    // inside the child process. The abort message must name both the owning thread and the calling
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WakeSignal stop;
            EventLoop loop(stop);
            std::thread other([&] { GetParam().Make(loop); });
            other.join();
        },
        "owned by thread .* was called from thread");
}

TEST(EventLoopThreadRuleTest, CallsOnTheOwningThreadPass) {
    WakeSignal stop;
    EventLoop loop(stop);
    // Before Run(), the thread that made the loop owns it.
    const EventLoop::TimerId timer = loop.RunAt(EventLoop::Clock::now(), [] {});
    // None of these calls may abort, because the thread that made the loop makes them before any
    // Run.
    loop.Cancel(timer);
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(socket.Bind(MakeIpv4Address(Loopback, 0)));
    ReadinessCallback handler([] {});
    EXPECT_TRUE(loop.Watch(socket.NativeHandle(), handler));
    loop.Forget(socket.NativeHandle());
    // After its thread has ended, whoever ends the loop owns it.
    std::thread ender([&] {
        loop.ReleaseAll();
        loop.Cancel(timer);
    });
    ender.join();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EventLoopThreadRuleDeathTest,
    ::testing::Values(LoopOnlyCall{"RunAt", [](EventLoop& loop) { loop.RunAt(EventLoop::Clock::now(), [] {}); }},
                      LoopOnlyCall{"Cancel", [](EventLoop& loop) { loop.Cancel(1); }},
                      LoopOnlyCall{"Forget", [](EventLoop& loop) { loop.Forget(3); }},
                      LoopOnlyCall{"Release", [](EventLoop& loop) { loop.Release(nullptr); }}),
    [](const ::testing::TestParamInfo<LoopOnlyCall>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
