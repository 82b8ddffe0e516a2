/*
 * Holds each flow in one of two lists, plain flows or sessions, with hash indexes by client
 * address and by id that point at list iterators. std::list iterators stay valid across inserts
 * and splices, so the indexes survive every reordering and every move between the lists. Moving a
 * flow to the back whenever it is active keeps each list's front the one quiet longest. Host
 * counts cover plain flows only, and a session with a qport is also indexed by its host and qport.
 */
#include "endpoint/ListenerFlowTable.h"

#include <algorithm>
#include <string_view>

namespace relvane {

ListenerFlow* ListenerFlowTable::FindByClient(const SocketAddress& client) {
    // The key is the whole address, port included, so two ports of one host are two clients.
    const auto entry = ByClient.find(client.Bytes);
    return entry == ByClient.end() ? nullptr : &*entry->second;
}

ListenerFlow* ListenerFlowTable::FindById(uint64_t id) {
    const auto entry = ById.find(id);
    return entry == ById.end() ? nullptr : &*entry->second;
}

ListenerFlow& ListenerFlowTable::Add(ListenerFlow flow) {
    // A flow that already has a Session goes to the session list and is not counted against its
    // host.
    Order& order = OrderOf(flow);
    const Order::iterator added = order.insert(order.end(), std::move(flow));
    // emplace keeps an existing entry, hence the rule that the client has no flow yet.
    ByClient.emplace(added->Client.Bytes, added);
    ById.emplace(added->Id, added);
    if (!added->Session) CountHost(added->Host, 1);
    return *added;
}

void ListenerFlowTable::CountHost(const SocketAddress& host, int change) {
    // operator[] starts a new host at zero; erasing at zero keeps only hosts that hold flows. Two
    // flows of a host give 2, and removing both erases the entry.
    size_t& count = HostFlows[host.Bytes];
    count = change > 0 ? count + 1 : count - 1;
    if (count == 0) HostFlows.erase(host.Bytes);
}

size_t ListenerFlowTable::FlowsOfHost(const SocketAddress& host) const {
    const auto entry = HostFlows.find(host.Bytes);
    return entry == HostFlows.end() ? 0 : entry->second;
}

void ListenerFlowTable::MarkActive(ListenerFlow& flow, Clock::time_point now) {
    flow.LastActive = now;
    const auto entry = ById.find(flow.Id);
    if (entry == ById.end()) return;
    Order& order = OrderOf(flow);
    // Splicing within the list moves the node itself, so neither index needs updating.
    order.splice(order.end(), order, entry->second);
}

void ListenerFlowTable::BecameSession(ListenerFlow& flow) {
    const auto entry = ById.find(flow.Id);
    if (entry == ById.end()) return;
    // Iterators stay valid across lists of one type.
    Sessions.splice(Sessions.end(), Flows, entry->second);
    CountHost(flow.Host, -1);
    // A session without a qport is not indexed; a later session with the same host and qport
    // replaces the entry.
    if (flow.Session->Qport) SessionsByQport[{flow.Host.Bytes, *flow.Session->Qport}] = flow.Id;
}

ListenerFlow* ListenerFlowTable::FindSession(const SocketAddress& host, uint16_t qport) {
    const auto entry = SessionsByQport.find({host.Bytes, qport});
    // The entry holds an id, not an iterator, so a session already removed gives nullptr.
    return entry == SessionsByQport.end() ? nullptr : FindById(entry->second);
}

void ListenerFlowTable::MoveClient(ListenerFlow& flow, const SocketAddress& client) {
    const auto entry = ByClient.find(flow.Client.Bytes);
    // Nothing changes when the flow is not indexed or another flow already has the new address, so
    // no two flows share a client key.
    if (entry == ByClient.end() || ByClient.count(client.Bytes) > 0) return;
    const Order::iterator position = entry->second;
    ByClient.erase(entry);
    flow.Client = client;
    ByClient.emplace(client.Bytes, position);
}

ListenerFlow* ListenerFlowTable::QuietestYielding(const SocketAddress* host) {
    // Front to back is quietest first, so the first match is the quietest; sessions never yield
    // because only the plain list is walked.
    for (ListenerFlow& flow : Flows)
        if (!flow.Reserved && (host == nullptr || flow.Host == *host)) return &flow;
    return nullptr;
}

ListenerFlow ListenerFlowTable::Remove(uint64_t id) {
    const auto entry = ById.find(id);
    // An unknown id gives a default flow with no socket.
    if (entry == ById.end()) return {};
    const Order::iterator flow = entry->second;
    ById.erase(entry);
    ByClient.erase(flow->Client.Bytes);
    Order& order = OrderOf(*flow);
    if (flow->Session) {
        const auto indexed = flow->Session->Qport ? SessionsByQport.find({flow->Host.Bytes, *flow->Session->Qport})
                                                  : SessionsByQport.end();
        // Only an entry that still names this id is erased; a newer session of the same host and
        // qport may have replaced it.
        if (indexed != SessionsByQport.end() && indexed->second == id) SessionsByQport.erase(indexed);
    } else {
        CountHost(flow->Host, -1);
    }
    // Moved out before erase, which destroys the node.
    ListenerFlow removed = std::move(*flow);
    order.erase(flow);
    return removed;
}

ListenerFlow* ListenerFlowTable::QuietestFlow() { return Flows.empty() ? nullptr : &Flows.front(); }

ListenerFlow* ListenerFlowTable::QuietestSession() { return Sessions.empty() ? nullptr : &Sessions.front(); }

std::optional<ListenerFlowTable::Clock::time_point> ListenerFlowTable::NextExpiry(Clock::duration flowIdle,
                                                                                  Clock::duration sessionIdle) const {
    std::optional<Clock::time_point> next;
    // Each front is its list's quietest, so it expires first: a flow last active at 10 s with
    // flowIdle 30 s gives 40 s, a session at 5 s with sessionIdle 60 s gives 65 s, and the answer
    // is 40 s.
    if (!Flows.empty()) next = Flows.front().LastActive + flowIdle;
    if (!Sessions.empty()) {
        const Clock::time_point session = Sessions.front().LastActive + sessionIdle;
        next = next ? std::min(*next, session) : session;
    }
    return next;
}

}  // namespace relvane
