/*
 * Supplies the platform's real sockets, threads and wake signals through EnginePlatform. Each
 * UdpSocket is wrapped in an adapter that forwards every DatagramSocket call to it unchanged. The
 * name lookups are the base class defaults. SystemEnginePlatform hands out a single function-local
 * factory.
 */
#include "sockets/EnginePlatform.h"

#include <utility>

#include "PlatformSockets.h"

namespace relvane {
namespace {

// The platform's datagram socket, as an endpoint uses it.
class PlatformDatagramSocket final : public DatagramSocket {
public:
    // Takes ownership of the opened socket by move; the adapter is its only holder afterwards.
    explicit PlatformDatagramSocket(UdpSocket socket) : Socket(std::move(socket)) {}

    bool Bind(const SocketAddress& local) override { return Socket.Bind(local); }
    bool EnableBroadcast() override { return Socket.EnableBroadcast(); }
    std::optional<SocketAddress> LocalAddress() const override { return Socket.LocalAddress(); }
    int ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) override {
        return Socket.ReceiveFrom(buffer, capacity, source);
    }
    int SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) override {
        return Socket.SendTo(data, length, destination);
    }
    size_t ReceiveBatch(std::span<ReceiveSlot> batch) override { return Socket.ReceiveBatch(batch); }
    void SendBatch(std::span<SendSlot> batch, const SocketAddress& destination) override {
        Socket.SendBatch(batch, destination);
    }
    bool Close() override { return Socket.Close(); }
    // Exposes the native handle so the endpoint's wait can include this socket.
    int WaitHandle() const override { return Socket.NativeHandle(); }

private:
    UdpSocket Socket;
};

class SystemFactory final : public EnginePlatform {
public:
    // The role goes unnamed and unused here: every role is opened the same way, and only a test
    // platform tells them apart.
    std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole, Ipv6Stack stack = Ipv6Stack::DualStack) override {
        UdpSocket socket = UdpSocket::Open(family, stack);
        // An invalid socket becomes nullptr, as the interface asks, rather than an adapter around
        // a dead handle.
        if (!socket.IsValid()) return nullptr;
        return std::make_unique<PlatformDatagramSocket>(std::move(socket));
    }
    PlatformThread StartThread(std::function<void()> body, size_t stackBytes) override {
        return PlatformThread::Start(std::move(body), stackBytes);
    }
    std::unique_ptr<WakeSignal> OpenWakeSignal() override {
        auto signal = std::make_unique<WakeSignal>();
        // A signal that failed to set up is dropped, and nullptr is returned in its place.
        if (!signal->IsValid()) return nullptr;
        return signal;
    }
};

}  // namespace

EnginePlatform& SystemEnginePlatform() {
    // Function-local static: it is built once, on first call, and C++ makes that initialization
    // thread-safe.
    static SystemFactory factory;  // stateless: safe from any thread
    return factory;
}

}  // namespace relvane
