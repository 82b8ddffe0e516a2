// The steps of RelayEndpoint that only listeners take: passing a QuakeWorld
// session's datagrams on, classifying client datagrams (with the QuakeWorld
// child and remote control), classifying server replies, and the two
// hand-overs of a connection to a new endpoint.

#include "endpoint/RelayEndpoint.h"

#include <array>
#include <cstring>

#include "protocol/ClientClassification.h"
#include "protocol/QuakeWorldConnectionless.h"
#include "RelayEngine.h"
#include "protocol/RemoteControlService.h"
#include "protocol/ServerClassification.h"

namespace relvane {

// --- Client datagrams ---------------------------------------------------------

bool RelayEndpoint::PassToSession(std::span<const uint8_t> gameData, bool hasGameData, const SocketAddress& source) {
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

void RelayEndpoint::NoteQuakeWorldAsker(std::span<const uint8_t> gameData, const SocketAddress& source) {
    // A status query that arrives while a challenge is on its way must not
    // take the challenge, and the session, from the client that asked.
    if (AsksToConnect(gameData)) QuakeWorldAsker = source;
}

bool RelayEndpoint::ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength,
                                     const SocketAddress& source) {
    const ClientVerdict verdict = ClassifyClientDatagram(gameData, receivedLength, SourceText(source), SourcePort(source));
    if (!verdict.LogLine.empty()) Log(verdict.LogLine);
    switch (verdict.Kind) {
        case ClientDatagramKind::QuakeWorldConnect: StartOrRepointQuakeWorldChild(source); return true;
        case ClientDatagramKind::RemoteControl: HandleRemoteControl(gameData, source); return false;
        case ClientDatagramKind::Forward: return true;
    }
    return true;
}

void RelayEndpoint::StartOrRepointQuakeWorldChild(const SocketAddress& source) {
    if (QwChild) return QwChild->FollowQuakeWorldClient(source);
    // Created once; kept even when its set-up fails (port taken), so that a
    // second child is never made.
    QwChild = Create(Engine, source, 0, source, Engine.Settings().QwChildPort, Family, false);
    // In force before the child first waits, so it never ends for silence.
    QwChild->FollowQuakeWorldClient(source);
    QwChild->Start();
}

void RelayEndpoint::HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from) {
    const std::optional<RemoteAllowList>& allowed = Engine.Settings().RemoteAllow;
    if (allowed && !allowed->Allows(from)) {
        return Log("Remote Control refused from " + SourceText(from) + " Port " + std::to_string(SourcePort(from)));
    }
    const RemoteControlPacket request = RemoteControlPacket::DecodeDatagram(gameData);
    const RemoteControlPacket::Bytes reply = ServeRemoteControl(request, Engine.Window()).Encode();
    // Answered from the port the request reached, with the prefix on IPX.
    std::array<uint8_t, DatagramBuffer::PrefixRoom + RemoteControlPacket::Size> datagram{};
    const size_t prefix = PrefixLength();
    std::memcpy(datagram.data() + prefix, reply.data(), reply.size());
    if (ClientSocket->SendTo(datagram.data(), prefix + reply.size(), from) < 0) Log("Remote Control Error");
}

// --- Server replies -------------------------------------------------------------

