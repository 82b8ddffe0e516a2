#pragma once
// The server side of one QuakeWorld client's session. The listener reads the
// client's datagrams on its own client side and passes them on through the
// session's server socket; this endpoint receives the server's datagrams on
// that socket and sends them to the client from the listener's client side,
// the port the client talks to. It counts in Connections while it serves,
// and ends once nothing passed either way for IdleTimeout.
//
// Threads: Create() and the table's entry on the listener's thread; the
// serving on the endpoint's own. What it shares with the listener (the
// session's activity, the table) is guarded by those objects themselves.

#include <cstdint>
#include <memory>

#include "endpoint/ConnectionEndpoint.h"
#include "quakeworld/QuakeWorldSession.h"
#include "quakeworld/QuakeWorldSessionTable.h"

namespace relvane {

class QuakeWorldSessionEndpoint final : public ConnectionEndpoint {
public:
    // clientSocket is the listener's client side, the server side is
    // session->ServerSocket. The creator adds the session to table before
    // Start(); the endpoint removes it when it ends.
    static std::shared_ptr<QuakeWorldSessionEndpoint> Create(EndpointContext& context,
                                                             std::shared_ptr<DatagramSocket> clientSocket,
                                                             std::shared_ptr<QuakeWorldSession> session,
                                                             std::shared_ptr<QuakeWorldSessionTable> table,
                                                             uint16_t family);

private:
    QuakeWorldSessionEndpoint(EndpointContext& context, uint16_t family) : ConnectionEndpoint(context, family) {}

    void SetUp(std::shared_ptr<DatagramSocket> clientSocket, std::shared_ptr<QuakeWorldSession> session,
               std::shared_ptr<QuakeWorldSessionTable> table);

    // The listener reads the client side.
    bool WatchesClientSide() const override { return false; }
    SocketAddress ClientForServerDatagram(const SocketAddress& source) override;
    int64_t WaitLimitMicroseconds() const override;
    bool ServesOnAfterSilence() override;
    void EndServing() override;

    std::shared_ptr<QuakeWorldSession> Session;
    std::shared_ptr<QuakeWorldSessionTable> Table;  // the listener's, which it leaves when it ends
};

}  // namespace relvane
