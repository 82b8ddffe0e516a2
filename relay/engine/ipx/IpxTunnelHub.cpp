/*
 * Serves the IPX tunnel on one UDP port. Each datagram the hub's loop reads is checked for size
 * and header, then it either registers its sender or goes to one proved machine, to every proved
 * machine and the relay's node, or to the relay's node alone. Decide takes MachinesLock once per
 * datagram to look up the sender, mark it heard, spend a broadcast token and gather recipients;
 * sending happens after the lock is released. SendFromRelay runs on other loops and takes the same
 * lock for its own lookups. A timer driven by NextExpiry and ForgetIdleMachines forgets silent
 * machines, and every drop or forgetting is counted and logged through a limiter keyed by source.
 */
#include "ipx/IpxTunnelHub.h"

#include <algorithm>
#include <utility>

namespace relvane {
namespace {

using Clock = std::chrono::steady_clock;

// Every IPv4 datagram fits, so even an oversized one is read whole and its
// sender can be named.
constexpr size_t ReceiveCapacity = 65536;
// The packet type of the relay's datagrams: 4, IPX's plain datagram.
constexpr uint8_t DataPacketType = 4;

std::string FormatLimit(Clock::duration limit) {
    using namespace std::chrono;
    // The coarsest whole unit is chosen: 120 s prints "2 minutes", 90 s prints "90 s" and 1500 ms
    // prints "1500 ms".
    if (limit % minutes(1) == Clock::duration::zero()) return std::to_string(duration_cast<minutes>(limit).count()) + " minutes";
    if (limit % seconds(1) == Clock::duration::zero()) return std::to_string(duration_cast<seconds>(limit).count()) + " s";
    return std::to_string(duration_cast<milliseconds>(limit).count()) + " ms";
}

// Every machine is shown on network 0, the relay's network, written as eight zero digits before
// the node.
std::string FullNodeText(const IpxNode& node) { return "00000000:" + FormatIpxNode(node); }

// No machine can send from these: 0.0.0.0 (whose port 1 would be the relay's
// own node), the broadcast address (whose port 65535 would be the broadcast
// node) and port 0.
bool CanBeAMachine(const SocketAddress& sender) {
    const Ipv4Bytes address = sender.Ipv4();
    return address != Ipv4Bytes{0, 0, 0, 0} && address != Ipv4Bytes{255, 255, 255, 255} && sender.Port() != 0;
}

bool IsRegistration(const IpxTunnelHeader& header) {
    // Any datagram to the echo socket of the zero node is a registration, whatever its source
    // fields or data.
    return header.Destination.Socket == IpxTunnelHeader::EchoSocket && header.Destination.Node == IpxZeroNode;
}

}  // namespace

std::string FormatTunnelAddress(const SocketAddress& ipv4) {
    return FormatDottedQuad(ipv4.Ipv4()) + " Port " + std::to_string(ipv4.Port());
}

std::unique_ptr<IpxTunnelHub> IpxTunnelHub::Open(const IpxHubSettings& settings, size_t maxDataLength,
                                                 WindowOperations& window) {
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    // LocalPort is taken from the socket's local address rather than from settings, so it holds
    // the port actually bound even when the system chose it.
    if (!socket.IsValid() || !socket.Bind(MakeIpv4Address({0, 0, 0, 0}, settings.Port))) return nullptr;
    const std::optional<SocketAddress> local = socket.LocalAddress();
    if (!local) return nullptr;
    return std::unique_ptr<IpxTunnelHub>(
        new IpxTunnelHub(std::move(socket), local->Port(), settings, maxDataLength, window));
}

// MaxDataLength is clipped so that 30 plus the data length fits the 16-bit length field: at most
// 65505 data bytes.
IpxTunnelHub::IpxTunnelHub(UdpSocket socket, uint16_t port, const IpxHubSettings& settings, size_t maxDataLength,
                           WindowOperations& window)
    : Socket(std::move(socket)),
      LocalPort(port),
      // The length field has 16 bits.
      MaxDataLength(std::min<size_t>(maxDataLength, 0xFFFF - IpxTunnelHeader::Size)),
      Config(settings),
      Window(window),
      Incoming(ReceiveCapacity),
      Machines(settings),
      LogLimiter("IPXNET more lines held back for up to a minute") {
    // Reserved once at the table's bound, so ProvedAddresses refills it on every broadcast without
    // allocating.
    Recipients.reserve(Machines.Limit());
}

// The loop's thread has ended: its timer is cancelled on a loop that no
// longer runs, and nothing is served any more.
IpxTunnelHub::~IpxTunnelHub() = default;

size_t IpxTunnelHub::MachineCount() const {
    std::lock_guard lock(MachinesLock);
    return Machines.Size();
}

// --- The hub's loop ---------------------------------------------------------

void IpxTunnelHub::Attach(EventLoop& loop) {
    // The engine keeps the hub beyond the loop's thread: a plain pointer will do.
    loop.Queue([this, &loop] {
        // Made inside the queued task, on the loop's own thread. The timer asks NextExpiry when to
        // fire and calls ForgetIdleMachines when it does.
        MachineExpiry.emplace(loop, [this] { return NextExpiry(); }, [this] { ForgetIdleMachines(); });
        // When the watch fails, no datagram is read through this loop; only the log shows it.
        if (!loop.Watch(Socket.NativeHandle(), *this)) Window.ShowLog("IPXNET can't watch its port");
    });
}

void IpxTunnelHub::OnReadable() {
    // A new machine's expiry comes after every other machine's: the timer
    // needs arming only when it had none to wait for.
    if (HandleDatagram() && !ExpiryArmed && MachineExpiry) MachineExpiry->Arm();
}

bool IpxTunnelHub::HandleDatagram() {
    SocketAddress sender;
    const int received = Socket.ReceiveFrom(Incoming.data(), Incoming.size(), sender);
    // A receive error just returns: nothing is counted or logged.
    if (received < 0) return false;
    const std::span<const uint8_t> datagram(Incoming.data(), static_cast<size_t>(received));
    // Checked before the header, so an oversized datagram is reported as too long even though its
    // length field must also disagree.
    if (datagram.size() > MaxDatagramLength()) {
        Drop(IpxDrop::TooLong, &sender, {.Number = MaxDatagramLength()});
        return false;
    }
    const IpxHeaderReading reading = ReadIpxTunnelHeader(datagram);
    switch (reading.Error) {
        case IpxHeaderError::None: break;
        case IpxHeaderError::ShorterThanHeader:
            Drop(IpxDrop::TooShort, &sender);
            return false;
        case IpxHeaderError::LengthDisagrees:
            Drop(IpxDrop::LengthDisagrees, &sender, {.Number = reading.Header.Length, .Other = datagram.size()});
            return false;
    }
    const IpxTunnelHeader& header = reading.Header;
    // Handled before Decide, since the sender is not yet in the table. The result tells OnReadable
    // whether a new machine came in.
    if (IsRegistration(header)) return Register(sender);

    const Decision decision = Decide(header, sender);
    switch (decision.Action) {
        case Decision::Kind::Drop:
            Drop(decision.Reason, &sender,
                 {.Number = header.Destination.Socket, .Node = header.Destination.Node,
                  .OtherNode = header.Source.Node});
            break;
        // Forwarded byte for byte, header included: the hub rewrites nothing.
        case Decision::Kind::ToMachine: Socket.SendTo(datagram.data(), datagram.size(), decision.To); break;
        case Decision::Kind::Broadcast: Broadcast(header, datagram, sender); break;
        case Decision::Kind::ToRelay: DeliverToRelay(header, datagram, sender, false); break;
    }
    // Only a new registration can leave the expiry timer needing to be armed, so every other path
    // returns false.
    return false;
}

IpxTunnelHub::Decision IpxTunnelHub::Decide(const IpxTunnelHeader& header, const SocketAddress& sender) {
    // The sender's node is derived from the UDP address the datagram came from, not from what its
    // header claims.
    const IpxNode senderNode = IpxNodeOfIpv4(sender);
    const IpxNode& destination = header.Destination.Node;
    const Clock::time_point now = Clock::now();
    // The one lock this datagram takes.
    std::lock_guard lock(MachinesLock);
    IpxMachineTable::Machine* machine = Machines.Find(senderNode);
    if (!machine) return {.Reason = IpxDrop::NotRegistered};
    // Checked after the lookup, so a datagram with a foreign source node from a registered address
    // neither proves it nor renews its idle time.
    if (header.Source.Node != senderNode) return {.Reason = IpxDrop::ForeignSource};
    Machines.Heard(*machine, now);
    if (destination == IpxBroadcastNode) {
        // Over budget, the broadcast is dropped before recipients are gathered; Recipients keeps
        // its previous contents, which are not used.
        if (!Machines.TakeBroadcast(*machine, now)) return {.Reason = IpxDrop::BroadcastRate};
        Machines.ProvedAddresses(Recipients, &sender);
        return {.Action = Decision::Kind::Broadcast};
    }
    // The relay's node is matched before the table, which can never hold it because CanBeAMachine
    // refuses 0.0.0.0.
    if (destination == IpxRelayNode::Node) return {.Action = Decision::Kind::ToRelay};
    const IpxMachineTable::Machine* to = Machines.Find(destination);
    if (!to) return {.Reason = IpxDrop::NoSuchMachine};
    // A registered but unproved destination gets nothing, just as an unknown one does.
    if (!to->Proved) return {.Reason = IpxDrop::NotProved};
    return {.Action = Decision::Kind::ToMachine, .To = to->Address};
}

bool IpxTunnelHub::Register(const SocketAddress& sender) {
    if (!CanBeAMachine(sender)) {
        Drop(IpxDrop::NotAMachine, &sender);
        return false;
    }
    IpxMachineTable::Registration registration;
    {
        std::lock_guard lock(MachinesLock);
        registration = Machines.Register(sender, Clock::now());
    }
    // Counted before the answer goes, so whoever has the answer sees the count.
    if (registration.Displaced)
        Forget(registration.Why == IpxMachineTable::Displacement::HostFull ? IpxForget::HostFull : IpxForget::TableFull,
               *registration.Displaced);
    // As large as the registration: to a forged sender, no amplification.
    SendHeaderOnly(IpxEnd{IpxRelayNode::Network, registration.Node, IpxTunnelHeader::EchoSocket}, sender);
    // The line is built only when the limiter admits it, so a flood of registrations costs no
    // text.
    LogLimited(LogKind::Register, &sender, [&] {
        return "IPXNET " + FormatTunnelAddress(sender) +
               (registration.Renewed ? " registered again as " : " registered as ") + FullNodeText(registration.Node);
    });
    // Only a new machine returns true, which lets OnReadable arm the timer when it had nothing to
    // wait for.
    return !registration.Renewed;
}

void IpxTunnelHub::Broadcast(const IpxTunnelHeader& header, std::span<const uint8_t> datagram,
                             const SocketAddress& sender) {
    // Recipients was filled under the lock by Decide, on this thread.
    for (const SocketAddress& to : Recipients) Socket.SendTo(datagram.data(), datagram.size(), to);
    // The relay's node hears every broadcast too. It is marked as a broadcast, so having no
    // listener there is not a drop.
    DeliverToRelay(header, datagram, sender, true);
    if (header.Destination.Socket == IpxTunnelHeader::EchoSocket) AnswerPing(header, sender);
}

void IpxTunnelHub::DeliverToRelay(const IpxTunnelHeader& header, std::span<const uint8_t> datagram,
                                  const SocketAddress& sender, bool broadcast) {
    const uint16_t socketNumber = header.Destination.Socket;
    // Only the data after the header is handed over, with the IPX source end as its address, so
    // the relay's socket sees IPX addresses, not UDP ones.
    const IpxRelayNode::Delivery delivery =
        Node.Deliver(socketNumber, IpxSocketAddress(header.Source), datagram.subspan(IpxTunnelHeader::Size));
    // A broadcast is for whoever listens; only a datagram sent to the relay
    // itself is missed when nothing does.
    if (delivery == IpxRelayNode::Delivery::NoSocket && !broadcast)
        Drop(IpxDrop::NoRelaySocket, &sender, {.Number = socketNumber});
    // A full socket counts as a drop even for a broadcast.
    if (delivery == IpxRelayNode::Delivery::Full) Drop(IpxDrop::RelaySocketBusy, &sender, {.Number = socketNumber});
}

void IpxTunnelHub::AnswerPing(const IpxTunnelHeader& ping, const SocketAddress& sender) {
    // The answer goes back to the ping's source network and node at the echo socket, as a header
    // with no data.
    SendHeaderOnly(IpxEnd{ping.Source.Network, ping.Source.Node, IpxTunnelHeader::EchoSocket}, sender);
}

void IpxTunnelHub::SendHeaderOnly(const IpxEnd& destination, const SocketAddress& to) {
    IpxTunnelHeader header;
    header.Destination = destination;
    header.Source = IpxEnd{IpxRelayNode::Network, IpxRelayNode::Node, IpxTunnelHeader::EchoSocket};
    // Length keeps its default of 30 and the checksum 0xFFFF, so the answer is exactly one header.
    std::array<uint8_t, IpxTunnelHeader::Size> bytes{};
    // The result is not checked: the buffer is exactly 30 bytes, so the write cannot fail.
    WriteIpxTunnelHeader(header, bytes);
    Socket.SendTo(bytes.data(), bytes.size(), to);
}

void IpxTunnelHub::ForgetIdleMachines() {
    std::vector<SocketAddress> forgotten;
    {
        std::lock_guard lock(MachinesLock);
        // Forgotten under the lock and logged after it, so logging never holds MachinesLock.
        forgotten = Machines.ForgetIdle(Clock::now());
    }
    for (const SocketAddress& machine : forgotten) Forget(IpxForget::Idle, machine);
}

std::optional<Clock::time_point> IpxTunnelHub::NextExpiry() {
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(MachinesLock);
        next = Machines.NextExpiry();
    }
    // The timer asks only on the loop's thread, and is armed when there is an expiry.
    ExpiryArmed = next.has_value();
    return next;
}

