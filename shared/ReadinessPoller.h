#pragma once
// A wait over any number of sockets, for a thread that serves many (a
// listener with one server-side socket per client). The set is kept between
// waits, so a wait costs what is ready, not what is watched.
//
// One thread owns a poller: it watches, forgets and waits. Forget a handle
// before its socket closes. Failures are values, as in PlatformSockets.h,
// with the error code left for LastSocketError().

#include <cstdint>
#include <memory>
#include <span>

namespace relvane {

class ReadinessPoller {
public:
    ReadinessPoller();
    ~ReadinessPoller();
    ReadinessPoller(const ReadinessPoller&) = delete;
    ReadinessPoller& operator=(const ReadinessPoller&) = delete;

    // False when the platform gave no poller: nothing can be watched.
    bool IsValid() const;
    // Watches handle for a datagram to read; a wait reports it by key.
    bool Watch(int handle, uint64_t key);
    void Forget(int handle);
    // Fills ready with the keys of readable handles, as many as fit, and
    // returns how many: 0 when timeoutMicroseconds passed first (< 0: no
    // limit), -1 when the wait failed. A handle that stays readable is
    // reported again by the next wait.
    int Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds);

private:
    struct Platform;  // what the platform's poller keeps
    std::unique_ptr<Platform> State;
};

}  // namespace relvane
