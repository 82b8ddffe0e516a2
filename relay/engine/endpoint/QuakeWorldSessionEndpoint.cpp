#include "endpoint/QuakeWorldSessionEndpoint.h"

#include <algorithm>
#include <chrono>

namespace relvane {

std::shared_ptr<QuakeWorldSessionEndpoint> QuakeWorldSessionEndpoint::Create(
    EndpointContext& context, std::shared_ptr<DatagramSocket> clientSocket, std::shared_ptr<QuakeWorldSession> session,
    std::shared_ptr<QuakeWorldSessionTable> table, uint16_t family) {
    std::shared_ptr<QuakeWorldSessionEndpoint> endpoint(new QuakeWorldSessionEndpoint(context, family));
    endpoint->SetUp(std::move(clientSocket), std::move(session), std::move(table));
    return endpoint;
}

void QuakeWorldSessionEndpoint::SetUp(std::shared_ptr<DatagramSocket> clientSocket,
                                      std::shared_ptr<QuakeWorldSession> session,
                                      std::shared_ptr<QuakeWorldSessionTable> table) {
    // Both sockets are open and bound already: the server side is the one its
    // listener handed over, whose port the set-up line names.
    ServerSocket = session->ServerSocket;
    const std::optional<SocketAddress> handedOver = ServerSocket->LocalAddress();
    ServerBind = handedOver ? *handedOver : MakeIpv4Address({0, 0, 0, 0}, 0);
    ClientSocket = std::move(clientSocket);
    Table = std::move(table);
    Session = std::move(session);
    CompleteSetUp(Session->Client, Session->Server);
}

SocketAddress QuakeWorldSessionEndpoint::ClientForServerDatagram(const SocketAddress&) {
    Session->MarkActive(QuakeWorldSession::Clock::now());
    return ClientAddr;
}

int64_t QuakeWorldSessionEndpoint::WaitLimitMicroseconds() const {
    // The listener marks the client's datagrams, this endpoint the server's:
    // the session may be quiet until the idle limit after the later of the two.
    const QuakeWorldSession::Clock::duration left =
        Session->LastActive() + Context.Settings.IdleTimeout - QuakeWorldSession::Clock::now();
    return std::max<int64_t>(0, std::chrono::ceil<std::chrono::microseconds>(left).count());
}

bool QuakeWorldSessionEndpoint::ServesOnAfterSilence() {
    return !Table->EndIfQuiet(*Session, QuakeWorldSession::Clock::now(), Context.Settings.IdleTimeout);
}

void QuakeWorldSessionEndpoint::EndServing() {
    // It leaves its listener's table first, so that nothing more is passed to it.
    if (Session && Table) Table->Remove(*Session);
    Session.reset();
    Table.reset();
    ConnectionEndpoint::EndServing();
}

}  // namespace relvane