// --- The relay's datagrams, on the loops ---------------------------------

int IpxTunnelHub::SendFromRelay(uint16_t fromSocket, const SocketAddress& destination, std::span<const uint8_t> data) {
    // Longer data would overflow the 16-bit length field; it fails with -1, and nothing is sent or
    // counted.
    if (data.size() > MaxDataLength) return -1;
    IpxTunnelHeader header;
    header.Length = static_cast<uint16_t>(IpxTunnelHeader::Size + data.size());
    header.PacketType = DataPacketType;
    header.Destination = IpxEndOf(destination);
    header.Source = IpxEnd{IpxRelayNode::Network, IpxRelayNode::Node, fromSocket};
    const int length = static_cast<int>(data.size());
    const IpxNode& node = header.Destination.Node;
    // A datagram to the relay's own node never touches UDP. The delivery result is ignored, so a
    // missing or full socket still reports the full length as sent.
    if (node == IpxRelayNode::Node) {
        Node.Deliver(header.Destination.Socket, IpxSocketAddress(header.Source), data);
        return length;
    }
    std::array<uint8_t, IpxTunnelHeader::Size> head{};
    WriteIpxTunnelHeader(header, head);
    if (node == IpxBroadcastNode) {
        // Rare (no endpoint broadcasts on its own): a list of its own, since
        // Recipients belongs to the hub's loop.
        std::vector<SocketAddress> machines;
        {
            std::lock_guard lock(MachinesLock);
            Machines.ProvedAddresses(machines, nullptr);
        }
        bool sent = true;
        // The send comes before `&& sent`, so every machine is tried even after a failure. One
        // failure makes the call return -1; with no proved machine, it returns the length.
        for (const SocketAddress& machine : machines) sent = Socket.SendTo(head, data, machine) >= 0 && sent;
        return sent ? length : -1;
    }
    std::optional<SocketAddress> to;
    // Stays NoSuchMachine unless the node is found but not yet proved.
    IpxDrop reason = IpxDrop::NoSuchMachine;
    {
        std::lock_guard lock(MachinesLock);
        if (const IpxMachineTable::Machine* machine = Machines.Find(node)) {
            if (machine->Proved) to = machine->Address;
            else reason = IpxDrop::NotProved;
        }
    }
    // An unknown or unproved destination is dropped yet returns the full length, so the sender
    // sees a lost datagram rather than an error.
    if (!to) {
        // With no sender, the log names "the relay", and the limiter key holds only the kind, so
        // all of the relay's drops share one key.
        Drop(reason, nullptr, {.Node = node});
        return length;
    }
    return Socket.SendTo(head, data, *to) < 0 ? -1 : length;
}

