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
    if (limit % minutes(1) == Clock::duration::zero()) return std::to_string(duration_cast<minutes>(limit).count()) + " minutes";
    if (limit % seconds(1) == Clock::duration::zero()) return std::to_string(duration_cast<seconds>(limit).count()) + " s";
    return std::to_string(duration_cast<milliseconds>(limit).count()) + " ms";
}

std::string FullNodeText(const IpxNode& node) { return "00000000:" + FormatIpxNode(node); }

// No machine can send from these: 0.0.0.0 (whose port 1 would be the relay's
// own node), the broadcast address (whose port 65535 would be the broadcast
// node) and port 0.
bool CanBeAMachine(const SocketAddress& sender) {
    const Ipv4Bytes address = sender.Ipv4();
    return address != Ipv4Bytes{0, 0, 0, 0} && address != Ipv4Bytes{255, 255, 255, 255} && sender.Port() != 0;
}

bool IsRegistration(const IpxTunnelHeader& header) {
    return header.Destination.Socket == IpxTunnelHeader::EchoSocket && header.Destination.Node == IpxZeroNode;
}

}  // namespace

std::string FormatTunnelAddress(const SocketAddress& ipv4) {
    return FormatDottedQuad(ipv4.Ipv4()) + " Port " + std::to_string(ipv4.Port());
}

std::shared_ptr<IpxTunnelHub> IpxTunnelHub::Open(const IpxHubSettings& settings, size_t maxDataLength,
                                                 WindowOperations& window) {
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    if (!socket.IsValid() || !socket.Bind(MakeIpv4Address({0, 0, 0, 0}, settings.Port))) return nullptr;
    const std::optional<SocketAddress> local = socket.LocalAddress();
    if (!local) return nullptr;
    return std::shared_ptr<IpxTunnelHub>(
        new IpxTunnelHub(std::move(socket), local->Port(), settings, maxDataLength, window));
}

IpxTunnelHub::IpxTunnelHub(UdpSocket socket, uint16_t port, const IpxHubSettings& settings, size_t maxDataLength,
                           WindowOperations& window)
    : Socket(std::move(socket)),
      LocalPort(port),
      // The length field has 16 bits.
      MaxDataLength(std::min<size_t>(maxDataLength, 0xFFFF - IpxTunnelHeader::Size)),
      Config(settings),
      Window(window),
      Incoming(ReceiveCapacity),
      Machines(settings.MachineLimit, settings.IdleLimit),
      LogLimiter("IPXNET more lines held back for up to a minute") {}

size_t IpxTunnelHub::MachineCount() const {
    std::lock_guard lock(MachinesLock);
    return Machines.Size();
}

// --- The hub's loop ---------------------------------------------------------

void IpxTunnelHub::Attach(EventLoop& loop) {
    loop.Queue([hub = shared_from_this(), &loop] {
        // The engine's socket factory holds the hub beyond its loop: its timer
        // goes when the loop lets the hub go, while the loop can still cancel it.
        struct Residence final : LoopResident {
            explicit Residence(std::shared_ptr<IpxTunnelHub> kept) : Hub(std::move(kept)) {}
            ~Residence() override { Hub->MachineExpiry.reset(); }
            std::shared_ptr<IpxTunnelHub> Hub;
        };
        loop.Keep(std::make_shared<Residence>(hub));
        hub->MachineExpiry.emplace(loop, [raw = hub.get()] { return raw->NextExpiry(); },
                                   [raw = hub.get()] { raw->ForgetIdleMachines(); });
        if (!loop.Watch(hub->Socket.NativeHandle(), *hub)) hub->Window.ShowLog("IPXNET can't watch its port");
    });
}

void IpxTunnelHub::OnReadable() {
    HandleDatagram();
    ForgetIdleMachines();
    if (MachineExpiry) MachineExpiry->Arm();
}

