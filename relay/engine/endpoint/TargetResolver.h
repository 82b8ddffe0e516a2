#pragma once
// The address of a listener's target, looked up away from the datagram
// path. A listener asks for the target's address with every client
// datagram and never waits: a dotted quad (255.255.255.255 too) or an IPv6
// address (plain or in brackets) answers at once and is never looked up; a name answers with the address its last
// lookup found, and a name it has not looked up yet (a new target) answers
// nothing until its lookup thread has. That thread looks the name up when
// the target changes, then again every TargetLookupInterval while it is the
// target (TargetRetryInterval after a failed lookup), and not once it no
// longer is, an address having taken its place included. A failed lookup
// keeps the address the name had. A name with several addresses keeps the
// one in use while the answers still hold it, so that a round-robin name
// does not move new players to another server at every lookup; otherwise
// the first answer is used: lookups give both families, those of the
// TargetFamily setting first.
//
// Threads: AddressOf() on the listener's thread; the lookups on the
// resolver's own, started through the engine when the first name is asked
// for (a relay whose targets are addresses never starts it), and ended by
// the engine's stop signal. Lock guards what the two share.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformSockets.h"
#include "SocketAddress.h"
#include "EndpointContext.h"

namespace relvane {

class TargetResolver : public std::enable_shared_from_this<TargetResolver> {
public:
    using Clock = std::chrono::steady_clock;

    explicit TargetResolver(EndpointContext& context) : Context(context) {}

    // Listener's thread; never waits.
    // The address with port 0.
    std::optional<SocketAddress> AddressOf(const std::string& serverText);

private:
    // Listener's thread: false (logged) when the thread or its wake-up
    // cannot be had; names then have no address.
    bool StartLookups();
    // The lookup thread.
    void Serve();
    int64_t MicrosecondsUntilDue() const;
    void LookUpWanted();
    // Listener's thread: a dotted target wants no lookup.
    void ForgetName();

    EndpointContext& Context;
    // The listener's end tells the lookup thread's end that Wanted changed.
    LocalDatagramEnd RequestSender;
    LocalDatagramEnd RequestReceiver;
    bool LookupsStarted = false;  // listener's thread only
    bool LookupsFailed = false;   // listener's thread only
    bool NameWanted = false;      // listener's thread only: Wanted is not empty

    mutable std::mutex Lock;
    std::string Wanted;                 // guarded by Lock: the name to look up
    std::string KnownName;              // guarded by Lock: the name Known belongs to
    std::optional<SocketAddress> Known;  // guarded by Lock
    // Lookup thread only.
    Clock::time_point LastLookup{};
    bool LastLookupFound = false;
};

}  // namespace relvane
