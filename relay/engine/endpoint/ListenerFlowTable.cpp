#include "endpoint/ListenerFlowTable.h"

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
    const Order::iterator added = Flows.insert(Flows.end(), std::move(flow));
    ByClient.emplace(added->Client.Bytes, added);
    ById.emplace(added->Id, added);
    return *added;
}

void ListenerFlowTable::MarkActive(ListenerFlow& flow, Clock::time_point now) {
    flow.LastActive = now;
    const auto entry = ById.find(flow.Id);
    if (entry != ById.end()) Flows.splice(Flows.end(), Flows, entry->second);
}

ListenerFlow ListenerFlowTable::Remove(uint64_t id) {
    const auto entry = ById.find(id);
    if (entry == ById.end()) return {};
    const Order::iterator flow = entry->second;
    ById.erase(entry);
    ByClient.erase(flow->Client.Bytes);
    ListenerFlow removed = std::move(*flow);
    Flows.erase(flow);
    return removed;
}

ListenerFlow* ListenerFlowTable::Quietest() { return Flows.empty() ? nullptr : &Flows.front(); }

std::optional<ListenerFlowTable::Clock::time_point> ListenerFlowTable::NextExpiry(Clock::duration idleTime) const {
    if (Flows.empty()) return std::nullopt;
    return Flows.front().LastActive + idleTime;
}

}  // namespace relvane
