/*
 * Maps the platform socket layer onto POSIX calls: UDP sockets, connected local datagram pairs, a
 * pipe-based wake signal, a poll over many descriptors, and name lookups. Addresses go to the
 * system through ToNative, which brings them to the socket's family first, and come back through
 * FromNative, which turns mapped IPv6 sources back into plain IPv4. Failures come back as -1,
 * false or nullopt with the cause left in errno, which LastSocketError reads. Several paths set
 * errno themselves, so callers see one code for one cause. Batch calls carry at most
 * MaxBatchDatagrams per system call.
 */
#include "PlatformSockets.h"
#include "PlatformResolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace relvane {
namespace {

#ifndef AF_IPX
constexpr int AF_IPX = 4;
#endif
constexpr int IpxProtocol = 1000;

// A socket address as the system takes it. The largest member first, so
// that value-initialising the union zeroes all of it.
struct NativeAddress {
    union {
        sockaddr_in6 V6;
        sockaddr_in V4;
        sockaddr Any;
    };
    // Set by ToNative to the size of the member it filled, so bind, sendto and sendmsg read only
    // that much of the union.
    socklen_t Length = 0;
};

// address as a socket of socketFamily takes it: an IPv6 socket reaches IPv4
// hosts by their mapped addresses, an IPv4 socket mapped hosts by their own.
NativeAddress ToNative(const SocketAddress& address, uint16_t socketFamily) {
    // The address is brought to the socket's family first, so the family of given alone decides
    // which member is filled below.
    const SocketAddress given = socketFamily == FamilyIpv6 ? MapIpv4(address) : UnmapIpv4(address);
    NativeAddress native{};
    if (given.Family() == FamilyIpv6) {
        native.V6.sin6_family = AF_INET6;
        // Bytes[2] and Bytes[3] already hold the port in network order and are copied as they are;
        // FromNative's IPv4 branch writes the same offsets back the same way.
        std::memcpy(&native.V6.sin6_port, &given.Bytes[2], 2);
        native.V6.sin6_scope_id = given.ScopeId();
        const Ipv6Bytes host = given.Ipv6();
        std::memcpy(&native.V6.sin6_addr, host.data(), host.size());
        native.Length = sizeof native.V6;
    } else {
        native.V4.sin_family = AF_INET;
        std::memcpy(&native.V4.sin_port, &given.Bytes[2], 2);
        // Bytes[4] to Bytes[7] hold the IPv4 host, also in network order.
        std::memcpy(&native.V4.sin_addr, &given.Bytes[4], 4);
        native.Length = sizeof native.V4;
    }
    return native;
}

// A mapped source comes back as plain IPv4: a client is one host whichever
// socket it came by.
SocketAddress FromNative(const sockaddr_storage& storage) {
    // For any family other than IPv4 and IPv6 the default SocketAddress is returned; ResolveNow
    // skips such results by their family.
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
        // ntohs because MakeIpv6Address takes the port as a number, while the IPv4 branch copies
        // the network-order bytes straight into Bytes.
        address = UnmapIpv4(MakeIpv6Address(host, ntohs(native.sin6_port), native.sin6_scope_id));
    }
    return address;
}

}  // namespace

// errno is per thread, so each thread reads its own last failure.
int LastSocketError() { return errno; }

void SetLastSocketError(int code) { errno = code; }

// Gives the errno value for each portable error name, so callers can compare LastSocketError
// against it; a value outside the switch gives EINVAL.
int SocketErrorCode(SocketError error) {
    switch (error) {
        case SocketError::MessageTooLong: return EMSGSIZE;
        case SocketError::WouldBlock: return EAGAIN;
        case SocketError::AddressInUse: return EADDRINUSE;
        case SocketError::AccessDenied: return EACCES;
        case SocketError::TooManySockets: return EMFILE;
        case SocketError::NotASocket: return EBADF;
        case SocketError::FamilyNotSupported: return EAFNOSUPPORT;
    }
    return EINVAL;
}

std::string SocketErrorText(int code) {
    // The system category reads strerror's table without its shared buffer.
    std::string text = std::system_category().message(code);
    // An empty message is replaced so the log still shows the number.
    return text.empty() ? "error " + std::to_string(code) : text;
}

