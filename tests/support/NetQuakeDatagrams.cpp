#include "NetQuakeDatagrams.h"

namespace relvane::testing {

Datagram NetQuakeConnectRequest() { return Bytes({0x80, 0, 0, 12, 1, 'Q', 'U', 'A', 'K', 'E', 0, 3}); }

Datagram NetQuakeAcceptReply(uint16_t port) { return Bytes({0x80, 0, 0, 9, 0x81, port & 0xFF, port >> 8, 0, 0}); }

uint16_t AcceptedPort(const Datagram& accept) {
    if (accept.size() < 7) return 0;
    return static_cast<uint16_t>(accept[5] | (accept[6] << 8));
}

}  // namespace relvane::testing
