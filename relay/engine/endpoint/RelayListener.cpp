#include "endpoint/RelayListener.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "PortField.h"
#include "endpoint/ConnectionEndpoint.h"
#include "protocol/ClientClassification.h"
#include "protocol/ConnectionRequest.h"
#include "protocol/GameDatagram.h"
#include "protocol/QuakeWorldConnectionless.h"
#include "protocol/RemoteControlService.h"
#include "protocol/ServerClassification.h"

namespace relvane {
namespace {

// Lines that a stream of datagrams could repeat are written at most this often.
constexpr std::chrono::seconds UnresolvedLogInterval{1};
constexpr std::chrono::minutes FlowLimitLogInterval{1};

bool DueToLog(std::optional<RelayListener::Clock::time_point>& last, RelayListener::Clock::duration interval) {
    const RelayListener::Clock::time_point now = RelayListener::Clock::now();
    if (last && now - *last < interval) return false;
    last = now;
    return true;
}

RelayListener::Clock::duration AsClock(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<RelayListener::Clock::duration>(duration);
}

}  // namespace

std::shared_ptr<RelayListener> RelayListener::Create(EndpointContext& context, EventLoop& loop, uint16_t family,
                                                     uint16_t localPort) {
    std::shared_ptr<RelayListener> listener(new RelayListener(context, loop, family));
    listener->SetUp(localPort);
    return listener;
}

RelayListener::RelayListener(EndpointContext& context, EventLoop& loop, uint16_t family)
    : RelayEndpoint(context, family, loop),
      ClientReady([this] { ServeClientSide(); }),
      Buffer(static_cast<size_t>(context.Settings.BufferSize)),
      Incoming(static_cast<size_t>(context.Settings.BufferSize)),
      Replies(static_cast<size_t>(context.Settings.BufferSize)),
      Limits(context.Settings, context.Counters, loop, [this](const std::string& line) { Log(line); }),
      FlowExpiry(loop, [this] { return NextExpiry(); }, [this] { EndQuietFlows(); }) {}

RelayListener::~RelayListener() {
    // Its flows and sessions end with it; the sessions leave the count.
    while (const ListenerFlow* flow = Flows.QuietestFlow()) TakeFlow(flow->Id);
    while (const ListenerFlow* session = Flows.QuietestSession()) TakeFlow(session->Id);
    if (ClientSocket) Loop.Forget(ClientSocket->WaitHandle());
}

std::optional<SocketAddress> RelayListener::ClientLocalAddress() const {
    if (!ClientSocket) return std::nullopt;
    return ClientSocket->LocalAddress();
}

// --- Set-up, on the creator's thread -------------------------------------

void RelayListener::SetUp(uint16_t localPort) {
    if (!OpenClientSocket(localPort)) return;
    if (!ClientSocket->Bind(ClientBind)) return Log("Can\"t bind socket");
    Resolver = std::make_shared<TargetResolver>(Context);
    SetUpCompleted = true;
    const ClientFamily::ListenerIdentity identity = Family.IdentifyListener(Context, *ClientSocket, ClientBind);
    LocalAddrText = identity.LocalAddrText;
    for (const std::string& line : identity.Lines) Log(line);
}

bool RelayListener::OpenClientSocket(uint16_t localPort) {
    ClientBind = Family.BindAddress(localPort);
    ClientFamily::OpenedSocket opened = Family.OpenClientSocket(Context.Sockets, SocketRole::ListenerClient);
    if (!opened.Socket) {
        if (opened.ErrorBoxMessage) ErrorBox(*opened.ErrorBoxMessage);
        Log(opened.LogLine);
        if (opened.ListenerNote) Log(*opened.ListenerNote);
        return false;
    }
    ClientSocket = std::move(opened.Socket);
    return true;
}

void RelayListener::Start() {
    if (!SetUpCompleted) return;
    Loop.Queue([self = shared_from_this()] { self->Register(); });
}

// --- On the listener's loop ---------------------------------------------------

void RelayListener::Register() {
    Loop.Keep(shared_from_this());
    Registered = true;
    if (!Loop.Watch(ClientSocket->WaitHandle(), ClientReady)) {
        Log("Can't watch sockets");
        Loop.Release(static_cast<const void*>(this));
    }
}

// --- Client datagrams ---------------------------------------------------------

void RelayListener::ServeClientSide() {
    const size_t count = ClientSocket->ReceiveBatch(Incoming.FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeClientDatagram(Incoming.Slot(i));
}

void RelayListener::TakeClientDatagram(const ReceiveSlot& slot) {
    const std::optional<ClientDatagram> datagram = AcceptFromClient(slot, true);  // open to every client
    if (!datagram) return;
    const SocketAddress& source = datagram->Source;
    const Clock::time_point now = Clock::now();
    ListenerFlow* known = Flows.FindByClient(source);
    // A flow quiet for its idle time has ended, even before its timer says so.
    if (known && IsQuiet(*known, now)) {
        TakeFlow(known->Id);
        known = nullptr;
    }
    if (!known) known = FollowMovedClient(*datagram);
    if (known && known->Session && PassToSession(*known, *datagram, now)) return;
    const ConnectionRequestKind request =
        datagram->HasGameData ? ReadConnectionRequest(datagram->GameData) : ConnectionRequestKind::None;
    if (!ClassifyClientPacket(datagram->GameData, datagram->ReceivedLength, source)) return;
    const std::optional<SocketAddress> target = ResolveTarget();
    if (!target) return;
    if (!datagram->HasGameData) return LogCausedBy(source, "Server Send Error");
    if (!known && request == ConnectionRequestKind::NetQuake && RetryThroughConnection(*datagram, *target)) return;
    ListenerFlow* flow = FlowFor(source, now, request != ConnectionRequestKind::None);
    if (!flow) return;
    if (request == ConnectionRequestKind::QuakeWorldConnect) flow->Qport = QuakeWorldConnectQport(datagram->GameData);
    flow->ServerAddr = *target;
    Flows.MarkActive(*flow, now);
    const std::span<const uint8_t> gameData = datagram->GameData;
    if (flow->ServerSocket->SendTo(gameData.data(), gameData.size(), flow->ServerAddr) < 0)
        Limits.ServerSendFailed(flow->ServerAddr, LastSocketError());
}

ListenerFlow* RelayListener::FollowMovedClient(const ClientDatagram& datagram) {
    if (!datagram.HasGameData) return nullptr;
    const std::optional<uint16_t> qport = SequencedPacketQport(datagram.GameData);
    if (!qport) return nullptr;
    ListenerFlow* session = Flows.FindSession(Family.HostOf(datagram.Source), *qport);
    if (!session) return nullptr;
    // The client's router gave it a new port, or the client came back after
    // a restart of its own: the server knows it by its qport, and so do we.
    Flows.MoveClient(*session, datagram.Source);
    return session->Client == datagram.Source ? session : nullptr;
}

bool RelayListener::RetryThroughConnection(const ClientDatagram& datagram, const SocketAddress& target) {
    const auto entry = HandedOver.find(datagram.Source.Bytes);
    if (entry == HandedOver.end()) return false;
    const std::shared_ptr<ConnectionEndpoint> connection = entry->second.lock();
    if (!connection) {
        HandedOver.erase(entry);
        return false;
    }
    // From the connection's address and port, the server takes it for the
    // retry it is and answers as before, instead of ending the connection.
    connection->RelayRetriedRequest(std::vector<uint8_t>(datagram.GameData.begin(), datagram.GameData.end()), target);
    return true;
}

void RelayListener::SendToClient(const std::vector<uint8_t>& reply, const SocketAddress& client) {
    if (reply.size() > Buffer.Capacity()) return;
    std::copy(reply.begin(), reply.end(), Buffer.Datagrams());
    if (!SendBufferedToClient(reply.size(), client)) Limits.ClientSendFailed(client, LastSocketError());
}

bool RelayListener::PassToSession(ListenerFlow& flow, const ClientDatagram& datagram, Clock::time_point now) {
    // A session's game datagrams go straight to its server: never classified
    // or logged. A connectionless one (a reconnect, perhaps to a new target)
    // takes the listener's road, on the same flow.
    if (datagram.HasGameData && IsConnectionless(datagram.GameData)) return false;
    Flows.MarkActive(flow, now);
    if (!datagram.HasGameData) {
        LogCausedBy(datagram.Source, "Server Send Error");
        return true;
    }
    const std::span<const uint8_t> gameData = datagram.GameData;
    if (flow.ServerSocket->SendTo(gameData.data(), gameData.size(), flow.Session->Server) < 0)
        Limits.ServerSendFailed(flow.Session->Server, LastSocketError());
    return true;
}

bool RelayListener::ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength,
                                         const SocketAddress& source) {
    const ClientClassification verdict =
        ClassifyClientDatagram(gameData, receivedLength, Family.AddressText(source), Family.PortOf(source));
    // A query over its budget goes no further: neither its line nor the
    // server's answer, which a forged source would have sent to a victim.
    if (verdict.Query && !Limits.AdmitQuery(source)) return false;
    if (!verdict.LogLine.empty()) LogCausedBy(source, verdict.LogLine);
    switch (verdict.Kind) {
        case ClientDatagramKind::QuakeWorldConnect: StartOrRepointQuakeWorldChild(source); return true;
        case ClientDatagramKind::RemoteControl: HandleRemoteControl(gameData, source); return false;
        case ClientDatagramKind::Forward: return true;
    }
    return true;
}

void RelayListener::StartOrRepointQuakeWorldChild(const SocketAddress& source) {
    if (QwChild) return QwChild->FollowQuakeWorldClient(source);
    // Created once, on this loop; kept even when its set-up fails (port
    // taken), so that a second child is never made.
    QwChild = QuakeWorldChild::Create(Context, Loop, source, Family.Code());
    QwChild->Start();
}

void RelayListener::HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from) {
    const std::optional<RemoteAllowList>& allowed = Context.Settings.RemoteAllow;
    if (allowed && !allowed->Allows(from)) {
        return LogCausedBy(from, "Remote Control refused from " + Family.AddressText(from) + " Port " +
                                     std::to_string(Family.PortOf(from)));
    }
    const RemoteControlPacket request = RemoteControlPacket::DecodeDatagram(gameData);
    const RemoteControlPacket::Bytes reply = ServeRemoteControl(request, Context.Window).Encode();
    // Answered from the port the request reached, with the prefix on IPX.
    std::array<uint8_t, IpxPrefixLength + RemoteControlPacket::Size> datagram{};
    const size_t prefix = Family.PrefixLength();
    std::memcpy(datagram.data() + prefix, reply.data(), reply.size());
    if (ClientSocket->SendTo(datagram.data(), prefix + reply.size(), from) < 0) LogCausedBy(from, "Remote Control Error");
}

