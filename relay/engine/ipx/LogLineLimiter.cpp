/*
 * Decides for each line whether it is written, replaced by the notice, or dropped, over intervals
 * that start at the first Admit after the previous interval ended. The text Admit hashes its key
 * onto the numeric one and turns the verdict into the line, the notice or nothing.
 */
#include "ipx/LogLineLimiter.h"

#include <functional>
#include <utility>

namespace relvane {

LogLineLimiter::LogLineLimiter(std::string notice, Clock::duration interval, size_t maxLines, size_t maxKeys)
    : NoticeText(std::move(notice)), Interval(interval), MaxLines(maxLines), MaxKeys(maxKeys) {
    // The map never holds more than MaxKeys keys, since Admit inserts only while there is room, so
    // reserving them up front spares it a rehash.
    LastLine.reserve(MaxKeys);
}

LogLineLimiter::Verdict LogLineLimiter::Admit(uint64_t key, Clock::time_point now) {
    StartIntervalIfDue(now);
    const auto last = LastLine.find(key);
    // A key written less than an interval ago is quiet before the overall bound is checked, so it
    // neither uses a line nor sets off the notice. With a one-minute interval, a key written at 0
    // s and again at 30 s stays quiet the second time.
    if (last != LastLine.end() && now - last->second < Interval) return Verdict::Quiet;
    // A key that cannot be remembered could never be held back: the line
    // counts as one too many.
    const bool roomForKey = last != LastLine.end() || LastLine.size() < MaxKeys;
    if (LinesInInterval >= MaxLines || !roomForKey) {
        // Only the first refusal of an interval becomes the notice; every later one is quiet until
        // the next interval starts.
        if (NoticeWritten) return Verdict::Quiet;
        NoticeWritten = true;
        return Verdict::Notice;
    }
    LastLine[key] = now;
    ++LinesInInterval;
    return Verdict::Write;
}

std::optional<std::string> LogLineLimiter::Admit(const std::string& key, std::string line, Clock::time_point now) {
    // Two text keys with the same hash share one key and so one allowance.
    switch (Admit(static_cast<uint64_t>(std::hash<std::string>{}(key)), now)) {
        case Verdict::Write: return line;
        case Verdict::Notice: return NoticeText;
        case Verdict::Quiet: break;
    }
    return std::nullopt;
}

void LogLineLimiter::StartIntervalIfDue(Clock::time_point now) {
    if (IntervalStart && now - *IntervalStart < Interval) return;
    IntervalStart = now;
    LinesInInterval = 0;
    NoticeWritten = false;
    // Old keys are dropped only here, at an interval's start, so stale keys count against MaxKeys
    // until then.
    ForgetOldKeys(now);
}

void LogLineLimiter::ForgetOldKeys(Clock::time_point now) {
    for (auto entry = LastLine.begin(); entry != LastLine.end();) {
        if (now - entry->second >= Interval) entry = LastLine.erase(entry);
        else ++entry;
    }
}

}  // namespace relvane
