#include "protocol/QuakeWorldConnectionless.h"

#include <algorithm>
#include <string_view>

#include "protocol/GameDatagram.h"

namespace relvane {
namespace {

std::string_view CommandWord(std::span<const uint8_t> request) {
    if (request.size() <= ConnectionlessCommandIndex) return {};
    const std::span<const uint8_t> text = request.subspan(ConnectionlessCommandIndex);
    const auto end = std::find_if(text.begin(), text.end(),
                                  [](uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == 0; });
    return {reinterpret_cast<const char*>(text.data()), static_cast<size_t>(end - text.begin())};
}

}  // namespace

bool IsConnectionless(std::span<const uint8_t> datagram) {
    return datagram.size() >= ConnectionlessCommandIndex &&
           std::all_of(datagram.begin(), datagram.begin() + ConnectionlessCommandIndex,
                       [](uint8_t b) { return b == ConnectionlessByte; });
}

bool StartsQuakeWorldSession(std::span<const uint8_t> reply) {
    const uint8_t command = ByteAt(reply, ConnectionlessCommandIndex);
    return IsConnectionless(reply) && (command == 'c' || command == 'j');
}

bool AsksToConnect(std::span<const uint8_t> request) {
    if (!IsConnectionless(request)) return false;
    const std::string_view word = CommandWord(request);
    return word == "getchallenge" || word == "connect";
}

}  // namespace relvane