std::optional<SocketAddress> RelayListener::ResolveTarget() {
    // The history insertion comes with the read, before the text is
    // resolved and whether or not it can be.
    const WindowOperations::TargetTexts target = Context.Window.TakeTarget();
    const std::optional<Ipv4Bytes> address = Resolver->AddressOf(target.ServerText);
    if (!address) {
        if (DueToLog(LastUnresolvedLogged, UnresolvedLogInterval)) Log("Can't resolve Servername");
        return std::nullopt;
    }
    return MakeIpv4Address(*address, PortFieldValue(target.PortText));
}

// --- Flows ------------------------------------------------------------------------

ListenerFlow* RelayListener::FlowFor(const SocketAddress& client, Clock::time_point now, bool request) {
    if (ListenerFlow* known = Flows.FindByClient(client)) {
        if (request && !known->Reserved && !known->Session) HoldSourceAddress(*known);
        return known;
    }
    // Each hop of a loop between relays is a new flow from the other's host:
    // the budget ends it.
    if (!Limits.AdmitNewFlow(client)) return nullptr;
    const SocketAddress host = Family.HostOf(client);
    if (!MakeRoomForAFlow(host)) return nullptr;
    ListenerFlow flow;
    flow.Id = NextFlowId++;
    flow.Client = client;
    flow.Host = host;
    flow.LastActive = now;
    // Chosen now, when the client comes: an address a connection has freed
    // meanwhile is free for it. A connection request holds its address.
    const SourceAddressPool::Choice choice =
        request ? Context.SourceAddresses.Reserve() : Context.SourceAddresses.Choose();
    flow.SourceAddress = choice.Address;
    flow.Reserved = request;
    if (request && choice.Shared) LogEverySourceAddressInUse();
    flow.ServerSocket = Context.Sockets.OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
    const uint64_t id = flow.Id;
    flow.Readiness = ReadinessCallback([this, id] { ServeFlow(id); });
    if (!flow.ServerSocket || !flow.ServerSocket->Bind(MakeIpv4Address(flow.SourceAddress, 0))) {
        Log(flow.ServerSocket ? "Can't bind socket" : "Can't create socket");
        ReleaseSourceAddress(flow);
        return nullptr;
    }
    ListenerFlow& added = Flows.Add(std::move(flow));
    if (!Loop.Watch(added.ServerSocket->WaitHandle(), added.Readiness)) {
        TakeFlow(id);
        Log("Can't watch sockets");
        return nullptr;
    }
    if (added.Reserved) HoldSourceAddress(added);
    FlowExpiry.Arm();
    return &added;
}

