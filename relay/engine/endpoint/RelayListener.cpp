#include "endpoint/RelayListener.h"

#include <array>
#include <cstring>
#include <utility>

#include "PortField.h"
#include "endpoint/ConnectionEndpoint.h"
#include "protocol/ClientClassification.h"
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
      Replies(static_cast<size_t>(context.Settings.BufferSize)) {}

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
    if (known && known->Session && PassToSession(*known, *datagram)) return;
    if (!ClassifyClientPacket(datagram->GameData, datagram->ReceivedLength, source)) return;
    const std::optional<SocketAddress> target = ResolveTarget();
    if (!target) return;
    if (!datagram->HasGameData) return Log("Server Send Error");
    ListenerFlow* flow = FlowFor(source, now);
    if (!flow) return;
    flow->ServerAddr = *target;
    Flows.MarkActive(*flow, now);
    const std::span<const uint8_t> gameData = datagram->GameData;
    if (flow->ServerSocket->SendTo(gameData.data(), gameData.size(), flow->ServerAddr) < 0) Log("Server Send Error");
}

bool RelayListener::PassToSession(ListenerFlow& flow, const ClientDatagram& datagram) {
    // A session's game datagrams go straight to its server: never classified
    // or logged. A connectionless one (a reconnect, perhaps to a new target)
    // takes the listener's road, on the same flow.
    if (datagram.HasGameData && IsConnectionless(datagram.GameData)) return false;
    Flows.MarkActive(flow, Clock::now());
    if (!datagram.HasGameData) {
        Log("Server Send Error");
        return true;
    }
    const std::span<const uint8_t> gameData = datagram.GameData;
    if (flow.ServerSocket->SendTo(gameData.data(), gameData.size(), flow.Session->Server) < 0) Log("Server Send Error");
    return true;
}

bool RelayListener::ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength,
                                         const SocketAddress& source) {
    const ClientClassification verdict =
        ClassifyClientDatagram(gameData, receivedLength, Family.AddressText(source), Family.PortOf(source));
    if (!verdict.LogLine.empty()) Log(verdict.LogLine);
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
        return Log("Remote Control refused from " + Family.AddressText(from) + " Port " +
                   std::to_string(Family.PortOf(from)));
    }
    const RemoteControlPacket request = RemoteControlPacket::DecodeDatagram(gameData);
    const RemoteControlPacket::Bytes reply = ServeRemoteControl(request, Context.Window).Encode();
    // Answered from the port the request reached, with the prefix on IPX.
    std::array<uint8_t, IpxPrefixLength + RemoteControlPacket::Size> datagram{};
    const size_t prefix = Family.PrefixLength();
    std::memcpy(datagram.data() + prefix, reply.data(), reply.size());
    if (ClientSocket->SendTo(datagram.data(), prefix + reply.size(), from) < 0) Log("Remote Control Error");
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

ListenerFlow* RelayListener::FlowFor(const SocketAddress& client, Clock::time_point now) {
    if (ListenerFlow* known = Flows.FindByClient(client)) return known;
    if (Flows.FlowCount() >= static_cast<size_t>(Context.Admission.FlowLimit())) MakeRoomForAFlow();
    ListenerFlow flow;
    flow.Id = NextFlowId++;
    flow.Client = client;
    flow.LastActive = now;
    // Chosen now, when the client comes: an address a connection has freed
    // meanwhile is free for it.
    flow.SourceAddress = ChooseSourceAddress();
    flow.ServerSocket = Context.Sockets.OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
    if (!flow.ServerSocket) {
        Log("Can't create socket");
        return nullptr;
    }
    if (!flow.ServerSocket->Bind(MakeIpv4Address(flow.SourceAddress, 0))) {
        Log("Can't bind socket");
        return nullptr;
    }
    const uint64_t id = flow.Id;
    flow.Readiness = ReadinessCallback([this, id] { ServeFlow(id); });
    ListenerFlow& added = Flows.Add(std::move(flow));
    if (!Loop.Watch(added.ServerSocket->WaitHandle(), added.Readiness)) {
        Flows.Remove(id);
        Log("Can't watch sockets");
        return nullptr;
    }
    ArmExpiryTimer();
    return &added;
}

void RelayListener::MakeRoomForAFlow() {
    const ListenerFlow* quietest = Flows.QuietestFlow();
    if (!quietest) return;
    TakeFlow(quietest->Id);
    if (DueToLog(LastFlowLimitLogged, FlowLimitLogInterval))
        Log("Flow limit of " + std::to_string(Context.Admission.FlowLimit()) +
            " reached: the flows quiet longest give way to new clients");
}

ListenerFlow RelayListener::TakeFlow(uint64_t id) {
    ListenerFlow flow = Flows.Remove(id);
    if (flow.ServerSocket) Loop.Forget(flow.ServerSocket->WaitHandle());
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
    while (const ListenerFlow* quietest = Flows.QuietestSession()) {
        if (!IsQuiet(*quietest, now)) break;
        TakeFlow(quietest->Id);
    }
}

