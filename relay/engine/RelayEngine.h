#pragma once
// The relay engine: what its endpoints share (settings, counters, the
// window's operations, sockets and threads, the source-address pool, the
// connection admission) and the threads of all of them, so that the program
// (or a test) can end every endpoint cleanly. The front end starts listeners
// through it and keeps no reference to them.
//
// Threads: made, used and destroyed on the UI thread (or a test's), except
// where a method says otherwise.

#include <cstdint>
#include <memory>

#include "EngineSettings.h"
#include "PlatformSockets.h"
#include "RelayCounters.h"
#include "SocketAddress.h"
#include "WindowOperations.h"
#include "endpoint/ConnectionAdmission.h"
#include "endpoint/EndpointContext.h"
#include "endpoint/EndpointThreads.h"
#include "ipx/IpxTunnelHub.h"
#include "sockets/EndpointSocketFactory.h"
#include "sockets/SocketThreadFactory.h"
#include "sockets/SourceAddressPool.h"

namespace relvane {

class RelayEngine {
public:
    // factory: where endpoints get their sockets and threads; it must outlive the engine.
    explicit RelayEngine(WindowOperations& window, EngineSettings settings = {},
                         SocketThreadFactory& factory = SystemSocketThreadFactory());
    ~RelayEngine();  // Shutdown()
    RelayEngine(const RelayEngine&) = delete;
    RelayEngine& operator=(const RelayEngine&) = delete;

    // False when the engine has no wake-up descriptor: its endpoints could
    // never be ended, so it starts none. The reason went to the window as an
    // error box when the engine was made.
    bool CanStart() const { return Threads.CanStop(); }

    // Creates a listener for family (FamilyIpv4 or FamilyIpx) on localPort
    // (0: the system chooses), runs its set-up on the calling thread and
    // starts it. Returns the port its client side got, or 0 when its set-up
    // failed or the engine cannot start. The first IPX listener starts the
    // IPX hub first, when the settings ask for one.
    uint16_t StartListener(uint16_t family, uint16_t localPort);

    // Wakes every endpoint and joins its thread. The window must make its
    // operations return at once before it calls this, or an endpoint blocked
    // in one would never wake. Idempotent.
    void Shutdown();

    // Any thread.
    RelayCounters& Counters() { return SharedCounters; }
    SocketThreadFactory& Factory() { return Sockets; }
    // MaxConnections as the descriptor limit allows it. Any thread.
    int32_t ConnectionLimit() const { return Admission.Limit(); }
    // Flows each listener may hold, as the descriptor limit allows them. Any thread.
    int32_t FlowLimit() const { return Admission.FlowLimit(); }
    // Number of threads started and not yet ended: endpoints and the IPX hub. Any thread.
    int RunningEndpoints() const { return Threads.Running(); }
    // The IPX hub once it serves, else nullptr. Any thread.
    std::shared_ptr<IpxTunnelHub> IpxHub() const { return Sockets.Hub(); }

private:
    void StartIpxHub();

    WindowOperations& WindowOps;
    const EngineSettings Config;
    RelayCounters SharedCounters;
    EndpointSocketFactory Sockets;  // the given factory, with IPX from the hub once it runs
    bool IpxHubTried = false;       // the hub is opened once at most
    EndpointThreads Threads;
    ConnectionAdmission Admission;
    SourceAddressPool SourcePool;
    EndpointContext Context;
};

}  // namespace relvane