std::optional<size_t> RelayEndpoint::ClassifyServerPacket(size_t length, const SocketAddress& source) {
    const std::string sourceText = FormatDottedQuad(source.Ipv4());
    const ServerVerdict verdict =
        ClassifyServerDatagram(Buffer->Datagram(length), sourceText, source.Port());
    switch (verdict.Kind) {
        case ServerReplyKind::Forward:
            if (!verdict.LogLine.empty()) Log(verdict.LogLine);
            return length;
        case ServerReplyKind::ConnectionAccepted: return ConnectionHandOver(length, source);
        case ServerReplyKind::ServerInfo: {
            // A reply whose text has no end, or that would outgrow the buffer,
            // goes on unchanged.
            const std::optional<size_t> rewritten =
                RewriteServerInfo(Buffer->Datagram(Buffer->Capacity()), length, LocalAddrText);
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

std::optional<uint16_t> RelayEndpoint::CloseServerSocketForHandOver() {
    const std::optional<SocketAddress> local = ServerSocket->LocalAddress();
    const bool closed = ServerSocket->Close();
    ServerSocket.reset();
    if (!closed) {
        Log("Can't close socket");
        return std::nullopt;
    }
    return local ? local->Port() : 0;
}

bool RelayEndpoint::OpenListenerServerSocket() {
    ServerBind.SetIpv4(ChooseSourceAddress());
    ServerSocket = OpenSocket(FamilyIpv4, false);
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

std::optional<size_t> RelayEndpoint::ConnectionHandOver(size_t length, const SocketAddress& source) {
    // Refused before anything changes: the listener keeps its socket, and the
    // client's retry may find room.
    if (!Engine.AdmitConnection()) return std::nullopt;
    const std::span<uint8_t> reply = Buffer->Datagram(length);
    const uint16_t acceptedPort = ReadAcceptedPort(reply);
    const std::optional<uint16_t> oldPort = CloseServerSocketForHandOver();
    if (!oldPort) return std::nullopt;
    SocketAddress server = ServerAddr;
    server.SetPort(acceptedPort);
    SocketAddress client;
    {
        std::lock_guard lock(ChildLock);
        client = ClientAddr;
    }
    // The handed-over port keeps its address too.
    const std::shared_ptr<RelayEndpoint> endpoint =
        Create(Engine, client, 0, server, *oldPort, Family, false, ServerBind.Ipv4());
    const std::optional<SocketAddress> endpointLocal = endpoint->ClientLocalAddress();
    // Without a working endpoint on a known port the rewritten reply would
    // send the client nowhere; it is dropped below and the client asks again.
    const bool handedOver = *oldPort != 0 && endpoint->CanServe() && endpointLocal.has_value();
    if (handedOver)
        WriteAcceptedPort(reply, Family == FamilyIpx ? endpointLocal->IpxSocketNumber() : endpointLocal->Port());
    const bool started = endpoint->Start();
    if (!OpenListenerServerSocket()) return std::nullopt;
    Log(ConnectionAcceptedLine(acceptedPort, source.Port()));
    if (!handedOver || !started) {
        Log("Connection hand-over failed, reply dropped");
        return std::nullopt;
    }
    return length;
}

std::optional<size_t> RelayEndpoint::QuakeWorldHandOver(size_t length, const SocketAddress& source) {
    const SocketAddress client = QuakeWorldReplyClient();
    // A client with a session talks to the server through it; a reply of
    // this kind reaching the listener for it is relayed like any other.
    if (Sessions->Has(client)) return length;
    // Refused before anything changes, as a connection hand-over is: the
    // client asks again and gets in once a connection has ended.
    if (!Engine.AdmitConnection()) return std::nullopt;
    QuakeWorldAsker.reset();
    // The server has seen the client at this socket's port: the socket
    // itself goes to the session, so the port never changes hands.
    auto session = std::make_shared<QuakeWorldSession>(client, source, std::move(ServerSocket),
                                                       QuakeWorldSession::Clock::now());
    const std::shared_ptr<RelayEndpoint> endpoint = CreateSession(Engine, ClientSocket, session, Sessions, Family);
    // In the table before its thread runs, so that it finds itself there;
    // a session that cannot run has left the table again when Start() returns.
    Sessions->Add(session);
    const bool started = endpoint->Start();
    // Opened once the session counts, so that the source-address pool sees
    // its address in use. Should it fail, the session serves all the same and
    // the listener opens one with its next client datagram.
    OpenListenerServerSocket();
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

SocketAddress RelayEndpoint::QuakeWorldReplyClient() {
    if (QuakeWorldAsker) return *QuakeWorldAsker;
    std::lock_guard lock(ChildLock);
    return ClientAddr;
}

}  // namespace relvane
