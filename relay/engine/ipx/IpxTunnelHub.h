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
//   or longer than the largest the relay handles are dropped. Each drop is
//   counted and logged, at most one line per source a minute.
// - The relay's endpoints send through SendFromRelay, from their socket
//   numbers on the relay's node.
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

struct IpxHubSettings {
    uint16_t Port = 0;  // UDP port of the hub; 0: the system chooses (tests)
    size_t MachineLimit = 256;
    std::chrono::steady_clock::duration IdleLimit = std::chrono::minutes(30);
};

// Why the hub dropped a datagram.
enum class IpxDrop {
    TooShort,          // fewer than 30 bytes
    LengthDisagrees,   // length field is not the datagram's length
    TooLong,           // longer than the largest datagram the relay handles
    NotAMachine,       // a registration from an address no machine can have
    NotRegistered,     // from an address that never registered (or was forgotten)
    ForeignSource,     // source node is not the sender's own
    NoSuchMachine,     // to a node that no registered machine has
    NoRelaySocket,     // to a socket number of the relay that nothing has bound
    RelaySocketBusy,   // the relay's socket has too many datagrams waiting
    Count
};

class IpxTunnelHub final : public ReadinessHandler, public std::enable_shared_from_this<IpxTunnelHub> {
public:
    // Opens the hub's UDP port on every local address. maxDataLength is the
    // largest IPX data the hub carries. nullptr when the port cannot be
    // opened (the socket library's error is then LastSocketError()).
    static std::shared_ptr<IpxTunnelHub> Open(const IpxHubSettings& settings, size_t maxDataLength,
                                              WindowOperations& window);
    IpxTunnelHub(const IpxTunnelHub&) = delete;
    IpxTunnelHub& operator=(const IpxTunnelHub&) = delete;

    uint16_t Port() const { return LocalPort; }
    size_t MaxDatagramLength() const { return IpxTunnelHeader::Size + MaxDataLength; }
    IpxRelayNode& RelayNode() { return Node; }

    // Any thread: the hub serves on loop from the loop's next turn, which
    // keeps it until the relay ends.
    void Attach(EventLoop& loop);
    // The loop's thread: a datagram is waiting on the hub's port.
    void OnReadable() override;

    // Any thread: sends data from socket number fromSocket of the relay's
    // node to destination (an IPX address). Returns the data's length, or -1
    // when the data is too long or the UDP send fails. A destination that no
    // machine has loses the datagram on the way, as a network does: that is
    // no failure of the sender's.
    int SendFromRelay(uint16_t fromSocket, const SocketAddress& destination, std::span<const uint8_t> data);

    // Any thread: counts, for tests and the curious.
    uint64_t Drops(IpxDrop reason) const { return DropCounts[static_cast<size_t>(reason)].load(); }
    size_t MachineCount() const;

private:
    IpxTunnelHub(UdpSocket socket, uint16_t port, const IpxHubSettings& settings, size_t maxDataLength,
                 WindowOperations& window);

    void HandleDatagram();
    void Register(const SocketAddress& sender);
    void Route(const IpxTunnelHeader& header, std::span<const uint8_t> datagram, const SocketAddress& sender);
    void Broadcast(const IpxTunnelHeader& header, std::span<const uint8_t> datagram, const SocketAddress& sender);
    void DeliverToRelay(const IpxTunnelHeader& header, std::span<const uint8_t> datagram, const SocketAddress& sender,
                        bool broadcast);
    void AnswerPing(const IpxTunnelHeader& ping, const SocketAddress& sender);
    void SendHeaderOnly(const IpxEnd& destination, const SocketAddress& to);
    void ForgetIdleMachines();
    std::optional<std::chrono::steady_clock::time_point> NextExpiry() const;

    void Drop(IpxDrop reason, const std::string& sourceText, const std::string& why);
    void LogLimited(const std::string& key, std::string line);

    UdpSocket Socket;
    const uint16_t LocalPort;
    const size_t MaxDataLength;
    const IpxHubSettings Config;
    WindowOperations& Window;
    IpxRelayNode Node;
    std::vector<uint8_t> Incoming;  // the loop's receive buffer
    // Forgets idle machines; made on the loop's thread by Attach.
    std::optional<EarliestExpiryTimer> MachineExpiry;

    mutable std::mutex MachinesLock;
    IpxMachineTable Machines;  // guarded by MachinesLock

    std::mutex LogLock;
    LogLineLimiter LogLimiter;  // guarded by LogLock

    std::array<std::atomic<uint64_t>, static_cast<size_t>(IpxDrop::Count)> DropCounts{};
};

// "127.0.0.1 Port 34567": how the hub's log names a machine's UDP address.
std::string FormatTunnelAddress(const SocketAddress& ipv4);

}  // namespace relvane
