#pragma once
// The platform's name resolver, as the lookups of PlatformSockets.h call it
// on a thread of their own: it may take minutes when a name server does not
// answer. Implemented in each platform's PlatformSockets file.

#include <string>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

// Every IPv4 address of name, in the resolver's order, each once; none when
// the name has none or the resolver fails.
std::vector<Ipv4Bytes> ResolveIpv4Now(const std::string& name);
// Every IPv4 and IPv6 address of name (port 0), in the resolver's order
// (the system's address selection), each once; IPv4-mapped answers as plain
// IPv4. None when the name has none or the resolver fails.
std::vector<SocketAddress> ResolveNow(const std::string& name);

}  // namespace relvane
