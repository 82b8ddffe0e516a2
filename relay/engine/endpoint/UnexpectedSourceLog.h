#pragma once
// Decides which dropped datagrams from unexpected sources an endpoint logs:
// at most one line per source per minute, and lines for at most Sources
// sources a minute, so that a flood, even from forged addresses, can neither
// fill the log nor grow this table. Used by its endpoint's thread only.

#include <array>
#include <chrono>
#include <cstddef>

#include "SocketAddress.h"

namespace relvane {

class UnexpectedSourceLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Interval{60};
    static constexpr size_t Sources = 16;

    // True when a datagram from source, dropped at now, deserves a log line.
    bool ShouldLog(const SocketAddress& source, Clock::time_point now);

private:
    struct Entry {
        SocketAddress Source;
        Clock::time_point LoggedAt;
        bool Used = false;
    };
    std::array<Entry, Sources> Entries{};
};

}  // namespace relvane
