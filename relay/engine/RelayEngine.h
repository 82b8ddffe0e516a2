#pragma once
// The relay engine: owns the shared counters and the threads of all relay
// endpoints, so that the program (or a test) can end every endpoint cleanly.
// The front end starts listeners through it and keeps no reference to them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sockets/EndpointSocketFactory.h"
#include "ipx/IpxTunnelHub.h"
#include "RelayCounters.h"
#include "protocol/RemoteAllowList.h"
#include "sockets/SourceAddressPool.h"
#include "WindowOperations.h"
#include "PlatformSockets.h"
#include "PlatformThread.h"
#include "sockets/SocketThreadFactory.h"
#include "SocketAddress.h"

namespace relvane {

class RelayEndpoint;

struct EngineSettings {
    int32_t BufferSize = 8192;
    // How long a connection endpoint may stay silent; 30 s in the program,
    // tests choose a shorter one.
    std::chrono::microseconds IdleTimeout = std::chrono::seconds(30);
    // Server-side port of a listener's QuakeWorld child; 27001 in the program,
    // tests choose a free one so that parallel tests never collide.
    uint16_t QwChildPort = 27001;
    // Sources that may use remote control; none set: anyone may.
    std::optional<RemoteAllowList> RemoteAllow;
    // Connection endpoints that may live at once; a hand-over beyond it is
    // refused. The engine lowers it to what the descriptor limit can hold.
    int32_t MaxConnections = 512;
    // Local addresses to send to game servers from (see SourceAddressPool);
    // none: any local address. The engine leaves out those it cannot bind.
    std::vector<Ipv4Bytes> SourceAddresses;
    // Set: the relay is the hub of an IPX network tunnelled over UDP, opened
    // with the first IPX listener, and IPX endpoints are sockets on the
    // relay's node of that network. None: IPX is the platform's.
    std::optional<IpxHubSettings> IpxHub;
};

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
    bool CanStart() const { return Stop != nullptr; }

    // Creates a listener for family (FamilyIpv4 or FamilyIpx) on localPort
    // (0: the system chooses), runs its set-up on the calling thread and
    // starts it. Returns the port its client side got, or 0 when its set-up
    // failed or the engine cannot start. The first IPX listener starts the
    // IPX hub first, when the settings ask for one. UI thread (or a test's
    // thread).
    uint16_t StartListener(uint16_t family, uint16_t localPort);

    // Wakes every endpoint and joins its thread. The window must make its
    // operations return at once before it calls this, or an endpoint blocked
    // in one would never wake. Idempotent.
    void Shutdown();

    RelayCounters& Counters() { return SharedCounters; }
    SocketThreadFactory& Factory() { return Sockets; }
    // MaxConnections as the descriptor limit allows it. Any thread.
    int32_t ConnectionLimit() const { return EffectiveMaxConnections; }
    // The addresses server-side sockets are bound to. Any thread.
    SourceAddressPool& SourceAddresses() { return SourcePool; }
    // True when one more connection endpoint may be created; otherwise logs,
    // at most once a second, that a hand-over was refused. Listener threads.
    bool AdmitConnection();
    const EngineSettings& Settings() const { return Config; }
    WindowOperations& Window() { return WindowOps; }
    const WakeSignal* StopSignal() const { return Stop.get(); }
    bool StopRequested() const { return Stopping.load(); }

    // Number of threads started and not yet ended: endpoints and the IPX hub.
    int RunningEndpoints() const;

    // The IPX hub once it serves, else nullptr. Any thread.
    std::shared_ptr<IpxTunnelHub> IpxHub() const { return Sockets.Hub(); }

    // Runs the endpoint's serving loop on a thread of its own. The thread
    // holds the endpoint until it ends. False when no thread could be
    // started; the endpoint is then not served. Any thread.
    bool StartThread(std::shared_ptr<RelayEndpoint> endpoint);

private:
    // Runs work on a thread of its own, joined at Shutdown(). False when no
    // thread could be started (work is then dropped unrun).
    bool StartEngineThread(std::function<void()> work, size_t stackBytes);
    void ThreadEnded(uint64_t key);
    void StartIpxHub();

    WindowOperations& WindowOps;
    const EngineSettings Config;
    RelayCounters SharedCounters;
    EndpointSocketFactory Sockets;  // the given factory, with IPX from the hub once it runs
    bool IpxHubTried = false;     // UI thread only: the hub is opened once at most
    const std::unique_ptr<WakeSignal> Stop;  // none: could not be created
    int32_t EffectiveMaxConnections = 0;
    SourceAddressPool SourcePool;
    // Guards LastRefusalLogged.
    std::mutex RefusalLock;
    std::chrono::steady_clock::time_point LastRefusalLogged{};
    std::atomic<bool> Stopping{false};

    // Guards Threads, Finished, NextKey; AllEnded is signalled under it.
    mutable std::mutex ThreadsLock;
    std::condition_variable AllEnded;
    std::unordered_map<uint64_t, PlatformThread> Threads;  // started, not yet ended
    std::vector<PlatformThread> Finished;  // ended, joined by the next ending thread or Shutdown
    uint64_t NextKey = 0;
};

}  // namespace relvane
