#pragma once
// One timer for the first of many expiries that only move later as their
// owners are heard from (a listener's flows, the IPX hub's machines): armed
// for the earliest, moved only when an earlier one appears, and armed again
// each time it fires. So a datagram costs no timer work.
//
// Loop thread only; destroyed there, or after the loop's thread has ended but
// before the loop object is gone, since it cancels its timer on the loop.

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "loop/EventLoop.h"

namespace relvane {

class EarliestExpiryTimer {
public:
    using Clock = EventLoop::Clock;

    // next: the earliest expiry now, if any; expire: ends what has expired by now.
    EarliestExpiryTimer(EventLoop& loop, std::function<std::optional<Clock::time_point>()> next,
                        std::function<void()> expire)
        : Loop(loop), Next(std::move(next)), Expire(std::move(expire)) {}
    ~EarliestExpiryTimer() {
        if (Timer) Loop.Cancel(*Timer);
    }
    EarliestExpiryTimer(const EarliestExpiryTimer&) = delete;
    EarliestExpiryTimer& operator=(const EarliestExpiryTimer&) = delete;

    // An expiry may have appeared: the timer is armed for the earliest. One
    // armed earlier than needed fires, expires nothing and is armed again.
    void Arm() {
        const std::optional<Clock::time_point> next = Next();
        if (!next || (Timer && ArmedFor <= *next)) return;
        if (Timer) Loop.Cancel(*Timer);
        ArmedFor = *next;
        Timer = Loop.RunAt(*next, [this] {
            Timer.reset();
            Expire();
            Arm();
        });
    }

private:
    EventLoop& Loop;
    const std::function<std::optional<Clock::time_point>()> Next;
    const std::function<void()> Expire;
    std::optional<EventLoop::TimerId> Timer;
    Clock::time_point ArmedFor{};
};

}  // namespace relvane
