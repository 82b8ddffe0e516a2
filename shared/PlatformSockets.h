#pragma once
// The thin layer over the platform's datagram sockets. Everything that calls
// the socket library directly lives behind this header, so that a port to
// another platform touches its PlatformSockets_<platform>.cpp alone:
// posix/ (BSD sockets) and windows/ (Winsock 2), chosen by the build.
//
// Failures are values: a call that fails returns false / -1 / nullopt and
// leaves its error code for LastSocketError() on the calling thread.

#include <cstddef>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

// The socket library's error code of the last failed call on this thread
// (errno on POSIX, WSAGetLastError() on Windows). Read it right after the
// failing call.
int LastSocketError();
// Leaves code as the last error of this thread, as a failing call would
// (for stand-ins of the socket library, such as tests' failing factories).
void SetLastSocketError(int code);

// The failures this layer itself reports or that callers test for.
enum class SocketError {
    MessageTooLong,  // a datagram longer than the buffer or than UDP can carry
    WouldBlock,      // nothing waiting, or no room, and the call must not wait
    AddressInUse,    // the port is held by another socket
    AccessDenied,    // e.g. a send to a broadcast address without SO_BROADCAST
    TooManySockets,  // the process may open no more sockets
    NotASocket,      // a handle that is no open socket
    FamilyNotSupported,  // the system has no such address family (IPv6 turned off)
};
// The socket library's own code for it: EMSGSIZE, EAGAIN... on POSIX,
// WSAEMSGSIZE, WSAEWOULDBLOCK... on Windows.
int SocketErrorCode(SocketError error);
// What the socket library's error code means, in the system's words
// ("Permission denied", "Invalid argument"); "error N" when it has none.
std::string SocketErrorText(int code);

// One datagram of a batched receive: where it goes, and what came.
struct ReceiveSlot {
    uint8_t* Buffer = nullptr;
    size_t Capacity = 0;
    int Length = -1;  // bytes received, or -1 with the error code in Error
    int Error = 0;
    SocketAddress Source;
};

// One datagram of a batched send, and what became of it.
struct SendSlot {
    std::span<const uint8_t> Data;
    int Sent = -1;  // bytes sent, or -1 with the error code in Error
    int Error = 0;
};

// The most datagrams one batched call moves; a longer batch is cut to this.
inline constexpr size_t MaxBatchDatagrams = 16;

// What an IPv6 socket does with IPv4. A dual-stack socket (IPV6_V6ONLY off)
// takes IPv4 peers too: it reports them as plain IPv4 addresses and sends to
// IPv4 addresses, as an IPv4 socket would. An IPv6-only socket has nothing to
// do with IPv4 and leaves the same port's IPv4 side to an IPv4 socket. The
// option is set explicitly: the systems' defaults differ (Linux dual-stack
// unless bindv6only is set, Windows IPv6-only).
enum class Ipv6Stack { DualStack, Ipv6Only };

// A move-only datagram socket that closes its descriptor when destroyed.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // family is FamilyIpv4, FamilyIpv6 or FamilyIpx; stack counts for IPv6
    // alone. Returns an invalid socket on failure; on a host without IPX
    // sockets, IPX always fails, and on one without IPv6, IPv6.
    static UdpSocket Open(uint16_t family, Ipv6Stack stack = Ipv6Stack::DualStack);

    bool IsValid() const { return Handle >= 0; }
    int NativeHandle() const { return Handle; }
    // The family the socket was opened with; 0 for an invalid socket.
    uint16_t Family() const { return SocketFamily; }

    // Every address given to or reported by the calls below is converted
    // for the socket's family: an IPv6 socket is given an IPv4 address as
    // its IPv4-mapped form (which an IPv6-only socket refuses) and reports an
    // IPv4-mapped source as plain IPv4; an IPv4 socket is given an
    // IPv4-mapped address as plain IPv4 and fails for any other IPv6 one.
    bool Bind(const SocketAddress& local);
    bool EnableBroadcast();
    std::optional<SocketAddress> LocalAddress() const;

    // Receives one datagram of at most capacity bytes. A datagram longer than
    // capacity is not shortened: it is consumed and reported as a failure
    // (-1, error EMSGSIZE), because a cut datagram must never be relayed.
    int ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source);

    // Receives up to batch.size() datagrams in one call: waits for the first
    // as ReceiveFrom does, then takes only those already waiting (where the
    // platform has no batched receive, the first alone). Returns how
    // many slots were filled, in arrival order (at least one). A datagram
    // longer than its slot is consumed and reported in its slot alone as a
    // failure (EMSGSIZE); a failed call fills one slot with its error.
    size_t ReceiveBatch(std::span<ReceiveSlot> batch);
    // Sends every datagram of batch to destination, in order, in as few calls
    // as the system allows (one each where it has no batched send); a
    // datagram that fails leaves its error in its
    // slot and the rest still go.
    void SendBatch(std::span<SendSlot> batch, const SocketAddress& destination);

    // Returns the number of bytes sent, or -1.
    int SendTo(const uint8_t* data, size_t length, const SocketAddress& destination);
    // Sends head and body as one datagram, without joining them first.
    int SendTo(std::span<const uint8_t> head, std::span<const uint8_t> body, const SocketAddress& destination);

    // Closes the descriptor; false if the close call failed. The socket is
    // invalid afterwards either way.
    bool Close();

private:
    UdpSocket(int handle, uint16_t family) : Handle(handle), SocketFamily(handle >= 0 ? family : 0) {}
    int Handle = -1;
    uint16_t SocketFamily = 0;
};

