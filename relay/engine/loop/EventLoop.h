#pragma once
// One event loop: one thread waits here on many sockets at once and serves
// whichever is ready, runs the timers that are due, and runs the work other
// threads hand it. Every endpoint lives on one loop; only that loop's thread
// touches it, so endpoints need no locks of their own.
//
// Before it sleeps, a loop looks again for the moment that SpinBeforeSleep
// allows, and only while its waits are short: on a busy relay a sleep and a
// wake-up cost more than the datagrams themselves.
//
// Threads: Run() on the loop's own thread; Watch, Forget, Keep, Release and
// the timers on the loop's thread, or before Run() starts and after it has
// ended on the thread that owns the loop then (the one that made it, or that
// ends it). Each of those calls asserts that it runs there, and aborts with
// both threads' ids when it does not: a call from elsewhere would race with
// the loop. Queue() and OnLoopThread() are safe to call from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "PlatformSockets.h"
#include "ReadinessPoller.h"
#include "loop/DeadlineQueue.h"
#include "loop/LoopResident.h"
#include "loop/ReadinessHandler.h"
#include "loop/SpinBeforeSleep.h"

namespace relvane {

class EventLoop {
public:
    using Clock = DeadlineQueue::Clock;
    using TimerId = DeadlineQueue::TimerId;

    // stop: the engine-wide signal that ends every loop; it must outlive the
    // loop. backend: what the loop waits with (ReadinessPoller).
    explicit EventLoop(const WakeSignal& stop, LoopBackend backend = LoopBackend::Auto);
    ~EventLoop();  // releases what the loop keeps, on the destroying thread
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when the platform gave no poller or no wake-up pair: the loop could
    // serve nothing.
    bool IsValid() const { return Valid; }
    // The backend the loop waits with.
    LoopBackend Backend() const { return Poller.Backend(); }

    // The loop's thread: serves until the stop signal or a failed wait.
    void Run();

    // handler is called on the loop's thread while handle has a datagram
    // waiting, until Forget(handle). False when the platform refuses.
    bool Watch(int handle, ReadinessHandler& handler);
    // Call before the handle's socket closes.
    void Forget(int handle);

    TimerId RunAt(Clock::time_point when, std::function<void()> work);
    void Cancel(TimerId id);

    // Keeps resident alive while the loop runs (an endpoint registered here);
    // Release lets go of it once it has forgotten its handles.
    void Keep(std::shared_ptr<LoopResident> resident);
    void Release(const LoopResident* resident);
    // After the loop's thread has ended: the calling thread owns the loop
    // from now on, and everything kept is released here.
    void ReleaseAll();
    // Safe to call from other threads: objects kept now.
    int KeptCount() const { return KeptNow.load(); }

    // Safe to call from other threads: work runs on the loop's thread, in the
    // order of the calls, after what it is doing now. Work queued after the
    // loop has ended is dropped unrun.
    void Queue(std::function<void()> work);
    // Safe to call from other threads.
    bool OnLoopThread() const { return std::this_thread::get_id() == Owner.load(); }
    // Aborts, naming both threads, unless called where OnLoopThread() holds.
    void AssertOnLoopThread() const;

private:
    void ServeReady(uint64_t key);
    void RunQueued();
    int64_t WaitLimitMicroseconds() const;

    static constexpr uint64_t StopKey = 0;
    static constexpr uint64_t WakeKey = 1;

    const WakeSignal& Stop;
    ReadinessPoller Poller;
    LocalDatagramEnd WakeSender;    // any thread, under QueueLock
    LocalDatagramEnd WakeReceiver;  // loop thread
    bool Valid = false;
    std::atomic<std::thread::id> Owner;

    std::unordered_map<uint64_t, ReadinessHandler*> Handlers;  // by key
    std::unordered_map<int, uint64_t> KeyOfHandle;
    uint64_t NextKey = WakeKey + 1;
    DeadlineQueue Timers;
    SpinBeforeSleep Spin;
    std::array<uint64_t, 64> Ready{};
    std::unordered_map<const LoopResident*, std::shared_ptr<LoopResident>> Kept;
    std::atomic<int> KeptNow{0};

    std::mutex QueueLock;  // guards Queued, WakePending, Ended
    std::vector<std::function<void()>> Queued;
    bool WakePending = false;  // a wake-up datagram is on its way
    bool Ended = false;        // Run() has returned: queued work is dropped
};

}  // namespace relvane