// --- Log -------------------------------------------------------------------------

void IpxTunnelHub::Drop(IpxDrop reason, const SocketAddress* sender, const IpxDropFacts& facts) {
    // Counted before the limiter, so every drop is counted even when its line is held back.
    DropCounts[static_cast<size_t>(reason)].fetch_add(1);
    LogLimited(LogKind::Drop, sender, [&] {
        return "IPXNET dropped a datagram from " + (sender ? FormatTunnelAddress(*sender) : std::string("the relay")) +
               " : " + DropWhy(reason, sender, facts);
    });
}

std::string IpxTunnelHub::DropWhy(IpxDrop reason, const SocketAddress* sender, const IpxDropFacts& facts) const {
    switch (reason) {
        case IpxDrop::TooShort: return "shorter than 30 bytes";
        case IpxDrop::LengthDisagrees:
            return "length field " + std::to_string(facts.Number) + ", datagram " + std::to_string(facts.Other) +
                   " bytes";
        case IpxDrop::TooLong: return "longer than " + std::to_string(facts.Number) + " bytes";
        case IpxDrop::NotAMachine: return "no machine can have this address";
        case IpxDrop::NotRegistered: return "not registered";
        case IpxDrop::ForeignSource:
            return "source node " + FormatIpxNode(facts.OtherNode) + " is not its own " +
                   (sender ? FormatIpxNode(IpxNodeOfIpv4(*sender)) : std::string());
        case IpxDrop::NoSuchMachine: return "no machine " + FormatIpxNode(facts.Node);
        case IpxDrop::NotProved: return "machine " + FormatIpxNode(facts.Node) + " has sent nothing since it registered";
        case IpxDrop::BroadcastRate:
            return "more than " + std::to_string(Config.BroadcastsPerSecond) + " broadcasts a second";
        case IpxDrop::NoRelaySocket: return "nothing listens on socket " + std::to_string(facts.Number) + " of the relay";
        case IpxDrop::RelaySocketBusy: return "socket " + std::to_string(facts.Number) + " of the relay is busy";
        case IpxDrop::Count: break;
    }
    // Reached only for Count, which names no drop; it gives empty text.
    return "";
}

