#pragma once
// A connection endpoint: relays one handed-over connection both ways without
// looking at the data. Its client side is a socket of its own on a
// system-chosen port, which the hand-over wrote into the reply; its server
// side is the socket of the client's flow, taken over open, so the server
// keeps the address and port it knows and nothing it sent after its accept
// is lost. It counts in Connections while it serves and ends after
// IdleTimeout with nothing received on either side.
//
// What is waiting on a ready socket is taken in one batch; each datagram is
// still judged, counted and logged alone, in order, and those forwarded
// leave in one send per peer.
//
// Threads: Create() on the creator's (a listener's) loop thread; Start()
// hands the endpoint to its own loop, where everything else runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/DatagramBatch.h"
#include "endpoint/HeldDatagram.h"
#include "endpoint/RelayEndpoint.h"
#include "limits/SendFailureReport.h"
#include "limits/StrangerLogLimiter.h"
#include "loop/ReadinessCallback.h"

namespace relvane {

class ConnectionEndpoint : public RelayEndpoint {
public:
    // client: where the server's datagrams go; server: where the client's go.
    // serverSocket: the flow's socket, open and bound, which the endpoint
    // takes over. The endpoint will live on loop.
    static std::shared_ptr<ConnectionEndpoint> CreateFromFlow(EndpointContext& context, EventLoop& loop,
                                                              const SocketAddress& client,
                                                              const SocketAddress& server,
                                                              std::unique_ptr<DatagramSocket> serverSocket,
                                                              uint16_t family);
    ~ConnectionEndpoint();

    // Creator's thread, before Start(): the local address of the client side.
    std::optional<SocketAddress> ClientLocalAddress() const;

    // Creator's thread, before Start(): pass is given the server's answers
    // to the client's retried connection requests, rewritten to name this
    // endpoint's port; it is called on the endpoint's loop.
    void PassControlRepliesTo(std::function<void(std::vector<uint8_t>)> pass) { ControlReplies = std::move(pass); }
    // Creator's thread, before Start(): datagrams the server socket held that
    // the flow read before handing it over; relayed as if read here, before
    // anything else (at most one batch).
    void RelayFirst(std::vector<HeldDatagram> datagrams) { Held = std::move(datagrams); }
    // Safe to call from other threads: the client asked for its connection
    // again; the request goes to controlServer from this endpoint's server
    // side, where the server knows the client, on the endpoint's loop.
    void RelayRetriedRequest(std::vector<uint8_t> request, const SocketAddress& controlServer);

protected:
    ConnectionEndpoint(EndpointContext& context, uint16_t family, EventLoop& loop);

    // Set-up: a fresh server-side socket bound to serverLocalPort (0: the
    // system chooses) at the pool's address. False (logged) on failure.
    bool OpenServerSide(uint16_t serverLocalPort);
    // Set-up: the client side, on a system-chosen port. False (logged) on failure.
    bool OpenClientSide(const SocketAddress& client);
    // The part of the set-up that follows the sockets: addresses, batch,
    // the set-up line, and the count.
    void CompleteSetUp(const SocketAddress& client, const SocketAddress& server);

    // False: the endpoint serves until the relay ends.
    virtual bool EndsWhenIdle() const { return true; }
    // What the status endpoint lists it as.
    virtual ConnectionKind ListedKind() const {
        return Family.Code() == FamilyIpx ? ConnectionKind::Ipx : ConnectionKind::NetQuake;
    }

    void BeforeLogLine() override;
    // Oversized datagrams at either port: anyone can send them.
    void LogCausedBy(const SocketAddress& source, const std::string& message) override;
    // Reported once a target, then counted (SendFailureReport).
    void ServerSendFailed(const SocketAddress& target, int errorCode) override;
    void ClientSendFailed(const SocketAddress& client, int errorCode) override;

    std::unique_ptr<DatagramSocket> ServerSocket;  // none: not open
    std::unique_ptr<DatagramSocket> ClientSocket;  // none: not open
    SocketAddress ServerBind;                      // the server side's local address
    SocketAddress ClientBind;                      // the client side's local address
    SocketAddress ServerAddr;                      // where the client's datagrams go
    SocketAddress ClientAddr;                      // where the server's datagrams go

private:
    // Loop thread.
    bool WatchSockets() override;
    void StopServing() override;
    void OnRegistered() override;
    void ArmIdleTimer();
    void RelayHeldDatagrams();
    void IdleTimerFired();

    void ServeClientSide();
    void ServeServerSide();
    void TakeControlReply(const ReceiveSlot& slot);
    void TakeClientDatagram(const ReceiveSlot& slot);
    void TakeServerDatagram(size_t index);
    // Send what the batch has queued; before every log line of a batch too.
    void FlushToServer();
    void FlushToClient();

    ReadinessCallback ClientReady;
    ReadinessCallback ServerReady;
    EventLoop::Clock::time_point LastActive{};
    std::optional<EventLoop::TimerId> IdleTimer;
    std::function<void(std::vector<uint8_t>)> ControlReplies;
    std::optional<SocketAddress> ControlServer;  // where the client's retried requests went
    std::vector<HeldDatagram> Held;              // until registered

    // Allocated by the set-up.
    std::optional<DatagramBatch> Batch;
    enum class Queued { Nothing, ForServer, ForClient };
    Queued QueuedFor = Queued::Nothing;
    // Its targets: its server, and its client (or, for the QuakeWorld child, its clients).
    SendFailureReport SendFailures;
    // A small table: its sources are its client, its server and whoever
    // sends to its ports. The count of held-back lines comes with the next
    // line after the minute.
    StrangerLogLimiter StrangerLines;
};

}  // namespace relvane
