#pragma once
// The live connections and sessions the status endpoint lists. A loop adds
// one when a connection is counted and removes it when it ends; the status
// thread takes the whole list at once, without a lock that a loop waits on:
// the list is copied on each change and published as a new version, so a
// reader holds a version that no loop changes under it.
//
// Add() and Remove() from any loop thread (they serialize among themselves
// with a lock that only writers take); Current() from any thread.

#include <atomic>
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
    std::shared_ptr<const List> Current() const { return Published.load(); }

private:
    std::mutex WritersLock;  // writers only: a reader never takes it
    std::atomic<std::shared_ptr<const List>> Published;
};

}  // namespace relvane
