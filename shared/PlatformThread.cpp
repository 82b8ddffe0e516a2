#include "PlatformThread.h"

#include <utility>

// The thread's ownership, alike on every platform; the platform files start
// and join it.

namespace relvane {

PlatformThread::~PlatformThread() { Join(); }

PlatformThread::PlatformThread(PlatformThread&& other) noexcept
    : Native(other.Native), Started(std::exchange(other.Started, false)) {}

PlatformThread& PlatformThread::operator=(PlatformThread&& other) noexcept {
    if (this != &other) {
        Join();
        Native = other.Native;
        Started = std::exchange(other.Started, false);
    }
    return *this;
}

}  // namespace relvane
