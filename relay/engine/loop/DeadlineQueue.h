#pragma once
// A loop's timers: work to run once at a point in time. One structure holds
// every deadline of the loop, so a loop with thousands of connections wakes
// for the earliest alone. Timers that would fire often (a connection's idle
// end) are armed once and re-armed when they fire, not moved per datagram.
//
// Loop thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace relvane {

class DeadlineQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = uint64_t;

    // work runs once, at the first RunDue() at or after when. Ids are never reused.
    TimerId Add(Clock::time_point when, std::function<void()> work);
    // A timer that has run or been cancelled is ignored.
    void Cancel(TimerId id);
    // Runs every timer due at now, earliest first; a timer added by one of
    // them for a time already due runs too.
    void RunDue(Clock::time_point now);
    // The earliest deadline; none without timers.
    std::optional<Clock::time_point> Next() const;
    size_t Size() const { return Timers.size(); }

private:
    using Key = std::pair<Clock::time_point, TimerId>;
    std::map<Key, std::function<void()>> Timers;
    std::unordered_map<TimerId, Clock::time_point> WhenOf;
    TimerId NextId = 1;
};

}  // namespace relvane
