#pragma once
// Keeps the log lines that untrusted input causes few, whatever arrives: at
// most one line per key (say, one source) per interval, and at most
// MaxLines lines per interval in all. The first line held back by the
// overall bound in an interval is replaced by a notice, so the log says
// that lines are missing.
//
// Decide first, then write: the numeric Admit tells whether a line is due,
// so a caller formats its line only when it is written, and deciding
// allocates nothing unless a line is written.
//
// Not thread-safe: its owner guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace relvane {

class LogLineLimiter {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        Write,   // write the line
        Notice,  // write Notice() instead
        Quiet,   // write nothing
    };

    LogLineLimiter(std::string notice, Clock::duration interval = std::chrono::minutes(1), size_t maxLines = 60,
                   size_t maxKeys = 4096);

    Verdict Admit(uint64_t key, Clock::time_point now);
    // The same with a text key: the line to write now (line itself or the
    // notice), or nullopt when nothing is to be written.
    std::optional<std::string> Admit(const std::string& key, std::string line, Clock::time_point now);

    const std::string& Notice() const { return NoticeText; }

private:
    void StartIntervalIfDue(Clock::time_point now);
    void ForgetOldKeys(Clock::time_point now);

    std::string NoticeText;
    Clock::duration Interval;
    size_t MaxLines;
    size_t MaxKeys;
    std::optional<Clock::time_point> IntervalStart;
    size_t LinesInInterval = 0;
    bool NoticeWritten = false;
    std::unordered_map<uint64_t, Clock::time_point> LastLine;  // by key
};

}  // namespace relvane
