#pragma once
// The engine's event loops: a fixed number, each on a thread of its own,
// started with the engine and ended with it. Connections are spread over
// the loops in turn; the number of threads never grows with players.
//
// Threads: made, started and stopped by the engine's owner; NextLoop(),
// Loop() and LiveObjects() are safe to call from any thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "EngineThreads.h"
#include "loop/EventLoop.h"

namespace relvane {

class EventLoopPool {
public:
    // count 0: one loop per processor, each waiting with backend. The loops
    // serve once Start() has run.
    EventLoopPool(EngineThreads& threads, size_t count, LoopBackend backend = LoopBackend::Auto);
    ~EventLoopPool();  // EndAll()
    EventLoopPool(const EventLoopPool&) = delete;
    EventLoopPool& operator=(const EventLoopPool&) = delete;

    // Starts every loop's thread; false (nothing started) when a loop could
    // not be made or a thread could not be started.
    bool Start();
    // After the threads have been joined: what the loops keep ends here, on
    // the calling thread. Idempotent.
    void EndAll();

    size_t Size() const { return Loops.size(); }
    EventLoop& Loop(size_t index) { return *Loops[index % Loops.size()]; }
    // The loop for the next connection: each in turn.
    EventLoop& NextLoop();
    // Objects the loops keep alive now: listeners, connections, the hub.
    int LiveObjects() const;

private:
    EngineThreads& Threads;
    std::vector<std::unique_ptr<EventLoop>> Loops;
    std::atomic<size_t> Turn{0};
};

}  // namespace relvane
