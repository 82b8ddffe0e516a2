#include "RelayEngine.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "endpoint/RelayListener.h"
#include "protocol/GameDatagram.h"

namespace relvane {
namespace {

// The configured source addresses that this machine has: an address that
// cannot be bound is named in the log and left out.
std::vector<SocketAddress> BindableAddresses(const std::vector<SocketAddress>& configured, EnginePlatform& factory,
                                             WindowOperations& window) {
    std::vector<SocketAddress> usable;
    for (const SocketAddress& address : configured) {
        // A machine without IPv6 opens no socket of it: none of its addresses is here.
        std::unique_ptr<DatagramSocket> probe = factory.OpenSocket(address.Family(), SocketRole::ListenerServer);
        if (probe && probe->Bind(address)) usable.push_back(address);
        else window.ShowLog("SourceAddresses leaves out " + FormatHostAddress(address) + ": not an address of this machine");
    }
    return usable;
}

// The setting, or the environment's choice where it says auto, as the
// kernel allows it.
LoopBackendChoice ChooseLoopBackend(LoopBackend setting) {
    return ReadinessPoller::Choose(LoopBackendOverridden(setting, std::getenv(LoopBackendVariable)));
}

}  // namespace

RelayEngine::RelayEngine(WindowOperations& window, EngineSettings settings, EnginePlatform& factory)
    : WindowOps(window),
      Config(std::move(settings)),
      Sockets(factory),
      Threads(Sockets),
      Admission(Config, SharedCounters, window),
      SourcePool(BindableAddresses(Config.SourceAddresses, factory, window)),
      LoopChoice(ChooseLoopBackend(Config.EventLoopBackend)),
      Loops(Threads, static_cast<size_t>(std::max(Config.EventLoops, 0)), LoopChoice.Backend),
      Context{Config, SharedCounters, WindowOps, Sockets, SourcePool, Admission, Threads, Loops, OwnPorts} {
    OwnPorts.Add(Config.QwChildPort);
    if (!Threads.CanStop()) {
        WindowOps.ShowErrorBoxWithoutWaiting("Error : Can't create wake-up descriptor, the relay cannot start WSAError : " +
                                             std::to_string(LastSocketError()));
        return;
    }
    LoopsRunning = Loops.Start();
    if (!LoopsRunning) {
        WindowOps.ShowErrorBoxWithoutWaiting("Error : Can't start the event loops, the relay cannot start WSAError : " +
                                             std::to_string(LastSocketError()));
        Threads.StopAll();
    }
}

RelayEngine::~RelayEngine() { Shutdown(); }

uint16_t RelayEngine::StartListener(uint16_t family, uint16_t localPort) {
    if (!CanStart()) return 0;
    if (family == FamilyIpx) StartIpxHub();
    // Each listener on a loop of its own, as far as there are loops.
    EventLoop& loop = Loops.Loop(NextListenerLoop++);
    const std::shared_ptr<RelayListener> listener = RelayListener::Create(Context, loop, family, localPort);
    const std::optional<SocketAddress> local = listener->CanServe() ? listener->ClientLocalAddress() : std::nullopt;
    if (!local) return 0;
    const uint16_t port = ClientFamily::For(family).PortOf(*local);
    if (family == FamilyIpv4) OwnPorts.Add(port);
    listener->Start();
    return port;
}

void RelayEngine::StartIpxHub() {
    if (!Config.IpxHub || IpxHubTried) return;
    IpxHubTried = true;
    const size_t maxData = static_cast<size_t>(Config.BufferSize) + IpxPrefixLength;
    Hub = IpxTunnelHub::Open(*Config.IpxHub, maxData, WindowOps);
    if (!Hub) {
        const int code = LastSocketError();
        WindowOps.ShowLog("IPXNET can't open UDP port " + std::to_string(Config.IpxHub->Port) +
                          " WSAError : " + std::to_string(code));
        return;
    }
    // Sockets come from a hub that serves, or from none.
    Hub->Attach(Loops.Loop(0));
    Sockets.SetHub(Hub.get());
    OwnPorts.Add(Hub->Port());
    WindowOps.ShowLog("IPXNET hub on UDP port " + std::to_string(Hub->Port()));
}

void RelayEngine::Shutdown() {
    Threads.StopAll();
    Loops.EndAll();
    // No endpoint is left to use the hub, and no loop runs it.
    Sockets.SetHub(nullptr);
    Hub.reset();
}

}  // namespace relvane
