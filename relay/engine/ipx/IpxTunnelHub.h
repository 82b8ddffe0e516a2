#pragma once
// The relay as the hub of an IPX network tunnelled over UDP, the network that
// DOS emulators join with "IPXNET CONNECT host port". One UDP port; each
// datagram on it is one IPX packet (IpxTunnelHeader.h).
//
// - Registration: a header to socket 2 with a zero destination node. The hub
//   answers with a header whose destination node is the sender's IPv4
//   address and UDP port, network 0: the machine's node from then on.
// - Routing: a packet goes to the machine whose node is its destination
//   node; to node FF:FF:FF:FF:FF:FF it goes to every machine but its sender
//   and to the relay's own node. To the relay's node (IpxRelayNode.h) it goes
//   to the relay's socket with its destination socket number. A broadcast to
//   socket 2 is a ping, which every machine answers, the relay too.
// - Only registrations are accepted from addresses that are not registered,
//   and a packet must carry its sender's own node as source node. Packets
//   shorter than the header, whose length field disagrees with their length,
//   or longer than the largest the relay handles are dropped.
// - On a public address: the hub sends only to machines that have proved
//   their address by sending traffic of their own after registering; it
//   keeps at most MachinesPerHost registrations per IPv4 address, and each
//   machine's broadcasts are limited (IpxMachineTable.h). Forged
//   registrations for a victim's address so give the victim nothing but one
//   registration answer each, as large as the registration.
// - Each drop is counted and logged, at most one line per source a minute
//   and 60 in all.
// - The relay's endpoints send through SendFromRelay, from their socket
//   numbers on the relay's node.
//
// A game datagram costs the hub one lock of its machine table and no
// allocation: addresses are formatted only for a line that is written, and
// idle machines are swept by the hub's timer alone.
//
// Ownership: the relay engine owns the hub and ends it after every loop has
// ended and every endpoint has gone (RelayEngine::Shutdown); hub sockets and
// the hub's loop hold plain references.
//
// Threads: the hub lives on one event loop (Attach), which serves its port
// and forgets idle machines; SendFromRelay and the relay node are used by
// every loop's endpoints. The machine table and the log limiter have a lock
// each; no lock is held while sending, delivering or logging.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipx/IpxHubSettings.h"
#include "ipx/IpxMachineTable.h"
#include "ipx/IpxRelayNode.h"
#include "ipx/IpxTunnelHeader.h"
#include "ipx/LogLineLimiter.h"
#include "PlatformSockets.h"
#include "WindowOperations.h"
#include "loop/EarliestExpiryTimer.h"
#include "loop/EventLoop.h"
#include "loop/ReadinessHandler.h"

namespace relvane {

// Why the hub dropped a datagram.
enum class IpxDrop {
    TooShort,          // fewer than 30 bytes
    LengthDisagrees,   // length field is not the datagram's length
    TooLong,           // longer than the largest datagram the relay handles
    NotAMachine,       // a registration from an address no machine can have
    NotRegistered,     // from an address that never registered (or was forgotten)
    ForeignSource,     // source node is not the sender's own
    NoSuchMachine,     // to a node that no registered machine has
    NotProved,         // to a machine that has sent nothing since it registered
    BroadcastRate,     // a broadcast beyond its sender's budget
    NoRelaySocket,     // to a socket number of the relay that nothing has bound
    RelaySocketBusy,   // the relay's socket has too many datagrams waiting
    Count
};

// Why the hub forgot a machine.
enum class IpxForget {
    TableFull,  // a registration needed its place in the full table
    HostFull,   // a registration from its IPv4 address needed its place
    Idle,       // silent for the idle limit
    Count
};

// Facts that the hub's line for a drop names, formatted only when the line
// is written.
struct IpxDropFacts {
    size_t Number = 0;
    size_t Other = 0;
    IpxNode Node{};
    IpxNode OtherNode{};
};

class IpxTunnelHub final : public ReadinessHandler {
public:
    // Opens the hub's UDP port on every local address. maxDataLength is the
    // largest IPX data the hub carries. nullptr when the port cannot be
    // opened (the socket library's error is then LastSocketError()).
    static std::unique_ptr<IpxTunnelHub> Open(const IpxHubSettings& settings, size_t maxDataLength,
                                              WindowOperations& window);
    // After the loop it is attached to has ended (its thread joined), or
    // before it was ever attached.
    ~IpxTunnelHub();
    IpxTunnelHub(const IpxTunnelHub&) = delete;
    IpxTunnelHub& operator=(const IpxTunnelHub&) = delete;

