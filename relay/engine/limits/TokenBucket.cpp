#include "limits/TokenBucket.h"

#include <algorithm>

namespace relvane {

TokenBucket::Clock::duration TokenBucket::Spacing(const BucketRate& rate) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1'000'000'000LL / rate.PerSecond));
}

TokenBucket::Clock::duration TokenBucket::Tolerance(const BucketRate& rate) {
    // Full means FullAt <= now; each event moves FullAt one spacing on; an
    // event fits while the bucket would still hold a token, that is while
    // FullAt lies less than Burst spacings ahead.
    const int64_t burst = std::max<uint32_t>(rate.Burst, 1);
    return Spacing(rate) * (burst - 1);
}

bool TokenBucket::CanTake(const BucketRate& rate, Clock::time_point now) const {
    if (rate.Unlimited()) return true;
    const Clock::time_point from = std::max(FullAt, now);
    return from - now <= Tolerance(rate);
}

void TokenBucket::Take(const BucketRate& rate, Clock::time_point now) {
    if (rate.Unlimited()) return;
    FullAt = std::max(FullAt, now) + Spacing(rate);
}

bool TokenBucket::TryTake(const BucketRate& rate, Clock::time_point now) {
    if (!CanTake(rate, now)) return false;
    Take(rate, now);
    return true;
}

}  // namespace relvane
