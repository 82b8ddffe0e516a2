#include "endpoint/RelayListener.h"

#include <array>
#include <cstring>
#include <utility>

#include "InterfaceAddresses.h"
#include "PortField.h"
#include "protocol/ClientClassification.h"
#include "protocol/ConnectionRequest.h"
#include "protocol/GameDatagram.h"
#include "protocol/QuakeWorldConnectionless.h"
#include "protocol/RemoteControlService.h"
#include "protocol/ServerClassification.h"

namespace relvane {
namespace {

// The line that a stream of datagrams to a name without an address could
// repeat is written at most this often.
constexpr std::chrono::seconds UnresolvedLogInterval{1};

}  // namespace

std::shared_ptr<RelayListener> RelayListener::Create(EndpointContext& context, EventLoop& loop, uint16_t family,
                                                     uint16_t localPort) {
    std::shared_ptr<RelayListener> listener(new RelayListener(context, loop, family));
    listener->SetUp(localPort);
    return listener;
}

RelayListener::RelayListener(EndpointContext& context, EventLoop& loop, uint16_t family)
    : RelayEndpoint(context, family, loop),
      ClientSide(Family, static_cast<size_t>(context.Settings.BufferSize)),
      Incoming(static_cast<size_t>(context.Settings.BufferSize)),
      Limits(context.Settings, context.Counters, loop, [this](const std::string& line) { Log(line); }),
      Flows(*this, context, loop, Family, [this](uint64_t id) { ServeFlow(id); },
            [this] {
                if (HandOvers) HandOvers->ForgetEnded();
            }),
      Replies(*this, ClientSide, Family, static_cast<size_t>(context.Settings.BufferSize)),
      Sessions(*this, context, Family, Flows, ClientSide),
      HandOvers(std::make_shared<ConnectionHandOvers>(*this, context, loop, Family, Flows, ClientSide, Replies)) {}

RelayListener::~RelayListener() {
    if (IsRegistered()) StopServing();
}

// --- Set-up, on the creator's thread -------------------------------------

void RelayListener::SetUp(uint16_t localPort) {
    std::vector<SocketAddress> bound;
    for (const ListenPlace& place : Family.ListenPlaces(Context.Settings))
        if (!OpenClientSocket(place, localPort, bound)) return;
    Resolver = std::make_shared<TargetResolver>(Context);
    SelfTarget.emplace(Context.OwnPorts, InterfaceIpv4Addresses(), InterfaceIpv6Addresses());
    SetUpDone();
    const ClientFamily::ListenerIdentity identity = Family.IdentifyListener(Context, bound);
    LocalAddrText = identity.LocalAddrText;
    LocalAddrText6 = identity.LocalAddrText6;
    for (const std::string& line : identity.Lines) Log(line);
}

bool RelayListener::OpenClientSocket(const ListenPlace& place, uint16_t& localPort,
                                     std::vector<SocketAddress>& bound) {
    ClientFamily::OpenedSocket opened =
        Family.OpenClientSocket(Context.Sockets, place, SocketRole::ListenerClient, localPort);
    if (!opened.Socket) {
        if (opened.ErrorBoxMessage) ErrorBox(*opened.ErrorBoxMessage);
        Log(opened.LogLine);
        if (opened.ListenerNote) Log(*opened.ListenerNote);
        return false;
    }
    if (opened.ListenerNote) Log(*opened.ListenerNote);
    if (!opened.Socket->Bind(opened.Bind)) {
        Log("Can\"t bind socket");
        if (place.Address)
            Log("ListenAddresses: can't listen at " + Family.AddressText(opened.Bind) + " Port " +
                std::to_string(opened.Bind.Port()) + " : not an address of this machine, or the port is taken");
        return false;
    }
    const std::optional<SocketAddress> local = opened.Socket->LocalAddress();
    if (local) bound.push_back(*local);
    const SocketAddress where = local ? *local : opened.Bind;
    // Every socket of the listener on one port: the one the system chose for the first.
    localPort = where.Port();
    const size_t index = ClientSide.SocketCount();
    ClientReady.emplace_back([this, index] { ServeClientSide(index); });
    ClientSide.TakeSocket(std::move(opened.Socket), where);
    return true;
}

// --- On the listener's loop ---------------------------------------------------

bool RelayListener::WatchSockets() {
    for (size_t i = 0; i < ClientSide.SocketCount(); ++i)
        if (!Loop.Watch(ClientSide.Listening(i).WaitHandle(), ClientReady[i])) return false;
    return true;
}

void RelayListener::StopServing() {
    for (size_t i = 0; i < ClientSide.SocketCount(); ++i) Loop.Forget(ClientSide.Listening(i).WaitHandle());
}

// --- Client datagrams ---------------------------------------------------------

void RelayListener::ServeClientSide(size_t socketIndex) {
    const size_t count = ClientSide.Listening(socketIndex).ReceiveBatch(Incoming.FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeClientDatagram(Incoming.Slot(i));
}

void RelayListener::TakeClientDatagram(const ReceiveSlot& slot) {
    const std::optional<ClientDatagram> datagram = AcceptFromClient(slot, true);  // open to every client
    if (!datagram) return;
    const SocketAddress& source = datagram->Source;
    const Clock::time_point now = Clock::now();
    ListenerFlow* known = Flows.Table().FindByClient(source);
    // A flow quiet for its idle time has ended, even before its timer says so.
    if (known && Flows.IsQuiet(*known, now)) {
        Flows.Take(known->Id);
        known = nullptr;
    }
    if (!known && datagram->HasGameData) known = Sessions.FollowMovedClient(source, datagram->GameData);
    if (known && known->Session && Sessions.PassToSession(*known, datagram->GameData, datagram->HasGameData, now))
        return;
    const ConnectionRequestKind request =
        datagram->HasGameData ? ReadConnectionRequest(datagram->GameData) : ConnectionRequestKind::None;
    const std::optional<ClientDatagramKind> classified =
        ClassifyClientPacket(datagram->GameData, datagram->ReceivedLength, source);
    if (!classified || *classified == ClientDatagramKind::RemoteControl) return;
    const ClientDatagramKind kind = *classified;
    const std::optional<SocketAddress> target = ResolveTarget();
    if (!target) return;
    if (kind == ClientDatagramKind::QuakeWorldConnect) StartOrRepointQuakeWorldChild(source, *target);
    if (!datagram->HasGameData) return LogCausedBy(source, "Server Send Error");
    if (!known && request == ConnectionRequestKind::NetQuake &&
        HandOvers->RetryThroughConnection(source, datagram->GameData, *target))
        return;
    // Each hop of a loop between relays is a new flow from the other's host:
    // the new-flow budget ends it.
    if (!Flows.Table().FindByClient(source) && !Limits.AdmitNewFlow(source)) return;
    ListenerFlow* flow = Flows.FlowFor(source, now, request != ConnectionRequestKind::None, target->Family());
    if (!flow) return;
    if (request == ConnectionRequestKind::QuakeWorldConnect) flow->Qport = QuakeWorldConnectQport(datagram->GameData);
    flow->ServerAddr = *target;
    Flows.MarkActive(*flow, now);
    const std::span<const uint8_t> gameData = datagram->GameData;
    if (flow->ServerSocket->SendTo(gameData.data(), gameData.size(), flow->ServerAddr) < 0)
        ServerSendFailed(flow->ServerAddr, LastSocketError());
}

std::optional<ClientDatagramKind> RelayListener::ClassifyClientPacket(std::span<const uint8_t> gameData,
                                                                      size_t receivedLength,
                                                                      const SocketAddress& source) {
    const ClientClassification verdict =
        ClassifyClientDatagram(gameData, receivedLength, Family.AddressText(source), Family.PortOf(source));
    // A query over its budget goes no further: neither its line nor the
    // server's answer, which a forged source would have sent to a victim.
    if (verdict.Query && !Limits.AdmitQuery(source)) return std::nullopt;
    if (!verdict.LogLine.empty()) LogCausedBy(source, verdict.LogLine);
    if (verdict.Kind == ClientDatagramKind::RemoteControl) HandleRemoteControl(gameData, source);
    return verdict.Kind;
}

void RelayListener::StartOrRepointQuakeWorldChild(const SocketAddress& client, const SocketAddress& server) {
    if (Context.Settings.QwChildPort == 0) return;  // the admin turned it off
    // Its server side is an IPv4 socket on the child's port.
    if (server.Family() != FamilyIpv4) return;
    if (QwChild) return QwChild->FollowQuakeWorldClient(client, server);
    // Created once, on this loop; kept even when its set-up fails (port
    // taken), so that a second child is never made.
    QwChild = QuakeWorldChild::Create(Context, Loop, client, server, Family.Code());
    QwChild->Start();
}

void RelayListener::HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from) {
    const std::optional<RemoteAllowList>& allowed = Context.Settings.RemoteAllow;
    if (allowed && !allowed->Allows(from)) {
        return LogCausedBy(from, "Remote Control refused from " + Family.AddressText(from) + " Port " +
                                     std::to_string(Family.PortOf(from)));
    }
    const RemoteControlPacket request = RemoteControlPacket::DecodeDatagram(gameData);
    const std::optional<RemoteControlPacket> served = ServeRemoteControl(request, Context.Window);
    if (!served) return;  // a refused set: its line is logged, nothing is answered
    const RemoteControlPacket::Bytes reply = served->Encode();
    if (!request.IsQuery())
        Context.Counters.Target.Set({FormatDottedQuad(request.TargetAddress), request.TargetPort, "remote control",
                                     EndpointText(from)});
    // Answered from the port the request reached, with the prefix on IPX.
    std::array<uint8_t, IpxPrefixLength + RemoteControlPacket::Size> datagram{};
    const size_t prefix = Family.PrefixLength();
    std::memcpy(datagram.data() + prefix, reply.data(), reply.size());
    if (ClientSide.ListeningFor(from).SendTo(datagram.data(), prefix + reply.size(), from) < 0)
        LogCausedBy(from, "Remote Control Error");
}

std::optional<SocketAddress> RelayListener::ResolveTarget() {
    // The history insertion comes with the read, before the text is
    // resolved and whether or not it can be.
    const WindowOperations::TargetTexts target = Context.Window.TakeTarget();
    const std::optional<SocketAddress> address = Resolver->AddressOf(target.ServerText);
    if (!address) {
        const Clock::time_point now = Clock::now();
        if (!LastUnresolvedLogged || now - *LastUnresolvedLogged >= UnresolvedLogInterval) {
            LastUnresolvedLogged = now;
            Log("Can't resolve Servername");
        }
        return std::nullopt;
    }
    SocketAddress resolved = *address;
    resolved.SetPort(PortFieldValue(target.PortText));
    NameAddressInUse(target.ServerText, *address);
    if (RefusedAsSelf(resolved)) return std::nullopt;
    return resolved;
}

void RelayListener::NameAddressInUse(const std::string& serverText, const SocketAddress& address) {
    // Said once for each name and address, so that the admin sees which of
    // a name's addresses, and which family, the relay sends to.
    if (LastNamedTarget && LastNamedTarget->first == serverText && LastNamedTarget->second == address) return;
    LastNamedTarget.emplace(serverText, address);
    if (InetAddr(serverText) != InetAddrNone || ParseHostAddress(serverText)) return;
    Log("Servername " + serverText + " is " + FormatHostAddress(address));
}

bool RelayListener::RefusedAsSelf(const SocketAddress& target) {
    // Looked at once for each new target, and said once.
    if (LastCheckedTarget && *LastCheckedTarget == target) return LastTargetIsSelf;
    LastCheckedTarget = target;
    LastTargetIsSelf = SelfTarget->IsSelf(target);
    if (LastTargetIsSelf)
        Log("Target " + FormatHostAddress(target) + " Port " + std::to_string(target.Port()) +
            " is this relay's own listening port: nothing is forwarded there");
    return LastTargetIsSelf;
}

// --- Server replies -------------------------------------------------------------

void RelayListener::ServeFlow(uint64_t id) {
    ListenerFlow* flow = Flows.Table().FindById(id);
    if (!flow) return;  // ended earlier in this pass
    const Clock::time_point now = Clock::now();  // once a pass, not once a datagram
    Replies.Serve(
        Flows.Table(), *flow,
        [this, now](ListenerFlow& replied, const ReceiveSlot& slot) {
            if (replied.Session) return Sessions.PassesUnread(replied, slot, now);
            // Game data from where the flow's last datagram went passes
            // unread; a request's answer may free its source address, and a
            // control or connectionless reply is judged.
            if (replied.Reserved || slot.Source != replied.ServerAddr) return false;
            const std::span<const uint8_t> reply(slot.Buffer, static_cast<size_t>(slot.Length));
            if (IsControlPacket(reply) || IsConnectionless(reply)) return false;
            Flows.MarkActive(replied, now);
            return true;
        },
        [this](ListenerFlow& replied, const ReceiveSlot& slot) { TakeFlowReply(replied, slot); });
}

void RelayListener::BeforeLogLine() { Replies.Flush(); }

void RelayListener::LogCausedBy(const SocketAddress& source, const std::string& message) {
    Limits.LogCausedBy(source, message);
}

void RelayListener::ServerSendFailed(const SocketAddress& target, int errorCode) {
    Limits.ServerSendFailed(target, errorCode);
}

void RelayListener::ClientSendFailed(const SocketAddress& client, int errorCode) {
    Limits.ClientSendFailed(client, errorCode);
}

void RelayListener::TakeFlowReply(ListenerFlow& flow, const ReceiveSlot& slot) {
    // A flow takes replies from where its last datagram went, and nowhere else.
    if (!AcceptFromServer(slot, slot.Source == flow.ServerAddr)) return;
    Flows.MarkActive(flow, Clock::now());
    DatagramBuffer& buffer = ClientSide.ReplyBuffer();
    if (flow.Reserved) Flows.NoteRefusal(flow, buffer.Datagram(static_cast<size_t>(slot.Length)));
    // A hand-over may end the flow: what the reply still needs is copied first.
    const SocketAddress client = flow.Client;
    const std::optional<size_t> forward =
        ClassifyServerPacket(static_cast<size_t>(slot.Length), slot.Source, flow.Id, client);
    if (!forward) return;
    if (!ClientSide.SendBuffered(*forward, client)) ClientSendFailed(client, LastSocketError());
}

std::optional<size_t> RelayListener::ClassifyServerPacket(size_t length, const SocketAddress& source,
                                                          uint64_t flowId, const SocketAddress& client) {
    // The lines of replies to a client's requests are the client's doing;
    // those of hand-overs mark a connection the server took, and are not limited.
    DatagramBuffer& buffer = ClientSide.ReplyBuffer();
    const std::string sourceText = FormatHostAddress(source);
    const ServerClassification verdict = ClassifyServerDatagram(buffer.Datagram(length), sourceText, source.Port());
    switch (verdict.Kind) {
        case ServerReplyKind::Forward:
            if (!verdict.LogLine.empty()) LogCausedBy(client, verdict.LogLine);
            return length;
        case ServerReplyKind::ConnectionAccepted: return HandOvers->HandOver(length, source, flowId);
        case ServerReplyKind::ServerInfo: {
            // A reply whose text has no end, or that would outgrow the buffer,
            // goes on unchanged.
            // The relay is named in the client's family.
            const std::string& named = client.Family() == FamilyIpv6 ? LocalAddrText6 : LocalAddrText;
            const std::optional<size_t> rewritten =
                RewriteServerInfo(buffer.Datagram(buffer.Capacity()), length, named);
            LogCausedBy(client, ServerInfoLine(sourceText, source.Port()));
            return rewritten.value_or(length);
        }
        case ServerReplyKind::QuakeWorldConnection:
            Log(verdict.LogLine);
            return Sessions.HandOver(length, source, flowId);
        case ServerReplyKind::QuakeWorldReply:
            // Status text, prints, ping answers, challenges: the client takes
            // them only from the port it sent to, the listening port.
            LogCausedBy(client, verdict.LogLine);
            return length;
    }
    return length;
}

}  // namespace relvane
