#pragma once
// The IPv4 addresses of this machine's network interfaces. The relay names
// itself by one of them when its host name leads nowhere but to itself.

#include <vector>

#include "SocketAddress.h"

namespace relvane {

// The IPv4 address of every interface that is up, loopback included, in the
// order the system lists them; empty when the list cannot be had. Any thread.
std::vector<Ipv4Bytes> InterfaceIpv4Addresses();

}  // namespace relvane
