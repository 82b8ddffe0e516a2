#include "RelayEngine.h"

#include <algorithm>
#include <string>

#include "endpoint/DatagramBuffer.h"
#include "DescriptorLimit.h"
#include "endpoint/RelayEndpoint.h"

namespace relvane {
namespace {

// Sanitizers need far more stack than the relay itself does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t StackScale = 16;
#else
constexpr size_t StackScale = 1;
#endif
// A connection endpoint only receives and sends; a listener also looks up
// host names and builds log lines, and the name lookup wants more.
constexpr size_t ConnectionStackBytes = 128 * 1024 * StackScale;
constexpr size_t ListenerStackBytes = 1024 * 1024 * StackScale;
// The hub only routes and writes a few log lines.
constexpr size_t IpxHubStackBytes = 256 * 1024 * StackScale;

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

// The configured source addresses that this machine has: an address that
// cannot be bound is named in the log and left out.
std::vector<Ipv4Bytes> BindableAddresses(const std::vector<Ipv4Bytes>& configured, SocketThreadFactory& factory,
                                         WindowOperations& window) {
    std::vector<Ipv4Bytes> usable;
    for (const Ipv4Bytes& address : configured) {
        std::unique_ptr<DatagramSocket> probe = factory.OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
        if (probe && probe->Bind(MakeIpv4Address(address, 0))) usable.push_back(address);
        else window.ShowLog("SourceAddresses leaves out " + FormatDottedQuad(address) + ": not an address of this machine");
    }
    return usable;
}

}  // namespace

RelayEngine::RelayEngine(WindowOperations& window, EngineSettings settings, SocketThreadFactory& factory)
    : WindowOps(window),
      Config(settings),
      Sockets(factory),
      Stop(factory.OpenWakeSignal()),
      EffectiveMaxConnections(AffordableConnections(settings, window)),
      SourcePool(BindableAddresses(settings.SourceAddresses, factory, window)) {
    if (!Stop)
        WindowOps.ShowErrorBox("Error : Can't create wake-up descriptor, the relay cannot start WSAError : " +
                               std::to_string(LastSocketError()));
}

RelayEngine::~RelayEngine() { Shutdown(); }

uint16_t RelayEngine::StartListener(uint16_t family, uint16_t localPort) {
    if (!CanStart()) return 0;
    if (family == FamilyIpx) StartIpxHub();
    const std::shared_ptr<RelayEndpoint> listener =
        RelayEndpoint::Create(*this, SocketAddress(), localPort, SocketAddress(), 0, family, true);
    const std::optional<SocketAddress> local = listener->CanServe() ? listener->ClientLocalAddress() : std::nullopt;
    if (!listener->Start() || !local) return 0;
    return family == FamilyIpx ? local->IpxSocketNumber() : local->Port();
}

void RelayEngine::StartIpxHub() {
    if (!Config.IpxHub || IpxHubTried) return;
    IpxHubTried = true;
    const size_t maxData = static_cast<size_t>(Config.BufferSize) + DatagramBuffer::PrefixRoom;
    std::shared_ptr<IpxTunnelHub> hub = IpxTunnelHub::Open(*Config.IpxHub, maxData, WindowOps);
    if (!hub) {
        const int code = LastSocketError();
        WindowOps.ShowLog("IPXNET can't open UDP port " + std::to_string(Config.IpxHub->Port) +
                          " WSAError : " + std::to_string(code));
        return;
    }
    // Sockets come from a hub that serves, or from none.
    if (!StartEngineThread([this, hub] { hub->Serve(*Stop); }, IpxHubStackBytes)) {
        WindowOps.ShowLog("IPXNET can't start its thread");
        return;
    }
    Sockets.SetHub(hub);
    WindowOps.ShowLog("IPXNET hub on UDP port " + std::to_string(hub->Port()));
}

bool RelayEngine::StartThread(std::shared_ptr<RelayEndpoint> endpoint) {
    const size_t stackBytes = endpoint->IsListenerEndpoint() ? ListenerStackBytes : ConnectionStackBytes;
    return StartEngineThread(
        [endpoint = std::move(endpoint)]() mutable {
            endpoint->Execute();
            endpoint.reset();  // the object goes now unless a listener still holds it
        },
        stackBytes);
}

bool RelayEngine::StartEngineThread(std::function<void()> work, size_t stackBytes) {
    std::lock_guard lock(ThreadsLock);
    const uint64_t key = NextKey++;
    auto body = [this, key, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // what the work held goes before the thread counts as ended
        ThreadEnded(key);
    };
    // The new thread's ThreadEnded waits for ThreadsLock, so it cannot look
    // for its entry before the entry exists.
    PlatformThread thread = Sockets.StartThread(std::move(body), stackBytes);
    if (!thread.Joinable()) return false;
    Threads.emplace(key, std::move(thread));
    return true;
}

void RelayEngine::ThreadEnded(uint64_t key) {
    std::lock_guard lock(ThreadsLock);
    // Threads that ended before this one have returned or are about to:
    // joining them here keeps at most one ended thread unjoined.
    for (PlatformThread& finished : Finished) finished.Join();
    Finished.clear();
    const auto entry = Threads.find(key);
    if (entry != Threads.end()) {
        Finished.push_back(std::move(entry->second));
        Threads.erase(entry);
    }
    if (Threads.empty()) AllEnded.notify_all();
}

bool RelayEngine::AdmitConnection() {
    const int32_t limit = EffectiveMaxConnections;
    if (SharedCounters.Connections.load() < limit) return true;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(RefusalLock);
        if (now - LastRefusalLogged < std::chrono::seconds(1)) return false;
        LastRefusalLogged = now;
    }
    WindowOps.ShowLog("Connection limit of " + std::to_string(limit) + " reached, reply dropped");
    return false;
}

void RelayEngine::Shutdown() {
    Stopping.store(true);
    if (Stop) Stop->Signal();
    std::vector<PlatformThread> toJoin;
    {
        std::unique_lock lock(ThreadsLock);
        AllEnded.wait(lock, [this] { return Threads.empty(); });
        toJoin.swap(Finished);
    }
    for (PlatformThread& thread : toJoin) thread.Join();
}

int RelayEngine::RunningEndpoints() const {
    std::lock_guard lock(ThreadsLock);
    return static_cast<int>(Threads.size());
}

}  // namespace relvane
