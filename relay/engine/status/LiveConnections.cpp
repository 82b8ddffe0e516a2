#include "status/LiveConnections.h"

#include <algorithm>

namespace relvane {

const char* ConnectionKindLabel(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::NetQuake: return "netquake";
        case ConnectionKind::QuakeWorld: return "quakeworld";
        case ConnectionKind::Ipx: return "ipx";
        case ConnectionKind::QuakeWorldChild: return "quakeworld_child";
    }
    return "netquake";
}

void LiveConnections::Add(std::shared_ptr<const ConnectionFigures> figures) {
    const std::lock_guard<std::mutex> lock(WritersLock);
    auto next = std::make_shared<List>(*Published.load());
    next->push_back(std::move(figures));
    Published.store(std::move(next));
}

void LiveConnections::Remove(const ConnectionFigures* figures) {
    const std::lock_guard<std::mutex> lock(WritersLock);
    auto next = std::make_shared<List>(*Published.load());
    std::erase_if(*next, [figures](const auto& entry) { return entry.get() == figures; });
    Published.store(std::move(next));
}

}  // namespace relvane
