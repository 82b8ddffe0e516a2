#include "posix/EpollPoller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>

namespace relvane {
namespace {

// Keys handed back by one epoll_wait; more ready ones wait for the next call.
constexpr size_t MostEventsAtOnce = 64;

}  // namespace

EpollPoller::EpollPoller() : Handle(::epoll_create1(EPOLL_CLOEXEC)) {}

EpollPoller::~EpollPoller() {
    if (Handle >= 0) ::close(Handle);
}

bool EpollPoller::Watch(int handle, uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(Handle, EPOLL_CTL_ADD, handle, &event) == 0;
}

void EpollPoller::Forget(int handle) {
    epoll_event unused{};  // kernels before 2.6.9 want one
    ::epoll_ctl(Handle, EPOLL_CTL_DEL, handle, &unused);
}

int EpollPoller::Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) {
    std::array<epoll_event, MostEventsAtOnce> events;
    const int room = static_cast<int>(std::min(ready.size(), events.size()));
    // A signal interrupting the wait is no failure; the retry waits only for
    // what is left of the limit.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(std::max<int64_t>(timeoutMicroseconds, 0));
    int count;
    for (;;) {
        int limitMilliseconds = -1;
        if (timeoutMicroseconds >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            limitMilliseconds = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        count = ::epoll_wait(Handle, events.data(), room, limitMilliseconds);
        if (count >= 0 || errno != EINTR) break;
    }
    for (int i = 0; i < count; ++i) ready[static_cast<size_t>(i)] = events[static_cast<size_t>(i)].data.u64;
    return count;
}

}  // namespace relvane
