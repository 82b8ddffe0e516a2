/*
 * Relays one handed-over connection between a client-side socket it opens and a server-side socket
 * it takes over from a flow. CreateFromFlow sets up the sockets and CompleteSetUp allocates the
 * shared DatagramBatch; after that, everything runs on the endpoint's loop. Each readiness
 * callback receives one batch, judges each datagram in turn, queues the ones to forward and
 * flushes them in one send. QueuedFor records which peer the queue is for, so BeforeLogLine can
 * flush it first. Retried connection requests arrive through RelayRetriedRequest, and the server's
 * control replies to them go back out through ControlReplies.
 */
#include "endpoint/ConnectionEndpoint.h"

#include <cstring>
#include <string>
#include <utility>

#include "protocol/ConnectionRequest.h"
#include "protocol/GameDatagram.h"
#include "protocol/ServerClassification.h"

namespace relvane {

std::shared_ptr<ConnectionEndpoint> ConnectionEndpoint::CreateFromFlow(EndpointContext& context, EventLoop& loop,
                                                                       const SocketAddress& client,
                                                                       const SocketAddress& server,
                                                                       std::unique_ptr<DatagramSocket> serverSocket,
                                                                       uint16_t family) {
    std::shared_ptr<ConnectionEndpoint> endpoint(new ConnectionEndpoint(context, family, loop));
    const std::optional<SocketAddress> local = serverSocket->LocalAddress();
    endpoint->ServerBind = local ? *local : MakeIpv4Address({0, 0, 0, 0}, 0);
    if (endpoint->ServerBind.Family() != server.Family()) endpoint->ServerBind = MakeIpv4Address({0, 0, 0, 0}, 0);
    endpoint->ServerSocket = std::move(serverSocket);
    // On failure the endpoint is still returned without set-up; ConnectionHandOvers checks
    // CanServe() and ClientLocalAddress() before using it.
    if (endpoint->OpenClientSide(client)) endpoint->CompleteSetUp(client, server);
    return endpoint;
}

namespace {

// The span of the count lines of the endpoint's limits.
SendFailureReport::Clock::duration ReportInterval(const EndpointContext& context) {
    // duration_cast truncates to the report clock's resolution; both limiters share this span.
    return std::chrono::duration_cast<SendFailureReport::Clock::duration>(context.Settings.LimitReportInterval);
}

}  // namespace

ConnectionEndpoint::ConnectionEndpoint(EndpointContext& context, uint16_t family, EventLoop& loop)
    : RelayEndpoint(context, family, loop),
      ClientReady([this] { ServeClientSide(); }),
      ServerReady([this] { ServeServerSide(); }),
      SendFailures("Server Send Error", context.Counters, ReportInterval(context), 8),
      StrangerLines(context.Settings.StrangerLog, context.Counters, ReportInterval(context), 8) {}

ConnectionEndpoint::~ConnectionEndpoint() = default;

std::optional<SocketAddress> ConnectionEndpoint::ClientLocalAddress() const {
    // Empty before OpenClientSide has made a socket, or when it failed to make one.
    if (!ClientSocket) return std::nullopt;
    return ClientSocket->LocalAddress();
}

// --- Set-up, on the creator's thread -------------------------------------

bool ConnectionEndpoint::OpenServerSide(uint16_t serverLocalPort) {
    // Only IPv4; the port is set after the address is chosen, so a serverLocalPort of 0 lets the
    // system pick at bind time.
    ServerBind = ChooseSourceAddress(FamilyIpv4);
    ServerBind.SetPort(serverLocalPort);
    ServerSocket = Context.Sockets.OpenSocket(FamilyIpv4, SocketRole::ConnectionServer);
    if (!ServerSocket) {
        Log("Can\"t create socket");
        return false;
    }
    if (!ServerSocket->Bind(ServerBind)) {
        Log("Can\"t bind socket");
        return false;
    }
    return true;
}

bool ConnectionEndpoint::OpenClientSide(const SocketAddress& client) {
    // Where its listener listens for the client's family, so that its
    // client reaches it, and its replies leave from the address the client knows.
    ClientFamily::OpenedSocket opened = Family.OpenClientSocket(
        Context.Sockets, Context.Settings.ListenPlaceFor(client), SocketRole::ConnectionClient, 0);
    if (!opened.Socket) {
        if (opened.ErrorBoxMessage) ErrorBox(*opened.ErrorBoxMessage);
        Log(opened.LogLine);
        return false;
    }
    ClientBind = opened.Bind;
    ClientSocket = std::move(opened.Socket);
    // ClientBind may still carry port 0 here; CompleteSetUp reads the real port back once set-up
    // is done.
    if (!ClientSocket->Bind(ClientBind)) {
        Log("Can\"t bind socket");
        return false;
    }
    return true;
}

void ConnectionEndpoint::CompleteSetUp(const SocketAddress& client, const SocketAddress& server) {
    ServerAddr = server;
    ClientAddr = client;
    // Allocated before SetUpDone, and BeforeLogLine does nothing while Batch is empty, so set-up
    // log lines never try to flush.
    Batch.emplace(static_cast<size_t>(Context.Settings.BufferSize));
    SetUpDone();
    const std::optional<SocketAddress> local = ClientSocket->LocalAddress();
    // Failing here leaves the endpoint set up but neither logged as a new connection nor counted.
    if (!local) return Log("Can\"t get new address");
    ClientBind = *local;
    Log(Family.NewConnectionLine(ClientBind.Port(), ServerBind.Port()));
    CountAsConnection(ServerBind, ConnectionDescription{ListedKind(), EndpointText(ClientAddr),
                                                        ServerEndpointText(ServerAddr), FormatHostAddress(ServerBind)});
}

// --- On the endpoint's loop ------------------------------------------------------

bool ConnectionEndpoint::WatchSockets() {
    // Short-circuits: when the client socket can't be watched, the server socket is never watched.
    return Loop.Watch(ClientSocket->WaitHandle(), ClientReady) && Loop.Watch(ServerSocket->WaitHandle(), ServerReady);
}

void ConnectionEndpoint::OnRegistered() {
    LastActive = EventLoop::Clock::now();
    // Endpoints that serve until the relay ends never get a timer.
    if (EndsWhenIdle()) ArmIdleTimer();
    if (!Held.empty()) RelayHeldDatagrams();
}

// Held datagrams came from the server, so they go through TakeServerDatagram as if just read. One
// that is larger than a slot is skipped without using the slot, so with the second held datagram
// too big, the third fills slot 1. Anything beyond one batch is dropped when Held is cleared.
void ConnectionEndpoint::RelayHeldDatagrams() {
    const std::span<ReceiveSlot> slots = Batch->FreshSlots();
    size_t count = 0;
    for (const HeldDatagram& held : Held) {
        if (count == slots.size()) break;
        ReceiveSlot& slot = slots[count];
        if (held.Data.size() > slot.Capacity) continue;
        std::memcpy(slot.Buffer, held.Data.data(), held.Data.size());
        slot.Length = static_cast<int>(held.Data.size());
        slot.Source = held.Source;
        ++count;
    }
    Held = {};
    for (size_t i = 0; i < count; ++i) TakeServerDatagram(i);
    FlushToClient();
}

void ConnectionEndpoint::StopServing() {
    Loop.Forget(ClientSocket->WaitHandle());
    Loop.Forget(ServerSocket->WaitHandle());
    if (IdleTimer) Loop.Cancel(*IdleTimer);
    IdleTimer.reset();
}

void ConnectionEndpoint::ArmIdleTimer() {
    const auto idle = std::chrono::duration_cast<EventLoop::Clock::duration>(Context.Settings.IdleTimeout);
    // The deadline counts from the last activity, not from now.
    IdleTimer = Loop.RunAt(LastActive + idle, [this] { IdleTimerFired(); });
}

void ConnectionEndpoint::IdleTimerFired() {
    IdleTimer.reset();
    // Armed once, and moved on only when it fires: a datagram costs no timer work.
    const auto idle = std::chrono::duration_cast<EventLoop::Clock::duration>(Context.Settings.IdleTimeout);
    // Example: with an IdleTimeout of 30 s, armed at t=0 and a datagram at t=20, it fires at t=30,
    // sees 10 s of quiet and re-arms for t=50.
    if (EventLoop::Clock::now() - LastActive >= idle) return End();
    ArmIdleTimer();
}

// --- Client to server --------------------------------------------------------

void ConnectionEndpoint::ServeClientSide() {
    LastActive = EventLoop::Clock::now();
    // FreshSlots resets every slot, so nothing from the previous pass, including held datagrams,
    // is read again.
    const size_t count = ClientSocket->ReceiveBatch(Batch->FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeClientDatagram(Batch->Slot(i));
    FlushToServer();
}

void ConnectionEndpoint::TakeClientDatagram(const ReceiveSlot& slot) {
    // AcceptFromClient decides what a datagram from a stranger means; a nullopt result drops the
    // datagram.
    const std::optional<ClientDatagram> datagram = AcceptFromClient(slot, slot.Source == ClientAddr);
    if (!datagram) return;
    if (!datagram->HasGameData) return Log("Server Send Error");
    // The queued span points into the slot, which stays untouched until FlushToServer at the end
    // of this same pass.
    Batch->Queue(datagram->GameData);
    QueuedFor = Queued::ForServer;
}

void ConnectionEndpoint::FlushToServer() {
    if (!Batch->HasQueued()) return;
    // Reset before sending, so a failure line logged below reaches BeforeLogLine with nothing to
    // flush.
    QueuedFor = Queued::Nothing;
    const std::span<SendSlot> sends = Batch->TakeQueued();
    ServerSocket->SendBatch(sends, ServerAddr);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) ServerSendFailed(ServerAddr, send.Error);
}

// --- Server to client --------------------------------------------------------

void ConnectionEndpoint::ServeServerSide() {
    LastActive = EventLoop::Clock::now();
    const size_t count = ServerSocket->ReceiveBatch(Batch->FreshSlots());
    for (size_t i = 0; i < count; ++i) TakeServerDatagram(i);
    FlushToClient();
}

void ConnectionEndpoint::TakeServerDatagram(size_t index) {
    const ReceiveSlot& slot = Batch->Slot(index);
    // Only a control packet from where the retry went answers it: a server
    // that plays from its listening socket sends game datagrams from there
    // too, and those go to the client from the accepted port as ever.
    if (ControlServer && slot.Length >= 0 && slot.Source == *ControlServer &&
        IsNetQuakeControlPacket(std::span<const uint8_t>(slot.Buffer, static_cast<size_t>(slot.Length))))
        return TakeControlReply(slot);
    if (!AcceptFromServer(slot, slot.Source == ServerAddr)) return;
    // For IPX, the prefix is written as zeros into the area reserved in front of the slot.
    Batch->QueueOutgoing(index, static_cast<size_t>(slot.Length), Family.PrefixLength());
    QueuedFor = Queued::ForClient;
}

void ConnectionEndpoint::RelayRetriedRequest(std::vector<uint8_t> request, const SocketAddress& controlServer) {
    // The task holds the endpoint alive until it runs, and the request is moved in so no other
    // thread touches it.
    Loop.Queue([self = std::static_pointer_cast<ConnectionEndpoint>(shared_from_this()), request = std::move(request),
                controlServer] {
        // An endpoint that has already ended drops the retry.
        if (!self->IsRegistered()) return;
        // Written on the loop thread, the only thread that reads it in TakeServerDatagram.
        self->ControlServer = controlServer;
        if (self->ServerSocket->SendTo(request.data(), request.size(), controlServer) < 0)
            self->ServerSendFailed(controlServer, LastSocketError());
    });
}

void ConnectionEndpoint::TakeControlReply(const ReceiveSlot& slot) {
    // The result is ignored, so a control reply is counted and judged but always passed on.
    AcceptFromServer(slot, true);
    const std::span<uint8_t> reply(slot.Buffer, static_cast<size_t>(slot.Length));
    // The server accepts the retry as it did the request: the client is
    // sent here again.
    if (IsNetQuakeControlPacket(reply) && reply[ControlCommandIndex] == ConnectionAcceptedCommand &&
        reply.size() >= ConnectionAcceptedMinLength) {
        const uint16_t acceptedPort = ReadAcceptedPort(reply);
        WriteAcceptedPort(reply, Family.PortOf(ClientBind));
        Log(ConnectionAcceptedLine(acceptedPort, slot.Source.Port()));
    }
    // Copied out because the slot is refilled on the next pass; nothing is passed if
    // PassControlRepliesTo was never called.
    if (ControlReplies) ControlReplies(std::vector<uint8_t>(reply.begin(), reply.end()));
}

void ConnectionEndpoint::FlushToClient() {
    if (!Batch->HasQueued()) return;
    QueuedFor = Queued::Nothing;
    const std::span<SendSlot> sends = Batch->TakeQueued();
    ClientSocket->SendBatch(sends, ClientAddr);
    for (const SendSlot& send : sends)
        if (send.Sent < 0) ClientSendFailed(ClientAddr, send.Error);
}

void ConnectionEndpoint::LogCausedBy(const SocketAddress& source, const std::string& message) {
    // Lines are limited per source, so one noisy sender can't flood the log.
    StrangerLines.Write(source, message, StrangerLogLimiter::Clock::now(),
                        [this](const std::string& line) { Log(line); });
}

// The count of a target that keeps failing comes with its next failure
// after the minute.
void ConnectionEndpoint::ServerSendFailed(const SocketAddress& target, int errorCode) {
    SendFailures.Failed(target, errorCode, SendFailureReport::Clock::now(),
                        [this](const std::string& line) { Log(line); });
}

void ConnectionEndpoint::ClientSendFailed(const SocketAddress& client, int errorCode) {
    // Shares the SendFailures table with server failures, keyed by the client's address.
    SendFailures.Failed(client, errorCode, SendFailureReport::Clock::now(),
                        [this](const std::string& line) { Log(line); });
}

// Sends what this pass already accepted before the line is written, so the sends happen in the
// same order as the log.
void ConnectionEndpoint::BeforeLogLine() {
    if (!Batch) return;
    switch (QueuedFor) {
        case Queued::ForServer: return FlushToServer();
        case Queued::ForClient: return FlushToClient();
        case Queued::Nothing: return;
    }
}

}  // namespace relvane