bool RelayListener::MakeRoomForAFlow(const SocketAddress& host) {
    const size_t limit = static_cast<size_t>(Context.Admission.FlowLimit());
    const size_t share = std::max<size_t>(1, limit / HostShareDivisor);
    if (Flows.FlowCount() < limit) return true;
    // At the bound, a host holding its share or more makes room among its own
    // flows, so that strangers from a few hosts cannot push everyone else out.
    const bool hostFull = Flows.FlowsOfHost(host) >= share;
    const ListenerFlow* yielding = Flows.QuietestYielding(hostFull ? &host : nullptr);
    if (!yielding) return false;
    TakeFlow(yielding->Id);
    if (DueToLog(LastFlowLimitLogged, FlowLimitLogInterval))
        Log("Flow limit of " + std::to_string(Context.Admission.FlowLimit()) +
            " reached: the flows quiet longest give way to new clients");
    return true;
}

void RelayListener::HoldSourceAddress(ListenerFlow& flow) {
    if (!flow.Reserved) {
        // The server has only seen this flow ask for information: when its
        // address is held by another player and one is free, it moves there.
        const bool taken = Context.SourceAddresses.InUse(flow.SourceAddress);
        if (taken && Context.SourceAddresses.HasFree()) MoveToFreeSourceAddress(flow);
        if (Context.SourceAddresses.InUse(flow.SourceAddress)) LogEverySourceAddressInUse();
        Context.SourceAddresses.ConnectionStarted(flow.SourceAddress);
        flow.Reserved = true;
    }
    // Each request holds the address for another ReservationTimeout.
    if (flow.ReservationTimer) Loop.Cancel(*flow.ReservationTimer);
    const uint64_t id = flow.Id;
    flow.ReservationTimer = Loop.RunAt(Clock::now() + ReservationTimeout, [this, id] {
        ListenerFlow* waiting = Flows.FindById(id);
        if (!waiting) return;
        waiting->ReservationTimer.reset();
        ReleaseSourceAddress(*waiting);
    });
}

