#pragma once
// A wait over any number of sockets, for a thread that serves many (a
// listener with one server-side socket per client). The set is kept between
// waits, so a wait costs what is ready, not what is watched.
//
// One thread owns a poller: it watches, forgets and waits. Forget a handle
// before its socket closes. Failures are values, as in PlatformSockets.h,
// with the error code left for LastSocketError().
//
// On Linux the wait is epoll or io_uring (see LoopBackend.h), chosen when
// the poller is made; Windows has its own whatever is asked.

#include <cstdint>
#include <memory>
#include <span>

#include "LoopBackend.h"

namespace relvane {

class ReadinessPoller {
public:
    // wanted: Auto takes io_uring where the kernel allows it; a backend the
    // platform cannot give falls back to what Choose(wanted) names.
    explicit ReadinessPoller(LoopBackend wanted = LoopBackend::Auto);
    ~ReadinessPoller();
    ReadinessPoller(const ReadinessPoller&) = delete;
    ReadinessPoller& operator=(const ReadinessPoller&) = delete;

    // False when the platform gave no poller: nothing can be watched.
    bool IsValid() const;
    // The backend this poller waits with: never Auto.
    LoopBackend Backend() const;
    // Any thread: the backend a poller made for wanted would use, and why
    // not the one asked for. Asks the kernel whether io_uring is allowed.
    static LoopBackendChoice Choose(LoopBackend wanted);
    // Watches handle for a datagram to read; a wait reports it by key.
    bool Watch(int handle, uint64_t key);
    void Forget(int handle);
    // Fills ready with the keys of readable handles, as many as fit, and
    // returns how many: 0 when timeoutMicroseconds passed first (< 0: no
    // limit), -1 when the wait failed. A handle that stays readable is
    // reported again by the next wait.
    int Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds);
    // The waiting thread, once it waits no more: lets go of every watch, so
    // that a socket closed afterwards, by any thread, frees its port at once.
    // Forget stays safe to call; nothing is reported again.
    void StopWaiting();

private:
    struct Platform;  // what the platform's poller keeps
    std::unique_ptr<Platform> State;
};

}  // namespace relvane
