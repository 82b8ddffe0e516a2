#pragma once
// The live connections and sessions the status endpoint lists. A loop adds
// one when a connection is counted and removes it when it ends; the status
// thread takes the whole list at once: the list is copied on each change and
// published as a new version, so a reader holds a version that no loop
// changes under it.
//
// Add() and Remove() from any loop thread (they serialize among themselves
// with a lock that only writers take); Current() from any thread. The
// published pointer has a lock of its own, held only to copy or swap it.
// (libstdc++ 12's std::atomic<std::shared_ptr> lets its load's unlock go
// relaxed, so a store on another thread is not ordered after it.)

#include <memory>
#include <mutex>
#include <vector>

#include "status/ConnectionFigures.h"

namespace relvane {

class LiveConnections {
public:
    using List = std::vector<std::shared_ptr<const ConnectionFigures>>;

    LiveConnections() : Published(std::make_shared<const List>()) {}

    void Add(std::shared_ptr<const ConnectionFigures> figures);
    void Remove(const ConnectionFigures* figures);
    // The version published last, oldest connection first.
    std::shared_ptr<const List> Current() const;

private:
    void Publish(std::shared_ptr<const List> next);

    std::mutex WritersLock;  // writers only: a reader never takes it
    mutable std::mutex PublishedLock;
    std::shared_ptr<const List> Published;
};

}  // namespace relvane
