#pragma once
// A few log lines per key an interval, and a count for the rest: the first
// Allowance lines of a key's interval are written, the others held back and
// counted, and when the interval ends with lines held back one count line
// is owed for it. That line is charged to the key's next interval, so a key
// that never stops gets Allowance - 1 lines and one count line an interval;
// a key quiet for a whole interval starts afresh. With Allowance 1: the
// first event of a key is written, then at most one count line an interval.
//
// Owed counts are paid when the key's next line comes or by TakeDue, which
// the owner calls on a timer at NextDue(). Keys live in a fixed-size table;
// a key that finds no room has its line held back and counted as unplaced,
// and TakeDue gives that count an interval later for the key of none
// (SourceKey()).
//
// Not thread-safe: its owner's thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "limits/SourceKey.h"
#include "limits/SourceTable.h"

namespace relvane {

class LineAllowance {
public:
    using Clock = std::chrono::steady_clock;
    // A count owed for key: lines held back in its interval.
    using CountSink = std::function<void(const SourceKey& key, uint64_t heldBack)>;

    // allowance below 1 counts as 1.
    LineAllowance(uint32_t allowance, Clock::duration interval, size_t places,
                  uint64_t seed = std::random_device()());

    struct Verdict {
        bool Write = false;                // write this key's line now
        std::optional<uint64_t> CountOwed;  // first, write a count line for this key's last interval
        bool Unplaced = false;             // held back for want of room in the table
    };
    Verdict Admit(const SourceKey& key, Clock::time_point now);

    // Adds held-back lines to key's interval (starting one, spent, if it has
    // none), for lines that were held back elsewhere. False when key finds
    // no room: the lines are Unplaced.
    bool HoldBack(const SourceKey& key, uint64_t lines, Clock::time_point now);

    // The counts owed by keys whose interval has ended (within Granularity()
    // of now), each once; then the unplaced lines' count, once it is an
    // interval old, for SourceKey().
    void TakeDue(Clock::time_point now, const CountSink& sink);
    // When TakeDue next has a count to give; none while nothing is owed.
    std::optional<Clock::time_point> NextDue() const;

    Clock::duration Interval() const { return Length; }
    // Counts come due at most this early, so a timer at NextDue() settles
    // every interval that ends close together in one pass of the table.
    Clock::duration Granularity() const { return Length / 60; }

private:
    struct Entry {
        Clock::time_point Start{};
        uint32_t Lines = 0;
        uint64_t HeldBack = 0;
    };

    bool Ended(const Entry& entry, Clock::time_point now) const { return now - entry.Start >= Length; }
    // The count entry owes, paid now: its next interval starts charged with it.
    uint64_t Settle(Entry& entry, Clock::time_point now);
    void NoteDue(const Entry& entry);
    void NoteUnplaced(uint64_t lines, Clock::time_point now);

    uint32_t Allowance;
    Clock::duration Length;
    SourceTable<Entry> Entries;
    std::optional<Clock::time_point> EarliestDue;
    uint64_t Unplaced = 0;
    Clock::time_point UnplacedSince{};
};

}  // namespace relvane