void IpxTunnelHub::Forget(IpxForget reason, const SocketAddress& machine) {
    // As with drops, counted whether or not the line is written.
    ForgetCounts[static_cast<size_t>(reason)].fetch_add(1);
    LogLimited(LogKind::Forget, &machine, [&] {
        std::string why;
        switch (reason) {
            case IpxForget::TableFull: why = "machine table full"; break;
            case IpxForget::HostFull:
                why = "more than " + std::to_string(Config.MachinesPerHost) + " machines at " +
                      FormatDottedQuad(machine.Ipv4());
                break;
            case IpxForget::Idle: why = "silent for " + FormatLimit(Config.IdleLimit); break;
            case IpxForget::Count: break;
        }
        return "IPXNET " + FormatTunnelAddress(machine) + " forgotten : " + why;
    });
}

template <typename MakeLine>
void IpxTunnelHub::LogLimited(LogKind kind, const SocketAddress* source, MakeLine line) {
    // Kind, IPv4 address and port in one number: no text is made to decide.
    uint64_t key = uint64_t{static_cast<uint16_t>(kind)} << 48;
    if (source) {
        const Ipv4Bytes ip = source->Ipv4();
        key |= (uint64_t{ip[0]} << 40) | (uint64_t{ip[1]} << 32) | (uint64_t{ip[2]} << 24) | (uint64_t{ip[3]} << 16) |
               source->Port();
    }
    // Several threads log, so the limiter is consulted under LogLock. Write shows the line, Notice
    // shows the limiter's notice instead, and any other verdict shows nothing.
    LogLineLimiter::Verdict verdict;
    {
        std::lock_guard lock(LogLock);
        verdict = LogLimiter.Admit(key, Clock::now());
    }
    // Outside every lock: a window operation goes to the UI thread.
    if (verdict == LogLineLimiter::Verdict::Write) Window.ShowLog(line());
    else if (verdict == LogLineLimiter::Verdict::Notice) Window.ShowLog(LogLimiter.Notice());
}

}  // namespace relvane
