#include "protocol/QuakeWorldConnectionless.h"

#include <algorithm>
#include <string_view>

#include "protocol/GameDatagram.h"

namespace relvane {

bool IsConnectionless(std::span<const uint8_t> datagram) {
    return datagram.size() >= ConnectionlessCommandIndex &&
           std::all_of(datagram.begin(), datagram.begin() + ConnectionlessCommandIndex,
                       [](uint8_t b) { return b == ConnectionlessByte; });
}

bool IsQuakeWorldConnectRequest(std::span<const uint8_t> datagram) {
    static constexpr std::string_view Word = "connect";
    if (!IsConnectionless(datagram) || datagram.size() < ConnectionlessCommandIndex + Word.size()) return false;
    const std::span<const uint8_t> command = datagram.subspan(ConnectionlessCommandIndex);
    if (!std::equal(Word.begin(), Word.end(), command.begin())) return false;
    const uint8_t after = ByteAt(command, Word.size());  // 0 at the datagram's end
    return after == 0 || after == ' ' || after == '\n' || after == '\r' || after == '\t';
}

bool StartsQuakeWorldSession(std::span<const uint8_t> reply) {
    const uint8_t command = ByteAt(reply, ConnectionlessCommandIndex);
    return IsConnectionless(reply) && command == 'j';
}

}  // namespace relvane