    uint16_t Port() const { return LocalPort; }
    size_t MaxDatagramLength() const { return IpxTunnelHeader::Size + MaxDataLength; }
    IpxRelayNode& RelayNode() { return Node; }

    // Any thread, once: the hub serves on loop from the loop's next turn
    // until the loop ends. The hub must outlive the loop's thread.
    void Attach(EventLoop& loop);
    // The loop's thread: a datagram is waiting on the hub's port.
    void OnReadable() override;

    // Any thread: sends data from socket number fromSocket of the relay's
    // node to destination (an IPX address). Returns the data's length, or -1
    // when the data is too long or the UDP send fails. A destination that no
    // proved machine has loses the datagram on the way, as a network does:
    // that is no failure of the sender's.
    int SendFromRelay(uint16_t fromSocket, const SocketAddress& destination, std::span<const uint8_t> data);

    // Any thread: counts, for tests and the curious.
    uint64_t Drops(IpxDrop reason) const { return DropCounts[static_cast<size_t>(reason)].load(); }
    uint64_t Forgotten(IpxForget reason) const { return ForgetCounts[static_cast<size_t>(reason)].load(); }
    size_t MachineCount() const;

private:
    // What one datagram from a machine leads to, decided under one lock.
    struct Decision {
        enum class Kind { Drop, ToMachine, Broadcast, ToRelay } Action = Kind::Drop;
        IpxDrop Reason = IpxDrop::NotRegistered;  // Drop
        SocketAddress To{};                       // ToMachine
    };
    enum class LogKind : uint16_t { Drop = 1, Register, Forget };

    IpxTunnelHub(UdpSocket socket, uint16_t port, const IpxHubSettings& settings, size_t maxDataLength,
                 WindowOperations& window);

    // True when a machine joined the table.
    bool HandleDatagram();
    bool Register(const SocketAddress& sender);
    Decision Decide(const IpxTunnelHeader& header, const SocketAddress& sender);
    void Broadcast(const IpxTunnelHeader& header, std::span<const uint8_t> datagram, const SocketAddress& sender);
    void DeliverToRelay(const IpxTunnelHeader& header, std::span<const uint8_t> datagram, const SocketAddress& sender,
                        bool broadcast);
    void AnswerPing(const IpxTunnelHeader& ping, const SocketAddress& sender);
    void SendHeaderOnly(const IpxEnd& destination, const SocketAddress& to);
    void ForgetIdleMachines();
    std::optional<std::chrono::steady_clock::time_point> NextExpiry();

    // sender nullptr: the relay itself.
    void Drop(IpxDrop reason, const SocketAddress* sender, const IpxDropFacts& facts = {});
    std::string DropWhy(IpxDrop reason, const SocketAddress* sender, const IpxDropFacts& facts) const;
    void Forget(IpxForget reason, const SocketAddress& machine);
    // Writes the line that line() makes, if the limiter lets a line for
    // (kind, source) through now.
    template <typename MakeLine>
    void LogLimited(LogKind kind, const SocketAddress* source, MakeLine line);

    UdpSocket Socket;
    const uint16_t LocalPort;
    const size_t MaxDataLength;
    const IpxHubSettings Config;
    WindowOperations& Window;
    IpxRelayNode Node;
    std::vector<uint8_t> Incoming;  // the loop's receive buffer
    // The loop's: the proved machines a broadcast goes to, room for all.
    std::vector<SocketAddress> Recipients;
    // Forgets idle machines; made on the loop's thread by Attach.
    std::optional<EarliestExpiryTimer> MachineExpiry;
    // The loop's: the timer is armed, since the table had a machine when
    // it was last asked. Until then, a new machine arms it.
    bool ExpiryArmed = false;

    mutable std::mutex MachinesLock;
    IpxMachineTable Machines;  // guarded by MachinesLock

    std::mutex LogLock;
    LogLineLimiter LogLimiter;  // guarded by LogLock

    std::array<std::atomic<uint64_t>, static_cast<size_t>(IpxDrop::Count)> DropCounts{};
    std::array<std::atomic<uint64_t>, static_cast<size_t>(IpxForget::Count)> ForgetCounts{};
};

// "127.0.0.1 Port 34567": how the hub's log names a machine's UDP address.
std::string FormatTunnelAddress(const SocketAddress& ipv4);

}  // namespace relvane
