#include "endpoint/ConnectionAdmission.h"

#include <algorithm>
#include <string>

#include "DescriptorLimit.h"

namespace relvane {
namespace {

// Each connection endpoint holds two sockets; an IPX one behind the hub holds
// a local socket pair in place of its client socket. The rest of the program
// (the window, the listeners, name lookups in flight) needs some more.
constexpr uint64_t DescriptorsPerConnection = 2;
constexpr uint64_t DescriptorsPerHubConnection = 3;
constexpr uint64_t DescriptorsForTheRest = 64;

// MaxConnections, lowered to what the process's descriptor limit can hold.
int32_t AffordableConnections(const EngineSettings& settings, WindowOperations& window) {
    const int32_t configured = settings.MaxConnections;
    const uint64_t perConnection = settings.IpxHub ? DescriptorsPerHubConnection : DescriptorsPerConnection;
    const int32_t wanted = configured < 1 ? 1 : configured;
    const std::optional<uint64_t> descriptors = RaiseDescriptorLimit();
    if (!descriptors) return wanted;
    const uint64_t room = *descriptors > DescriptorsForTheRest ? *descriptors - DescriptorsForTheRest : 0;
    const uint64_t fits = std::max<uint64_t>(room / perConnection, 1);
    if (static_cast<uint64_t>(wanted) <= fits) return wanted;
    window.ShowLog("MaxConnections lowered to " + std::to_string(fits) + ": the descriptor limit is " +
                   std::to_string(*descriptors));
    return static_cast<int32_t>(fits);
}

}  // namespace

ConnectionAdmission::ConnectionAdmission(const EngineSettings& settings, const RelayCounters& counters,
                                         WindowOperations& window)
    : Counters(counters), Window(window), EffectiveMaxConnections(AffordableConnections(settings, window)) {}

bool ConnectionAdmission::Admit() {
    const int32_t limit = EffectiveMaxConnections;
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
