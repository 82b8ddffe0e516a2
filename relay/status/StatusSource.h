#pragma once
// Where a StatusReport comes from: the engine's counters, its list of live
// connections and its target record, all read without a lock that a loop
// waits on (atomics, and the list's published version), plus what the
// front end says once at start (listeners, loops, backend).
//
// Describe() before the status threads start; Take() from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "RelayCounters.h"
#include "status/StatusReport.h"

namespace relvane {

class StatusSource {
public:
    explicit StatusSource(const RelayCounters& counters) : Counters(counters) {}

    struct Fixed {
        std::vector<StatusReport::Listener> Listeners;
        std::string LoopBackend;
        size_t Loops = 0;
        // Console lines dropped so far, when the front end counts them.
        std::function<uint64_t()> ConsoleLinesDropped;
    };
    void Describe(Fixed fixed) { What = std::move(fixed); }

    // Everything but the rates, which the sampler adds.
    StatusReport Take() const;

private:
    const RelayCounters& Counters;
    Fixed What;
    const std::chrono::system_clock::time_point Started = std::chrono::system_clock::now();
};

}  // namespace relvane
