/*
 * Turns a target address, server text or port into the reason it is refused, or nullopt when it
 * may be used; the text check parses the text first and hands the bytes to the address check.
 */
#include "TargetRefusal.h"

namespace relvane {

std::optional<std::string> TargetAddressRefusal(const Ipv4Bytes& address) {
    if (address != Ipv4Bytes{255, 255, 255, 255}) return std::nullopt;
    return "255.255.255.255 is no game server's address";
}

std::optional<std::string> TargetTextRefusal(const std::string& serverText) {
    // The socket library's conversion says 255.255.255.255 for any name too.
    const std::optional<Ipv4Bytes> address = ParseDottedQuad(serverText);
    // A text that is no dotted quad, a host name for one, gives nullopt.
    return address ? TargetAddressRefusal(*address) : std::nullopt;
}

std::optional<std::string> TargetPortRefusal(uint16_t port) {
    if (port != 0) return std::nullopt;
    return "port 0 is no game server's port";
}

}  // namespace relvane
