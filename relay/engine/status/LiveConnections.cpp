/*
 * Names each connection kind for the status endpoint and keeps the live list as copy-on-write
 * versions. A writer copies the current version, changes the copy and swaps it in, so any reader
 * keeps the version it took, unchanged.
 */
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
    // Reached only for a value outside the enum; it falls back to the first label.
    return "netquake";
}

void LiveConnections::Add(std::shared_ptr<const ConnectionFigures> figures) {
    const std::lock_guard<std::mutex> lock(WritersLock);
    // WritersLock is held from the copy through the publish, so two writers cannot copy the same
    // version and lose one change.
    auto next = std::make_shared<List>(*Current());
    next->push_back(std::move(figures));
    Publish(std::move(next));
}

void LiveConnections::Remove(const ConnectionFigures* figures) {
    const std::lock_guard<std::mutex> lock(WritersLock);
    auto next = std::make_shared<List>(*Current());
    // Matches by pointer identity. A pointer not in the list leaves it as it was, though a new
    // version is still published.
    std::erase_if(*next, [figures](const auto& entry) { return entry.get() == figures; });
    Publish(std::move(next));
}

std::shared_ptr<const LiveConnections::List> LiveConnections::Current() const {
    const std::lock_guard<std::mutex> lock(PublishedLock);
    return Published;
}

void LiveConnections::Publish(std::shared_ptr<const List> next) {
    {
        const std::lock_guard<std::mutex> lock(PublishedLock);
        Published.swap(next);
    }
    // The version replaced ends here, outside the lock, unless a reader holds it.
}

}  // namespace relvane
