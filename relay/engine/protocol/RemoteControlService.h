#pragma once
// The relay's answer to a remote-control request: a query reads the target
// fields of the window, a set writes them. The reply is built here; the
// listener that received the request sends it.
//
// A set whose target no datagram can be sent to (255.255.255.255, port 0:
// TargetRefusal.h) is refused with one log line: the fields stay as they
// are and nothing is answered, so that the requester does not take the
// silence for a confirmation.

#include <optional>

#include "WindowOperations.h"
#include "RemoteControlPacket.h"

namespace relvane {

// Logs the request's line and returns the reply: a query's with the current
// target, a set's equal to the request; nothing for a refused set.
std::optional<RemoteControlPacket> ServeRemoteControl(const RemoteControlPacket& request, WindowOperations& window);

}  // namespace relvane
