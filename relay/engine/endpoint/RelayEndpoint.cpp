/*
 * Holds the work that every relay endpoint shares. Start queues registration on the loop, and the
 * loop keeps the endpoint from then until End releases it. Datagrams from either side are checked
 * and counted before use, and those from unexpected sources are dropped behind a per-source log
 * limit. Log lines and error boxes both pass through NoteSendError, which counts every send-error
 * drop.
 */
#include "endpoint/RelayEndpoint.h"

namespace relvane {
namespace {

// The status endpoint's totals: each a count of its own, so relaxed.
void CountTaken(std::atomic<uint64_t>& datagrams, std::atomic<uint64_t>& bytes, int64_t length) {
    datagrams.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
}

}  // namespace

RelayEndpoint::RelayEndpoint(EndpointContext& context, uint16_t family, EventLoop& loop)
    : Context(context), Family(ClientFamily::For(family)), Loop(loop) {}

RelayEndpoint::~RelayEndpoint() {
    // With no counted connection, the shared counters are reset only when no connection is live.
    if (Counted) Counted.reset();
    else CountedConnection::ResetCountersIfNoneLive(Context.Counters);
}

void RelayEndpoint::Start() {
    // An endpoint whose set-up did not complete is never registered, so the loop never keeps it.
    if (!SetUpCompleted) return;
    // The loop keeps the endpoint from its registration on; until then this
    // work holds it.
    Loop.Queue([self = shared_from_this()] { self->Register(); });
}

void RelayEndpoint::Register() {
    // The loop keeps the endpoint before its sockets are watched, and Registered records that End
    // owes a Release.
    Loop.Keep(shared_from_this());
    Registered = true;
    if (!WatchSockets()) {
        Log("Can't watch sockets");
        // The failed registration ends at once, and the endpoint is released because Registered is
        // already true.
        return End();
    }
    OnRegistered();
}

void RelayEndpoint::End() {
    StopServing();
    // The last thing it does: the loop lets go of the endpoint here.
    if (Registered) Loop.Release(this);
}

SocketAddress RelayEndpoint::ChooseSourceAddress(uint16_t family) {
    const SourceAddressPool::Choice choice = Context.SourceAddresses.Choose(family);
    // A shared address logs this line each time it is handed out.
    if (choice.Shared) LogEverySourceAddressInUse();
    return choice.Address;
}

void RelayEndpoint::LogEverySourceAddressInUse() {
    Log("Every source address is in use: players may now be dropped by servers that allow one player per address");
}

void RelayEndpoint::CountAsConnection(const SocketAddress& serverSideAddress) {
    // emplace replaces any connection that was counted before.
    Counted.emplace(Context.Counters, Context.SourceAddresses, serverSideAddress);
}

void RelayEndpoint::CountAsConnection(const SocketAddress& serverSideAddress, ConnectionDescription description) {
    Counted.emplace(Context.Counters, Context.SourceAddresses, serverSideAddress, std::move(description));
}

std::string RelayEndpoint::EndpointText(const SocketAddress& address) const {
    // IPv6 endpoints use the bracketed form, and every other family uses its own address text.
    if (address.Family() == FamilyIpv6) return FormatSocketAddress(address);  // "[address]:port"
    return Family.AddressText(address) + ":" + std::to_string(Family.PortOf(address));
}

// Every datagram that could not be sent on is reported by this line,
// wherever it happened: counting it here counts every such drop.
void RelayEndpoint::NoteSendError(const std::string& message) {
    // Only this exact text is counted, whether it arrives through Log or through ErrorBox.
    if (message == "Server Send Error")
        Context.Counters.DroppedSendError.fetch_add(1, std::memory_order_relaxed);
}

std::string RelayEndpoint::ServerEndpointText(const SocketAddress& address) { return FormatSocketAddress(address); }

std::optional<RelayEndpoint::ClientDatagram> RelayEndpoint::AcceptFromClient(const ReceiveSlot& slot, bool expected) {
    // A failed receive touches no counter.
    if (slot.Length < 0) {
        // An oversized datagram: its sender is known, and anyone can send one.
        LogCausedBy(slot.Source, "Client Receive Error");
        return std::nullopt;
    }
    if (!expected) {
        // Unexpected datagrams are dropped before any count, so the totals hold only datagrams
        // that were taken.
        DropUnexpected(slot.Source, Family.AddressText(slot.Source), Family.PortOf(slot.Source));
        return std::nullopt;
    }
    // This count uses the default ordering, unlike the relaxed totals beside it.
    Context.Counters.ClientPackets.fetch_add(1);
    CountTaken(Context.Counters.ClientDatagrams, Context.Counters.ClientBytes, slot.Length);
    if (Counted) Counted->CountFromClient(static_cast<size_t>(slot.Length));
    const size_t prefix = Family.PrefixLength();
    ClientDatagram datagram;
    datagram.Source = slot.Source;
    datagram.ReceivedLength = static_cast<size_t>(slot.Length);
    // An IPX datagram of fewer than four bytes has no game data.
    datagram.HasGameData = datagram.ReceivedLength >= prefix;
    // With a prefix of 4, a 3-byte datagram has no game data, and a 4-byte one has game data of
    // length zero.
    if (datagram.HasGameData)
        datagram.GameData = std::span<const uint8_t>(slot.Buffer + prefix, datagram.ReceivedLength - prefix);
    return datagram;
}

bool RelayEndpoint::AcceptFromServer(const ReceiveSlot& slot, bool expected) {
    if (slot.Length < 0) {
        LogCausedBy(slot.Source, "Server Receive Error");
        return false;
    }
    if (!expected) {
        // Server sources are shown as plain host addresses and ports, not in the client family's
        // text.
        DropUnexpected(slot.Source, FormatHostAddress(slot.Source), slot.Source.Port());
        return false;
    }
    Context.Counters.ServerPackets.fetch_add(1);
    CountTaken(Context.Counters.ServerDatagrams, Context.Counters.ServerBytes, slot.Length);
    if (Counted) Counted->CountFromServer(static_cast<size_t>(slot.Length));
    return true;
}

void RelayEndpoint::DropUnexpected(const SocketAddress& source, const std::string& sourceText, uint16_t sourcePort) {
    // A line held back by the per-source limit is only counted, in LogLinesLimited.
    if (!UnexpectedSources.ShouldLog(source, UnexpectedSourceLog::Clock::now()))
        Context.Counters.LogLinesLimited.fetch_add(1, std::memory_order_relaxed);
    else
        LogCausedBy(source, "Datagram from unexpected source " + sourceText + " Port " + std::to_string(sourcePort) +
                                " dropped");
}

void RelayEndpoint::Log(const std::string& message) {
    // The send-error count comes first, so every line passing here is counted, then BeforeLogLine
    // runs before the window shows it.
    NoteSendError(message);
    BeforeLogLine();
    Context.Window.ShowLog(message);
}

// The source is ignored here: the line goes to Log with no per-source limit.
void RelayEndpoint::LogCausedBy(const SocketAddress&, const std::string& message) { Log(message); }

// The error code is not used here: only the fixed line is logged and counted.
void RelayEndpoint::ServerSendFailed(const SocketAddress&, int) { Log("Server Send Error"); }

// A failed client send shows a box with its code, and NoteSendError counts it as a drop.
void RelayEndpoint::ClientSendFailed(const SocketAddress&, int errorCode) { ErrorBox("Server Send Error", errorCode); }

void RelayEndpoint::ErrorBox(const std::string& message) {
    // Taken first, before anything else can change it.
    ErrorBox(message, LastSocketError());
}

void RelayEndpoint::ErrorBox(const std::string& message, int code) {
    NoteSendError(message);
    // The box is shown without waiting for it to close.
    Context.Window.ShowErrorBoxWithoutWaiting("Error : " + message + " WSAError : " + std::to_string(code));
}

}  // namespace relvane
