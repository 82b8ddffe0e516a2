#pragma once
// The relay engine: what its endpoints share (settings, counters, the
// window's operations, sockets, the source-address pool, the connection
// admission), the event loops they all live on, and the few helper threads,
// so that the program (or a test) can end every endpoint cleanly. The front
// end starts listeners through it and keeps no reference to them.
//
// Threads: the loops (EngineSettings::EventLoops, by default one per
// processor), the target name resolver once a target is a name, and
// nothing per connection.
//
// Made, used and destroyed on the UI thread (or a test's), except where a
// method says otherwise.

#include <cstdint>
#include <memory>

#include "ConnectionAdmission.h"
#include "EndpointContext.h"
#include "EngineSettings.h"
#include "EngineThreads.h"
#include "PlatformSockets.h"
#include "RelayCounters.h"
#include "SocketAddress.h"
#include "WindowOperations.h"
#include "ipx/IpxTunnelHub.h"
#include "loop/EventLoopPool.h"
#include "sockets/IpxHubSocketFactory.h"
#include "sockets/EnginePlatform.h"
#include "sockets/SourceAddressPool.h"

namespace relvane {

class RelayEngine {
public:
    // factory: where endpoints get their sockets and threads; it must outlive the engine.
    explicit RelayEngine(WindowOperations& window, EngineSettings settings = {},
                         EnginePlatform& factory = SystemEnginePlatform());
    ~RelayEngine();  // Shutdown()
    RelayEngine(const RelayEngine&) = delete;
    RelayEngine& operator=(const RelayEngine&) = delete;

    // False when the engine's loops could not be started (no wake-up
    // descriptor, no poller, no thread): it starts nothing. The reason went
    // to the window as an error box when the engine was made.
    bool CanStart() const { return LoopsRunning; }

    // Creates a listener for family (FamilyIpv4 or FamilyIpx) on localPort
    // (0: the system chooses), runs its set-up on the calling thread and
    // hands it to a loop. Returns the port its client side got, or 0 when
    // its set-up failed or the engine cannot start. The first IPX listener
    // starts the IPX hub first, when the settings ask for one.
    uint16_t StartListener(uint16_t family, uint16_t localPort);

    // Ends every loop and joins its thread, then ends every endpoint. No
    // loop ever waits on the window, so this returns without the window's
    // help. Idempotent.
    void Shutdown();

    // Any thread.
    RelayCounters& Counters() { return SharedCounters; }
    EnginePlatform& Factory() { return Sockets; }
    // MaxConnections as the descriptor limit allows it. Any thread.
    int32_t ConnectionLimit() const { return Admission.Limit(); }
    // Flows each listener may hold, as the descriptor limit allows them. Any thread.
    int32_t FlowLimit() const { return Admission.FlowLimit(); }
    // Endpoints serving now: listeners, connection endpoints, QuakeWorld
    // children and the IPX hub. Any thread.
    int RunningEndpoints() const { return Loops.LiveObjects() + (Sockets.Hub() ? 1 : 0); }
    // The number of event loops, each a thread. Any thread.
    size_t LoopCount() const { return Loops.Size(); }
    // What the loops wait with (never Auto), and why not what was asked. Any thread.
    const LoopBackendChoice& LoopBackendInUse() const { return LoopChoice; }
    // The IPX hub once it serves, else nullptr; it lives until Shutdown().
    // Any thread.
    IpxTunnelHub* IpxHub() const { return Sockets.Hub(); }

private:
    void StartIpxHub();

    WindowOperations& WindowOps;
    const EngineSettings Config;
    RelayCounters SharedCounters;
    IpxHubSocketFactory Sockets;  // the given factory, with IPX from the hub once it runs
    bool IpxHubTried = false;     // the hub is opened once at most
    EngineThreads Threads;
    ConnectionAdmission Admission;
    SourceAddressPool SourcePool;
    const LoopBackendChoice LoopChoice;
    // Last of the pieces, so that it ends first: its endpoints use the others.
    EventLoopPool Loops;
    // The hub's only owner. It ends in Shutdown(), after the loops' threads
    // and every endpoint with its hub sockets, and before the loops (whose
    // timer queue its idle timer leaves).
    std::unique_ptr<IpxTunnelHub> Hub;
    OwnUdpPorts OwnPorts;
    EndpointContext Context;
    bool LoopsRunning = false;
    size_t NextListenerLoop = 0;
};

}  // namespace relvane
