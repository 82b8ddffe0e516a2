#pragma once
// The game server's address as the user typed it for a set, in the window's
// address field or on the command line, made into the IPv4 address the
// request sends. An address in the socket library's dotted notation is sent
// as it is, and an IPv4-mapped IPv6 one (::ffff:a.b.c.d) as the IPv4 address
// it maps; anything else that is not an IPv6 address is a host name and is
// looked up, and its first IPv4 address is sent. Refused, so that nothing is
// sent: an IPv6 address (plain or in brackets) and a name whose addresses
// are all IPv6, since the request carries an IPv4 target alone; a name with
// no address at all (or an empty text); and 255.255.255.255 (typed, or as a
// name's address), which would leave the relay forwarding nowhere.
//
// Resolve() may wait for the name server, up to LookupLimit; it touches no
// shared state and may run on any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SocketAddress.h"

namespace relvane::remote {

// Why a set's port cannot be sent, for the user: port 0 (the port field's
// value of "0" or "65536", for instance), which no server listens on.
std::optional<std::string> TargetPortProblem(uint16_t port);

class TargetAddressInput {
public:
    // A name's addresses of either family, those of IPv4 first, as
    // LookupHostAll gives them; empty when it has none.
    using NameLookup = std::function<std::vector<SocketAddress>(const std::string& name)>;

    static TargetAddressInput Resolve(const std::string& typed);
    // The same, with the names looked up by lookup (tests give one that
    // answers without a name server).
    static TargetAddressInput Resolve(const std::string& typed, const NameLookup& lookup);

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
