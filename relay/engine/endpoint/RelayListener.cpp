#include "endpoint/RelayListener.h"

#include <array>
#include <cstring>
#include <utility>

#include "PortField.h"
#include "endpoint/ConnectionEndpoint.h"
#include "endpoint/ListenerNamedAddress.h"
#include "endpoint/QuakeWorldSessionEndpoint.h"
#include "ipx/NoPlatformIpxNote.h"
#include "protocol/ClientClassification.h"
#include "protocol/QuakeWorldConnectionless.h"
#include "protocol/RemoteControlService.h"
#include "protocol/ServerClassification.h"

namespace relvane {
namespace {

// A listener also looks up host names and builds log lines, and the name
// lookup wants more stack than relaying does.
constexpr size_t ListenerStackBytes = 1024 * 1024 * ThreadStackScale;

}  // namespace

std::shared_ptr<RelayListener> RelayListener::Create(EndpointContext& context, uint16_t family, uint16_t localPort) {
    std::shared_ptr<RelayListener> listener(new RelayListener(context, family));
    listener->SetUp(localPort);
    return listener;
}

RelayListener::RelayListener(EndpointContext& context, uint16_t family)
    : RelayEndpoint(context, family, ListenerStackBytes), Buffer(static_cast<size_t>(context.Settings.BufferSize)) {}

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

}  // namespace

// --- Set-up, on the creator's thread -------------------------------------

void RelayListener::SetUp(uint16_t localPort) {
    if (!OpenClientSocket(localPort)) return;
    if (!ClientSocket->Bind(ClientBind)) return Log("Can\"t bind socket");
    const WakeSignal* stop = Context.Threads.StopSignal();
    if (!Poller.IsValid() || !Poller.Watch(ClientSocket->WaitHandle(), ClientKey) ||
        (stop && !Poller.Watch(stop->NativeHandle(), StopKey)))
        return Log("Can't watch sockets");
    Sessions = std::make_shared<QuakeWorldSessionTable>();
    Resolver = std::make_shared<TargetResolver>(Context);
    SetUpComplete();
    IdentifyListener();
}

bool RelayListener::OpenClientSocket(uint16_t localPort) {
    ClientBind = SocketAddress();
    ClientBind.SetFamily(Family);
    if (Family == FamilyIpx) {
        ClientBind.SetIpxSocketNumber(localPort);
        ClientSocket = OpenSocket(FamilyIpx, SocketRole::ListenerClient);
        if (!ClientSocket || !ClientSocket->EnableBroadcast()) {
            Log("Setsockopt Error");
            Log(NoPlatformIpxNote);
            return false;
        }
        return true;
    }
    ClientBind.SetPort(localPort);
    ClientSocket = OpenSocket(FamilyIpv4, SocketRole::ListenerClient);
    if (!ClientSocket) {
        ErrorBox("Can't create socket");
        Log("Can\"t bind socket");
        return false;
    }
    return true;
}

void RelayListener::IdentifyListener() {
    if (Family == FamilyIpx) {
        const std::optional<SocketAddress> local = ClientSocket->LocalAddress();
        if (!local) return Log("Can\"t get local IPX address");
        ClientBind = *local;
        LocalAddrText = FormatIpxAddress(ClientBind) + ":" + std::to_string(ClientBind.IpxSocketNumber());
        return Log("IPX initialized  : " + LocalAddrText);
    }
    std::vector<std::string> notes;
    const std::optional<Ipv4Bytes> named = LookUpListenerAddress(Context, notes);
    if (named) {
        ClientBind.SetIpv4(*named);
        // With listening port 0 the system chose one; name that one, not 0.
        if (const std::optional<SocketAddress> local = ClientSocket->LocalAddress()) ClientBind.SetPort(local->Port());
        LocalAddrText = FormatDottedQuad(*named) + ":" + std::to_string(ClientBind.Port());
        Log("TCP/IP initialized  : " + LocalAddrText);
    }
    for (const std::string& note : notes) Log(note);
    // Remote control is served on this listener alone.
    Log(RemoteControlAccessLine(Context.Settings.RemoteAllow));
}

// --- Serving, on the listener's thread -----------------------------------------

void RelayListener::ServingLoop() {
    for (;;) {
        const int count = Spin.Wait([this](int64_t limit) { return Poller.Wait(Ready, limit); },
                                    [](int found) { return found != 0; }, WaitLimitMicroseconds());
        if (count < 0 || Context.Threads.StopRequested()) return;
        // Quiet flows end first: a datagram of a client whose flow has been
        // quiet for its idle time starts a new one.
        EndQuietFlows();
        for (int i = 0; i < count; ++i) {
            const uint64_t key = Ready[static_cast<size_t>(i)];
            if (key == StopKey) return;
            if (key == ClientKey) ServeClientSide();
            else ServeFlow(key);
        }
    }
}

