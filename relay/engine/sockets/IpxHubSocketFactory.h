#pragma once
// Sockets, threads and lookups for a relay engine that may be the IPX hub:
// IPX sockets are sockets on the relay's node of the hub's network while a
// hub is set; everything else, and IPX without a hub, comes from the factory
// it wraps.
//
// The factory does not own the hub: the engine does, sets it here once it
// serves and clears it before the hub ends, after every endpoint (and so
// every hub socket) has gone.
//
// Safe to call from any thread.

#include <atomic>
#include <memory>

#include "ipx/IpxTunnelHub.h"
#include "sockets/EnginePlatform.h"

namespace relvane {

class IpxHubSocketFactory final : public EnginePlatform {
public:
    explicit IpxHubSocketFactory(EnginePlatform& inner) : Inner(inner) {}

    // hub nullptr: IPX is the wrapped factory's again.
    void SetHub(IpxTunnelHub* hub) { ServingHub.store(hub); }
    IpxTunnelHub* Hub() const { return ServingHub.load(); }

    std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack = Ipv6Stack::DualStack) override;
    PlatformThread StartThread(std::function<void()> body, size_t stackBytes) override {
        return Inner.StartThread(std::move(body), stackBytes);
    }
    std::unique_ptr<WakeSignal> OpenWakeSignal() override { return Inner.OpenWakeSignal(); }
    std::optional<Ipv4Bytes> LookUpHost(const std::string& name, const WakeSignal* abandon) override {
        return Inner.LookUpHost(name, abandon);
    }
    std::vector<SocketAddress> LookUpHostAll(const std::string& name, uint16_t preferredFamily,
                                             const WakeSignal* abandon) override {
        return Inner.LookUpHostAll(name, preferredFamily, abandon);
    }

private:
    EnginePlatform& Inner;
    std::atomic<IpxTunnelHub*> ServingHub{nullptr};
};

}  // namespace relvane
