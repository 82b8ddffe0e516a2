#pragma once
// The game server's address as the user typed it for a set, in the window's
// address field or on the command line, made into the IPv4 address the
// request sends. An address in the socket library's dotted notation is sent
// as it is; anything else is a host name and is looked up, and its first
// IPv4 address is sent. Refused, so that nothing is sent: a name with no
// IPv4 address (or an empty text), and 255.255.255.255 (typed, or as a
// name's address), which would leave the relay forwarding nowhere.
//
// Resolve() may wait for the name server, up to LookupLimit; it touches no
// shared state and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "SocketAddress.h"

namespace relvane::remote {

// Why a set's port cannot be sent, for the user: port 0 (the port field's
// value of "0" or "65536", for instance), which no server listens on.
std::optional<std::string> TargetPortProblem(uint16_t port);

class TargetAddressInput {
public:
    static TargetAddressInput Resolve(const std::string& typed);

    bool IsValid() const { return Address.has_value(); }
    // The address to send; only when IsValid().
    const Ipv4Bytes& Value() const { return *Address; }
    // Why it cannot be sent, for the user; only when !IsValid().
    const std::string& Problem() const { return Refusal; }

private:
    std::optional<Ipv4Bytes> Address;
    std::string Refusal;
};

}  // namespace relvane::remote
