#include "loop/EventLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace relvane {

EventLoop::EventLoop(const WakeSignal& stop, LoopBackend backend)
    : Stop(stop), Poller(backend), Owner(std::this_thread::get_id()) {
    std::optional<std::pair<LocalDatagramEnd, LocalDatagramEnd>> pair = LocalDatagramEnd::OpenPair();
    if (!pair || !Poller.IsValid() || !Stop.IsValid()) return;
    WakeSender = std::move(pair->first);
    WakeReceiver = std::move(pair->second);
    Valid = Poller.Watch(Stop.NativeHandle(), StopKey) && Poller.Watch(WakeReceiver.NativeHandle(), WakeKey);
}

EventLoop::~EventLoop() { ReleaseAll(); }

void EventLoop::AssertOnLoopThread() const {
    if (OnLoopThread()) return;
    std::ostringstream text;
    text << "EventLoop " << static_cast<const void*>(this) << " owned by thread " << Owner.load()
         << " was called from thread " << std::this_thread::get_id() << "\n";
    std::fputs(text.str().c_str(), stderr);
    std::abort();
}

void EventLoop::ReleaseAll() {
    // The loop's thread has ended (or never ran): whoever ends the loop owns it.
    Owner.store(std::this_thread::get_id());
    // Work that never ran goes first, with the endpoints it was to register.
    std::vector<std::function<void()>> unrun;
    {
        std::lock_guard lock(QueueLock);
        Ended = true;
        unrun.swap(Queued);
    }
    unrun.clear();
    // Endpoints end here, after the loop's thread has been joined; one at a
    // time, since an ending object may release others.
    while (!Kept.empty()) Release(Kept.begin()->first);
}

void EventLoop::Run() {
    Owner.store(std::this_thread::get_id());
    for (;;) {
        const int count = Spin.Wait([this](int64_t limit) { return Poller.Wait(Ready, limit); },
                                    [](int found) { return found != 0; }, WaitLimitMicroseconds());
        if (count < 0) break;
        bool stop = false;
        for (int i = 0; i < count; ++i) {
            const uint64_t key = Ready[static_cast<size_t>(i)];
            if (key == StopKey) stop = true;
            else if (key == WakeKey) RunQueued();
            else ServeReady(key);
        }
        if (stop) break;
        Timers.RunDue(Clock::now());
    }
    // The sockets are closed later, by whoever ends the loop.
    Poller.StopWaiting();
    std::lock_guard lock(QueueLock);
    Ended = true;
}

int64_t EventLoop::WaitLimitMicroseconds() const {
    const std::optional<Clock::time_point> next = Timers.Next();
    if (!next) return -1;
    return std::max<int64_t>(0, std::chrono::ceil<std::chrono::microseconds>(*next - Clock::now()).count());
}

void EventLoop::ServeReady(uint64_t key) {
    // A handler forgotten earlier in this pass is no longer found.
    const auto entry = Handlers.find(key);
    if (entry != Handlers.end()) entry->second->OnReadable();
}

EventLoop::TimerId EventLoop::RunAt(Clock::time_point when, std::function<void()> work) {
    AssertOnLoopThread();
    return Timers.Add(when, std::move(work));
}

void EventLoop::Cancel(TimerId id) {
    AssertOnLoopThread();
    Timers.Cancel(id);
}

bool EventLoop::Watch(int handle, ReadinessHandler& handler) {
    AssertOnLoopThread();
    const uint64_t key = NextKey++;
    if (!Poller.Watch(handle, key)) return false;
    Handlers.emplace(key, &handler);
    KeyOfHandle[handle] = key;
    return true;
}

void EventLoop::Forget(int handle) {
    AssertOnLoopThread();
    const auto entry = KeyOfHandle.find(handle);
    if (entry == KeyOfHandle.end()) return;
    Poller.Forget(handle);
    Handlers.erase(entry->second);
    KeyOfHandle.erase(entry);
}

void EventLoop::Keep(std::shared_ptr<LoopResident> resident) {
    AssertOnLoopThread();
    const LoopResident* key = resident.get();
    if (Kept.emplace(key, std::move(resident)).second) KeptNow.fetch_add(1);
}

void EventLoop::Release(const LoopResident* resident) {
    AssertOnLoopThread();
    // Destroyed after the entry is gone, so that its destructor may release others.
    const auto entry = Kept.find(resident);
    if (entry == Kept.end()) return;
    std::shared_ptr<LoopResident> last = std::move(entry->second);
    Kept.erase(entry);
    KeptNow.fetch_sub(1);
    last.reset();
}

void EventLoop::Queue(std::function<void()> work) {
    std::lock_guard lock(QueueLock);
    if (Ended) return;
    Queued.push_back(std::move(work));
    if (WakePending) return;
    // A wake-up already on its way covers this work too. When the pair is
    // full, one is waiting to be read: the loop wakes all the same.
    static constexpr uint8_t Byte = 1;
    WakeSender.SendNow(std::span<const uint8_t>(&Byte, 1), {});
    WakePending = true;
}

void EventLoop::RunQueued() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(QueueLock);
        std::array<uint8_t, 1> head{};
        uint8_t body = 0;
        while (WakeReceiver.Receive(head, &body, 1) >= 0) {
        }
        WakePending = false;
        work.swap(Queued);
    }
    for (std::function<void()>& item : work) item();
}

}  // namespace relvane
