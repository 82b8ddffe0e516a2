#pragma once
// What ReadinessPoller's POSIX side waits with: epoll (EpollPoller) or
// io_uring (UringPoller), one chosen when the poller is made. Each keeps
// ReadinessPoller's contract, level-triggered: a handle that stays readable
// is reported again by the next wait.
//
// One thread at a time, as ReadinessPoller.

#include <cstdint>
#include <span>

namespace relvane {

class PollerBackend {
public:
    virtual ~PollerBackend() = default;
    virtual bool IsValid() const = 0;
    virtual bool Watch(int handle, uint64_t key) = 0;
    virtual void Forget(int handle) = 0;
    virtual int Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) = 0;
    // ReadinessPoller::StopWaiting.
    virtual void StopWaiting() {}
};

}  // namespace relvane
