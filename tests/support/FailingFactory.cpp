#include "FailingFactory.h"


namespace relvane::testing {

bool FailingFactory::Take(std::atomic<int>& remaining) {
    int left = remaining.load();
    while (left > 0 && !remaining.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

std::unique_ptr<DatagramSocket> FailingFactory::OpenSocket(uint16_t family, SocketRole role) {
    if (Take(SocketFailures[Index(role)])) {
        SetLastSocketError(SocketErrorCode(SocketError::TooManySockets));
        return nullptr;
    }
    return SystemSocketThreadFactory().OpenSocket(family, role);
}

PlatformThread FailingFactory::StartThread(std::function<void()> body, size_t stackBytes) {
    if (Take(ThreadFailures)) return PlatformThread();
    return SystemSocketThreadFactory().StartThread(std::move(body), stackBytes);
}

std::unique_ptr<WakeSignal> FailingFactory::OpenWakeSignal() {
    if (Take(WakeSignalFailures)) {
        SetLastSocketError(SocketErrorCode(SocketError::TooManySockets));
        return nullptr;
    }
    return SystemSocketThreadFactory().OpenWakeSignal();
}

}  // namespace relvane::testing