UdpSocket UdpSocket::Open(uint16_t family, Ipv6Stack stack) {
    // Every wait is a poll or an epoll: any descriptor the process may open
    // can be watched.
    if (family == FamilyIpx) return UdpSocket(::socket(AF_IPX, SOCK_DGRAM | SOCK_CLOEXEC, IpxProtocol), FamilyIpx);
    // Any family other than IPX and IPv6 is opened as IPv4.
    if (family != FamilyIpv6)
        return UdpSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP), FamilyIpv4);
    const int handle = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (handle < 0) return UdpSocket();
    // Only Ipv6Only sets IPV6_V6ONLY; any other choice clears it, so one socket also carries IPv4
    // through the mapped addresses ToNative makes for it.
    const int only = stack == Ipv6Stack::Ipv6Only ? 1 : 0;
    if (::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
        // errno is saved around close, which may overwrite it, so the caller sees why setsockopt
        // failed.
        const int error = errno;
        ::close(handle);
        errno = error;
        return UdpSocket();
    }
    return UdpSocket(handle, FamilyIpv6);
}

bool UdpSocket::Bind(const SocketAddress& local) {
    const NativeAddress native = ToNative(local, SocketFamily);
    return ::bind(Handle, &native.Any, native.Length) == 0;
}

bool UdpSocket::EnableBroadcast() {
    const int32_t on = 1;
    return ::setsockopt(Handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

std::optional<SocketAddress> UdpSocket::LocalAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // Any getsockname failure gives nullopt, with errno set by the call.
    if (::getsockname(Handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return FromNative(storage);
}

int UdpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t received =
        ::recvfrom(Handle, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&storage), &length);
    if (received < 0) return -1;
    // A datagram too long is dropped, but its sender is told: the log names it.
    source = FromNative(storage);
    // Example: with capacity 1500 and a 1600-byte datagram, received is 1600, source is filled,
    // and the call fails with EMSGSIZE; the bytes past 1500 are gone.
    if (static_cast<size_t>(received) > capacity) {
        errno = EMSGSIZE;
        return -1;
    }
    return static_cast<int>(received);
}

// Fills one slot per datagram received and returns how many slots hold a result; slots past that
// count are left as they were.
size_t UdpSocket::ReceiveBatch(std::span<ReceiveSlot> batch) {
    const size_t count = std::min(batch.size(), MaxBatchDatagrams);
    // From here on batch is not empty, so the failure path below may write batch[0].
    if (count == 0) return 0;
    std::array<mmsghdr, MaxBatchDatagrams> messages{};
    std::array<iovec, MaxBatchDatagrams> parts{};
    std::array<sockaddr_storage, MaxBatchDatagrams> sources{};
    for (size_t i = 0; i < count; ++i) {
        parts[i] = {batch[i].Buffer, batch[i].Capacity};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
    }
    // MSG_WAITFORONE: block for the first datagram only. MSG_TRUNC makes each
    // message report its real length, so a long one is seen and dropped.
    const int received = ::recvmmsg(Handle, messages.data(), static_cast<unsigned>(count),
                                    MSG_WAITFORONE | MSG_TRUNC, nullptr);
    // A failure, or a call that returned nothing, becomes one slot with Length -1 and its errno
    // (EAGAIN for nothing), so a non-empty batch always yields at least one result.
    if (received <= 0) {
        batch[0].Length = -1;
        batch[0].Error = received < 0 ? errno : EAGAIN;
        return 1;
    }
    for (size_t i = 0; i < static_cast<size_t>(received); ++i) {
        ReceiveSlot& slot = batch[i];
        // Example: a 2000-byte datagram in a 1500-byte slot reports msg_len 2000 because of
        // MSG_TRUNC, so it gets Length -1 and Error EMSGSIZE.
        const bool cut = messages[i].msg_len > slot.Capacity || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slot.Length = cut ? -1 : static_cast<int>(messages[i].msg_len);
        slot.Error = cut ? EMSGSIZE : 0;
        slot.Source = FromNative(sources[i]);  // a cut one's too: the log names its sender
    }
    return static_cast<size_t>(received);
}

void UdpSocket::SendBatch(std::span<SendSlot> batch, const SocketAddress& destination) {
    // Not const: msg_name takes a non-const pointer, and every message points at this one address.
    NativeAddress native = ToNative(destination, SocketFamily);
    std::array<mmsghdr, MaxBatchDatagrams> messages{};
    std::array<iovec, MaxBatchDatagrams> parts{};
    const size_t count = std::min(batch.size(), MaxBatchDatagrams);
    for (size_t i = 0; i < count; ++i) {
        // The const_cast is needed only because iov_base is non-const; a send only reads the data.
        parts[i] = {const_cast<uint8_t*>(batch[i].Data.data()), batch[i].Data.size()};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &native.Any;
        messages[i].msg_hdr.msg_namelen = native.Length;
    }
    // next is the first slot not yet sent; each sendmmsg resumes from it.
    size_t next = 0;
    while (next < count) {
        const int sent = ::sendmmsg(Handle, &messages[next], static_cast<unsigned>(count - next), MSG_NOSIGNAL);
        if (sent <= 0) {
            // The call stops at the first datagram that fails: record it and go on past it.
            batch[next].Sent = -1;
            batch[next].Error = sent < 0 ? errno : EAGAIN;
            ++next;
            continue;
        }
        // sent counts from next, so exactly the first sent messages get their byte counts from
        // msg_len.
        for (int i = 0; i < sent; ++i, ++next) {
            batch[next].Sent = static_cast<int>(messages[next].msg_len);
            batch[next].Error = 0;
        }
    }
    // Beyond what one call may carry: one datagram at a time.
    for (size_t i = count; i < batch.size(); ++i) {
        batch[i].Sent = SendTo(batch[i].Data.data(), batch[i].Data.size(), destination);
        batch[i].Error = batch[i].Sent < 0 ? errno : 0;
    }
}

// Returns the bytes sent, or -1 with errno; MSG_NOSIGNAL keeps a send on a broken socket from
// raising SIGPIPE.
int UdpSocket::SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) {
    const NativeAddress native = ToNative(destination, SocketFamily);
    const ssize_t sent = ::sendto(Handle, data, length, MSG_NOSIGNAL, &native.Any, native.Length);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

// Gathers head and body into one datagram without copying them together; returns the total sent,
// or -1.
int UdpSocket::SendTo(std::span<const uint8_t> head, std::span<const uint8_t> body, const SocketAddress& destination) {
    NativeAddress native = ToNative(destination, SocketFamily);
    iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()},
                      {const_cast<uint8_t*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_name = &native.Any;
    message.msg_namelen = native.Length;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t sent = ::sendmsg(Handle, &message, MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

// The handle is cleared before close, so a failed close is reported once, and any later Close
// returns true without a call.
bool UdpSocket::Close() {
    if (Handle < 0) return true;
    SocketFamily = 0;
    const int handle = std::exchange(Handle, -1);
    return ::close(handle) == 0;
}

// A socketpair bounds its queue itself: the ends share nothing else.
struct LocalPairQueue {};

// The two ends are already connected, so sends need no address; nullopt with errno when socketpair
// fails.
std::optional<std::pair<LocalDatagramEnd, LocalDatagramEnd>> LocalDatagramEnd::OpenPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
    return std::make_pair(LocalDatagramEnd(ends[0]), LocalDatagramEnd(ends[1]));
}

// MSG_DONTWAIT makes a full queue fail at once, reported as false with errno set, so the sender
// never blocks.
bool LocalDatagramEnd::SendNow(std::span<const uint8_t> head, std::span<const uint8_t> body) {
    iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()},
                      {const_cast<uint8_t*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    return ::sendmsg(Handle, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

// The first head.size() bytes of a datagram go to head, the rest to body; the body's length is
// returned. Example with head 8 and capacity 100: a 50-byte datagram gives 42, a 5-byte one fails
// with EPROTO, a 120-byte one fails with EMSGSIZE.
int LocalDatagramEnd::Receive(std::span<uint8_t> head, uint8_t* body, size_t capacity) {
    iovec parts[2] = {{head.data(), head.size()}, {body, capacity}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t received = ::recvmsg(Handle, &message, MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) return -1;
    const size_t length = static_cast<size_t>(received);
    if (length < head.size()) {
        errno = EPROTO;
        return -1;
    }
    if (length - head.size() > capacity) {
        errno = EMSGSIZE;
        return -1;
    }
    return static_cast<int>(length - head.size());
}

bool LocalDatagramEnd::Close() {
    if (Handle < 0) return true;
    const int handle = std::exchange(Handle, -1);
    return ::close(handle) == 0;
}

WakeSignal::WakeSignal() {
    int ends[2];
    // O_NONBLOCK lets Signal return at once on a full pipe, which is still readable and so still
    // wakes. When pipe2 fails the ends keep their initial values.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        ReadEnd = ends[0];
        WriteEnd = ends[1];
    }
}

WakeSignal::~WakeSignal() {
    if (ReadEnd >= 0) ::close(ReadEnd);
    if (WriteEnd >= 0) ::close(WriteEnd);
}

void WakeSignal::Signal() {
    const char byte = 1;
    // Never read back: the pipe stays readable and wakes every later wait too.
    [[maybe_unused]] const ssize_t written = ::write(WriteEnd, &byte, 1);
}

// A negative timeout waits with no limit and 0 polls once. Any failure returns the outcome as it
// was default-constructed, with errno set.
WaitOutcome WaitReadableHandles(const int* handles, size_t count, const WakeSignal* wake,
                                int64_t timeoutMicroseconds) {
    WaitOutcome outcome;
    // The array below has room for MaxWaitSockets handles plus one slot for the wake pipe.
    if (count > MaxWaitSockets) {
        errno = EINVAL;
        return outcome;
    }
    // poll, not select: a relay with hundreds of connections has descriptors
    // above select's limit of 1023.
    std::array<pollfd, MaxWaitSockets + 1> watched{};
    for (size_t i = 0; i < count; ++i) {
        // poll would skip a negative descriptor without a word, so it is refused here with EBADF
        // before any wait.
        if (handles[i] < 0) {
            errno = EBADF;
            return outcome;
        }
        watched[i] = pollfd{handles[i], POLLIN, 0};
    }
    size_t watchedCount = count;
    if (wake != nullptr && wake->NativeHandle() >= 0) watched[watchedCount++] = pollfd{wake->NativeHandle(), POLLIN, 0};
    // A signal interrupting the wait is no failure; the retry waits only for
    // what is left of the limit.
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, before the loop. A negative timeout is clamped to 0 here but
    // never used, because the limit stays -1.
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(std::max<int64_t>(timeoutMicroseconds, 0));
    int result;
    for (;;) {
        int limitMilliseconds = -1;
        if (timeoutMicroseconds >= 0) {
            // Rounded up so the wait never ends early: 1500 microseconds left becomes 2 ms, not 1.
            // A deadline already passed gives 0, one last poll that returns at once.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            limitMilliseconds = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        result = ::poll(watched.data(), static_cast<nfds_t>(watchedCount), limitMilliseconds);
        // Only EINTR is retried; any other failure leaves the loop with errno as poll set it.
        if (result >= 0 || errno != EINTR) break;
    }
    if (result < 0) return outcome;
    for (size_t i = 0; i < count; ++i) {
        // A descriptor that is no open socket fails the wait, as select does.
        if (watched[i].revents & POLLNVAL) {
            errno = EBADF;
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
    // The wake slot exists only when one was added, at index count, just past the handles.
    outcome.Woken = watchedCount > count && watched[count].revents != 0;
    return outcome;
}

// The count is checked here as well, because handles has room for only MaxWaitSockets descriptors.
WaitOutcome WaitReadable(const std::vector<const UdpSocket*>& sockets, const WakeSignal* wake,
                         int64_t timeoutMicroseconds) {
    std::array<int, MaxWaitSockets> handles{};
    const size_t count = sockets.size();
    if (count > MaxWaitSockets) {
        errno = EINVAL;
        return WaitOutcome{};
    }
    for (size_t i = 0; i < count; ++i) handles[i] = sockets[i]->NativeHandle();
    return WaitReadableHandles(handles.data(), count, wake, timeoutMicroseconds);
}

Ipv4Bytes InetAddr(const std::string& text) {
    // inet_addr returns the address in network order, so the bytes read in the order of the dotted
    // text. Malformed text gives INADDR_NONE, all ones, the same as 255.255.255.255.
    const in_addr_t value = ::inet_addr(text.c_str());
    Ipv4Bytes address;
    std::memcpy(address.data(), &value, 4);
    return address;
}

// Each distinct IPv4 address of name, in the resolver's order; an empty list when the lookup
// fails.
std::vector<Ipv4Bytes> ResolveIpv4Now(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::vector<Ipv4Bytes> addresses;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        Ipv4Bytes address;
        const auto* native = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::memcpy(address.data(), &native->sin_addr, 4);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::vector<SocketAddress> ResolveNow(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::vector<SocketAddress> addresses;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        sockaddr_storage storage{};
        // An entry too long for the storage, or with no address, is skipped.
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof storage) continue;
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        SocketAddress address = FromNative(storage);
        if (address.Family() != FamilyIpv4 && address.Family() != FamilyIpv6) continue;
        // The port is cleared so that entries for the same host compare equal and the host is kept
        // once.
        address.SetPort(0);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::optional<std::string> LocalHostName() {
    // One byte is kept out of the call, so the zero-filled last byte ends the name even when
    // gethostname truncates it without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

}  // namespace relvane
