#pragma once
// One token bucket, kept as the moment it will be full again (the "generic
// cell rate algorithm" form): one time point, no counter to refill. A
// bucket of rate r and burst b lets b events through at once, then one
// every 1/r seconds; a quiet bucket fills up again within b/r seconds and
// is then as good as a new one.
//
// Not thread-safe: its owner's thread only.

#include <chrono>
#include <cstdint>

namespace relvane {

// How much a bucket lets through: PerSecond on average, Burst at once.
// PerSecond 0: no limit. A Burst below 1 counts as 1.
struct BucketRate {
    uint32_t PerSecond = 0;
    uint32_t Burst = 0;

    bool Unlimited() const { return PerSecond == 0; }
};

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    // Whether an event at now fits; nothing changes.
    bool CanTake(const BucketRate& rate, Clock::time_point now) const;
    // Spends one token at now; the caller has seen that it fits.
    void Take(const BucketRate& rate, Clock::time_point now);
    // CanTake, and Take when it fits.
    bool TryTake(const BucketRate& rate, Clock::time_point now);
    // A full bucket remembers nothing: its place may be given away.
    bool IsFull(Clock::time_point now) const { return FullAt <= now; }
    Clock::time_point FullAgainAt() const { return FullAt; }

private:
    static Clock::duration Spacing(const BucketRate& rate);
    static Clock::duration Tolerance(const BucketRate& rate);

    Clock::time_point FullAt{};
};

}  // namespace relvane
