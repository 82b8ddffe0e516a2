#pragma once
// The status endpoint's settings (keys StatusPort, StatusAddress and
// StatusAllow of relvane.ini, section "Proxy"): off unless StatusPort names
// a port; bound to 127.0.0.1 unless StatusAddress names another IPv4 or
// IPv6 address (plain or in brackets; :: listens at every address of both
// families); open to this machine alone unless StatusAllow, read as
// RemoteAllow is, says who else may ask.
//
// Plain values: read on the thread that reads the settings, then only read.

#include <cstdint>
#include <optional>

#include "SocketAddress.h"
#include "protocol/RemoteAllowList.h"

namespace relvane {

struct StatusSettings {
    uint16_t Port = 0;  // 0: no endpoint
    SocketAddress Address = MakeIpv4Address({127, 0, 0, 1}, 0);  // a host record, port 0
    // None: anyone who reaches the address may ask (tests that need no list).
    std::optional<RemoteAllowList> Allow;

    bool Enabled() const { return Port != 0; }
};

}  // namespace relvane
