#include "endpoint/RelayListener.h"

#include <array>
#include <cstring>

#include "PortField.h"
#include "endpoint/ConnectionEndpoint.h"
#include "endpoint/QuakeWorldSessionEndpoint.h"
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

// --- Set-up, on the creator's thread -------------------------------------

void RelayListener::SetUp(uint16_t localPort) {
    ServerBind = MakeIpv4Address(ChooseSourceAddress(), 0);
    ServerSocket = OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
    if (!ServerSocket) return Log("Can\"t create socket");
    if (!ServerSocket->Bind(ServerBind)) return Log("Can\"t bind socket");
    if (!OpenClientSocket(localPort)) return;
    if (!ClientSocket->Bind(ClientBind)) return Log("Can\"t bind socket");
    Sessions = std::make_shared<QuakeWorldSessionTable>();
    ServerAddr.SetFamily(FamilyIpv4);
    ClientAddr.SetFamily(Family);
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
    const std::optional<std::string> hostName = LocalHostName();
    const std::optional<Ipv4Bytes> hostAddress =
        hostName ? LookupHostIpv4(*hostName, Context.Threads.StopSignal()) : std::nullopt;
    if (!hostAddress) return Log("Can't get local IP-Address");
    ClientBind.SetIpv4(*hostAddress);
    // With listening port 0 the system chose one; name that one, not 0.
    if (const std::optional<SocketAddress> local = ClientSocket->LocalAddress()) ClientBind.SetPort(local->Port());
    LocalAddrText = FormatDottedQuad(*hostAddress) + ":" + std::to_string(ClientBind.Port());
    Log("TCP/IP initialized  : " + LocalAddrText);
}

void RelayListener::EndServing() {
    Sessions.reset();
    RelayEndpoint::EndServing();
}

// --- Client datagrams ---------------------------------------------------------

