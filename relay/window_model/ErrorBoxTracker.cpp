/*
 * Keeps one entry per error-box text with its repeat count, all under one lock: Claim adds a text
 * or counts a repeat, Release removes it and hands back the count, and Open counts the entries.
 */
#include "ErrorBoxTracker.h"

namespace relvane {

bool ErrorBoxTracker::Claim(const std::string& text) {
    std::lock_guard lock(Lock);
    // try_emplace inserts a count of 0 only for a new text, so the second Claim of the same text
    // raises it to 1 and returns false.
    const auto [entry, inserted] = Repeats.try_emplace(text, 0);
    if (!inserted) ++entry->second;
    return inserted;
}

size_t ErrorBoxTracker::Release(const std::string& text) {
    std::lock_guard lock(Lock);
    const auto entry = Repeats.find(text);
    if (entry == Repeats.end()) return 0;
    const size_t repeats = entry->second;
    Repeats.erase(entry);
    return repeats;
}

size_t ErrorBoxTracker::Open() const {
    std::lock_guard lock(Lock);
    return Repeats.size();
}

std::string ErrorBoxTracker::RepeatedText(const std::string& text, size_t repeats) {
    return "The error box \"" + text + "\" came " + std::to_string(repeats) +
           (repeats == 1 ? " more time" : " more times") + " while it was open";
}

}  // namespace relvane
