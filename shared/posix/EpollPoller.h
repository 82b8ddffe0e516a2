#pragma once
// ReadinessPoller's wait on an epoll set: the kernel keeps what is watched,
// and each wait is one epoll_wait.
//
// One thread at a time, as ReadinessPoller.

#include "posix/PollerBackend.h"

namespace relvane {

class EpollPoller final : public PollerBackend {
public:
    EpollPoller();
    ~EpollPoller() override;
    EpollPoller(const EpollPoller&) = delete;
    EpollPoller& operator=(const EpollPoller&) = delete;

    bool IsValid() const override { return Handle >= 0; }
    bool Watch(int handle, uint64_t key) override;
    void Forget(int handle) override;
    int Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) override;

private:
    const int Handle;
};

}  // namespace relvane