void RelayListener::ServeClientSide() {
    ReceiveSlot slot{Buffer.Datagrams(), Buffer.Capacity(), -1, 0, {}};
    slot.Length = ClientSocket->ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
    const std::optional<ClientDatagram> datagram = AcceptFromClient(slot);
    if (!datagram) return;
    const SocketAddress& source = datagram->Source;
    // A session's datagrams go straight to its server: never classified or
    // logged, and they leave ClientAddr to the clients without one.
    if (PassToSession(datagram->GameData, datagram->HasGameData, source)) return;
    ClientAddr = source;
    NoteQuakeWorldAsker(datagram->GameData, source);
    if (!ClassifyClientPacket(datagram->GameData, datagram->ReceivedLength, source)) return;
    if (!ResolveTarget()) return;
    if (!datagram->HasGameData) return Log("Server Send Error");
    SendToServer(datagram->GameData);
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

void RelayListener::NoteQuakeWorldAsker(std::span<const uint8_t> gameData, const SocketAddress& source) {
    // A status query that arrives while a challenge is on its way must not
    // take the challenge, and the session, from the client that asked.
    if (AsksToConnect(gameData)) QuakeWorldAsker = source;
}

bool RelayListener::ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength,
                                         const SocketAddress& source) {
    const ClientClassification verdict = ClassifyClientDatagram(gameData, receivedLength, SourceText(source), SourcePort(source));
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

bool RelayListener::ResolveTarget() {
    // The history insertion comes with the read, before the text is
    // resolved and whether or not it can be.
    const WindowOperations::TargetTexts target = Context.Window.TakeTarget();
    const std::string& serverText = target.ServerText;
    Ipv4Bytes address = InetAddr(serverText);
    // 255.255.255.255 is also what the conversion answers for "not an
    // address", so that text goes through the name lookup as well.
    if (address == InetAddrNone) {
        const std::optional<Ipv4Bytes> found = LookupHostIpv4(serverText, Context.Threads.StopSignal());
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

void RelayListener::SendToServer(std::span<const uint8_t> gameData) {
    // A listener whose fresh server socket could not be opened tries again now.
    if (!ServerSocket && !OpenServerSocket()) return Log("Server Send Error");
    if (ServerSocket->SendTo(gameData.data(), gameData.size(), ServerAddr) < 0) Log("Server Send Error");
}

// --- Server replies -------------------------------------------------------------

void RelayListener::ServeServerSide() {
    ReceiveSlot slot{Buffer.Datagrams(), Buffer.Capacity(), -1, 0, {}};
    slot.Length = ServerSocket->ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
    if (!AcceptFromServer(slot)) return;
    const SocketAddress client = ClientAddr;
    const std::optional<size_t> forward = ClassifyServerPacket(static_cast<size_t>(slot.Length), slot.Source);
    if (!forward) return;
    if (!SendBufferedToClient(*forward, client)) ErrorBox("Server Send Error");
}

std::optional<size_t> RelayListener::ClassifyServerPacket(size_t length, const SocketAddress& source) {
    const std::string sourceText = FormatDottedQuad(source.Ipv4());
    const ServerClassification verdict = ClassifyServerDatagram(Buffer.Datagram(length), sourceText, source.Port());
    switch (verdict.Kind) {
        case ServerReplyKind::Forward:
            if (!verdict.LogLine.empty()) Log(verdict.LogLine);
            return length;
        case ServerReplyKind::ConnectionAccepted: return ConnectionHandOver(length, source);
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
            return QuakeWorldHandOver(length, source);
        case ServerReplyKind::QuakeWorldReply:
            // Status text, prints, ping answers: the client takes them only
            // from the port it sent to, the listening port.
            Log(verdict.LogLine);
            return length;
    }
    return length;
}

std::optional<uint16_t> RelayListener::CloseServerSocketForHandOver() {
    const std::optional<SocketAddress> local = ServerSocket->LocalAddress();
    const bool closed = ServerSocket->Close();
    ServerSocket.reset();
    if (!closed) {
        Log("Can't close socket");
        return std::nullopt;
    }
    return local ? local->Port() : 0;
}

bool RelayListener::OpenServerSocket() {
    ServerBind.SetIpv4(ChooseSourceAddress());
    ServerSocket = OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
    if (!ServerSocket) {
        Log("Can't create socket");
        return false;
    }
    if (!ServerSocket->Bind(ServerBind)) {
        // Closed, so that the next client datagram opens a new one.
        ServerSocket->Close();
        ServerSocket.reset();
        Log("Can't bind socket");
        return false;
    }
    return true;
}

std::optional<size_t> RelayListener::ConnectionHandOver(size_t length, const SocketAddress& source) {
    // Refused before anything changes: the listener keeps its socket, and the
    // client's retry may find room.
    if (!Context.Admission.Admit()) return std::nullopt;
    const std::span<uint8_t> reply = Buffer.Datagram(length);
    const uint16_t acceptedPort = ReadAcceptedPort(reply);
    const std::optional<uint16_t> oldPort = CloseServerSocketForHandOver();
    if (!oldPort) return std::nullopt;
    SocketAddress server = ServerAddr;
    server.SetPort(acceptedPort);
    // The handed-over port keeps its address too.
    const std::shared_ptr<ConnectionEndpoint> endpoint =
        ConnectionEndpoint::Create(Context, ClientAddr, server, *oldPort, Family, ServerBind.Ipv4());
    const std::optional<SocketAddress> endpointLocal = endpoint->ClientLocalAddress();
    // Without a working endpoint on a known port the rewritten reply would
    // send the client nowhere; it is dropped below and the client asks again.
    const bool handedOver = *oldPort != 0 && endpoint->CanServe() && endpointLocal.has_value();
    if (handedOver)
        WriteAcceptedPort(reply, Family == FamilyIpx ? endpointLocal->IpxSocketNumber() : endpointLocal->Port());
    const bool started = endpoint->Start();
    if (!OpenServerSocket()) return std::nullopt;
    Log(ConnectionAcceptedLine(acceptedPort, source.Port()));
    if (!handedOver || !started) {
        Log("Connection hand-over failed, reply dropped");
        return std::nullopt;
    }
    return length;
}

std::optional<size_t> RelayListener::QuakeWorldHandOver(size_t length, const SocketAddress& source) {
    const SocketAddress client = QuakeWorldReplyClient();
    // A client with a session talks to the server through it; a reply of
    // this kind reaching the listener for it is relayed like any other.
    if (Sessions->Has(client)) return length;
    // Refused before anything changes, as a connection hand-over is: the
    // client asks again and gets in once a connection has ended.
    if (!Context.Admission.Admit()) return std::nullopt;
    QuakeWorldAsker.reset();
    // The server has seen the client at this socket's port: the socket
    // itself goes to the session, so the port never changes hands.
    auto session = std::make_shared<QuakeWorldSession>(client, source, std::move(ServerSocket),
                                                       QuakeWorldSession::Clock::now());
    const std::shared_ptr<QuakeWorldSessionEndpoint> endpoint =
        QuakeWorldSessionEndpoint::Create(Context, ClientSocket, session, Sessions, Family);
    // In the table before its thread runs, so that it finds itself there;
    // a session that cannot run has left the table again when Start() returns.
    Sessions->Add(session);
    const bool started = endpoint->Start();
    // Opened once the session counts, so that the source-address pool sees
    // its address in use. Should it fail, the session serves all the same and
    // the listener opens one with its next client datagram.
    OpenServerSocket();
    if (!started) {
        // Without its session the client's connect would reach the server from
        // another port than its challenge; it asks again instead.
        Log("QuakeWorld hand-over failed, reply dropped");
        return std::nullopt;
    }
    // Sent by the listener, from the port the client sent its request to:
    // clients take a connectionless reply from no other.
    if (!SendBufferedToClient(length, client)) ErrorBox("Server Send Error");
    return std::nullopt;
}

SocketAddress RelayListener::QuakeWorldReplyClient() const { return QuakeWorldAsker ? *QuakeWorldAsker : ClientAddr; }

bool RelayListener::SendBufferedToClient(size_t length, const SocketAddress& client) {
    const std::span<const uint8_t> outgoing = Buffer.Outgoing(length, PrefixLength());
    return ClientSocket->SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

}  // namespace relvane
