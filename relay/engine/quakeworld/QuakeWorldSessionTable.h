#pragma once
// A listener's QuakeWorld sessions, one per client address. The listener
// looks every client datagram up here; a session endpoint removes its own
// entry when it ends. TableLock guards the map and is held only for a look-up,
// an insertion or a removal, never across a send or a wait, so neither side
// ever waits on the other's work.
//
// Marking a session active happens under the same lock as the look-up, and a
// session decides to end for silence under it too: a datagram that found its
// session has been counted as activity before the session can end, so a
// session never ends while its client still talks to it.

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "quakeworld/QuakeWorldSession.h"

namespace relvane {

class QuakeWorldSessionTable {
public:
    using Clock = QuakeWorldSession::Clock;

    // Listener's thread. False, and nothing added, when the client already has one.
    bool Add(std::shared_ptr<QuakeWorldSession> session);

    // Listener's thread: the client's session, marked active at now; nullptr
    // when the client has none.
    std::shared_ptr<QuakeWorldSession> Route(const SocketAddress& client, Clock::time_point now);

    bool Has(const SocketAddress& client) const;

    // Session endpoint's thread: removes the session's entry if nothing
    // passed either way for idleLimit up to now. True when the session is to
    // end: it was quiet, or it is no longer in the table.
    bool EndIfQuiet(const QuakeWorldSession& session, Clock::time_point now, Clock::duration idleLimit);

    // Any thread: removes the session's entry, and not one that a later
    // session of the same client holds.
    void Remove(const QuakeWorldSession& session);

    size_t Size() const;

private:
    using Key = std::array<uint8_t, 16>;

    mutable std::mutex TableLock;
    std::map<Key, std::shared_ptr<QuakeWorldSession>> Sessions;  // guarded by TableLock
};

}  // namespace relvane
