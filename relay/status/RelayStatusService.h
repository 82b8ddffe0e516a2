#pragma once
// What a relay without a window shows of itself: the status sampler (its
// status line and watchdog for the service manager) and, when the settings
// turn it on, the HTTP status endpoint, both over one StatusSource of the
// engine's counters.
//
// Threads: the relay's main thread makes, starts and stops it; it starts two
// threads of its own (the sampler, the endpoint's server with one worker).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RelayEngine.h"
#include "StatusSettings.h"
#include "status/LoopHeartbeat.h"
#include "status/ServiceNotifier.h"
#include "status/StatusHttpServer.h"
#include "status/StatusSampler.h"
#include "status/StatusSource.h"

namespace relvane {

class RelayStatusService {
public:
    // engine must outlive the service; notifier none: the platform's.
    explicit RelayStatusService(RelayEngine& engine, std::unique_ptr<ServiceNotifier> notifier = nullptr);
    ~RelayStatusService();  // Stop()
    RelayStatusService(const RelayStatusService&) = delete;
    RelayStatusService& operator=(const RelayStatusService&) = delete;

    // Starts the endpoint when endpoint is given (its port
    // 0: the system chooses). The endpoint's port, 0 when it could not be
    // bound (or is not built here), nullopt when none was asked for.
    // consoleLinesDropped: what the front end's console dropped so far, when
    // it has one; called on the status threads, so it must not wait.
    std::optional<uint16_t> Start(std::vector<StatusReport::Listener> listeners,
                                  const std::optional<StatusSettings>& endpoint,
                                  std::function<uint64_t()> consoleLinesDropped = {});
    // Every listener serves: the service manager hears so first, then the
    // sampler starts (status line, watchdog, rates). After Start().
    void Ready();
    // The relay is ending: tells the service manager, then ends the
    // endpoint and the sampler before the engine's loops go. Idempotent.
    void Stop();

    const StatusSampler& Sampler() const { return *Sampling; }
    // The loop backend's name in the status: how each loop waits for sockets.
    static const char* LoopBackend();

private:
    RelayEngine& Engine;
    std::unique_ptr<ServiceNotifier> Notifier;
    StatusSource Source;
    LoopHeartbeat Heartbeat;
    std::unique_ptr<StatusSampler> Sampling;
    std::unique_ptr<StatusHttpServer> Endpoint;
    bool Stopped = false;
};

}  // namespace relvane
