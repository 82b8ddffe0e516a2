#include "ConnectionAdmission.h"

#include <algorithm>
#include <string>

#include "DescriptorLimit.h"

namespace relvane {
namespace {

// Each connection endpoint holds two sockets; an IPX one behind the hub holds
// a local socket pair in place of its client socket. Each flow holds one
// socket, on each of the two listeners there may be. The rest of the program
// (the window, the listeners, their lookups, name lookups in flight) needs
// some more.
constexpr uint64_t DescriptorsPerConnection = 2;
constexpr uint64_t DescriptorsPerHubConnection = 3;
constexpr uint64_t ListenersWithFlows = 2;
constexpr uint64_t DescriptorsForTheRest = 64;

}  // namespace

// MaxFlows and MaxConnections, lowered to what the process's descriptor
// limit can hold: the flows take at most a quarter of it, the connections
// what is left.
ConnectionAdmission::Limits ConnectionAdmission::AffordableLimits(const EngineSettings& settings,
                                                                 WindowOperations& window) {
    const uint64_t perConnection = settings.IpxHub ? DescriptorsPerHubConnection : DescriptorsPerConnection;
    const Limits wanted{std::max<int32_t>(settings.MaxConnections, 1), std::max<int32_t>(settings.MaxFlows, 1)};
    const std::optional<uint64_t> descriptors = RaiseDescriptorLimit();
    if (!descriptors) return wanted;
    const uint64_t room = *descriptors > DescriptorsForTheRest ? *descriptors - DescriptorsForTheRest : 0;
    Limits affordable = wanted;
    const uint64_t flowsFit = std::max<uint64_t>(room / 4 / ListenersWithFlows, 1);
    if (static_cast<uint64_t>(wanted.Flows) > flowsFit) {
        affordable.Flows = static_cast<int32_t>(flowsFit);
        window.ShowLog("MaxFlows lowered to " + std::to_string(flowsFit) + ": the descriptor limit is " +
                       std::to_string(*descriptors));
    }
    const uint64_t flowDescriptors = static_cast<uint64_t>(affordable.Flows) * ListenersWithFlows;
    const uint64_t connectionsFit = std::max<uint64_t>((room - std::min(room, flowDescriptors)) / perConnection, 1);
    if (static_cast<uint64_t>(wanted.Connections) > connectionsFit) {
        affordable.Connections = static_cast<int32_t>(connectionsFit);
        window.ShowLog("MaxConnections lowered to " + std::to_string(connectionsFit) + ": the descriptor limit is " +
                       std::to_string(*descriptors));
    }
    return affordable;
}

ConnectionAdmission::ConnectionAdmission(const EngineSettings& settings, const RelayCounters& counters,
                                         WindowOperations& window)
    : Counters(counters),
      Window(window),
      Affordable(AffordableLimits(settings, window)) {}

bool ConnectionAdmission::Admit() {
    const int32_t limit = Affordable.Connections;
    if (Counters.Connections.load() < limit) return true;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(RefusalLock);
        if (now - LastRefusalLogged < std::chrono::seconds(1)) return false;
        LastRefusalLogged = now;
    }
    Window.ShowLog("Connection limit of " + std::to_string(limit) + " reached, reply dropped");
    return false;
}

}  // namespace relvane