int64_t RelayListener::WaitLimitMicroseconds() const {
    const std::optional<Clock::time_point> expiry = Flows.NextExpiry(Context.Settings.FlowIdleTimeout);
    if (!expiry) return -1;
    return std::max<int64_t>(0, std::chrono::ceil<std::chrono::microseconds>(*expiry - Clock::now()).count());
}

void RelayListener::EndServing() {
    while (const ListenerFlow* quietest = Flows.Quietest()) TakeFlow(quietest->Id);
    Sessions.reset();
    Resolver.reset();
    RelayEndpoint::EndServing();
}

// --- Client datagrams ---------------------------------------------------------

void RelayListener::ServeClientSide() {
    ReceiveSlot slot{Buffer.Datagrams(), Buffer.Capacity(), -1, 0, {}};
    slot.Length = ClientSocket->ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
    const std::optional<ClientDatagram> datagram = AcceptFromClient(slot);
    if (!datagram) return;
    const SocketAddress& source = datagram->Source;
    // A session's datagrams go straight to its server: never classified or logged.
    if (PassToSession(datagram->GameData, datagram->HasGameData, source)) return;
    if (!ClassifyClientPacket(datagram->GameData, datagram->ReceivedLength, source)) return;
    const std::optional<SocketAddress> target = ResolveTarget();
    if (!target) return;
    if (!datagram->HasGameData) return Log("Server Send Error");
    ListenerFlow* flow = FlowFor(source);
    if (!flow) return;
    flow->ServerAddr = *target;
    Flows.MarkActive(*flow, Clock::now());
    const std::span<const uint8_t> gameData = datagram->GameData;
    if (flow->ServerSocket->SendTo(gameData.data(), gameData.size(), flow->ServerAddr) < 0) Log("Server Send Error");
}

bool RelayListener::PassToSession(std::span<const uint8_t> gameData, bool hasGameData, const SocketAddress& source) {
    // The look-up marks the session active, so it cannot end for silence
    // before this datagram is on its way; the shared socket stays open for
    // the send even if the session ends meanwhile.
    const std::shared_ptr<QuakeWorldSession> session = Sessions->Route(source, QuakeWorldSession::Clock::now());
    if (!session) return false;
    if (!hasGameData) {
        Log("Server Send Error");
        return true;
    }
    if (session->ServerSocket->SendTo(gameData.data(), gameData.size(), session->Server) < 0) Log("Server Send Error");
    return true;
}

bool RelayListener::ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength,
                                         const SocketAddress& source) {
    const ClientClassification verdict =
        ClassifyClientDatagram(gameData, receivedLength, SourceText(source), SourcePort(source));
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
    // Created once; kept even when its set-up fails (port taken), so that a
    // second child is never made.
    QwChild = QuakeWorldChild::Create(Context, source, Family);
    QwChild->Start();
}

