#include "protocol/QuakeWorldConnectionless.h"

#include <algorithm>

#include "protocol/GameDatagram.h"

namespace relvane {

bool IsConnectionless(std::span<const uint8_t> datagram) {
    return datagram.size() >= ConnectionlessCommandIndex &&
           std::all_of(datagram.begin(), datagram.begin() + ConnectionlessCommandIndex,
                       [](uint8_t b) { return b == ConnectionlessByte; });
}

bool StartsQuakeWorldSession(std::span<const uint8_t> reply) {
    const uint8_t command = ByteAt(reply, ConnectionlessCommandIndex);
    return IsConnectionless(reply) && command == 'j';
}

}  // namespace relvane