void RelayListener::ReleaseSourceAddress(ListenerFlow& flow) {
    if (flow.ReservationTimer) Loop.Cancel(*flow.ReservationTimer);
    flow.ReservationTimer.reset();
    if (!flow.Reserved) return;
    flow.Reserved = false;
    Context.SourceAddresses.ConnectionEnded(flow.SourceAddress);
}

bool RelayListener::MoveToFreeSourceAddress(ListenerFlow& flow) {
    const SourceAddressPool::Choice choice = Context.SourceAddresses.Choose();
    std::unique_ptr<DatagramSocket> socket = Context.Sockets.OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
    if (!socket || !socket->Bind(MakeIpv4Address(choice.Address, 0))) return false;
    Loop.Forget(flow.ServerSocket->WaitHandle());
    std::unique_ptr<DatagramSocket> old = std::exchange(flow.ServerSocket, std::move(socket));
    flow.SourceAddress = choice.Address;
    if (Loop.Watch(flow.ServerSocket->WaitHandle(), flow.Readiness)) return true;
    flow.ServerSocket = std::move(old);
    Loop.Watch(flow.ServerSocket->WaitHandle(), flow.Readiness);
    return false;
}

ListenerFlow RelayListener::TakeFlow(uint64_t id, bool keepReservation) {
    ListenerFlow flow = Flows.Remove(id);
    if (flow.ServerSocket) Loop.Forget(flow.ServerSocket->WaitHandle());
    if (!keepReservation) ReleaseSourceAddress(flow);
    return flow;
}

