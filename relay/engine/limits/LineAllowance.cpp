/*
 * Each key's Entry holds its interval's start, the lines written in it and the lines held back.
 * Admit and HoldBack fill entries, Settle pays what they owe, and TakeDue settles ended intervals
 * on the owner's timer. It also rebuilds EarliestDue, which NextDue combines with the shared count
 * of unplaced lines.
 */
#include "limits/LineAllowance.h"

#include <algorithm>
#include <utility>

namespace relvane {

LineAllowance::LineAllowance(uint32_t allowance, Clock::duration interval, size_t places, uint64_t seed)
    : Allowance(std::max<uint32_t>(allowance, 1)), Length(interval), Entries(places, seed) {}

LineAllowance::Verdict LineAllowance::Admit(const SourceKey& key, Clock::time_point now) {
    // An entry whose interval ended with nothing owed remembers nothing.
    auto spent = [this, now](const Entry& entry) { return entry.HeldBack == 0 && Ended(entry, now); };
    Entry* entry = Entries.FindOrPlace(key, spent);
    Verdict verdict;
    if (!entry) {
        NoteUnplaced(1, now);
        verdict.Unplaced = true;
        return verdict;
    }
    // A key that holds nothing starts its interval at this line.
    if (entry->Lines == 0 && entry->HeldBack == 0) entry->Start = now;  // a fresh key
    // With allowance 1, say three lines are held back between 0 s and 59 s and a line comes at 61
    // s. Admit then owes 3, starts the entry at {61 s, 1, 0}, and holds this line back, so
    // HeldBack becomes 1.
    if (Ended(*entry, now)) {
        if (entry->HeldBack > 0) verdict.CountOwed = Settle(*entry, now);
        else *entry = Entry{now, 0, 0};
    }
    if (entry->Lines < Allowance) {
        ++entry->Lines;
        verdict.Write = true;
    } else {
        ++entry->HeldBack;
        NoteDue(*entry);
    }
    return verdict;
}

bool LineAllowance::HoldBack(const SourceKey& key, uint64_t lines, Clock::time_point now) {
    auto spent = [this, now](const Entry& entry) { return entry.HeldBack == 0 && Ended(entry, now); };
    Entry* entry = Entries.FindOrPlace(key, spent);
    if (!entry) {
        NoteUnplaced(lines, now);
        return false;
    }
    const bool fresh = entry->Lines == 0 && entry->HeldBack == 0;
    // A fresh or spent interval starts already full, with Lines at Allowance, so every Admit in it
    // is also held back.
    if (fresh || (entry->HeldBack == 0 && Ended(*entry, now))) *entry = Entry{now, Allowance, 0};
    entry->HeldBack += lines;
    NoteDue(*entry);
    return true;
}

uint64_t LineAllowance::Settle(Entry& entry, Clock::time_point now) {
    const uint64_t owed = entry.HeldBack;
    entry = Entry{now, 1, 0};  // the count line is this interval's first line
    return owed;
}

void LineAllowance::NoteDue(const Entry& entry) {
    const Clock::time_point due = entry.Start + Length;
    if (!EarliestDue || due < *EarliestDue) EarliestDue = due;
}

void LineAllowance::TakeDue(Clock::time_point now, const CountSink& sink) {
    // EarliestDue only moves earlier in NoteDue. It is cleared here and rebuilt from the entries
    // that still owe after the sweep.
    EarliestDue.reset();
    // With a one-minute interval the granularity is 1 s. An entry started at 0 s is settled by a
    // pass at 59.5 s, because its due time of 60 s is at or before the horizon of 60.5 s.
    const Clock::time_point horizon = now + Granularity();
    Entries.Sweep([&](const SourceKey& key, Entry& entry) {
        if (entry.HeldBack == 0) return Ended(entry, now);  // nothing owed: forgotten once ended
        if (entry.Start + Length <= horizon) {
            sink(key, Settle(entry, now));
            return false;
        }
        NoteDue(entry);
        return false;
    });
    if (Unplaced > 0 && UnplacedSince + Length <= horizon) sink(SourceKey(), std::exchange(Unplaced, 0));
}

void LineAllowance::NoteUnplaced(uint64_t lines, Clock::time_point now) {
    // The unplaced count comes due one interval after its first line, however many lines join it
    // later.
    if (Unplaced == 0) UnplacedSince = now;
    Unplaced += lines;
}

std::optional<LineAllowance::Clock::time_point> LineAllowance::NextDue() const {
    if (Unplaced == 0) return EarliestDue;
    const Clock::time_point unplacedDue = UnplacedSince + Length;
    return EarliestDue ? std::min(*EarliestDue, unplacedDue) : unplacedDue;
}

}  // namespace relvane