void RelayListener::HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from) {
    const std::optional<RemoteAllowList>& allowed = Context.Settings.RemoteAllow;
    if (allowed && !allowed->Allows(from)) {
        return Log("Remote Control refused from " + SourceText(from) + " Port " + std::to_string(SourcePort(from)));
    }
    const RemoteControlPacket request = RemoteControlPacket::DecodeDatagram(gameData);
    const RemoteControlPacket::Bytes reply = ServeRemoteControl(request, Context.Window).Encode();
    // Answered from the port the request reached, with the prefix on IPX.
    std::array<uint8_t, IpxPrefixLength + RemoteControlPacket::Size> datagram{};
    const size_t prefix = PrefixLength();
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

ListenerFlow* RelayListener::FlowFor(const SocketAddress& client) {
    if (ListenerFlow* known = Flows.FindByClient(client)) return known;
    if (Flows.Size() >= static_cast<size_t>(Context.Admission.FlowLimit())) MakeRoomForAFlow();
    ListenerFlow flow;
    flow.Id = NextFlowId++;
    flow.Client = client;
    // Chosen now, when the client comes: an address a connection has freed
    // meanwhile is free for it.
    flow.SourceAddress = ChooseSourceAddress();
    flow.ServerSocket = OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
    if (!flow.ServerSocket) {
        Log("Can't create socket");
        return nullptr;
    }
    if (!flow.ServerSocket->Bind(MakeIpv4Address(flow.SourceAddress, 0))) {
        Log("Can't bind socket");
        return nullptr;
    }
    if (!Poller.Watch(flow.ServerSocket->WaitHandle(), flow.Id)) {
        Log("Can't watch sockets");
        return nullptr;
    }
    return &Flows.Add(std::move(flow));
}

void RelayListener::MakeRoomForAFlow() {
    const ListenerFlow* quietest = Flows.Quietest();
    if (!quietest) return;
    TakeFlow(quietest->Id);
    if (DueToLog(LastFlowLimitLogged, FlowLimitLogInterval))
        Log("Flow limit of " + std::to_string(Context.Admission.FlowLimit()) +
            " reached: the flows quiet longest give way to new clients");
}

ListenerFlow RelayListener::TakeFlow(uint64_t id) {
    ListenerFlow flow = Flows.Remove(id);
    if (flow.ServerSocket) Poller.Forget(flow.ServerSocket->WaitHandle());
    return flow;
}

void RelayListener::EndQuietFlows() {
    const Clock::time_point now = Clock::now();
    while (const ListenerFlow* quietest = Flows.Quietest()) {
        if (now - quietest->LastActive < Context.Settings.FlowIdleTimeout) return;
        TakeFlow(quietest->Id);
    }
}

// --- Server replies -------------------------------------------------------------

bool RelayListener::FromExpectedServer(const SocketAddress& source) const {
    // A flow takes replies from where its last datagram went, and nowhere else.
    return ServingFlow != nullptr && source == ServingFlow->ServerAddr;
}

void RelayListener::ServeFlow(uint64_t id) {
    ListenerFlow* flow = Flows.FindById(id);
    if (!flow) return;  // ended earlier in this pass
    ReceiveSlot slot{Buffer.Datagrams(), Buffer.Capacity(), -1, 0, {}};
    slot.Length = flow->ServerSocket->ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
    ServingFlow = flow;
    const bool accepted = AcceptFromServer(slot);
    ServingFlow = nullptr;
    if (!accepted) return;
    Flows.MarkActive(*flow, Clock::now());
    // A hand-over ends the flow: what the reply still needs is copied first.
    const SocketAddress client = flow->Client;
    const std::optional<size_t> forward = ClassifyServerPacket(static_cast<size_t>(slot.Length), slot.Source, id);
    if (!forward) return;
    if (!SendBufferedToClient(*forward, client)) ErrorBoxWithoutWaiting("Server Send Error");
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

std::optional<uint16_t> RelayListener::CloseForHandOver(DatagramSocket& socket) {
    const std::optional<SocketAddress> local = socket.LocalAddress();
    if (!socket.Close()) {
        Log("Can't close socket");
        return std::nullopt;
    }
    return local ? local->Port() : 0;
}

std::optional<size_t> RelayListener::ConnectionHandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    // Refused before anything changes: the flow keeps its socket, and the
    // client's retry may find room.
    if (!Context.Admission.Admit()) return std::nullopt;
    const std::span<uint8_t> reply = Buffer.Datagram(length);
    const uint16_t acceptedPort = ReadAcceptedPort(reply);
    // The flow ends here: its client talks to the new endpoint from now on.
    ListenerFlow flow = TakeFlow(flowId);
    const std::optional<uint16_t> oldPort = CloseForHandOver(*flow.ServerSocket);
    flow.ServerSocket.reset();
    if (!oldPort) return std::nullopt;
    SocketAddress server = flow.ServerAddr;
    server.SetPort(acceptedPort);
    // The handed-over port keeps its address too.
    const std::shared_ptr<ConnectionEndpoint> endpoint =
        ConnectionEndpoint::Create(Context, flow.Client, server, *oldPort, Family, flow.SourceAddress);
    const std::optional<SocketAddress> endpointLocal = endpoint->ClientLocalAddress();
    // Without a working endpoint on a known port the rewritten reply would
    // send the client nowhere; it is dropped below and the client asks again.
    const bool handedOver = *oldPort != 0 && endpoint->CanServe() && endpointLocal.has_value();
    if (handedOver)
        WriteAcceptedPort(reply, Family == FamilyIpx ? endpointLocal->IpxSocketNumber() : endpointLocal->Port());
    const bool started = endpoint->Start();
    Log(ConnectionAcceptedLine(acceptedPort, source.Port()));
    if (!handedOver || !started) {
        Log("Connection hand-over failed, reply dropped");
        return std::nullopt;
    }
    return length;
}

std::optional<size_t> RelayListener::QuakeWorldHandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    // Refused before anything changes, as a connection hand-over is: the
    // client asks again and gets in once a connection has ended.
    if (!Context.Admission.Admit()) return std::nullopt;
    // The server has seen the client at this flow's port: the socket itself
    // goes to the session, so the port never changes hands.
    ListenerFlow flow = TakeFlow(flowId);
    auto session = std::make_shared<QuakeWorldSession>(flow.Client, source, std::move(flow.ServerSocket),
                                                       QuakeWorldSession::Clock::now());
    const std::shared_ptr<QuakeWorldSessionEndpoint> endpoint =
        QuakeWorldSessionEndpoint::Create(Context, ClientSocket, session, Sessions, Family);
    // In the table before its thread runs, so that it finds itself there;
    // a session that cannot run has left the table again when Start() returns.
    Sessions->Add(session);
    if (!endpoint->Start()) {
        // Without its session the client's game would reach the server from
        // another port than its connect; it asks again instead.
        Log("QuakeWorld hand-over failed, reply dropped");
        return std::nullopt;
    }
    // Sent by the listener, from the port the client sent its request to:
    // clients take a connectionless reply from no other.
    return length;
}

bool RelayListener::SendBufferedToClient(size_t length, const SocketAddress& client) {
    const std::span<const uint8_t> outgoing = Buffer.Outgoing(length, PrefixLength());
    return ClientSocket->SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

}  // namespace relvane
