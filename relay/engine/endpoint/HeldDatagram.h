#pragma once
// A server's datagram that one part of the relay received and another
// relays: those a flow's socket held after an accept, read in the same pass
// as the accept, go on to the connection that takes the socket over.

#include <cstdint>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

struct HeldDatagram {
    SocketAddress Source;
    std::vector<uint8_t> Data;
};

}  // namespace relvane
