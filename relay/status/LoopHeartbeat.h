#pragma once
// Proof that every event loop still turns: each beat queues a small piece of
// work on every loop, and the next beat finds out whether each has run it.
// A loop that hangs (in a handler that never returns) never runs its piece,
// so from then on Beat() says false, and the service manager's watchdog is
// no longer fed.
//
// Beat() from one thread (the status sampler's); the queued work runs on
// each loop's thread and touches only atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "loop/EventLoopPool.h"

namespace relvane {

class LoopHeartbeat {
public:
    // loops: must outlive this object's last Beat(); work queued on a loop
    // that has ended is dropped, never run.
    explicit LoopHeartbeat(EventLoopPool& loops);

    // True when every loop has run the previous beat's work (the first beat:
    // always); then queues the next beat's. False while any loop has not.
    bool Beat();

private:
    EventLoopPool& Loops;
    uint64_t Sent = 0;
    // Shared with the queued work, which may outlive this object.
    std::shared_ptr<std::vector<std::atomic<uint64_t>>> Answered;
};

}  // namespace relvane
