#pragma once
// Targets that no game datagram can be sent to, refused wherever a target
// comes from (the settings file, the relay's window, remote control, and
// relvanerc before it sends): the broadcast address 255.255.255.255, on
// which every send fails because the relay's sockets may not broadcast, and
// port 0, which no server listens on. A relay given either would fail one
// send for every client datagram. Each function gives the reason for the
// user, or nothing for a target that may be used.

#include <cstdint>
#include <optional>
#include <string>

#include "SocketAddress.h"

namespace relvane {

// "255.255.255.255 is no game server's address" for the broadcast address.
std::optional<std::string> TargetAddressRefusal(const Ipv4Bytes& address);
// The same for a server text that is the dotted broadcast address (blanks
// around it allowed). Names are not looked up: a name is not refused here.
std::optional<std::string> TargetTextRefusal(const std::string& serverText);
// "port 0 is no game server's port" for port 0.
std::optional<std::string> TargetPortRefusal(uint16_t port);

}  // namespace relvane