bool RelayListener::IsQuiet(const ListenerFlow& flow, Clock::time_point now) const {
    const Clock::duration idle = AsClock(flow.Session ? Context.Settings.IdleTimeout : Context.Settings.FlowIdleTimeout);
    return now - flow.LastActive >= idle;
}

void RelayListener::EndQuietFlows() {
    const Clock::time_point now = Clock::now();
    while (const ListenerFlow* quietest = Flows.QuietestFlow()) {
        if (!IsQuiet(*quietest, now)) break;
        TakeFlow(quietest->Id);
    }
    // Handed-over clients are looked up only when they ask again: those
    // whose connection ended go here.
    std::erase_if(HandedOver, [](const auto& entry) { return entry.second.expired(); });
    while (const ListenerFlow* quietest = Flows.QuietestSession()) {
        if (!IsQuiet(*quietest, now)) break;
        TakeFlow(quietest->Id);
    }
}

std::optional<RelayListener::Clock::time_point> RelayListener::NextExpiry() const {
    return Flows.NextExpiry(AsClock(Context.Settings.FlowIdleTimeout), AsClock(Context.Settings.IdleTimeout));
}

// --- Server replies -------------------------------------------------------------

void RelayListener::ServeFlow(uint64_t id) {
    ListenerFlow* flow = Flows.FindById(id);
    if (!flow) return;  // ended earlier in this pass
    if (flow->Session) return ServeSessionReplies(*flow);
    ReceiveSlot slot{Buffer.Datagrams(), Buffer.Capacity(), -1, 0, {}};
    slot.Length = flow->ServerSocket->ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
    TakeFlowReply(*flow, slot);
}

void RelayListener::ServeSessionReplies(ListenerFlow& flow) {
    const uint64_t id = flow.Id;
    const size_t count = flow.ServerSocket->ReceiveBatch(Replies.FreshSlots());
    Flows.MarkActive(flow, Clock::now());
    RepliesClient = flow.Client;
    ListenerFlow* current = &flow;
    for (size_t i = 0; i < count && current; ++i) {
        const ReceiveSlot& slot = Replies.Slot(i);
        if (slot.Length >= 0 && slot.Source == current->Session->Server) {
            // The session's game datagrams go to its client unread.
            AcceptFromServer(slot, true);
            Replies.QueueOutgoing(i, static_cast<size_t>(slot.Length), Family.PrefixLength());
            continue;
        }
        // Anything else is judged as on any flow: the reply of a new target
        // the client reconnects to, or a stranger's datagram.
        ReceiveSlot copy{Buffer.Datagrams(), Buffer.Capacity(), slot.Length, slot.Error, slot.Source};
        if (slot.Length > 0) std::memcpy(copy.Buffer, slot.Buffer, static_cast<size_t>(slot.Length));
        FlushSessionReplies();
        TakeFlowReply(*current, copy);
        current = Flows.FindById(id);  // the reply may have ended it
    }
    FlushSessionReplies();
}

