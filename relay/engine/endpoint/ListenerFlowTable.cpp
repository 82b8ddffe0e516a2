#include "endpoint/ListenerFlowTable.h"

#include <algorithm>
#include <string_view>

namespace relvane {

size_t ListenerFlowTable::ClientKeyHash::operator()(const std::array<uint8_t, 16>& bytes) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ListenerFlow* ListenerFlowTable::FindByClient(const SocketAddress& client) {
    const auto entry = ByClient.find(client.Bytes);
    return entry == ByClient.end() ? nullptr : &*entry->second;
}

ListenerFlow* ListenerFlowTable::FindById(uint64_t id) {
    const auto entry = ById.find(id);
    return entry == ById.end() ? nullptr : &*entry->second;
}

ListenerFlow& ListenerFlowTable::Add(ListenerFlow flow) {
    Order& order = OrderOf(flow);
    const Order::iterator added = order.insert(order.end(), std::move(flow));
    ByClient.emplace(added->Client.Bytes, added);
    ById.emplace(added->Id, added);
    return *added;
}

void ListenerFlowTable::MarkActive(ListenerFlow& flow, Clock::time_point now) {
    flow.LastActive = now;
    const auto entry = ById.find(flow.Id);
    if (entry == ById.end()) return;
    Order& order = OrderOf(flow);
    order.splice(order.end(), order, entry->second);
}

void ListenerFlowTable::BecameSession(ListenerFlow& flow) {
    const auto entry = ById.find(flow.Id);
    if (entry == ById.end()) return;
    // Iterators stay valid across lists of one type.
    Sessions.splice(Sessions.end(), Flows, entry->second);
}

ListenerFlow ListenerFlowTable::Remove(uint64_t id) {
    const auto entry = ById.find(id);
    if (entry == ById.end()) return {};
    const Order::iterator flow = entry->second;
    ById.erase(entry);
    ByClient.erase(flow->Client.Bytes);
    Order& order = OrderOf(*flow);
    ListenerFlow removed = std::move(*flow);
    order.erase(flow);
    return removed;
}

ListenerFlow* ListenerFlowTable::QuietestFlow() { return Flows.empty() ? nullptr : &Flows.front(); }

ListenerFlow* ListenerFlowTable::QuietestSession() { return Sessions.empty() ? nullptr : &Sessions.front(); }

std::optional<ListenerFlowTable::Clock::time_point> ListenerFlowTable::NextExpiry(Clock::duration flowIdle,
                                                                                  Clock::duration sessionIdle) const {
    std::optional<Clock::time_point> next;
    if (!Flows.empty()) next = Flows.front().LastActive + flowIdle;
    if (!Sessions.empty()) {
        const Clock::time_point session = Sessions.front().LastActive + sessionIdle;
        next = next ? std::min(*next, session) : session;
    }
    return next;
}

}  // namespace relvane
