#pragma once
// The UDP ports the relay itself listens on: its listener's, the QuakeWorld
// child's and the IPX hub's. A target on one of them at one of the relay's
// own addresses would send each datagram back into the relay, for ever.
//
// Safe to call from any thread (one lock); Add on the engine's owner's
// thread as listeners start, Contains on the loops.

#include <cstdint>
#include <mutex>
#include <vector>

namespace relvane {

class OwnUdpPorts {
public:
    void Add(uint16_t port) {
        if (port == 0) return;
        std::lock_guard lock(Lock);
        Ports.push_back(port);
    }
    bool Contains(uint16_t port) const {
        std::lock_guard lock(Lock);
        for (const uint16_t own : Ports)
            if (own == port) return true;
        return false;
    }

private:
    mutable std::mutex Lock;  // guards Ports
    std::vector<uint16_t> Ports;
};

}  // namespace relvane