void RelayListener::FlushSessionReplies() {
    if (!Replies.HasQueued()) return;
    const std::span<SendSlot> sends = Replies.TakeQueued();
    ClientSocket->SendBatch(sends, RepliesClient);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) Limits.ClientSendFailed(RepliesClient, send.Error);
}

void RelayListener::BeforeLogLine() { FlushSessionReplies(); }

void RelayListener::LogCausedBy(const SocketAddress& source, const std::string& message) {
    Limits.LogCausedBy(source, message);
}

void RelayListener::TakeFlowReply(ListenerFlow& flow, const ReceiveSlot& slot) {
    // A flow takes replies from where its last datagram went, and nowhere else.
    if (!AcceptFromServer(slot, slot.Source == flow.ServerAddr)) return;
    Flows.MarkActive(flow, Clock::now());
    if (flow.Reserved) NoteRefusal(flow, Buffer.Datagram(static_cast<size_t>(slot.Length)));
    // A hand-over may end the flow: what the reply still needs is copied first.
    const SocketAddress client = flow.Client;
    const std::optional<size_t> forward =
        ClassifyServerPacket(static_cast<size_t>(slot.Length), slot.Source, flow.Id, client);
    if (!forward) return;
    if (!SendBufferedToClient(*forward, client)) Limits.ClientSendFailed(client, LastSocketError());
}

void RelayListener::NoteRefusal(ListenerFlow& flow, std::span<const uint8_t> reply) {
    constexpr uint8_t NetQuakeReject = 0x82;
    const bool netQuakeRefusal = IsNetQuakeControlPacket(reply) && reply[ControlCommandIndex] == NetQuakeReject;
    // A QuakeWorld server answers a connect it refuses with a printed reason.
    const bool quakeWorldRefusal =
        flow.Qport && IsConnectionless(reply) && ByteAt(reply, ConnectionlessCommandIndex) == 'n';
    if (netQuakeRefusal || quakeWorldRefusal) ReleaseSourceAddress(flow);
}

std::optional<size_t> RelayListener::ClassifyServerPacket(size_t length, const SocketAddress& source,
                                                          uint64_t flowId, const SocketAddress& client) {
    // The lines of replies to a client's requests are the client's doing;
    // those of hand-overs mark a connection the server took, and are not limited.
    const std::string sourceText = FormatDottedQuad(source.Ipv4());
    const ServerClassification verdict = ClassifyServerDatagram(Buffer.Datagram(length), sourceText, source.Port());
    switch (verdict.Kind) {
        case ServerReplyKind::Forward:
            if (!verdict.LogLine.empty()) LogCausedBy(client, verdict.LogLine);
            return length;
        case ServerReplyKind::ConnectionAccepted: return ConnectionHandOver(length, source, flowId);
        case ServerReplyKind::ServerInfo: {
            // A reply whose text has no end, or that would outgrow the buffer,
            // goes on unchanged.
            const std::optional<size_t> rewritten =
                RewriteServerInfo(Buffer.Datagram(Buffer.Capacity()), length, LocalAddrText);
            LogCausedBy(client, ServerInfoLine(sourceText, source.Port()));
            return rewritten.value_or(length);
        }
        case ServerReplyKind::QuakeWorldConnection:
            Log(verdict.LogLine);
            return QuakeWorldHandOver(length, source, flowId);
        case ServerReplyKind::QuakeWorldReply:
            // Status text, prints, ping answers, challenges: the client takes
            // them only from the port it sent to, the listening port.
            LogCausedBy(client, verdict.LogLine);
            return length;
    }
    return length;
}