void IpxTunnelHub::HandleDatagram() {
    SocketAddress sender;
    const int received = Socket.ReceiveFrom(Incoming.data(), Incoming.size(), sender);
    if (received < 0) return;
    const std::span<const uint8_t> datagram(Incoming.data(), static_cast<size_t>(received));
    const std::string senderText = FormatTunnelAddress(sender);
    if (datagram.size() > MaxDatagramLength())
        return Drop(IpxDrop::TooLong, senderText, "longer than " + std::to_string(MaxDatagramLength()) + " bytes");
    const IpxHeaderReading reading = ReadIpxTunnelHeader(datagram);
    switch (reading.Error) {
        case IpxHeaderError::None: break;
        case IpxHeaderError::ShorterThanHeader:
            return Drop(IpxDrop::TooShort, senderText, "shorter than 30 bytes");
        case IpxHeaderError::LengthDisagrees:
            return Drop(IpxDrop::LengthDisagrees, senderText,
                        "length field " + std::to_string(reading.Header.Length) + ", datagram " +
                            std::to_string(datagram.size()) + " bytes");
    }
    const IpxTunnelHeader& header = reading.Header;
    if (IsRegistration(header)) return Register(sender);

    const IpxNode senderNode = IpxNodeOfIpv4(sender);
    bool registered = false;
    {
        std::lock_guard lock(MachinesLock);
        registered = Machines.Find(senderNode) != nullptr;
        if (registered && header.Source.Node == senderNode) Machines.Heard(senderNode, Clock::now());
    }
    if (!registered) return Drop(IpxDrop::NotRegistered, senderText, "not registered");
    if (header.Source.Node != senderNode)
        return Drop(IpxDrop::ForeignSource, senderText,
                    "source node " + FormatIpxNode(header.Source.Node) + " is not its own " + FormatIpxNode(senderNode));
    Route(header, datagram, sender);
}

void IpxTunnelHub::Register(const SocketAddress& sender) {
    const std::string senderText = FormatTunnelAddress(sender);
    if (!CanBeAMachine(sender)) return Drop(IpxDrop::NotAMachine, senderText, "no machine can have this address");
    IpxMachineTable::Registration registration;
    {
        std::lock_guard lock(MachinesLock);
        registration = Machines.Register(sender, Clock::now());
    }
    SendHeaderOnly(IpxEnd{IpxRelayNode::Network, registration.Node, IpxTunnelHeader::EchoSocket}, sender);
    if (registration.Displaced) {
        const std::string displacedText = FormatTunnelAddress(*registration.Displaced);
        LogLimited("forget " + displacedText, "IPXNET " + displacedText + " forgotten : machine table full");
    }
    LogLimited("register " + senderText, "IPXNET " + senderText +
                                             (registration.Renewed ? " registered again as " : " registered as ") +
                                             FullNodeText(registration.Node));
}

void IpxTunnelHub::Route(const IpxTunnelHeader& header, std::span<const uint8_t> datagram,
                         const SocketAddress& sender) {
    const IpxNode& destination = header.Destination.Node;
    if (destination == IpxBroadcastNode) return Broadcast(header, datagram, sender);
    if (destination == IpxRelayNode::Node) return DeliverToRelay(header, datagram, sender, false);
    std::optional<SocketAddress> to;
    {
        std::lock_guard lock(MachinesLock);
        if (const IpxMachineTable::Machine* machine = Machines.Find(destination)) to = machine->Address;
    }
    if (!to) return Drop(IpxDrop::NoSuchMachine, FormatTunnelAddress(sender), "no machine " + FormatIpxNode(destination));
    Socket.SendTo(datagram.data(), datagram.size(), *to);
}

void IpxTunnelHub::Broadcast(const IpxTunnelHeader& header, std::span<const uint8_t> datagram,
                             const SocketAddress& sender) {
    std::vector<SocketAddress> others;
    {
        std::lock_guard lock(MachinesLock);
        others = Machines.Addresses();
    }
    for (const SocketAddress& to : others) {
        if (to != sender) Socket.SendTo(datagram.data(), datagram.size(), to);
    }
    DeliverToRelay(header, datagram, sender, true);
    if (header.Destination.Socket == IpxTunnelHeader::EchoSocket) AnswerPing(header, sender);
}

void IpxTunnelHub::DeliverToRelay(const IpxTunnelHeader& header, std::span<const uint8_t> datagram,
                                  const SocketAddress& sender, bool broadcast) {
    const uint16_t socketNumber = header.Destination.Socket;
    const IpxRelayNode::Delivery delivery =
        Node.Deliver(socketNumber, IpxSocketAddress(header.Source), datagram.subspan(IpxTunnelHeader::Size));
    // A broadcast is for whoever listens; only a datagram sent to the relay
    // itself is missed when nothing does.
    if (delivery == IpxRelayNode::Delivery::NoSocket && !broadcast)
        Drop(IpxDrop::NoRelaySocket, FormatTunnelAddress(sender),
             "nothing listens on socket " + std::to_string(socketNumber) + " of the relay");
    if (delivery == IpxRelayNode::Delivery::Full)
        Drop(IpxDrop::RelaySocketBusy, FormatTunnelAddress(sender),
             "socket " + std::to_string(socketNumber) + " of the relay is busy");
}

