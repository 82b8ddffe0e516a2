#include "endpoint/ConnectionEndpoint.h"

#include <string>

namespace relvane {
namespace {

// A connection endpoint only receives and sends.
constexpr size_t ConnectionStackBytes = 128 * 1024 * ThreadStackScale;

}  // namespace

std::shared_ptr<ConnectionEndpoint> ConnectionEndpoint::Create(EndpointContext& context, const SocketAddress& client,
                                                               const SocketAddress& server, uint16_t serverLocalPort,
                                                               uint16_t family,
                                                               std::optional<Ipv4Bytes> serverLocalAddress) {
    std::shared_ptr<ConnectionEndpoint> endpoint(new ConnectionEndpoint(context, family));
    endpoint->SetUp(client, server, serverLocalPort, serverLocalAddress);
    return endpoint;
}

ConnectionEndpoint::ConnectionEndpoint(EndpointContext& context, uint16_t family)
    : RelayEndpoint(context, family, ConnectionStackBytes) {}

void ConnectionEndpoint::SetUp(const SocketAddress& client, const SocketAddress& server, uint16_t serverLocalPort,
                               std::optional<Ipv4Bytes> serverLocalAddress) {
    ServerBind = MakeIpv4Address(serverLocalAddress ? *serverLocalAddress : ChooseSourceAddress(), serverLocalPort);
    ServerSocket = OpenSocket(FamilyIpv4, SocketRole::ConnectionServer);
    if (!ServerSocket) return Log("Can\"t create socket");
    if (!ServerSocket->Bind(ServerBind)) return Log("Can\"t bind socket");
    ClientBind = SocketAddress();
    ClientBind.SetFamily(Family);
    ClientSocket = OpenSocket(Family, SocketRole::ConnectionClient);
    if (Family == FamilyIpx) {
        if (!ClientSocket || !ClientSocket->EnableBroadcast()) return Log("Setsockopt Error");
    } else if (!ClientSocket) {
        ErrorBox("Can't create socket");
        return Log("Can\"t bind socket");
    }
    if (!ClientSocket->Bind(ClientBind)) return Log("Can\"t bind socket");
    CompleteSetUp(client, server);
}

void ConnectionEndpoint::CompleteSetUp(const SocketAddress& client, const SocketAddress& server) {
    ServerAddr = server;
    ServerAddr.SetFamily(FamilyIpv4);
    ClientAddr = client;
    ClientAddr.SetFamily(Family);
    Batch.emplace(static_cast<size_t>(Context.Settings.BufferSize));
    SetUpComplete();
    const std::optional<SocketAddress> local = ClientSocket->LocalAddress();
    if (!local) return Log("Can\"t get new address");
    ClientBind = *local;
    if (Family == FamilyIpx) Log("New IPX Connection");
    else
        Log("New TCP/IP Connection CLocal : " + std::to_string(ClientBind.Port()) +
            " SLocal : " + std::to_string(ServerBind.Port()));
    CountAsConnection();
}

int64_t ConnectionEndpoint::WaitLimitMicroseconds() const { return Context.Settings.IdleTimeout.count(); }

void ConnectionEndpoint::EndServing() {
    Batch.reset();
    RelayEndpoint::EndServing();
}

// --- Client to server --------------------------------------------------------

void ConnectionEndpoint::ServeClientSide() {
    const size_t count = ClientSocket->ReceiveBatch(Batch->FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeClientDatagram(Batch->Slot(i));
    FlushToServer();
}

void ConnectionEndpoint::TakeClientDatagram(const ReceiveSlot& slot) {
    const std::optional<ClientDatagram> datagram = AcceptFromClient(slot);
    if (!datagram) return;
    if (!datagram->HasGameData || !ServerSocket) return Log("Server Send Error");
    Batch->Queue(datagram->GameData);
    QueuedFor = Queued::ForServer;
}

void ConnectionEndpoint::FlushToServer() {
    if (!Batch->HasQueued()) return;
    QueuedFor = Queued::Nothing;
    const std::span<SendSlot> sends = Batch->TakeQueued();
    ServerSocket->SendBatch(sends, ServerAddr);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) Log("Server Send Error");
}

// --- Server to client --------------------------------------------------------

void ConnectionEndpoint::ServeServerSide() {
    const size_t count = ServerSocket->ReceiveBatch(Batch->FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeServerDatagram(i);
    FlushToClient();
}

void ConnectionEndpoint::TakeServerDatagram(size_t index) {
    const ReceiveSlot& slot = Batch->Slot(index);
    if (!AcceptFromServer(slot)) return;
    const SocketAddress client = ClientForServerDatagram(slot.Source);
    // One send carries datagrams for one client: a QuakeWorld child may be
    // re-pointed between two of them.
    if (Batch->HasQueued() && !(client == BatchClient)) FlushToClient();
    BatchClient = client;
    Batch->QueueOutgoing(index, static_cast<size_t>(slot.Length), PrefixLength());
    QueuedFor = Queued::ForClient;
}

SocketAddress ConnectionEndpoint::ClientForServerDatagram(const SocketAddress&) { return ClientAddr; }

void ConnectionEndpoint::FlushToClient() {
    if (!Batch->HasQueued()) return;
    QueuedFor = Queued::Nothing;
    const std::span<SendSlot> sends = Batch->TakeQueued();
    ClientSocket->SendBatch(sends, BatchClient);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) ErrorBox("Server Send Error", send.Error);
}

void ConnectionEndpoint::BeforeLogLine() {
    if (!Batch) return;
    switch (QueuedFor) {
        case Queued::ForServer: return FlushToServer();
        case Queued::ForClient: return FlushToClient();
        case Queued::Nothing: return;
    }
}

}  // namespace relvane
