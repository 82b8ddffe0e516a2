/*
 * Builds the status pieces over one engine: a counter source, a loop heartbeat, and a sampler fed
 * by both and by the notifier. Start describes the relay and opens the endpoint, Ready starts
 * sampling, and Stop tears down.
 */
#include "status/RelayStatusService.h"

namespace relvane {

// Sampling is built last because it takes Source, Heartbeat and *Notifier, which their declaration
// order builds first.
RelayStatusService::RelayStatusService(RelayEngine& engine, std::unique_ptr<ServiceNotifier> notifier)
    : Engine(engine),
      Notifier(notifier ? std::move(notifier) : ServiceNotifier::ForThisPlatform()),
      Source(engine.Counters()),
      Heartbeat(engine.LoopPool()),
      Sampling(std::make_unique<StatusSampler>(Source, Heartbeat, *Notifier)) {}

RelayStatusService::~RelayStatusService() { Stop(); }

const char* RelayStatusService::LoopBackend() { return RELVANE_LOOP_BACKEND; }

std::optional<uint16_t> RelayStatusService::Start(std::vector<StatusReport::Listener> listeners,
                                                  const std::optional<StatusSettings>& endpoint,
                                                  std::function<uint64_t()> consoleLinesDropped) {
    Source.Describe({std::move(listeners), LoopBackend(), Engine.LoopCount(), std::move(consoleLinesDropped)});
    if (!endpoint) return std::nullopt;
    Endpoint = std::make_unique<StatusHttpServer>(*Sampling, *endpoint);
    const uint16_t port = Endpoint->Open();
    // A failed bind drops the server, so Stop has none to end; 0 tells the caller one was asked
    // for but not bound.
    if (port == 0) {
        Endpoint.reset();
        return 0;
    }
    Endpoint->Start();
    return port;
}

void RelayStatusService::Ready() {
    Notifier->Ready();
    Sampling->Start();
}

void RelayStatusService::Stop() {
    // The destructor calls Stop again after an explicit Stop; the flag keeps the notifier from
    // hearing Stopping twice.
    if (Stopped) return;
    Stopped = true;
    Notifier->Stopping();
    Endpoint.reset();
    Sampling->Stop();
}

}  // namespace relvane
