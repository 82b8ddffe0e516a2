#pragma once
// Reports failed sends once: the first failure towards a target (address
// and port) gives one line naming the event, the target, the port and the
// reason; further failures towards it are counted, and at most one line an
// interval (a minute) gives the count, for as long as they go on. A target
// that cannot be sent to (a broadcast address, port 0, a network that is
// down) would otherwise write a line for every datagram, up to 72 a second
// for one player.
//
//   "Server Send Error to 255.255.255.255 Port 26000 : Permission denied"
//   "Server Send Error to 255.255.255.255 Port 26000 : 215 more in the last minute"
//
// Targets live in a small fixed-size table (LineAllowance); targets beyond
// it share one count ("to other targets"). Every failure goes to the
// relay's FailedSends counter.
//
// Not thread-safe: its owner's loop thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "RelayCounters.h"
#include "SocketAddress.h"
#include "limits/LineAllowance.h"
#include "limits/LogLineSink.h"

namespace relvane {

class SendFailureReport {
public:
    using Clock = LineAllowance::Clock;
    static constexpr size_t DefaultSlots = 64;

    // event: the text that names the failure ("Server Send Error").
    SendFailureReport(std::string event, RelayCounters& counters, Clock::duration interval = std::chrono::minutes(1),
                      size_t places = DefaultSlots, uint64_t seed = std::random_device()());

    // A send to target failed at now with the socket library's error code:
    // any line to write goes to sink.
    void Failed(const SocketAddress& target, int errorCode, Clock::time_point now, const LogLineSink& sink);

    // The count lines of targets no longer failing; call at NextDue().
    void TakeDueLines(Clock::time_point now, const LogLineSink& sink);
    std::optional<Clock::time_point> NextDue() const { return Lines.NextDue(); }

private:
    std::string CountLine(const SourceKey& target, uint64_t more) const;

    std::string Event;
    RelayCounters& Counters;
    LineAllowance Lines;
};

}  // namespace relvane
