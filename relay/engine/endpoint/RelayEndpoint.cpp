#include "endpoint/RelayEndpoint.h"

#include <utility>

#include "PlatformThread.h"
#include "protocol/GameDatagram.h"

namespace relvane {

RelayEndpoint::RelayEndpoint(EndpointContext& context, uint16_t family, size_t stackBytes)
    : Context(context), Family(family), StackBytes(stackBytes) {}

RelayEndpoint::~RelayEndpoint() = default;

bool RelayEndpoint::Start() {
    // The thread holds the endpoint until its serving loop has ended; the
    // object goes then unless someone else still holds it.
    auto serve = [self = shared_from_this()]() mutable {
        self->Execute();
        self.reset();
    };
    if (Context.Threads.Start(std::move(serve), StackBytes)) return true;
    // Ended here as if it had served, so that Connections stays right.
    Log("Can't start endpoint thread");
    EndServing();
    return false;
}

std::optional<SocketAddress> RelayEndpoint::ClientLocalAddress() const {
    if (!ClientSocket) return std::nullopt;
    return ClientSocket->LocalAddress();
}

// --- Set-up, on the creator's thread -------------------------------------

Ipv4Bytes RelayEndpoint::ChooseSourceAddress() {
    const SourceAddressPool::Choice choice = Context.SourceAddresses.Choose();
    if (choice.Shared)
        Log("Every source address is in use: players may now be dropped by servers that allow one player per address");
    return choice.Address;
}

std::shared_ptr<DatagramSocket> RelayEndpoint::OpenSocket(uint16_t family, SocketRole role) const {
    return Context.Sockets.OpenSocket(family, role);
}

void RelayEndpoint::CountAsConnection() {
    Context.Counters.Connections.fetch_add(1);
    Context.SourceAddresses.ConnectionStarted(ServerBind.Ipv4());
    Counted = true;
}

// --- Serving loop, on the endpoint's own thread ----------------------------

void RelayEndpoint::Execute() {
    if (SetUpCompleted) ServingLoop();
    EndServing();
}

void RelayEndpoint::ServingLoop() {
    for (;;) {
        // The set is filled afresh for every wait: a hand-over replaces the
        // listener's server socket, and a listener whose fresh server socket
        // failed waits on its client side alone until one is opened again.
        const bool watchClient = WatchesClientSide();
        const bool watchServer = ServerSocket != nullptr;
        int handles[2];
        size_t count = 0;
        if (watchClient) handles[count++] = ClientSocket->WaitHandle();
        if (watchServer) handles[count++] = ServerSocket->WaitHandle();
        const WaitOutcome outcome = WaitAfterServing(handles, count);
        if (outcome.Woken || Context.Threads.StopRequested()) break;
        if (outcome.Result == WaitOutcome::Kind::TimedOut && ServesOnAfterSilence()) continue;
        if (outcome.Result != WaitOutcome::Kind::Ready) break;
        // Every ready socket is served in each pass, the client's first, and
        // a batch is bounded: neither direction can starve the other.
        if (watchClient && outcome.Readable[0]) ServeClientSide();
        if (watchServer && outcome.Readable[count - 1]) ServeServerSide();
    }
}

WaitOutcome RelayEndpoint::WaitAfterServing(const int* handles, size_t count) {
    // Before it sleeps, the endpoint looks again without waiting and, when
    // nothing is there, lets the threads that are ready to run go first: the
    // game peers and the other endpoints. What they send meanwhile is served
    // without a sleep and a wake-up, which on a busy relay cost more than
    // the datagrams themselves. While its waits are short, it goes on
    // looking for the window that Spin allows.
    const WakeSignal* stop = Context.Threads.StopSignal();
    return Spin.Wait([&](int64_t limit) { return WaitReadableHandles(handles, count, stop, limit); },
                     [](const WaitOutcome& outcome) { return outcome.Result != WaitOutcome::Kind::TimedOut; },
                     WaitLimitMicroseconds());
}

void RelayEndpoint::EndServing() {
    // A socket that a listener shares with its sessions closes when the last
    // of them lets go, never while another thread may still send through
    // it; one this endpoint alone holds closes here.
    ClientSocket.reset();
    ServerSocket.reset();
    RelayCounters& counters = Context.Counters;
    if (Counted) Context.SourceAddresses.ConnectionEnded(ServerBind.Ipv4());
    // The decrement and the test for 0 are one atomic step.
    const bool none = Counted ? counters.Connections.fetch_sub(1) - 1 == 0 : counters.Connections.load() == 0;
    if (none) {
        counters.ClientPackets.store(0);
        counters.ServerPackets.store(0);
    }
}

// --- Taking a received datagram ------------------------------------------------

std::optional<RelayEndpoint::ClientDatagram> RelayEndpoint::AcceptFromClient(const ReceiveSlot& slot) {
    if (slot.Length < 0) {
        Log("Client Receive Error");
        return std::nullopt;
    }
    if (!FromExpectedClient(slot.Source)) {
        DropUnexpected(SourceText(slot.Source), SourcePort(slot.Source), slot.Source);
        return std::nullopt;
    }
    Context.Counters.ClientPackets.fetch_add(1);
    const size_t prefix = PrefixLength();
    ClientDatagram datagram;
    datagram.Source = slot.Source;
    datagram.ReceivedLength = static_cast<size_t>(slot.Length);
    // An IPX datagram of fewer than four bytes has no game data.
    datagram.HasGameData = datagram.ReceivedLength >= prefix;
    if (datagram.HasGameData)
        datagram.GameData = std::span<const uint8_t>(slot.Buffer + prefix, datagram.ReceivedLength - prefix);
    return datagram;
}

bool RelayEndpoint::AcceptFromServer(const ReceiveSlot& slot) {
    if (slot.Length < 0) {
        Log("Server Receive Error");
        return false;
    }
    if (!FromExpectedServer(slot.Source)) {
        DropUnexpected(FormatDottedQuad(slot.Source.Ipv4()), slot.Source.Port(), slot.Source);
        return false;
    }
    Context.Counters.ServerPackets.fetch_add(1);
    return true;
}

void RelayEndpoint::DropUnexpected(const std::string& sourceText, uint16_t sourcePort, const SocketAddress& source) {
    if (UnexpectedSources.ShouldLog(source, UnexpectedSourceLog::Clock::now()))
        Log("Datagram from unexpected source " + sourceText + " Port " + std::to_string(sourcePort) + " dropped");
}

// --- Helpers -----------------------------------------------------------------

void RelayEndpoint::Log(const std::string& message) {
    BeforeLogLine();
    Context.Window.ShowLog(message);
}

void RelayEndpoint::ErrorBox(const std::string& message) {
    // Taken first, before anything else can change it.
    ErrorBox(message, LastSocketError());
}

void RelayEndpoint::ErrorBox(const std::string& message, int code) {
    Context.Window.ShowErrorBox("Error : " + message + " WSAError : " + std::to_string(code));
}

void RelayEndpoint::ErrorBoxWithoutWaiting(const std::string& message) {
    const int code = LastSocketError();
    Context.Window.ShowErrorBoxWithoutWaiting("Error : " + message + " WSAError : " + std::to_string(code));
}

std::string RelayEndpoint::SourceText(const SocketAddress& source) const {
    return Family == FamilyIpx ? FormatIpxAddress(source) : FormatDottedQuad(source.Ipv4());
}

uint16_t RelayEndpoint::SourcePort(const SocketAddress& source) const {
    return Family == FamilyIpx ? source.IpxSocketNumber() : source.Port();
}

size_t RelayEndpoint::PrefixLength() const { return Family == FamilyIpx ? IpxPrefixLength : 0; }

}  // namespace relvane
