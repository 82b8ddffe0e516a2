#pragma once
// A connection endpoint: relays one handed-over connection both ways without
// looking at the data. Its client side is a socket of its own on a
// system-chosen port, which the hand-over wrote into the reply; its server
// side keeps the port (and address) the server already knows. It counts in
// Connections while it serves and ends after IdleTimeout with nothing
// received on either side.
//
// What is waiting on a ready socket is taken in one batch; each datagram is
// still judged, counted and logged alone, in order, and those forwarded
// leave in one send per peer.
//
// Threads: Create() on the creator's (a listener's) thread, the rest on the
// endpoint's own. A connection endpoint shares nothing with other threads
// but the engine's counters and pool; QuakeWorldChild, which does, says so.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "SocketAddress.h"
#include "endpoint/DatagramBatch.h"
#include "endpoint/RelayEndpoint.h"

namespace relvane {

class ConnectionEndpoint : public RelayEndpoint {
public:
    // client: where the server's datagrams go; server: where the client's go.
    // serverLocalPort (0: the system chooses) and serverLocalAddress (none:
    // the source-address pool chooses) are the server side's local address:
    // a handed-over socket keeps both.
    static std::shared_ptr<ConnectionEndpoint> Create(EndpointContext& context, const SocketAddress& client,
                                                      const SocketAddress& server, uint16_t serverLocalPort,
                                                      uint16_t family,
                                                      std::optional<Ipv4Bytes> serverLocalAddress = std::nullopt);

protected:
    ConnectionEndpoint(EndpointContext& context, uint16_t family);

    void SetUp(const SocketAddress& client, const SocketAddress& server, uint16_t serverLocalPort,
               std::optional<Ipv4Bytes> serverLocalAddress);
    // The part of the set-up that follows the sockets: addresses, batch,
    // the set-up line, and the count.
    void CompleteSetUp(const SocketAddress& client, const SocketAddress& server);

    bool FromExpectedClient(const SocketAddress& source) const override { return source == ClientAddr; }
    bool FromExpectedServer(const SocketAddress& source) const override { return source == ServerAddr; }
    // A server datagram from source was taken: where it goes.
    virtual SocketAddress ClientForServerDatagram(const SocketAddress& source);

    void ServeClientSide() override;
    void ServeServerSide() override;
    int64_t WaitLimitMicroseconds() const override;
    void EndServing() override;
    void BeforeLogLine() override;

    SocketAddress ServerAddr;  // where the client's datagrams go
    SocketAddress ClientAddr;  // where the server's datagrams go

private:
    void TakeClientDatagram(const ReceiveSlot& slot);
    void TakeServerDatagram(size_t index);
    // Send what the batch has queued; before every log line of a batch too.
    void FlushToServer();
    void FlushToClient();

    // Allocated by the set-up, freed when serving ends.
    std::optional<DatagramBatch> Batch;
    enum class Queued { Nothing, ForServer, ForClient };
    Queued QueuedFor = Queued::Nothing;
    SocketAddress BatchClient;  // where the sends queued for the client go
};

}  // namespace relvane