std::optional<size_t> RelayListener::ConnectionHandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    // Refused before anything changes: the flow keeps its socket, and the
    // client's retry may find room.
    if (!Context.Admission.Admit()) return std::nullopt;
    const std::span<uint8_t> reply = Buffer.Datagram(length);
    const uint16_t acceptedPort = ReadAcceptedPort(reply);
    // The flow ends here, and its socket goes on open in the new endpoint:
    // whatever the server sends from now on waits there for it.
    ListenerFlow flow = TakeFlow(flowId, true);
    SocketAddress server = flow.ServerAddr;
    server.SetPort(acceptedPort);
    const std::shared_ptr<ConnectionEndpoint> endpoint = ConnectionEndpoint::CreateFromFlow(
        Context, Context.Loops.NextLoop(), flow.Client, server, std::move(flow.ServerSocket), Family.Code());
    // The connection holds the address now, if it could be made.
    ReleaseSourceAddress(flow);
    const std::optional<SocketAddress> endpointLocal = endpoint->ClientLocalAddress();
    // Without a working endpoint on a known port the rewritten reply would
    // send the client nowhere; it is dropped below and the client asks again.
    const bool handedOver = endpoint->CanServe() && endpointLocal.has_value();
    if (handedOver) {
        WriteAcceptedPort(reply, Family.PortOf(*endpointLocal));
        HandedOver[flow.Client.Bytes] = endpoint;
        endpoint->PassControlRepliesTo(ControlReplyPath(flow.Client));
    }
    Log(ConnectionAcceptedLine(acceptedPort, source.Port()));
    if (!handedOver) {
        Log("Connection hand-over failed, reply dropped");
        return std::nullopt;
    }
    // The accept leaves before the endpoint serves: what the server sent
    // after it must not overtake it, or the client would drop it.
    if (!SendBufferedToClient(length, flow.Client)) Limits.ClientSendFailed(flow.Client, LastSocketError());
    endpoint->Start();
    return std::nullopt;  // sent
}

std::optional<size_t> RelayListener::QuakeWorldHandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    ListenerFlow* flow = Flows.FindById(flowId);
    if (!flow) return std::nullopt;
    if (flow->Session) {
        // The client reconnected, to the target of now: its session moves to
        // the server that accepted it, and ends with the old one.
        flow->Session->Server = source;
        ReleaseSourceAddress(*flow);
        return length;
    }
    // Refused before anything changes, as a connection hand-over is: the
    // client asks again and gets in once a connection has ended.
    if (!Context.Admission.Admit()) return std::nullopt;
    // The server has seen the client at this flow's port: the flow itself
    // becomes the session, so the port never changes hands.
    const std::optional<SocketAddress> serverSide = flow->ServerSocket->LocalAddress();
    const SocketAddress serverBind = serverSide ? *serverSide : MakeIpv4Address({0, 0, 0, 0}, 0);
    const std::optional<SocketAddress> listening = ClientSocket->LocalAddress();
    Log(Family.NewConnectionLine(listening ? Family.PortOf(*listening) : 0, serverBind.Port()));
    flow->Session.emplace(QuakeWorldSession{
        source, flow->Qport,
        std::make_unique<CountedConnection>(Context.Counters, Context.SourceAddresses, serverBind.Ipv4())});
    ReleaseSourceAddress(*flow);
    Flows.BecameSession(*flow);
    FlowExpiry.Arm();
    // Sent by the listener, from the port the client sent its request to:
    // clients take a connectionless reply from no other.
    return length;
}

std::function<void(std::vector<uint8_t>)> RelayListener::ControlReplyPath(const SocketAddress& client) {
    // Called on the connection's loop: the reply crosses to this one.
    return [listener = weak_from_this(), loop = &Loop, client](std::vector<uint8_t> reply) {
        loop->Queue([listener, client, reply = std::move(reply)] {
            if (const std::shared_ptr<RelayListener> alive = listener.lock()) alive->SendToClient(reply, client);
        });
    };
}

bool RelayListener::SendBufferedToClient(size_t length, const SocketAddress& client) {
    const std::span<const uint8_t> outgoing = Buffer.Outgoing(length, Family.PrefixLength());
    return ClientSocket->SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

}  // namespace relvane
