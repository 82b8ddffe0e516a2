#pragma once
// Sockets, threads and lookups for the relay engine when it may be the IPX hub: IPX
// sockets are sockets on the relay's node of the hub's network once the hub
// runs; everything else, and IPX before the hub runs or without one, comes
// from the factory it wraps.
//
// Safe to call from any thread: the hub is set once, under a lock, before
// the first IPX endpoint is set up.

#include <memory>
#include <mutex>

#include "ipx/IpxTunnelHub.h"
#include "sockets/SocketThreadFactory.h"

namespace relvane {

class EndpointSocketFactory final : public SocketThreadFactory {
public:
    explicit EndpointSocketFactory(SocketThreadFactory& inner) : Inner(inner) {}

    void SetHub(std::shared_ptr<IpxTunnelHub> hub);
    std::shared_ptr<IpxTunnelHub> Hub() const;

    std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role) override;
    PlatformThread StartThread(std::function<void()> body, size_t stackBytes) override {
        return Inner.StartThread(std::move(body), stackBytes);
    }
    std::unique_ptr<WakeSignal> OpenWakeSignal() override { return Inner.OpenWakeSignal(); }
    std::optional<Ipv4Bytes> LookUpHost(const std::string& name, const WakeSignal* abandon) override {
        return Inner.LookUpHost(name, abandon);
    }
    std::vector<Ipv4Bytes> LookUpHostAll(const std::string& name, const WakeSignal* abandon) override {
        return Inner.LookUpHostAll(name, abandon);
    }

private:
    SocketThreadFactory& Inner;
    mutable std::mutex HubLock;
    std::shared_ptr<IpxTunnelHub> RunningHub;  // guarded by HubLock
};

}  // namespace relvane
