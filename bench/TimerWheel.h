#pragma once
// When each of many senders with the same period is due: a wheel of slots
// over one period, each sender in one slot, so that the senders' datagrams
// spread evenly over the period instead of leaving in one burst. Slot k of
// turn t is due at start + (t * slots + k) * period / slots, computed from the
// start and never accumulated, so the rate holds over any length of run.
//
// A caller that falls behind gets the missed slots at once, up to one period;
// slots more than a period late are skipped and counted, so that a stalled
// benchmark shows it instead of sending a burst that the figures would blame
// on the system measured. One thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace relvane::bench {

class TimerWheel {
public:
    using Clock = std::chrono::steady_clock;

    TimerWheel(Clock::duration period, size_t slots, Clock::time_point start);

    // Puts member into the next slot, round-robin, so members spread evenly.
    void Add(size_t member);

    // Appends the members of every slot due by now to due (cleared first).
    void TakeDue(Clock::time_point now, std::vector<size_t>& due);
    Clock::time_point NextDue() const { return DueTime(NextTick); }

    uint64_t SkippedSlots() const { return Skipped; }
    // The most that a slot's members were taken after the slot was due.
    Clock::duration LargestLag() const { return Largest; }

private:
    Clock::time_point DueTime(uint64_t tick) const;

    const Clock::duration Period;
    const Clock::time_point Start;
    std::vector<std::vector<size_t>> Slots;
    size_t NextSlotToFill = 0;
    uint64_t NextTick = 0;
    uint64_t Skipped = 0;
    Clock::duration Largest{0};
};

}  // namespace relvane::bench
