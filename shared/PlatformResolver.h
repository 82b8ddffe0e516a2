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

}  // namespace relvane
