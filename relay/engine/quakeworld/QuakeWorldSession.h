#pragma once
// What a listener's flow holds once the server has accepted its client's
// QuakeWorld connection: the flow is that client's session from then on.
// The server's game datagrams come from Server alone and go to the client
// unread, from the listening port; the client's go to Server. The session
// counts as a live connection for as long as it lasts.
//
// Listener's loop thread only, as the flow that holds it.

#include <cstdint>
#include <memory>
#include <optional>

#include "CountedConnection.h"
#include "SocketAddress.h"

namespace relvane {

struct QuakeWorldSession {
    SocketAddress Server;  // the source of the reply that began the session
    // The client's qport, when its connect named one: a sequenced packet
    // from another port of the client's host with this qport is the session's.
    std::optional<uint16_t> Qport;
    std::unique_ptr<CountedConnection> Count;
};

}  // namespace relvane
