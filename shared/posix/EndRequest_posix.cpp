#include "EndRequest.h"

#include <pthread.h>
#include <signal.h>

namespace relvane {
namespace {

sigset_t EndSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

bool EndRequest::Install() {
    // Blocked in every thread, taken by sigwait alone: no handler runs
    // inside some thread's system call.
    const sigset_t signals = EndSignals();
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

void EndRequest::Wait() {
    const sigset_t signals = EndSignals();
    int taken = 0;
    while (sigwait(&signals, &taken) != 0) {
    }
}

void EndRequest::Finished() {}

}  // namespace relvane
