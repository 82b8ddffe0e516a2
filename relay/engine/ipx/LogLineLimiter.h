#pragma once
// Keeps the log lines that untrusted input causes few, whatever arrives: at
// most one line per key (say, one source) per interval, and at most
// MaxLines lines per interval in all. The first line held back by the
// overall bound in an interval is replaced by a notice, so the log says
// that lines are missing.
//
// Not thread-safe: its owner guards it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace relvane {

class LogLineLimiter {
public:
    using Clock = std::chrono::steady_clock;

    LogLineLimiter(std::string notice, Clock::duration interval = std::chrono::minutes(1), size_t maxLines = 60,
                   size_t maxKeys = 4096);

    // The line to write now for key (line itself or the notice), or nullopt
    // when nothing is to be written.
    std::optional<std::string> Admit(const std::string& key, std::string line, Clock::time_point now);

private:
    void StartIntervalIfDue(Clock::time_point now);
    void ForgetOldKeys(Clock::time_point now);

    std::string Notice;
    Clock::duration Interval;
    size_t MaxLines;
    size_t MaxKeys;
    std::optional<Clock::time_point> IntervalStart;
    size_t LinesInInterval = 0;
    bool NoticeWritten = false;
    std::unordered_map<std::string, Clock::time_point> LastLine;  // by key
};

}  // namespace relvane
