#include "FreeUdpPort.h"

#include <random>

#include "PlatformSockets.h"

namespace relvane::testing {

uint16_t FreeUdpPort() {
    // Below every system's range for system-chosen ports (Linux from 32768,
    // Windows from 49152): a port only probed, not held, can then not be taken
    // by a socket bound to port 0, this test's or one beside it, before the
    // endpoint binds it.
    constexpr uint16_t First = 20000;
    constexpr uint16_t Count = 12000;
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<uint16_t> pick(First, First + Count - 1);
    for (int tries = 0; tries < 100; ++tries) {
        const uint16_t port = pick(random);
        UdpSocket probe = UdpSocket::Open(FamilyIpv4);
        if (probe.Bind(MakeIpv4Address({0, 0, 0, 0}, port))) return port;
    }
    return 0;
}

}  // namespace relvane::testing
