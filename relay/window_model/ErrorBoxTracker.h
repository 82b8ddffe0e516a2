#pragma once
// At most one error box of each text open or on its way to the screen: a
// failure that repeats while its box is up (a send error for every datagram)
// is counted instead of stacking boxes the user would have to dismiss one by
// one. When the box closes, the count is told once, in the log
// (RepeatedText).
//
// Threads: Claim may be called from any thread; Release and Clear on the UI
// thread. One lock guards the table.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace relvane {

class ErrorBoxTracker {
public:
    // True when no box of this text is open or queued: the caller queues one.
    // Otherwise the repeat is counted and false returned.
    bool Claim(const std::string& text);
    // The box of this text has closed. Returns how often the text came again
    // while it was open.
    size_t Release(const std::string& text);
    // Boxes of how many texts are open or queued.
    size_t Open() const;

    // The log line that tells the repeats of a box, after it closed.
    static std::string RepeatedText(const std::string& text, size_t repeats);

private:
    mutable std::mutex Lock;
    std::map<std::string, size_t> Repeats;  // text of each open box -> repeats; guarded by Lock
};

}  // namespace relvane
