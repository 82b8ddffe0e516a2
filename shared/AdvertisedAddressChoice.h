#pragma once
// Which IPv4 address the relay names itself by, in the "TCP/IP initialized"
// line and in every server-information reply it rewrites, when no
// AdvertisedAddress is set: what its host name looks up to, unless that is
// a loopback address (127.0.0.0/8). Many systems map the host name to
// 127.0.1.1, and a relay that names a loopback address sends every player to
// the player's own machine. Then the first of the machine's interface
// addresses that is not loopback is named instead, and a log line says so.
// When the lookup fails, that interface address is named too, and the log
// line says so.
// With no interface address but loopback, the lookup's answer stands: on
// such a machine only its own players can reach the relay anyway; without
// any answer there is no address ("Can't get local IP-Address").
//
// Pure: the caller looks the host name up and lists the interfaces.

#include <optional>
#include <string>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

class AdvertisedAddressChoice {
public:
    // hostName: the machine's name; lookedUp: what it looked up to (none:
    // the lookup failed); interfaces: the machine's interface addresses in
    // the system's order (see InterfaceIpv4Addresses).
    static AdvertisedAddressChoice FromHostLookup(const std::string& hostName, const std::optional<Ipv4Bytes>& lookedUp,
                                                  const std::vector<Ipv4Bytes>& interfaces);

    static bool IsLoopback(const Ipv4Bytes& address) { return address[0] == 127; }

    // The address to name; none: there is none.
    std::optional<Ipv4Bytes> Address;
    // Log lines that explain the choice, for after the "TCP/IP initialized"
    // line (or instead of it, when there is no address); empty when the
    // lookup's answer stands.
    std::vector<std::string> Notes;
};

}  // namespace relvane
