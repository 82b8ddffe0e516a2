#pragma once
// The threads of the relay engine (its event loops and the name resolver)
// and the signal that ends them all. Every thread started here is joined: an
// ending thread joins the one that ended before it, and StopAll() the rest,
// so the program (or a test) can end the engine cleanly.
//
// Start(), StopRequested(), and StopSignal() are safe to call from
// any thread; StopAll() from the thread that owns the engine.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "PlatformSockets.h"
#include "PlatformThread.h"
#include "sockets/EnginePlatform.h"

namespace relvane {

// What each thread's stack size is multiplied by: sanitizers need far more
// stack than the relay itself does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t ThreadStackScale = 16;
#else
inline constexpr size_t ThreadStackScale = 1;
#endif

class EngineThreads {
public:
    // factory: where threads and the wake-up descriptor come from; it must
    // outlive this object.
    explicit EngineThreads(EnginePlatform& factory);
    ~EngineThreads();  // StopAll()
    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;

    // False when there is no wake-up descriptor: a thread started here could
    // never be ended, so none may be.
    bool CanStop() const { return Stop != nullptr; }

    // Runs work on a thread of its own. False when no thread could be started
    // (work is then dropped unrun, and what it held is released).
    bool Start(std::function<void()> work, size_t stackBytes);

    // Wakes every wait that watches StopSignal() and joins every thread.
    // Idempotent.
    void StopAll();

    // The descriptor that ends every endpoint's wait; nullptr without one.
    const WakeSignal* StopSignal() const { return Stop.get(); }
    bool StopRequested() const { return Stopping.load(); }

private:
    void Ended(uint64_t key);

    EnginePlatform& Factory;
    const std::unique_ptr<WakeSignal> Stop;  // none: could not be created
    std::atomic<bool> Stopping{false};

    // Guards Threads, Finished, NextKey; AllEnded is signalled under it.
    mutable std::mutex ThreadsLock;
    std::condition_variable AllEnded;
    std::unordered_map<uint64_t, PlatformThread> Threads;  // started, not yet ended
    std::vector<PlatformThread> Finished;  // ended, joined by the next ending thread or StopAll
    uint64_t NextKey = 0;
};

}  // namespace relvane
