#pragma once
// The address an IPv4 listener names the relay by, in its initialized line
// and in every server-information reply: AdvertisedAddress when it is set
// and has an address; else the host name's address, unless that is a
// loopback address and the machine has another. Looked up once, at the
// listener's set-up (on the UI thread), where waiting on a name server is
// allowed.

#include <optional>
#include <string>
#include <vector>

#include "SocketAddress.h"
#include "EndpointContext.h"

namespace relvane {

// The address, or nullopt when none could be found; notes gets the lines
// that say why the address is not the obvious one.
std::optional<Ipv4Bytes> LookUpListenerAddress(EndpointContext& context, std::vector<std::string>& notes);

// The address a listener that serves IPv6 names the relay by to IPv6
// clients: AdvertisedAddress6 when it is set and has an IPv6 address; else
// the first IPv6 address that a client elsewhere can reach (neither loopback
// nor link-local) of the host name, then of the machine's interfaces; else ::1.
Ipv6Bytes LookUpListenerAddress6(EndpointContext& context, std::vector<std::string>& notes);

}  // namespace relvane
