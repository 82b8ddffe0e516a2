#include "TrafficLane.h"

#include <algorithm>
#include <vector>

#include "GameWire.h"
#include "QuakeWorldWire.h"

namespace relvane::bench {
namespace {

constexpr int ConnectAttempts = 3;
constexpr auto AcceptLimit = std::chrono::seconds(2);

// Sends request and waits for the first reply that wanted takes.
template <typename Wanted>
auto Exchange(LoopbackSocket& socket, uint16_t port, const Datagram& request, std::vector<uint8_t>& buffer, Wanted wanted)
    -> decltype(wanted(std::span<const uint8_t>())) {
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        if (!socket.SendTo(port, request)) continue;
        const auto deadline = std::chrono::steady_clock::now() + AcceptLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            const std::optional<ReceivedDatagram> reply = socket.Receive(buffer, left);
            if (!reply) break;
            if (auto taken = wanted(std::span<const uint8_t>(buffer.data(), std::min(reply->Length, buffer.size()))))
                return taken;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TrafficLane> ConnectQuakeWorldLane(uint16_t listenPort, uint32_t connectionId) {
    std::optional<LoopbackSocket> socket = LoopbackSocket::Open(1 << 20);
    if (!socket) return std::nullopt;
    std::vector<uint8_t> buffer(65536);
    const std::optional<int32_t> challenge =
        Exchange(*socket, listenPort, QuakeWorldConnectionless("getchallenge\n"), buffer, ParseQuakeWorldChallenge);
    if (!challenge) return std::nullopt;
    const auto accepted = [](std::span<const uint8_t> reply) {
        return IsQuakeWorldAccept(reply) ? std::optional<bool>(true) : std::nullopt;
    };
    const Datagram connect = QuakeWorldConnectRequest(QuakeWorldQport(connectionId), *challenge);
    if (!Exchange(*socket, listenPort, connect, buffer, accepted)) return std::nullopt;
    return TrafficLane{std::move(*socket), listenPort, connectionId};
}

std::optional<TrafficLane> ConnectLane(uint16_t requestPort, uint32_t connectionId) {
    std::optional<LoopbackSocket> socket = LoopbackSocket::Open(1 << 20);
    if (!socket) return std::nullopt;
    std::vector<uint8_t> buffer(65536);
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        if (!socket->SendTo(requestPort, ConnectRequest())) continue;
        const auto deadline = std::chrono::steady_clock::now() + AcceptLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            const std::optional<ReceivedDatagram> reply = socket->Receive(buffer, left);
            if (!reply) break;
            const auto port = ParseAccept(std::span<const uint8_t>(buffer.data(), std::min(reply->Length, buffer.size())));
            if (port) return TrafficLane{std::move(*socket), *port, connectionId};
        }
    }
    return std::nullopt;
}

std::optional<TrafficLane> OpenLane(uint16_t port, uint32_t connectionId) {
    std::optional<LoopbackSocket> socket = LoopbackSocket::Open(1 << 20);
    if (!socket) return std::nullopt;
    return TrafficLane{std::move(*socket), port, connectionId};
}

}  // namespace relvane::bench
