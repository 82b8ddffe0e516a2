#pragma once
// Whether one more connection endpoint may be created: MaxConnections, as
// far as the process's descriptor limit lets it go, against the live count.
// The limit is fixed when the engine starts; Admit() is safe to call from
// any thread (listener threads call it for every hand-over).

#include <chrono>
#include <cstdint>
#include <mutex>

#include "EngineSettings.h"
#include "RelayCounters.h"
#include "WindowOperations.h"

namespace relvane {

class ConnectionAdmission {
public:
    // Raises the descriptor limit as far as allowed and lowers MaxConnections
    // to what it can hold, saying so in the log.
    ConnectionAdmission(const EngineSettings& settings, const RelayCounters& counters, WindowOperations& window);

    int32_t Limit() const { return EffectiveMaxConnections; }
    // True when one more connection endpoint may be created; otherwise logs,
    // at most once a second, that a hand-over was refused.
    bool Admit();

private:
    const RelayCounters& Counters;
    WindowOperations& Window;
    const int32_t EffectiveMaxConnections;
    std::mutex RefusalLock;  // guards LastRefusalLogged
    std::chrono::steady_clock::time_point LastRefusalLogged{};
};

}  // namespace relvane
