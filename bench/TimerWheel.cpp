#include "TimerWheel.h"

#include <algorithm>

namespace relvane::bench {

TimerWheel::TimerWheel(Clock::duration period, size_t slots, Clock::time_point start)
    : Period(period), Start(start), Slots(std::max<size_t>(slots, 1)) {}

void TimerWheel::Add(size_t member) {
    Slots[NextSlotToFill].push_back(member);
    NextSlotToFill = (NextSlotToFill + 1) % Slots.size();
}

TimerWheel::Clock::time_point TimerWheel::DueTime(uint64_t tick) const {
    // In nanoseconds, exact for any run this benchmark makes (2^63 ns is 292 years).
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(Period).count();
    const uint64_t slots = Slots.size();
    const uint64_t turns = tick / slots;
    const uint64_t slot = tick % slots;
    const auto offset = static_cast<int64_t>(turns) * period + static_cast<int64_t>(slot) * period / static_cast<int64_t>(slots);
    return Start + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(offset));
}

void TimerWheel::TakeDue(Clock::time_point now, std::vector<size_t>& due) {
    due.clear();
    while (now - DueTime(NextTick) > Period) {
        ++NextTick;
        ++Skipped;
    }
    for (; DueTime(NextTick) <= now; ++NextTick) {
        Largest = std::max(Largest, now - DueTime(NextTick));
        const std::vector<size_t>& members = Slots[NextTick % Slots.size()];
        due.insert(due.end(), members.begin(), members.end());
    }
}

}  // namespace relvane::bench
