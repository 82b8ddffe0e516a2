#pragma once
// The NetQuake control datagrams that tests send through the relay: a
// client's connection request and a server's accept naming the port the
// client is to use next.

#include <cstdint>

#include "LoopbackPeer.h"

namespace relvane::testing {

// CCREQ_CONNECT for "QUAKE", protocol 3.
Datagram NetQuakeConnectRequest();
// CCREP_ACCEPT naming port.
Datagram NetQuakeAcceptReply(uint16_t port);
// The port an accept names; 0 for a datagram too short to be one.
uint16_t AcceptedPort(const Datagram& accept);

}  // namespace relvane::testing