// One end of a connected pair of local datagram sockets: a way to hand
// datagrams from one thread of the process to another through a descriptor
// that a wait can watch. Each datagram travels whole and in order, as a
// fixed-size head (an address, say) followed by a body. Move-only; closes its
// descriptor when destroyed. A socketpair on POSIX; on Windows, which has no
// local datagram pair, two loopback UDP sockets connected to each other,
// whose queue the pair bounds itself (the system would drop silently).
struct LocalPairQueue;
class LocalDatagramEnd {
public:
    LocalDatagramEnd() = default;
    ~LocalDatagramEnd();
    LocalDatagramEnd(LocalDatagramEnd&& other) noexcept;
    LocalDatagramEnd& operator=(LocalDatagramEnd&& other) noexcept;
    LocalDatagramEnd(const LocalDatagramEnd&) = delete;
    LocalDatagramEnd& operator=(const LocalDatagramEnd&) = delete;

    // Two connected ends, or nullopt when the pair cannot be made.
    static std::optional<std::pair<LocalDatagramEnd, LocalDatagramEnd>> OpenPair();

    bool IsValid() const { return Handle >= 0; }
    int NativeHandle() const { return Handle; }

    // Sends head and body as one datagram and never waits: false when the
    // other end's queue is full (error EAGAIN) or the call fails.
    bool SendNow(std::span<const uint8_t> head, std::span<const uint8_t> body);
    // Receives one datagram and never waits: its first head.size() bytes go
    // to head, the rest to body. Returns the body's length, or -1 when none
    // is waiting (EAGAIN), when it is shorter than the head (EPROTO), or when
    // its body is longer than capacity (EMSGSIZE; the datagram is consumed,
    // never cut).
    int Receive(std::span<uint8_t> head, uint8_t* body, size_t capacity);

    bool Close();

private:
    explicit LocalDatagramEnd(int handle, std::shared_ptr<LocalPairQueue> queue = nullptr)
        : Handle(handle), Queue(std::move(queue)) {}
    int Handle = -1;
    // What the platform shares between the two ends, if anything.
    std::shared_ptr<LocalPairQueue> Queue;
};

// A descriptor that wakes every wait it takes part in, once signalled, for good.
// Safe to call Signal() from any thread. A pipe on POSIX, a connected pair of
// loopback UDP sockets on Windows.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Signal();
    // False when the platform gave no descriptor for it: it could wake nothing.
    bool IsValid() const { return ReadEnd >= 0 && WriteEnd >= 0; }
    int NativeHandle() const { return ReadEnd; }

private:
    int ReadEnd = -1;
    int WriteEnd = -1;
};

inline constexpr size_t MaxWaitSockets = 4;

struct WaitOutcome {
    enum class Kind { Ready, TimedOut, Failed };
    Kind Result = Kind::Failed;
    std::array<bool, MaxWaitSockets> Readable{};  // one flag per socket, in the order given
    bool Woken = false;                           // the wake descriptor was readable
};

// One wait over up to MaxWaitSockets sockets (invalid ones, or too many,
// make the wait fail, as for a closed descriptor) plus an optional wake
// descriptor. timeoutMicroseconds < 0 waits without limit. Neither form
// allocates: the list of sockets is the caller's.
WaitOutcome WaitReadableHandles(const int* handles, size_t count, const WakeSignal* wake,
                                int64_t timeoutMicroseconds);
WaitOutcome WaitReadable(const std::vector<const UdpSocket*>& sockets, const WakeSignal* wake,
                         int64_t timeoutMicroseconds);

// The socket library's dotted-quad conversion (inet_addr): the address in
// network order, or 255.255.255.255 for a text that is not one.
Ipv4Bytes InetAddr(const std::string& text);
inline constexpr Ipv4Bytes InetAddrNone{255, 255, 255, 255};

inline constexpr std::chrono::milliseconds LookupLimit{5000};

// Looks a host name up, IPv4 addresses only; the first address found.
// Reentrant: several threads may call it at the same time. A resolver that
// does not answer within limit, or a lookup abandoned through the signal
// (program end), gives nullopt at once: the resolver is left to finish on a
// thread of its own, so no caller ever waits on it longer than that.
std::optional<Ipv4Bytes> LookupHostIpv4(const std::string& name, const WakeSignal* abandon = nullptr,
                                        std::chrono::milliseconds limit = LookupLimit);
// The same lookup, with every IPv4 address found, in the resolver's order and
// each once; empty when none is found in time.
std::vector<Ipv4Bytes> LookupHostIpv4All(const std::string& name, const WakeSignal* abandon = nullptr,
                                         std::chrono::milliseconds limit = LookupLimit);

// Looks a host name up, IPv4 and IPv6 addresses alike, under the same limit
// and abandon signal as LookupHostIpv4: every address found, with port 0,
// each once, those of preferredFamily (FamilyIpv4 or FamilyIpv6) first
// (PutFamilyFirst); any other family keeps the resolver's order, which is
// the system's own choice of address. A numeric name gives itself
// ("10.0.0.1", "::1"; "fe80::1%eth0" with its interface's scope id); an
// IPv4-mapped answer gives plain IPv4. Empty when none is found in time.
std::vector<SocketAddress> LookupHostAll(const std::string& name, uint16_t preferredFamily,
                                         const WakeSignal* abandon = nullptr,
                                         std::chrono::milliseconds limit = LookupLimit);
// The first address LookupHostAll gives, or nullopt.
std::optional<SocketAddress> LookupHost(const std::string& name, uint16_t preferredFamily,
                                        const WakeSignal* abandon = nullptr,
                                        std::chrono::milliseconds limit = LookupLimit);

// The local host's name, or nullopt when the call fails.
std::optional<std::string> LocalHostName();

}  // namespace relvane
