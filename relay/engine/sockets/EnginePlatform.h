#pragma once
// Where the relay engine gets its sockets, threads and name lookups. The
// program uses the platform's (SystemEnginePlatform); tests pass one
// that fails or stalls on purpose, to reach the paths that a healthy machine
// never takes.
// Called from the event loops, the resolver and the UI thread: implementations must be
// safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sockets/DatagramSocket.h"
#include "PlatformSockets.h"
#include "PlatformThread.h"

namespace relvane {

// Which socket of which endpoint is opened, so a test can fail one of them.
enum class SocketRole {
    ListenerClient,    // a listener's client side
    ListenerServer,    // a listener's server side, at set-up and after each hand-over
    ConnectionClient,  // a connection endpoint's client side
    ConnectionServer,  // a connection endpoint's server side
};

class EnginePlatform {
public:
    virtual ~EnginePlatform() = default;

    // family is FamilyIpv4, FamilyIpv6 (dual-stack or IPv6 alone, as stack
    // says) or FamilyIpx. nullptr when the socket cannot be created, with the
    // error code left for LastSocketError().
    virtual std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack = Ipv6Stack::DualStack) = 0;
    // A thread running body, or one that is not joinable when none could be started.
    virtual PlatformThread StartThread(std::function<void()> body, size_t stackBytes) = 0;
    // The descriptor that ends every endpoint's wait at program end; nullptr
    // when it cannot be created, with the error code left for LastSocketError().
    virtual std::unique_ptr<WakeSignal> OpenWakeSignal() = 0;
    // Looks a host name up (IPv4), as LookupHostIpv4 of the platform layer
    // does, which is what this default calls: it gives up when abandon is
    // signalled or after LookupLimit.
    virtual std::optional<Ipv4Bytes> LookUpHost(const std::string& name, const WakeSignal* abandon) {
        return LookupHostIpv4(name, abandon);
    }
    // Every address of either family found (LookupHostAll), those of
    // preferredFamily first; empty when none is.
    virtual std::vector<SocketAddress> LookUpHostAll(const std::string& name, uint16_t preferredFamily,
                                                     const WakeSignal* abandon) {
        return LookupHostAll(name, preferredFamily, abandon);
    }
};

// The platform's sockets and threads.
EnginePlatform& SystemEnginePlatform();

}  // namespace relvane