void IpxTunnelHub::AnswerPing(const IpxTunnelHeader& ping, const SocketAddress& sender) {
    SendHeaderOnly(IpxEnd{ping.Source.Network, ping.Source.Node, IpxTunnelHeader::EchoSocket}, sender);
}

void IpxTunnelHub::SendHeaderOnly(const IpxEnd& destination, const SocketAddress& to) {
    IpxTunnelHeader header;
    header.Destination = destination;
    header.Source = IpxEnd{IpxRelayNode::Network, IpxRelayNode::Node, IpxTunnelHeader::EchoSocket};
    std::array<uint8_t, IpxTunnelHeader::Size> bytes{};
    WriteIpxTunnelHeader(header, bytes);
    Socket.SendTo(bytes.data(), bytes.size(), to);
}

void IpxTunnelHub::ForgetIdleMachines() {
    std::vector<SocketAddress> forgotten;
    {
        std::lock_guard lock(MachinesLock);
        forgotten = Machines.ForgetIdle(Clock::now());
    }
    for (const SocketAddress& machine : forgotten) {
        const std::string text = FormatTunnelAddress(machine);
        LogLimited("forget " + text, "IPXNET " + text + " forgotten : silent for " + FormatLimit(Config.IdleLimit));
    }
}

std::optional<Clock::time_point> IpxTunnelHub::NextExpiry() const {
    std::lock_guard lock(MachinesLock);
    return Machines.NextExpiry();
}

// --- The relay's datagrams, on endpoint threads ---------------------------------

int IpxTunnelHub::SendFromRelay(uint16_t fromSocket, const SocketAddress& destination, std::span<const uint8_t> data) {
    if (data.size() > MaxDataLength) return -1;
    IpxTunnelHeader header;
    header.Length = static_cast<uint16_t>(IpxTunnelHeader::Size + data.size());
    header.PacketType = DataPacketType;
    header.Destination = IpxEndOf(destination);
    header.Source = IpxEnd{IpxRelayNode::Network, IpxRelayNode::Node, fromSocket};
    const int length = static_cast<int>(data.size());
    const IpxNode& node = header.Destination.Node;
    if (node == IpxRelayNode::Node) {
        Node.Deliver(header.Destination.Socket, IpxSocketAddress(header.Source), data);
        return length;
    }
    std::array<uint8_t, IpxTunnelHeader::Size> head{};
    WriteIpxTunnelHeader(header, head);
    if (node == IpxBroadcastNode) {
        std::vector<SocketAddress> machines;
        {
            std::lock_guard lock(MachinesLock);
            machines = Machines.Addresses();
        }
        bool sent = true;
        for (const SocketAddress& machine : machines) sent = Socket.SendTo(head, data, machine) >= 0 && sent;
        return sent ? length : -1;
    }
    std::optional<SocketAddress> to;
    {
        std::lock_guard lock(MachinesLock);
        if (const IpxMachineTable::Machine* machine = Machines.Find(node)) to = machine->Address;
    }
    if (!to) {
        Drop(IpxDrop::NoSuchMachine, "the relay", "no machine " + FormatIpxNode(node));
        return length;
    }
    return Socket.SendTo(head, data, *to) < 0 ? -1 : length;
}

// --- Log -------------------------------------------------------------------------

void IpxTunnelHub::Drop(IpxDrop reason, const std::string& sourceText, const std::string& why) {
    DropCounts[static_cast<size_t>(reason)].fetch_add(1);
    LogLimited("drop " + sourceText, "IPXNET dropped a datagram from " + sourceText + " : " + why);
}

void IpxTunnelHub::LogLimited(const std::string& key, std::string line) {
    std::optional<std::string> admitted;
    {
        std::lock_guard lock(LogLock);
        admitted = LogLimiter.Admit(key, std::move(line), Clock::now());
    }
    // Outside every lock: a window operation goes to the UI thread.
    if (admitted) Window.ShowLog(*admitted);
}

}  // namespace relvane
