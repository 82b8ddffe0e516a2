/*
 * Runs one-shot work at deadlines. Timers is ordered by (deadline, id), so equal deadlines run in
 * the order they were added. WhenOf maps an id back to its deadline so Cancel can rebuild the map
 * key. Both maps are kept in step by every call.
 */
#include "loop/DeadlineQueue.h"

namespace relvane {

DeadlineQueue::TimerId DeadlineQueue::Add(Clock::time_point when, std::function<void()> work) {
    const TimerId id = NextId++;
    Timers.emplace(Key{when, id}, std::move(work));
    WhenOf.emplace(id, when);
    return id;
}

void DeadlineQueue::Cancel(TimerId id) {
    const auto entry = WhenOf.find(id);
    if (entry == WhenOf.end()) return;
    Timers.erase(Key{entry->second, id});
    WhenOf.erase(entry);
}

void DeadlineQueue::RunDue(Clock::time_point now) {
    // The first entry is read again on each pass, so work that adds an already due timer has it
    // run in this same call.
    while (!Timers.empty() && Timers.begin()->first.first <= now) {
        // Taken out before it runs: the work may add or cancel timers.
        auto first = Timers.begin();
        std::function<void()> work = std::move(first->second);
        WhenOf.erase(first->first.second);
        Timers.erase(first);
        work();
    }
}

std::optional<DeadlineQueue::Clock::time_point> DeadlineQueue::Next() const {
    if (Timers.empty()) return std::nullopt;
    return Timers.begin()->first.first;
}

}  // namespace relvane
