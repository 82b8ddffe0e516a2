#include "PlatformSockets.h"

#include <utility>

// The sockets' ownership, alike on every platform; the platform files hold
// what the socket library does.

namespace relvane {

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : Handle(std::exchange(other.Handle, -1)), SocketFamily(std::exchange(other.SocketFamily, 0)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        Handle = std::exchange(other.Handle, -1);
        SocketFamily = std::exchange(other.SocketFamily, 0);
    }
    return *this;
}

LocalDatagramEnd::~LocalDatagramEnd() { Close(); }

LocalDatagramEnd::LocalDatagramEnd(LocalDatagramEnd&& other) noexcept
    : Handle(std::exchange(other.Handle, -1)), Queue(std::move(other.Queue)) {}

LocalDatagramEnd& LocalDatagramEnd::operator=(LocalDatagramEnd&& other) noexcept {
    if (this != &other) {
        Close();
        Handle = std::exchange(other.Handle, -1);
        Queue = std::move(other.Queue);
    }
    return *this;
}

}  // namespace relvane
