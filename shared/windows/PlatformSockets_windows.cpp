// The socket layer on Winsock 2. Differences from the POSIX layer, each
// behind the same interface:
//  - Winsock starts once, on the first call that needs it, and stays up
//    until the process ends (threads of abandoned name lookups may still use it).
//  - A UDP socket is told not to report an earlier ICMP port-unreachable as
//    WSAECONNRESET on its next receive (SIO_UDP_CONNRESET off): one client
//    that went away must not fail the socket that serves all the others.
//  - There is no batched receive or send: one datagram a call.
//  - The wake-up and the local datagram pairs are loopback UDP sockets
//    connected to each other, non-blocking; a pair bounds its own queue.
//  - A handle is a SOCKET; the layer hands it out as an int, which holds
//    every socket handle Windows gives out (they are small kernel handles).
//  - Error codes are WSAGetLastError()'s.

#include "PlatformSockets.h"
#include "PlatformResolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace relvane {
namespace {

constexpr int IpxFamily = 6;       // AF_IPX
constexpr int IpxProtocol = 1000;  // NSPROTO_IPX
// Receive buffer of each end of a local pair: far more than its bounded
// queue can hold, so that the system never drops one of its datagrams.
constexpr int LocalPairBufferBytes = 1 << 20;
// Datagrams a local pair holds before a send is refused; a socketpair on
// POSIX holds about as many.
constexpr int LocalPairQueueLimit = 16;

SOCKET Native(int handle) { return static_cast<SOCKET>(static_cast<unsigned int>(handle)); }
int Handle(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket); }

// WSAStartup's outcome, once for the process: 0, or the error it reported.
int WinsockStarted() {
    static const int outcome = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return outcome;
}

bool StartWinsock() {
    const int outcome = WinsockStarted();
    if (outcome != 0) WSASetLastError(outcome);
    return outcome == 0;
}

// A socket address as Winsock takes it. The largest member first, so that
// value-initialising the union zeroes all of it.
struct NativeAddress {
    union {
        sockaddr_in6 V6;
        sockaddr_in V4;
        sockaddr Any;
    };
    int Length = 0;
};

// address as a socket of socketFamily takes it: an IPv6 socket reaches IPv4
// hosts by their mapped addresses, an IPv4 socket mapped hosts by their own.
NativeAddress ToNative(const SocketAddress& address, uint16_t socketFamily) {
    const SocketAddress given = socketFamily == FamilyIpv6 ? MapIpv4(address) : UnmapIpv4(address);
    NativeAddress native{};
    if (given.Family() == FamilyIpv6) {
        native.V6.sin6_family = AF_INET6;
        std::memcpy(&native.V6.sin6_port, &given.Bytes[2], 2);
        native.V6.sin6_scope_id = given.ScopeId();
        const Ipv6Bytes host = given.Ipv6();
        std::memcpy(&native.V6.sin6_addr, host.data(), host.size());
        native.Length = sizeof native.V6;
    } else {
        native.V4.sin_family = AF_INET;
        std::memcpy(&native.V4.sin_port, &given.Bytes[2], 2);
        std::memcpy(&native.V4.sin_addr, &given.Bytes[4], 4);
        native.Length = sizeof native.V4;
    }
    return native;
}

// A mapped source comes back as plain IPv4: a client is one host whichever
// socket it came by.
SocketAddress FromNative(const sockaddr_storage& storage) {
    SocketAddress address;
    if (storage.ss_family == AF_INET) {
        const auto& native = reinterpret_cast<const sockaddr_in&>(storage);
        address.SetFamily(FamilyIpv4);
        std::memcpy(&address.Bytes[2], &native.sin_port, 2);
        std::memcpy(&address.Bytes[4], &native.sin_addr, 4);
    } else if (storage.ss_family == AF_INET6) {
        const auto& native = reinterpret_cast<const sockaddr_in6&>(storage);
        Ipv6Bytes host;
        std::memcpy(host.data(), &native.sin6_addr, host.size());
        address = UnmapIpv4(MakeIpv6Address(host, ntohs(native.sin6_port), native.sin6_scope_id));
    }
    return address;
}

void CloseKeepingError(SOCKET socket) {
    const int error = WSAGetLastError();
    closesocket(socket);
    WSASetLastError(error);
}

