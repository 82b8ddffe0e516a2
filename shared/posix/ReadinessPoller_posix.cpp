/*
 * Gives ReadinessPoller its POSIX side by forwarding every call to one PollerBackend made at
 * construction: io_uring when Choose allows it and the ring opens, epoll otherwise. Backend
 * reports which one was made.
 */
#include "ReadinessPoller.h"

#include "posix/EpollPoller.h"
#include "posix/UringPoller.h"

namespace relvane {

// The backend chosen when the poller was made.
struct ReadinessPoller::Platform {
    std::unique_ptr<PollerBackend> Waiter;
    LoopBackend Kind = LoopBackend::Epoll;
};

ReadinessPoller::ReadinessPoller(LoopBackend wanted) : State(std::make_unique<Platform>()) {
    if (Choose(wanted).Backend == LoopBackend::IoUring) {
        State->Waiter = OpenUringPoller();
        State->Kind = LoopBackend::IoUring;
    }
    // A ring refused now, after the probe allowed one, leaves epoll to serve.
    if (!State->Waiter) {
        State->Waiter = std::make_unique<EpollPoller>();
        State->Kind = LoopBackend::Epoll;
    }
}

ReadinessPoller::~ReadinessPoller() = default;

LoopBackendChoice ReadinessPoller::Choose(LoopBackend wanted) {
    // Epoll and WindowsPoll both get epoll with no reason given; any other wish probes io_uring.
    if (wanted == LoopBackend::Epoll || wanted == LoopBackend::WindowsPoll) return {LoopBackend::Epoll, ""};
    // The kernel's answer holds for the process's life: asked once.
    static const std::string unavailable = UringUnavailableReason();
    if (unavailable.empty()) return {LoopBackend::IoUring, ""};
    const std::string asked = wanted == LoopBackend::IoUring ? "io_uring asked for, but " : "io_uring unavailable: ";
    // Example: IoUring asked for and refused gives epoll with "io_uring asked for, but " followed
    // by the kernel's reason.
    return {LoopBackend::Epoll, asked + unavailable};
}

bool ReadinessPoller::IsValid() const { return State->Waiter->IsValid(); }

LoopBackend ReadinessPoller::Backend() const { return State->Kind; }

bool ReadinessPoller::Watch(int handle, uint64_t key) { return State->Waiter->Watch(handle, key); }

void ReadinessPoller::Forget(int handle) { State->Waiter->Forget(handle); }

int ReadinessPoller::Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) {
    return State->Waiter->Wait(ready, timeoutMicroseconds);
}

void ReadinessPoller::StopWaiting() { State->Waiter->StopWaiting(); }

}  // namespace relvane
