#pragma once
// Where the budgets and log limits hand the lines they want written: the
// owner passes one on each call and writes what it gets, in order, on its
// own thread.

#include <chrono>
#include <functional>
#include <string>

namespace relvane {

using LogLineSink = std::function<void(const std::string& line)>;

// "minute" for one minute, else "N s" or "N ms": the span a count line covers.
inline std::string IntervalText(std::chrono::steady_clock::duration interval) {
    using namespace std::chrono;
    if (interval == minutes(1)) return "minute";
    if (interval % seconds(1) == steady_clock::duration::zero())
        return std::to_string(duration_cast<seconds>(interval).count()) + " s";
    return std::to_string(duration_cast<milliseconds>(interval).count()) + " ms";
}

}  // namespace relvane