// A socket that no child process inherits, as SOCK_CLOEXEC on POSIX.
SOCKET OpenNative(int family, int protocol) {
    if (!StartWinsock()) return INVALID_SOCKET;
    return WSASocketW(family, SOCK_DGRAM, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// An ICMP port-unreachable for an earlier send must not fail the next receive.
void IgnoreConnectionResets(SOCKET socket) {
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

SOCKET OpenUdp(int family = AF_INET) {
    const SOCKET socket = OpenNative(family, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) return socket;
    IgnoreConnectionResets(socket);
    // No other socket may bind the same port while this one holds it, not
    // even one that asks for address reuse.
    const BOOL exclusive = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    return socket;
}

bool SetNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

std::optional<sockaddr_in> LocalAddressOf(SOCKET socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return address;
}

// Two non-blocking loopback UDP sockets, each bound to a port of its own and
// connected to the other's: each takes datagrams from the other alone.
std::optional<std::pair<SOCKET, SOCKET>> OpenLoopbackPair() {
    std::array<SOCKET, 2> ends{OpenUdp(), OpenUdp()};
    const auto fail = [&ends]() -> std::optional<std::pair<SOCKET, SOCKET>> {
        for (SOCKET end : ends)
            if (end != INVALID_SOCKET) CloseKeepingError(end);
        return std::nullopt;
    };
    if (ends[0] == INVALID_SOCKET || ends[1] == INVALID_SOCKET) return fail();
    std::array<sockaddr_in, 2> addresses{};
    for (size_t i = 0; i < 2; ++i) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(ends[i], reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
        const std::optional<sockaddr_in> bound = LocalAddressOf(ends[i]);
        if (!bound) return fail();
        addresses[i] = *bound;
    }
    for (size_t i = 0; i < 2; ++i) {
        const sockaddr_in& peer = addresses[1 - i];
        if (connect(ends[i], reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return fail();
        if (!SetNonBlocking(ends[i])) return fail();
        const int bytes = LocalPairBufferBytes;
        setsockopt(ends[i], SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    }
    return std::make_pair(ends[0], ends[1]);
}

}  // namespace

int LastSocketError() { return WSAGetLastError(); }

void SetLastSocketError(int code) { WSASetLastError(code); }

int SocketErrorCode(SocketError error) {
    switch (error) {
        case SocketError::MessageTooLong: return WSAEMSGSIZE;
        case SocketError::WouldBlock: return WSAEWOULDBLOCK;
        case SocketError::AddressInUse: return WSAEADDRINUSE;
        case SocketError::AccessDenied: return WSAEACCES;
        case SocketError::TooManySockets: return WSAEMFILE;
        case SocketError::NotASocket: return WSAENOTSOCK;
        case SocketError::FamilyNotSupported: return WSAEAFNOSUPPORT;
    }
    return WSAEINVAL;
}

std::string SocketErrorText(int code) {
    // Winsock's codes have their texts in the system's message table.
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text,
                                        sizeof text, nullptr);
    std::string message(text, length);
    // The table's texts end with a full stop and a line end.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

UdpSocket UdpSocket::Open(uint16_t family, Ipv6Stack stack) {
    // Windows has had no IPX since Vista: the call fails there as on Linux.
    if (family == FamilyIpx) return UdpSocket(relvane::Handle(OpenNative(IpxFamily, IpxProtocol)), FamilyIpx);
    if (family != FamilyIpv6) return UdpSocket(relvane::Handle(OpenUdp()), FamilyIpv4);
    const SOCKET socket = OpenUdp(AF_INET6);
    if (socket == INVALID_SOCKET) return UdpSocket();
    const DWORD only = stack == Ipv6Stack::Ipv6Only ? 1 : 0;
    if (setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only) != 0) {
        CloseKeepingError(socket);
        return UdpSocket();
    }
    return UdpSocket(relvane::Handle(socket), FamilyIpv6);
}

bool UdpSocket::Bind(const SocketAddress& local) {
    const NativeAddress native = ToNative(local, SocketFamily);
    return bind(Native(Handle), &native.Any, native.Length) == 0;
}

bool UdpSocket::EnableBroadcast() {
    const BOOL on = TRUE;
    return setsockopt(Native(Handle), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

std::optional<SocketAddress> UdpSocket::LocalAddress() const {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (getsockname(Native(Handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return FromNative(storage);
}

int UdpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    // A datagram longer than the buffer is consumed and fails with
    // WSAEMSGSIZE: never taken as a cut datagram.
    const int received = recvfrom(Native(Handle), reinterpret_cast<char*>(buffer),
                                  static_cast<int>(std::min<size_t>(capacity, INT_MAX)), 0,
                                  reinterpret_cast<sockaddr*>(&storage), &length);
    if (received == SOCKET_ERROR) return -1;
    source = FromNative(storage);
    return received;
}

size_t UdpSocket::ReceiveBatch(std::span<ReceiveSlot> batch) {
    if (batch.empty()) return 0;
    ReceiveSlot& slot = batch.front();
    slot.Length = ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
    slot.Error = slot.Length < 0 ? WSAGetLastError() : 0;
    return 1;
}

void UdpSocket::SendBatch(std::span<SendSlot> batch, const SocketAddress& destination) {
    for (SendSlot& slot : batch) {
        slot.Sent = SendTo(slot.Data.data(), slot.Data.size(), destination);
        slot.Error = slot.Sent < 0 ? WSAGetLastError() : 0;
    }
}

int UdpSocket::SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) {
    return SendTo(std::span<const uint8_t>(data, length), {}, destination);
}

int UdpSocket::SendTo(std::span<const uint8_t> head, std::span<const uint8_t> body, const SocketAddress& destination) {
    const NativeAddress native = ToNative(destination, SocketFamily);
    if (head.size() + body.size() > 65535) {
        WSASetLastError(WSAEMSGSIZE);
        return -1;
    }
    WSABUF parts[2] = {{static_cast<ULONG>(head.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(head.data()))},
                       {static_cast<ULONG>(body.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(body.data()))}};
    DWORD sent = 0;
    if (WSASendTo(Native(Handle), parts, 2, &sent, 0, &native.Any, native.Length, nullptr, nullptr) != 0)
        return -1;
    return static_cast<int>(sent);
}

bool UdpSocket::Close() {
    if (Handle < 0) return true;
    SocketFamily = 0;
    const int handle = std::exchange(Handle, -1);
    return closesocket(Native(handle)) == 0;
}

// The datagrams sent by either end and not yet received by the other.
struct LocalPairQueue {
    std::atomic<int> Queued{0};
};

std::optional<std::pair<LocalDatagramEnd, LocalDatagramEnd>> LocalDatagramEnd::OpenPair() {
    const std::optional<std::pair<SOCKET, SOCKET>> ends = OpenLoopbackPair();
    if (!ends) return std::nullopt;
    auto queue = std::make_shared<LocalPairQueue>();
    return std::make_pair(LocalDatagramEnd(relvane::Handle(ends->first), queue),
                          LocalDatagramEnd(relvane::Handle(ends->second), queue));
}

bool LocalDatagramEnd::SendNow(std::span<const uint8_t> head, std::span<const uint8_t> body) {
    if (Handle < 0 || !Queue) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    // A full queue refuses at once, as a socketpair's does: the system would
    // drop the datagram without a word.
    if (Queue->Queued.fetch_add(1) >= LocalPairQueueLimit) {
        Queue->Queued.fetch_sub(1);
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    WSABUF parts[2] = {{static_cast<ULONG>(head.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(head.data()))},
                       {static_cast<ULONG>(body.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(body.data()))}};
    DWORD sent = 0;
    if (WSASend(Native(Handle), parts, 2, &sent, 0, nullptr, nullptr) != 0) {
        const int error = WSAGetLastError();
        Queue->Queued.fetch_sub(1);
        WSASetLastError(error);
        return false;
    }
    return true;
}

int LocalDatagramEnd::Receive(std::span<uint8_t> head, uint8_t* body, size_t capacity) {
    if (Handle < 0 || !Queue) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    WSABUF parts[2] = {{static_cast<ULONG>(head.size()), reinterpret_cast<char*>(head.data())},
                       {static_cast<ULONG>(std::min<size_t>(capacity, INT_MAX)), reinterpret_cast<char*>(body)}};
    DWORD received = 0;
    DWORD flags = 0;
    if (WSARecv(Native(Handle), parts, 2, &received, &flags, nullptr, nullptr) != 0) {
        const int error = WSAGetLastError();
        // A datagram too long for head and body is consumed all the same.
        if (error == WSAEMSGSIZE) Queue->Queued.fetch_sub(1);
        WSASetLastError(error);
        return -1;
    }
    Queue->Queued.fetch_sub(1);
    if (received < head.size()) {
        WSASetLastError(WSAEMSGSIZE);
        return -1;
    }
    return static_cast<int>(received - head.size());
}

bool LocalDatagramEnd::Close() {
    if (Handle < 0) return true;
    const int handle = std::exchange(Handle, -1);
    return closesocket(Native(handle)) == 0;
}

WakeSignal::WakeSignal() {
    const std::optional<std::pair<SOCKET, SOCKET>> ends = OpenLoopbackPair();
    if (!ends) return;
    ReadEnd = Handle(ends->first);
    WriteEnd = Handle(ends->second);
}

WakeSignal::~WakeSignal() {
    if (ReadEnd >= 0) closesocket(Native(ReadEnd));
    if (WriteEnd >= 0) closesocket(Native(WriteEnd));
}

void WakeSignal::Signal() {
    const char byte = 1;
    // Never read back: the datagram keeps the read end readable, which wakes
    // every later wait too. One is enough; later ones may be refused.
    send(Native(WriteEnd), &byte, 1, 0);
}

WaitOutcome WaitReadableHandles(const int* handles, size_t count, const WakeSignal* wake,
                                int64_t timeoutMicroseconds) {
    WaitOutcome outcome;
    if (count > MaxWaitSockets) {
        WSASetLastError(WSAEINVAL);
        return outcome;
    }
    std::array<WSAPOLLFD, MaxWaitSockets + 1> watched{};
    for (size_t i = 0; i < count; ++i) {
        if (handles[i] < 0) {
            WSASetLastError(WSAENOTSOCK);
            return outcome;
        }
        watched[i] = WSAPOLLFD{Native(handles[i]), POLLRDNORM, 0};
    }
    size_t watchedCount = count;
    if (wake != nullptr && wake->NativeHandle() >= 0)
        watched[watchedCount++] = WSAPOLLFD{Native(wake->NativeHandle()), POLLRDNORM, 0};
    int limitMilliseconds = -1;
    if (timeoutMicroseconds >= 0) {
        const int64_t milliseconds = (timeoutMicroseconds + 999) / 1000;
        limitMilliseconds = static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
    }
    const int result = WSAPoll(watched.data(), static_cast<ULONG>(watchedCount), limitMilliseconds);
    if (result == SOCKET_ERROR) return outcome;
    for (size_t i = 0; i < count; ++i) {
        // A handle that is no open socket fails the wait, as on POSIX.
        if (watched[i].revents & POLLNVAL) {
            WSASetLastError(WSAENOTSOCK);
            return outcome;
        }
    }
    if (result == 0) {
        outcome.Result = WaitOutcome::Kind::TimedOut;
        return outcome;
    }
    outcome.Result = WaitOutcome::Kind::Ready;
    // An error or hang-up counts as readable: the receive then reports it.
    for (size_t i = 0; i < count; ++i) outcome.Readable[i] = watched[i].revents != 0;
    outcome.Woken = watchedCount > count && watched[count].revents != 0;
    return outcome;
}

WaitOutcome WaitReadable(const std::vector<const UdpSocket*>& sockets, const WakeSignal* wake,
                         int64_t timeoutMicroseconds) {
    std::array<int, MaxWaitSockets> handles{};
    const size_t count = sockets.size();
    if (count > MaxWaitSockets) {
        WSASetLastError(WSAEINVAL);
        return WaitOutcome{};
    }
    for (size_t i = 0; i < count; ++i) handles[i] = sockets[i]->NativeHandle();
    return WaitReadableHandles(handles.data(), count, wake, timeoutMicroseconds);
}

Ipv4Bytes InetAddr(const std::string& text) {
    StartWinsock();
    const unsigned long value = inet_addr(text.c_str());
    Ipv4Bytes address;
    std::memcpy(address.data(), &value, 4);
    return address;
}

std::vector<Ipv4Bytes> ResolveIpv4Now(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::vector<Ipv4Bytes> addresses;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        Ipv4Bytes address;
        const auto* native = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::memcpy(address.data(), &native->sin_addr, 4);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

std::vector<SocketAddress> ResolveNow(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::vector<SocketAddress> addresses;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        sockaddr_storage storage{};
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof storage) continue;
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        SocketAddress address = FromNative(storage);
        if (address.Family() != FamilyIpv4 && address.Family() != FamilyIpv6) continue;
        address.SetPort(0);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

std::optional<std::string> LocalHostName() {
    if (!StartWinsock()) return std::nullopt;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

}  // namespace relvane
