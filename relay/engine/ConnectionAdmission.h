#pragma once
// How many connections and flows the relay may hold, as far as the
// process's descriptor limit lets it go, and whether one more connection
// endpoint may be created now. The limits are fixed when the engine starts;
// Admit() is safe to call from any thread (the loops call it for
// every hand-over).

#include <chrono>
#include <cstdint>
#include <mutex>

#include "EngineSettings.h"
#include "RelayCounters.h"
#include "WindowOperations.h"

namespace relvane {

class ConnectionAdmission {
public:
    // Raises the descriptor limit as far as allowed and lowers MaxFlows and
    // MaxConnections to what it can hold, saying so in the log.
    ConnectionAdmission(const EngineSettings& settings, const RelayCounters& counters, WindowOperations& window);

    int32_t Limit() const { return Affordable.Connections; }
    // Flows each listener may hold at once.
    int32_t FlowLimit() const { return Affordable.Flows; }
    // True when one more connection endpoint may be created; otherwise logs,
    // at most once a second, that a hand-over was refused.
    bool Admit();

private:
    struct Limits {
        int32_t Connections = 1;
        int32_t Flows = 1;
    };
    static Limits AffordableLimits(const EngineSettings& settings, WindowOperations& window);

    const RelayCounters& Counters;
    WindowOperations& Window;
    const Limits Affordable;
    std::mutex RefusalLock;  // guards LastRefusalLogged
    std::chrono::steady_clock::time_point LastRefusalLogged{};
};

}  // namespace relvane
