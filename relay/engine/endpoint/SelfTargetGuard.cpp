/*
 * Reports whether a target would reach this relay itself: its address must reach this machine
 * (loopback, unspecified or one of the interface addresses it was given) and its port must be one
 * of the relay's own ports.
 */
#include "endpoint/SelfTargetGuard.h"

#include <algorithm>

namespace relvane {

bool SelfTargetGuard::IsSelf(const SocketAddress& target) const {
    if (target.Family() == FamilyIpv6) {
        // ::1 and :: reach this machine as 127.0.0.1 and 0.0.0.0 do.
        const Ipv6Bytes address = target.Ipv6();
        // Only the first fifteen bytes are checked here, so the test below can still take a last
        // byte of 0 or 1.
        const bool unspecified = std::all_of(address.begin(), address.end() - 1, [](uint8_t b) { return b == 0; });
        const bool ownInterface = std::any_of(Ipv6Addresses.begin(), Ipv6Addresses.end(),
                                              [&](const SocketAddress& own) { return own.Ipv6() == address; });
        const bool own = (unspecified && (address.back() == 0 || address.back() == 1)) || ownInterface;
        return own && Ports.Contains(target.Port());
    }
    const Ipv4Bytes address = target.Ipv4();
    // Every 127.x.y.y address reaches this machine, and 0.0.0.0 does too.
    const bool loopback = address[0] == 127;
    const bool unspecified = address == Ipv4Bytes{0, 0, 0, 0};
    const bool own = loopback || unspecified || std::find(Addresses.begin(), Addresses.end(), address) != Addresses.end();
    return own && Ports.Contains(target.Port());
}

}  // namespace relvane
