#include "EngineThreads.h"

#include <utility>

namespace relvane {

EngineThreads::EngineThreads(EnginePlatform& factory) : Factory(factory), Stop(factory.OpenWakeSignal()) {}

EngineThreads::~EngineThreads() { StopAll(); }

bool EngineThreads::Start(std::function<void()> work, size_t stackBytes) {
    std::lock_guard lock(ThreadsLock);
    const uint64_t key = NextKey++;
    auto body = [this, key, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // what the work held goes before the thread counts as ended
        Ended(key);
    };
    // The new thread's Ended waits for ThreadsLock, so it cannot look for
    // its entry before the entry exists.
    PlatformThread thread = Factory.StartThread(std::move(body), stackBytes);
    if (!thread.Joinable()) return false;
    Threads.emplace(key, std::move(thread));
    return true;
}

void EngineThreads::Ended(uint64_t key) {
    std::lock_guard lock(ThreadsLock);
    // Threads that ended before this one have returned or are about to:
    // joining them here keeps at most one ended thread unjoined.
    for (PlatformThread& finished : Finished) finished.Join();
    Finished.clear();
    const auto entry = Threads.find(key);
    if (entry != Threads.end()) {
        Finished.push_back(std::move(entry->second));
        Threads.erase(entry);
    }
    if (Threads.empty()) AllEnded.notify_all();
}

void EngineThreads::StopAll() {
    Stopping.store(true);
    if (Stop) Stop->Signal();
    std::vector<PlatformThread> toJoin;
    {
        std::unique_lock lock(ThreadsLock);
        AllEnded.wait(lock, [this] { return Threads.empty(); });
        toJoin.swap(Finished);
    }
    for (PlatformThread& thread : toJoin) thread.Join();
}

}  // namespace relvane
