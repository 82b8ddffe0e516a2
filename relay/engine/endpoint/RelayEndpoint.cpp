#include "endpoint/RelayEndpoint.h"

#include <algorithm>

#include "protocol/ClientClassification.h"
#include "RelayEngine.h"
#include "PlatformThread.h"
#include "PortField.h"

namespace relvane {

std::shared_ptr<RelayEndpoint> RelayEndpoint::Create(RelayEngine& engine, const SocketAddress& aClient,
                                                     uint16_t clientLocalPort, const SocketAddress& aServer,
                                                     uint16_t serverLocalPort, uint16_t family, bool isListener,
                                                     std::optional<Ipv4Bytes> serverLocalAddress) {
    std::shared_ptr<RelayEndpoint> endpoint(new RelayEndpoint(engine, family, isListener));
    endpoint->SetUp(aClient, clientLocalPort, aServer, serverLocalPort, serverLocalAddress);
    return endpoint;
}

std::shared_ptr<RelayEndpoint> RelayEndpoint::CreateSession(RelayEngine& engine, std::shared_ptr<DatagramSocket> clientSocket,
                                                            std::shared_ptr<QuakeWorldSession> session,
                                                            std::shared_ptr<QuakeWorldSessionTable> table, uint16_t family) {
    std::shared_ptr<RelayEndpoint> endpoint(new RelayEndpoint(engine, family, false));
    endpoint->SetUpSession(std::move(clientSocket), std::move(session), std::move(table));
    return endpoint;
}

RelayEndpoint::RelayEndpoint(RelayEngine& engine, uint16_t family, bool isListener)
    : Engine(engine), IsListener(isListener), Family(family) {}

RelayEndpoint::~RelayEndpoint() = default;

bool RelayEndpoint::Start() {
    if (Engine.StartThread(shared_from_this())) return true;
    // Ended here as if it had served, so that Connections stays right.
    Log("Can't start endpoint thread");
    EndServing();
    return false;
}

// --- Set-up, on the creator's thread -------------------------------------

void RelayEndpoint::SetUp(const SocketAddress& aClient, uint16_t clientLocalPort, const SocketAddress& aServer,
                          uint16_t serverLocalPort, std::optional<Ipv4Bytes> serverLocalAddress) {
    ServerBind = MakeIpv4Address(serverLocalAddress ? *serverLocalAddress : ChooseSourceAddress(), serverLocalPort);
    ServerSocket = OpenSocket(FamilyIpv4, false);
    if (!ServerSocket) return Log("Can\"t create socket");
    if (!ServerSocket->Bind(ServerBind)) return Log("Can\"t bind socket");
    if (!OpenClientSocket(clientLocalPort)) return;
    if (!ClientSocket->Bind(ClientBind)) return Log("Can\"t bind socket");
    if (IsListener) Sessions = std::make_shared<QuakeWorldSessionTable>();
    CompleteSetUp(aClient, aServer);
}

void RelayEndpoint::SetUpSession(std::shared_ptr<DatagramSocket> clientSocket, std::shared_ptr<QuakeWorldSession> session,
                                 std::shared_ptr<QuakeWorldSessionTable> table) {
    // Both sockets are open and bound already: the server side is the one its
    // listener handed over, whose port the set-up line names.
    ServerSocket = session->ServerSocket;
    const std::optional<SocketAddress> handedOver = ServerSocket->LocalAddress();
    ServerBind = handedOver ? *handedOver : MakeIpv4Address({0, 0, 0, 0}, 0);
    ClientSocket = std::move(clientSocket);
    Sessions = std::move(table);
    OwnSession = std::move(session);
    CompleteSetUp(OwnSession->Client, OwnSession->Server);
}

void RelayEndpoint::CompleteSetUp(const SocketAddress& aClient, const SocketAddress& aServer) {
    ServerAddr = aServer;
    ServerAddr.SetFamily(FamilyIpv4);
    {
        std::lock_guard lock(ChildLock);
        ClientAddr = aClient;
        ClientAddr.SetFamily(Family);
    }
    IdleTimeout = Engine.Settings().IdleTimeout;
    if (IsListener) Buffer.emplace(static_cast<size_t>(Engine.Settings().BufferSize));
    else Batch.emplace(static_cast<size_t>(Engine.Settings().BufferSize));
    SetUpCompleted = true;
    if (IsListener) IdentifyListener();
    else IdentifyConnection();
}

bool RelayEndpoint::OpenClientSocket(uint16_t clientLocalPort) {
    ClientBind = SocketAddress();
    ClientBind.SetFamily(Family);
    if (Family == FamilyIpx) {
        ClientBind.SetIpxSocketNumber(clientLocalPort);
        ClientSocket = OpenSocket(FamilyIpx, true);
        if (!ClientSocket || !ClientSocket->EnableBroadcast()) {
            Log("Setsockopt Error");
            return false;
        }
        return true;
    }
    ClientBind.SetPort(clientLocalPort);
    ClientSocket = OpenSocket(FamilyIpv4, true);
    if (!ClientSocket) {
        ErrorBox("Can't create socket");
        Log("Can\"t bind socket");
        return false;
    }
    return true;
}

void RelayEndpoint::IdentifyListener() {
    if (Family == FamilyIpx) {
        const std::optional<SocketAddress> local = ClientSocket->LocalAddress();
        if (!local) return Log("Can\"t get local IPX address");
        ClientBind = *local;
        LocalAddrText = FormatIpxAddress(ClientBind) + ":" + std::to_string(ClientBind.IpxSocketNumber());
        return Log("IPX initialized  : " + LocalAddrText);
    }
    const std::optional<std::string> hostName = LocalHostName();
    const std::optional<Ipv4Bytes> hostAddress = hostName ? LookupHostIpv4(*hostName, Engine.StopSignal()) : std::nullopt;
    if (!hostAddress) return Log("Can't get local IP-Address");
    ClientBind.SetIpv4(*hostAddress);
    // With listening port 0 the system chose one; name that one, not 0.
    if (const std::optional<SocketAddress> local = ClientSocket->LocalAddress()) ClientBind.SetPort(local->Port());
    LocalAddrText = FormatDottedQuad(*hostAddress) + ":" + std::to_string(ClientBind.Port());
    Log("TCP/IP initialized  : " + LocalAddrText);
}

void RelayEndpoint::IdentifyConnection() {
    const std::optional<SocketAddress> local = ClientSocket->LocalAddress();
    if (!local) return Log("Can\"t get new address");
    ClientBind = *local;
    if (Family == FamilyIpx) Log("New IPX Connection");
    else
        Log("New TCP/IP Connection CLocal : " + std::to_string(ClientBind.Port()) +
            " SLocal : " + std::to_string(ServerBind.Port()));
    {
        std::lock_guard lock(ChildLock);
        WaitTimeout = IdleTimeout;
    }
    Engine.Counters().Connections.fetch_add(1);
    Engine.SourceAddresses().ConnectionStarted(ServerBind.Ipv4());
    Counted = true;
}

std::optional<SocketAddress> RelayEndpoint::ClientLocalAddress() const {
    if (!ClientSocket) return std::nullopt;
    return ClientSocket->LocalAddress();
}

void RelayEndpoint::FollowQuakeWorldClient(const SocketAddress& client) {
    std::lock_guard lock(ChildLock);
    ClientAddr = client;
    FollowServer = true;
    WaitTimeout.reset();
}

// --- Serving loop, on the endpoint's own thread ----------------------------

void RelayEndpoint::Execute() {
    while (SetUpCompleted) {
        // The set is filled afresh for every wait: a hand-over replaces the
        // listener's server socket, and a listener whose fresh server socket
        // failed waits on its client side alone until one is opened again.
        // A session's client side is its listener's, which reads it.
        const bool watchClient = !OwnSession;
        const bool watchServer = ServerSocket != nullptr;
        int handles[2];
        size_t count = 0;
        if (watchClient) handles[count++] = ClientSocket->WaitHandle();
        if (watchServer) handles[count++] = ServerSocket->WaitHandle();
        const WaitOutcome outcome = WaitAfterServing(handles, count);
        if (outcome.Woken || Engine.StopRequested()) break;
        if (outcome.Result == WaitOutcome::Kind::TimedOut && OwnSession && !SessionEndsForSilence()) continue;
        if (outcome.Result != WaitOutcome::Kind::Ready) break;
        // Every ready socket is served in each pass, the client's first, and
        // a batch is bounded: neither direction can starve the other.
        const bool clientReady = watchClient && outcome.Readable[0];
        const bool serverReady = watchServer && outcome.Readable[count - 1];
        if (clientReady) IsListener ? HandleClientPacket() : ServeClientBatch();
        if (serverReady) IsListener ? HandleServerPacket() : ServeServerBatch();
    }
    EndServing();
}

WaitOutcome RelayEndpoint::WaitAfterServing(const int* handles, size_t count) {
    // Before it sleeps, the endpoint looks again without waiting and, when
    // nothing is there, lets the threads that are ready to run go first: the
    // game peers and the other endpoints. What they send meanwhile is served
    // without a sleep and a wake-up, which on a busy relay cost more than
    // the datagrams themselves. While its waits are short, it goes on
    // looking for the window that Spin allows.
    const SpinBeforeSleep::Clock::time_point start = SpinBeforeSleep::Clock::now();
    const SpinBeforeSleep::Clock::time_point lookUntil = start + Spin.NextLook();
    do {
        const WaitOutcome atOnce = WaitReadableHandles(handles, count, Engine.StopSignal(), 0);
        if (atOnce.Result != WaitOutcome::Kind::TimedOut) {
            Spin.Waited(SpinBeforeSleep::Clock::now() - start);
            return atOnce;
        }
        YieldToReadyThreads();
    } while (SpinBeforeSleep::Clock::now() < lookUntil);
    const WaitOutcome outcome = WaitReadableHandles(handles, count, Engine.StopSignal(), WaitLimitMicroseconds());
    Spin.Waited(SpinBeforeSleep::Clock::now() - start);
    return outcome;
}

int64_t RelayEndpoint::WaitLimitMicroseconds() const {
    if (OwnSession) {
        // The listener marks the client's datagrams, this endpoint the
        // server's: the session may be quiet until the idle limit after the
        // later of the two.
        const QuakeWorldSession::Clock::duration left =
            OwnSession->LastActive() + IdleTimeout - QuakeWorldSession::Clock::now();
        return std::max<int64_t>(0, std::chrono::ceil<std::chrono::microseconds>(left).count());
    }
    std::lock_guard lock(ChildLock);
    return WaitTimeout ? WaitTimeout->count() : -1;
}

bool RelayEndpoint::SessionEndsForSilence() {
    return Sessions->EndIfQuiet(*OwnSession, QuakeWorldSession::Clock::now(), IdleTimeout);
}

void RelayEndpoint::EndServing() {
    // A session leaves its listener's table first, so that nothing more is
    // passed to it.
    if (OwnSession) Sessions->Remove(*OwnSession);
    // A socket that a listener shares with its sessions closes when the last
    // of them lets go, never while another thread may still send through
    // it; one this endpoint alone holds closes here.
    ClientSocket.reset();
    ServerSocket.reset();
    OwnSession.reset();
    Sessions.reset();
    Buffer.reset();
    Batch.reset();
    RelayCounters& counters = Engine.Counters();
    if (Counted) Engine.SourceAddresses().ConnectionEnded(ServerBind.Ipv4());
    // The decrement and the test for 0 are one atomic step.
    const bool none = Counted ? counters.Connections.fetch_sub(1) - 1 == 0 : counters.Connections.load() == 0;
    if (none) {
        counters.ClientPackets.store(0);
        counters.ServerPackets.store(0);
    }
}

void RelayEndpoint::HandleClientPacket() {
    SocketAddress source;
    const int received = ClientSocket->ReceiveFrom(Buffer->Datagrams(), Buffer->Capacity(), source);
    if (received < 0) return Log("Client Receive Error");
    if (!FromExpectedClient(source)) return DropUnexpected(SourceText(source), SourcePort(source), source);
    const size_t prefix = PrefixLength();
    const size_t length = static_cast<size_t>(received);
    // An IPX datagram of fewer than four bytes has no game data.
    const bool hasGameData = length >= prefix;
    const std::span<const uint8_t> gameData(Buffer->Datagrams() + prefix, hasGameData ? length - prefix : 0);
    Engine.Counters().ClientPackets.fetch_add(1);
    if (IsListener) {
        // A session's datagrams go straight to its server: never classified
        // or logged, and they leave ClientAddr to the clients without one.
        if (PassToSession(gameData, hasGameData, source)) return;
        {
            std::lock_guard lock(ChildLock);
            ClientAddr = source;
        }
        NoteQuakeWorldAsker(gameData, source);
        if (!ClassifyClientPacket(gameData, length, source)) return;
        if (!ResolveTarget()) return;
    }
    if (!hasGameData) return Log("Server Send Error");
    SendToServer(gameData);
}

Ipv4Bytes RelayEndpoint::ChooseSourceAddress() {
    const SourceAddressPool::Choice choice = Engine.SourceAddresses().Choose();
    if (choice.Shared)
        Log("Every source address is in use: players may now be dropped by servers that allow one player per address");
    return choice.Address;
}

bool RelayEndpoint::FromExpectedClient(const SocketAddress& source) const {
    // A listener's client side is open to every client. A QuakeWorld child
    // follows whoever its listener points it at.
    if (IsListener) return true;
    std::lock_guard lock(ChildLock);
    return FollowServer || source == ClientAddr;
}

bool RelayEndpoint::FromExpectedServer(const SocketAddress& source) const {
    // A listener's ServerAddr is where it last sent; a connection endpoint's,
    // the server it was made for. A QuakeWorld child follows any server.
    std::lock_guard lock(ChildLock);
    return FollowServer || source == ServerAddr;
}

void RelayEndpoint::DropUnexpected(const std::string& sourceText, uint16_t sourcePort, const SocketAddress& source) {
    if (UnexpectedSources.ShouldLog(source, UnexpectedSourceLog::Clock::now()))
        Log("Datagram from unexpected source " + sourceText + " Port " + std::to_string(sourcePort) + " dropped");
}

bool RelayEndpoint::ResolveTarget() {
    // The history insertion comes with the read, before the text is
    // resolved and whether or not it can be.
    const WindowOperations::TargetTexts target = Engine.Window().TakeTarget();
    const std::string& serverText = target.ServerText;
    Ipv4Bytes address = InetAddr(serverText);
    // 255.255.255.255 is also what the conversion answers for "not an
    // address", so that text goes through the name lookup as well.
    if (address == InetAddrNone) {
        const std::optional<Ipv4Bytes> found = LookupHostIpv4(serverText, Engine.StopSignal());
        if (!found) {
            Log("Can't resolve Servername");
            return false;
        }
        address = *found;
    }
    ServerAddr.SetIpv4(address);
    ServerAddr.SetPort(PortFieldValue(target.PortText));
    return true;
}

void RelayEndpoint::SendToServer(std::span<const uint8_t> gameData) {
    // A listener whose fresh server socket could not be opened tries again now.
    if (!ServerSocket && (!IsListener || !OpenListenerServerSocket())) {
        return Log("Server Send Error");
    }
    if (ServerSocket->SendTo(gameData.data(), gameData.size(), ServerAddr) < 0) Log("Server Send Error");
}

void RelayEndpoint::HandleServerPacket() {
    SocketAddress source;
    const int received = ServerSocket->ReceiveFrom(Buffer->Datagrams(), Buffer->Capacity(), source);
    if (received < 0) return Log("Server Receive Error");
    if (!FromExpectedServer(source)) return DropUnexpected(FormatDottedQuad(source.Ipv4()), source.Port(), source);
    if (OwnSession) OwnSession->MarkActive(QuakeWorldSession::Clock::now());
    SocketAddress client;
    {
        std::lock_guard lock(ChildLock);
        if (FollowServer) ServerAddr = source;
        client = ClientAddr;
    }
    Engine.Counters().ServerPackets.fetch_add(1);
    size_t length = static_cast<size_t>(received);
    if (IsListener) {
        const std::optional<size_t> forward = ClassifyServerPacket(length, source);
        if (!forward) return;
        length = *forward;
    }
    if (!SendBufferedToClient(length, client)) ErrorBox("Server Send Error");
}

void RelayEndpoint::ServeClientBatch() {
    const size_t count = ClientSocket->ReceiveBatch(Batch->FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeClientDatagram(i);
    FlushToServer();
}

void RelayEndpoint::TakeClientDatagram(size_t index) {
    const ReceiveSlot& slot = Batch->Slot(index);
    if (slot.Length < 0) {
        FlushToServer();
        return Log("Client Receive Error");
    }
    if (!FromExpectedClient(slot.Source)) {
        FlushToServer();
        return DropUnexpected(SourceText(slot.Source), SourcePort(slot.Source), slot.Source);
    }
    const size_t prefix = PrefixLength();
    const size_t length = static_cast<size_t>(slot.Length);
    Engine.Counters().ClientPackets.fetch_add(1);
    // An IPX datagram of fewer than four bytes has no game data.
    if (length < prefix || !ServerSocket) {
        FlushToServer();
        return Log("Server Send Error");
    }
    Batch->Queue(std::span<const uint8_t>(slot.Buffer + prefix, length - prefix));
}

void RelayEndpoint::FlushToServer() {
    if (!Batch->HasQueued()) return;
    const std::span<SendSlot> sends = Batch->TakeQueued();
    ServerSocket->SendBatch(sends, ServerAddr);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) Log("Server Send Error");
}

void RelayEndpoint::ServeServerBatch() {
    const size_t count = ServerSocket->ReceiveBatch(Batch->FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeServerDatagram(i);
    FlushToClient();
}

void RelayEndpoint::TakeServerDatagram(size_t index) {
    const ReceiveSlot& slot = Batch->Slot(index);
    if (slot.Length < 0) {
        FlushToClient();
        return Log("Server Receive Error");
    }
    if (!FromExpectedServer(slot.Source)) {
        FlushToClient();
        return DropUnexpected(FormatDottedQuad(slot.Source.Ipv4()), slot.Source.Port(), slot.Source);
    }
    if (OwnSession) OwnSession->MarkActive(QuakeWorldSession::Clock::now());
    SocketAddress client;
    {
        std::lock_guard lock(ChildLock);
        if (FollowServer) ServerAddr = slot.Source;
        client = ClientAddr;
    }
    Engine.Counters().ServerPackets.fetch_add(1);
    // One send carries datagrams for one client: the listener may re-point
    // a QuakeWorld child between two of them.
    if (Batch->HasQueued() && !(client == BatchClient)) FlushToClient();
    BatchClient = client;
    Batch->QueueOutgoing(index, static_cast<size_t>(slot.Length), PrefixLength());
}

void RelayEndpoint::FlushToClient() {
    if (!Batch->HasQueued()) return;
    const std::span<SendSlot> sends = Batch->TakeQueued();
    ClientSocket->SendBatch(sends, BatchClient);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) ErrorBox("Server Send Error", send.Error);
}

bool RelayEndpoint::SendBufferedToClient(size_t length, const SocketAddress& client) {
    const std::span<const uint8_t> outgoing = Buffer->Outgoing(length, PrefixLength());
    return ClientSocket->SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

std::shared_ptr<DatagramSocket> RelayEndpoint::OpenSocket(uint16_t family, bool clientSide) const {
    const SocketRole role = IsListener ? (clientSide ? SocketRole::ListenerClient : SocketRole::ListenerServer)
                                       : (clientSide ? SocketRole::ConnectionClient : SocketRole::ConnectionServer);
    return Engine.Factory().OpenSocket(family, role);
}

// --- Helpers -----------------------------------------------------------------

void RelayEndpoint::Log(const std::string& message) { Engine.Window().ShowLog(message); }

void RelayEndpoint::ErrorBox(const std::string& message) {
    // Taken first, before anything else can change it.
    ErrorBox(message, LastSocketError());
}

void RelayEndpoint::ErrorBox(const std::string& message, int code) {
    Engine.Window().ShowErrorBox("Error : " + message + " WSAError : " + std::to_string(code));
}

std::string RelayEndpoint::SourceText(const SocketAddress& source) const {
    return Family == FamilyIpx ? FormatIpxAddress(source) : FormatDottedQuad(source.Ipv4());
}

uint16_t RelayEndpoint::SourcePort(const SocketAddress& source) const {
    return Family == FamilyIpx ? source.IpxSocketNumber() : source.Port();
}

}  // namespace relvane
