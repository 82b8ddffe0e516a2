/*
 * Gives a client its flow at its first datagram: it chooses or reserves a source address, opens
 * and binds a server-side socket, adds the flow to the table and watches the socket, so that
 * readiness calls ServeFlow with the flow's id. An earliest-expiry timer, armed again when a flow
 * is added or becomes a session, ends flows and sessions quiet past their idle time and then calls
 * AfterSweep. At the bound, MakeRoomForAFlow takes the quietest flow that may yield. A connection
 * request holds its address under a timer that each request restarts; a refusal, the timer or Take
 * lets it go.
 */
#include "endpoint/ListenerFlows.h"

#include <algorithm>
#include <string>
#include <utility>

#include "protocol/ConnectionRequest.h"
#include "protocol/GameDatagram.h"
#include "protocol/QuakeWorldConnectionless.h"

namespace relvane {
namespace {

// The flow-limit line, which a stream of new clients could repeat, is
// written at most this often.
constexpr std::chrono::minutes FlowLimitLogInterval{1};

// The settings are in microseconds; converting to the clock's duration lets them be added to its
// time points.
ListenerFlows::Clock::duration AsClock(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<ListenerFlows::Clock::duration>(duration);
}

}  // namespace

ListenerFlows::ListenerFlows(RelayEndpoint& owner, EndpointContext& context, EventLoop& loop,
                             const ClientFamily& family, std::function<void(uint64_t)> serveFlow, std::function<void()> afterSweep)
    : Owner(owner),
      Context(context),
      Loop(loop),
      Family(family),
      ServeFlow(std::move(serveFlow)),
      AfterSweep(std::move(afterSweep)),
      Expiry(loop, [this] { return NextExpiry(); }, [this] { EndQuietFlows(); }) {}

// Take forgets each socket and releases each reservation; sessions are taken too, so they also
// leave the count.
ListenerFlows::~ListenerFlows() {
    while (const ListenerFlow* flow = Flows.QuietestFlow()) Take(flow->Id);
    while (const ListenerFlow* session = Flows.QuietestSession()) Take(session->Id);
}

ListenerFlow* ListenerFlows::FlowFor(const SocketAddress& client, Clock::time_point now, bool request,
                                     uint16_t serverFamily) {
    if (ListenerFlow* known = Flows.FindByClient(client)) {
        if (known->ServerFamily != serverFamily) {
            // A flow whose socket is of the other family is dropped, and a new one is made below.
            Take(known->Id);
        } else {
            // A repeated request holds the address, or restarts its timer; a session never holds
            // one.
            if (request && !known->Reserved && !known->Session) HoldSourceAddress(*known);
            return known;
        }
    }
    const SocketAddress host = Family.HostOf(client);
    if (!MakeRoomForAFlow(host)) return nullptr;
    ListenerFlow flow;
    // Ids start at 1 and only grow, so a callback or timer holding the id of a flow already taken
    // finds nothing.
    flow.Id = NextFlowId++;
    flow.Client = client;
    flow.Host = host;
    flow.LastActive = now;
    // Chosen now, when the client comes: an address a connection has freed
    // meanwhile is free for it. A connection request holds its address.
    flow.ServerFamily = serverFamily;
    const SourceAddressPool::Choice choice =
        request ? Context.SourceAddresses.Reserve(serverFamily) : Context.SourceAddresses.Choose(serverFamily);
    flow.SourceAddress = choice.Address;
    if (request && choice.Shared) Owner.LogEverySourceAddressInUse();
    flow.Reserved = request;
    flow.ServerSocket = Context.Sockets.OpenSocket(serverFamily, SocketRole::ListenerServer);
    const uint64_t id = flow.Id;
    // The callback captures the id, not a pointer, because the flow is moved into the table below.
    flow.Readiness = ReadinessCallback([this, id] { ServeFlow(id); });
    if (!flow.ServerSocket || !flow.ServerSocket->Bind(flow.SourceAddress)) {
        Owner.Log(flow.ServerSocket ? "Can't bind socket" : "Can't create socket");
        // A reserved address is given back before the flow is dropped.
        ReleaseSourceAddress(flow);
        return nullptr;
    }
    ListenerFlow& added = Flows.Add(std::move(flow));
    // Counted before Watch, so that the Take below balances the count when Watch fails.
    Context.Counters.Flows.fetch_add(1, std::memory_order_relaxed);
    if (!Loop.Watch(added.ServerSocket->WaitHandle(), added.Readiness)) {
        Take(id);
        Owner.Log("Can't watch sockets");
        return nullptr;
    }
    // Reserved is already set, so this only starts the ReservationTimeout timer for the address
    // Reserve gave.
    if (added.Reserved) HoldSourceAddress(added);
    Expiry.Arm();
    return &added;
}

void ListenerFlows::BecameSession(ListenerFlow& flow) {
    Flows.BecameSession(flow);
    Expiry.Arm();
}

bool ListenerFlows::MakeRoomForAFlow(const SocketAddress& host) {
    const size_t limit = static_cast<size_t>(Context.Admission.FlowLimit());
    // A limit of 64 gives a share of 4; a limit of 10 gives 10 / 16 = 0, raised to 1.
    const size_t share = std::max<size_t>(1, limit / HostShareDivisor);
    if (Flows.FlowCount() < limit) return true;
    // At the bound, a host holding its share or more makes room among its own
    // flows, so that strangers from a few hosts cannot push everyone else out.
    const bool hostFull = Flows.FlowsOfHost(host) >= share;
    // A host below its share may push out the quietest yielding flow of any host.
    const ListenerFlow* yielding = Flows.QuietestYielding(hostFull ? &host : nullptr);
    if (!yielding) {
        (hostFull ? Context.Counters.DroppedOverAddressShare : Context.Counters.DroppedAtFlowBound).fetch_add(1);
        return false;
    }
    Take(yielding->Id);
    const Clock::time_point now = Clock::now();
    if (!LastFlowLimitLogged || now - *LastFlowLimitLogged >= FlowLimitLogInterval) {
        LastFlowLimitLogged = now;
        Owner.Log("Flow limit of " + std::to_string(Context.Admission.FlowLimit()) +
                  " reached: the flows quiet longest give way to new clients");
    }
    return true;
}

void ListenerFlows::HoldSourceAddress(ListenerFlow& flow) {
    // Only the first request of an unreserved flow does the pool bookkeeping.
    if (!flow.Reserved) {
        // The server has only seen this flow ask for information: when its
        // address is held by another player and one is free, it moves there.
        const bool taken = Context.SourceAddresses.InUse(flow.SourceAddress);
        // The move comes before RequestStarted, so the request is recorded against the address the
        // flow will use.
        if (taken && Context.SourceAddresses.HasFree(flow.ServerFamily)) MoveToFreeSourceAddress(flow);
        if (Context.SourceAddresses.CarriesConnection(flow.SourceAddress)) Owner.LogEverySourceAddressInUse();
        Context.SourceAddresses.RequestStarted(flow.SourceAddress);
        flow.Reserved = true;
    }
    // Each request holds the address for another ReservationTimeout.
    if (flow.ReservationTimer) Loop.Cancel(*flow.ReservationTimer);
    const uint64_t id = flow.Id;
    flow.ReservationTimer = Loop.RunAt(Clock::now() + ReservationTimeout, [this, id] {
        ListenerFlow* waiting = Flows.FindById(id);
        if (!waiting) return;
        // Reset before ReleaseSourceAddress, so that it does not cancel the timer that is now
        // running.
        waiting->ReservationTimer.reset();
        ReleaseSourceAddress(*waiting);
    });
}

void ListenerFlows::ReleaseSourceAddress(ListenerFlow& flow) {
    if (flow.ReservationTimer) Loop.Cancel(*flow.ReservationTimer);
    flow.ReservationTimer.reset();
    // Without a reservation only the timer is cleared, so a second call releases nothing twice.
    if (!flow.Reserved) return;
    flow.Reserved = false;
    Context.SourceAddresses.RequestEnded(flow.SourceAddress);
}

bool ListenerFlows::MoveToFreeSourceAddress(ListenerFlow& flow) {
    const SourceAddressPool::Choice choice = Context.SourceAddresses.Choose(flow.ServerFamily);
    std::unique_ptr<DatagramSocket> socket = Context.Sockets.OpenSocket(flow.ServerFamily, SocketRole::ListenerServer);
    // On failure the flow keeps its socket and address, and the new socket is dropped.
    if (!socket || !socket->Bind(choice.Address)) return false;
    // The old socket is forgotten first, since both would fire the same Readiness callback.
    Loop.Forget(flow.ServerSocket->WaitHandle());
    std::unique_ptr<DatagramSocket> old = std::exchange(flow.ServerSocket, std::move(socket));
    flow.SourceAddress = choice.Address;
    if (Loop.Watch(flow.ServerSocket->WaitHandle(), flow.Readiness)) return true;
    // When the new socket cannot be watched, the old one is put back and watched again.
    flow.ServerSocket = std::move(old);
    Loop.Watch(flow.ServerSocket->WaitHandle(), flow.Readiness);
    return false;
}

void ListenerFlows::NoteRefusal(ListenerFlow& flow, std::span<const uint8_t> reply) {
    constexpr uint8_t NetQuakeReject = 0x82;
    // A NetQuake refusal is a control packet whose command byte equals NetQuakeReject.
    const bool netQuakeRefusal = IsNetQuakeControlPacket(reply) && reply[ControlCommandIndex] == NetQuakeReject;
    // A QuakeWorld server answers a connect it refuses with a printed reason.
    const bool quakeWorldRefusal =
        flow.Qport && IsConnectionless(reply) && ByteAt(reply, ConnectionlessCommandIndex) == 'n';
    // Any other reply leaves the reservation as it is.
    if (netQuakeRefusal || quakeWorldRefusal) ReleaseSourceAddress(flow);
}

ListenerFlow ListenerFlows::Take(uint64_t id, bool keepReservation) {
    ListenerFlow flow = Flows.Remove(id);
    Context.Counters.Flows.fetch_sub(1, std::memory_order_relaxed);
    // The loop stops watching the socket before the caller gets the flow and its socket.
    if (flow.ServerSocket) Loop.Forget(flow.ServerSocket->WaitHandle());
    if (!keepReservation) ReleaseSourceAddress(flow);
    return flow;
}

bool ListenerFlows::IsQuiet(const ListenerFlow& flow, Clock::time_point now) const {
    // Sessions use IdleTimeout, other flows FlowIdleTimeout: with a FlowIdleTimeout of 30 s, a
    // flow last active 31 s ago is quiet.
    const Clock::duration idle = AsClock(flow.Session ? Context.Settings.IdleTimeout : Context.Settings.FlowIdleTimeout);
    return now - flow.LastActive >= idle;
}

void ListenerFlows::EndQuietFlows() {
    const Clock::time_point now = Clock::now();
    while (const ListenerFlow* quietest = Flows.QuietestFlow()) {
        // Every flow behind the front is more recently active, so the first one not yet quiet ends
        // the sweep.
        if (!IsQuiet(*quietest, now)) break;
        Take(quietest->Id);
    }
    while (const ListenerFlow* quietest = Flows.QuietestSession()) {
        if (!IsQuiet(*quietest, now)) break;
        Take(quietest->Id);
    }
    // Called after both lists have been swept, even when nothing ended.
    AfterSweep();
}

std::optional<ListenerFlows::Clock::time_point> ListenerFlows::NextExpiry() const {
    // Flows use their own idle time and sessions theirs, matching IsQuiet.
    return Flows.NextExpiry(AsClock(Context.Settings.FlowIdleTimeout), AsClock(Context.Settings.IdleTimeout));
}

}  // namespace relvane
