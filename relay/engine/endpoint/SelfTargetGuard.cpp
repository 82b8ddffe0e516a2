#include "endpoint/SelfTargetGuard.h"

#include <algorithm>

namespace relvane {

bool SelfTargetGuard::IsSelf(const SocketAddress& target) const {
    const Ipv4Bytes address = target.Ipv4();
    // Every 127.x.y.y address reaches this machine, and 0.0.0.0 does too.
    const bool loopback = address[0] == 127;
    const bool unspecified = address == Ipv4Bytes{0, 0, 0, 0};
    const bool own = loopback || unspecified || std::find(Addresses.begin(), Addresses.end(), address) != Addresses.end();
    return own && Ports.Contains(target.Port());
}

}  // namespace relvane