void RelayListener::ArmExpiryTimer() {
    const std::optional<Clock::time_point> next =
        Flows.NextExpiry(AsClock(Context.Settings.FlowIdleTimeout), AsClock(Context.Settings.IdleTimeout));
    if (!next) return;
    // Activity only moves expiries later: a timer armed earlier than needed
    // fires, finds nothing quiet and is armed again.
    if (ExpiryTimer && *ExpiryArmedFor <= *next) return;
    if (ExpiryTimer) Loop.Cancel(*ExpiryTimer);
    ExpiryArmedFor = *next;
    ExpiryTimer = Loop.RunAt(*next, [this] {
        ExpiryTimer.reset();
        EndQuietFlows();
        ArmExpiryTimer();
    });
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
    for (size_t i = 0; i < count; ++i) {
        ListenerFlow* current = Flows.FindById(id);
        if (!current) break;  // a reply before this one ended it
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
    }
    FlushSessionReplies();
}

void RelayListener::FlushSessionReplies() {
    if (!Replies.HasQueued()) return;
    const std::span<SendSlot> sends = Replies.TakeQueued();
    ClientSocket->SendBatch(sends, RepliesClient);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) ErrorBox("Server Send Error", send.Error);
}

void RelayListener::BeforeLogLine() { FlushSessionReplies(); }

void RelayListener::TakeFlowReply(ListenerFlow& flow, const ReceiveSlot& slot) {
    // A flow takes replies from where its last datagram went, and nowhere else.
    if (!AcceptFromServer(slot, slot.Source == flow.ServerAddr)) return;
    Flows.MarkActive(flow, Clock::now());
    // A hand-over may end the flow: what the reply still needs is copied first.
    const SocketAddress client = flow.Client;
    const std::optional<size_t> forward = ClassifyServerPacket(static_cast<size_t>(slot.Length), slot.Source, flow.Id);
    if (!forward) return;
    if (!SendBufferedToClient(*forward, client)) ErrorBox("Server Send Error");
}

std::optional<size_t> RelayListener::ClassifyServerPacket(size_t length, const SocketAddress& source,
                                                          uint64_t flowId) {
    const std::string sourceText = FormatDottedQuad(source.Ipv4());
    const ServerClassification verdict = ClassifyServerDatagram(Buffer.Datagram(length), sourceText, source.Port());
    switch (verdict.Kind) {
        case ServerReplyKind::Forward:
            if (!verdict.LogLine.empty()) Log(verdict.LogLine);
            return length;
        case ServerReplyKind::ConnectionAccepted: return ConnectionHandOver(length, source, flowId);
        case ServerReplyKind::ServerInfo: {
            // A reply whose text has no end, or that would outgrow the buffer,
            // goes on unchanged.
            const std::optional<size_t> rewritten =
                RewriteServerInfo(Buffer.Datagram(Buffer.Capacity()), length, LocalAddrText);
            Log(ServerInfoLine(sourceText, source.Port()));
            return rewritten.value_or(length);
        }
        case ServerReplyKind::QuakeWorldConnection:
            Log(verdict.LogLine);
            return QuakeWorldHandOver(length, source, flowId);
        case ServerReplyKind::QuakeWorldReply:
            // Status text, prints, ping answers, challenges: the client takes
            // them only from the port it sent to, the listening port.
            Log(verdict.LogLine);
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
    ListenerFlow flow = TakeFlow(flowId);
    SocketAddress server = flow.ServerAddr;
    server.SetPort(acceptedPort);
    const std::shared_ptr<ConnectionEndpoint> endpoint = ConnectionEndpoint::CreateFromFlow(
        Context, Context.Loops.NextLoop(), flow.Client, server, std::move(flow.ServerSocket), Family.Code());
    const std::optional<SocketAddress> endpointLocal = endpoint->ClientLocalAddress();
    // Without a working endpoint on a known port the rewritten reply would
    // send the client nowhere; it is dropped below and the client asks again.
    const bool handedOver = endpoint->CanServe() && endpointLocal.has_value();
    if (handedOver) WriteAcceptedPort(reply, Family.PortOf(*endpointLocal));
    endpoint->Start();
    Log(ConnectionAcceptedLine(acceptedPort, source.Port()));
    if (!handedOver) {
        Log("Connection hand-over failed, reply dropped");
        return std::nullopt;
    }
    return length;
}

std::optional<size_t> RelayListener::QuakeWorldHandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    ListenerFlow* flow = Flows.FindById(flowId);
    if (!flow) return std::nullopt;
    if (flow->Session) {
        // The client reconnected, to the target of now: its session moves to
        // the server that accepted it, and ends with the old one.
        flow->Session->Server = source;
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
        source, std::make_unique<CountedConnection>(Context.Counters, Context.SourceAddresses, serverBind.Ipv4())});
    Flows.BecameSession(*flow);
    ArmExpiryTimer();
    // Sent by the listener, from the port the client sent its request to:
    // clients take a connectionless reply from no other.
    return length;
}

bool RelayListener::SendBufferedToClient(size_t length, const SocketAddress& client) {
    const std::span<const uint8_t> outgoing = Buffer.Outgoing(length, Family.PrefixLength());
    return ClientSocket->SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

}  // namespace relvane
