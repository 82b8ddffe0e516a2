#pragma once
// ReadinessPoller's wait on io_uring (Linux, liburing). Each watched handle
// has one single-shot poll in flight; a poll that fired is armed again at
// the next wait, inside the same system call that waits, so a loop turn
// costs one io_uring_enter where epoll costs an epoll_wait, and a look
// without waiting costs none when nothing is to be armed. A poll armed on a
// handle that is still readable fires at once: like epoll's level trigger,
// a handle that stays readable is reported again.
//
// Built from UringPoller.cpp with liburing, or from
// UringPollerUnavailable.cpp without it (then io_uring is never chosen).
//
// One thread at a time, as ReadinessPoller; UringUnavailableReason() from
// any thread.

#include <memory>
#include <string>

#include "posix/PollerBackend.h"

namespace relvane {

// "" when this kernel and build give what the poller needs (a ring, poll
// add and remove, waits with a time limit); otherwise why not. Probes the
// kernel each call: containers often forbid io_uring.
std::string UringUnavailableReason();
// A poller on a ring of its own; nullptr when none can be made.
std::unique_ptr<PollerBackend> OpenUringPoller();

}  // namespace relvane
