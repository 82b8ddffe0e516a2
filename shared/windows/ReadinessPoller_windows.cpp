#include "ReadinessPoller.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <span>
#include <vector>

namespace relvane {

// Windows has no epoll for sockets: the poller keeps the watched set itself
// and hands all of it to WSAPoll at each wait. A listener's flows are
// bounded, so the set stays a few thousand entries at most.
struct ReadinessPoller::Platform {
    std::vector<WSAPOLLFD> Watched;
    std::vector<uint64_t> Keys;  // Keys[i] belongs to Watched[i]
    size_t NextFirst = 0;        // where the next wait starts handing out keys
    // Handles watched since the last wait. A socket may already hold a
    // datagram when it is watched (one handed over from another poller);
    // Wine's WSAPoll over the whole set does not always report that one, so
    // the next wait asks about these alone first, without waiting.
    std::vector<uint64_t> FreshKeys;
    std::vector<WSAPOLLFD> Fresh;
};

namespace {

// The fresh handles that hold something now; clears them.
int TakeReadyFresh(std::vector<WSAPOLLFD>& fresh, std::vector<uint64_t>& keys, std::span<uint64_t> ready) {
    int count = 0;
    if (WSAPoll(fresh.data(), static_cast<ULONG>(fresh.size()), 0) > 0) {
        for (size_t i = 0; i < fresh.size() && static_cast<size_t>(count) < ready.size(); ++i)
            if (fresh[i].revents != 0) ready[static_cast<size_t>(count++)] = keys[i];
    }
    fresh.clear();
    keys.clear();
    return count;
}

}  // namespace

// Windows has one poller, whatever is asked.
ReadinessPoller::ReadinessPoller(LoopBackend) : State(std::make_unique<Platform>()) {}

LoopBackendChoice ReadinessPoller::Choose(LoopBackend) { return {LoopBackend::WindowsPoll, ""}; }

LoopBackend ReadinessPoller::Backend() const { return LoopBackend::WindowsPoll; }

ReadinessPoller::~ReadinessPoller() = default;

bool ReadinessPoller::IsValid() const { return true; }

bool ReadinessPoller::Watch(int handle, uint64_t key) {
    if (handle < 0) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    const WSAPOLLFD entry{static_cast<SOCKET>(static_cast<unsigned int>(handle)), POLLRDNORM, 0};
    // A handle watched twice would be reported twice, once for a key that
    // may belong to nobody by then: refused, as the other platforms do.
    for (const WSAPOLLFD& watched : State->Watched) {
        if (watched.fd == entry.fd) {
            WSASetLastError(WSAEINVAL);
            return false;
        }
    }
    State->Watched.push_back(entry);
    State->Keys.push_back(key);
    State->Fresh.push_back(entry);
    State->FreshKeys.push_back(key);
    return true;
}

void ReadinessPoller::Forget(int handle) {
    const SOCKET socket = static_cast<SOCKET>(static_cast<unsigned int>(handle));
    for (size_t i = 0; i < State->Fresh.size(); ++i) {
        if (State->Fresh[i].fd != socket) continue;
        State->Fresh.erase(State->Fresh.begin() + static_cast<std::ptrdiff_t>(i));
        State->FreshKeys.erase(State->FreshKeys.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    for (size_t i = 0; i < State->Watched.size(); ++i) {
        if (State->Watched[i].fd != socket) continue;
        // The last entry takes the forgotten one's place.
        State->Watched[i] = State->Watched.back();
        State->Keys[i] = State->Keys.back();
        State->Watched.pop_back();
        State->Keys.pop_back();
        return;
    }
}

int ReadinessPoller::Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) {
    if (!State->Fresh.empty()) {
        const int fresh = TakeReadyFresh(State->Fresh, State->FreshKeys, ready);
        if (fresh > 0) return fresh;
    }
    std::vector<WSAPOLLFD>& watched = State->Watched;
    int limitMilliseconds = -1;
    if (timeoutMicroseconds >= 0)
        limitMilliseconds = static_cast<int>(std::min<int64_t>((timeoutMicroseconds + 999) / 1000, INT_MAX));
    if (watched.empty()) {
        if (limitMilliseconds < 0) return -1;  // nothing could ever end the wait
        Sleep(static_cast<DWORD>(limitMilliseconds));
        return 0;
    }
    for (WSAPOLLFD& entry : watched) entry.revents = 0;
    const int result = WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), limitMilliseconds);
    if (result == SOCKET_ERROR) return -1;
    // Ready sockets beyond what ready holds wait for the next call; each call
    // starts where the last stopped, so none of them is left behind for long.
    int count = 0;
    const size_t size = watched.size();
    for (size_t step = 0; step < size && static_cast<size_t>(count) < ready.size(); ++step) {
        const size_t i = (State->NextFirst + step) % size;
        // An error or hang-up counts as readable: the receive then reports it.
        if (watched[i].revents != 0) ready[static_cast<size_t>(count++)] = State->Keys[i];
    }
    State->NextFirst = (State->NextFirst + 1) % size;
    return count;
}

// WSAPoll holds nothing between waits: a closed socket is free at once.
void ReadinessPoller::StopWaiting() {}

}  // namespace relvane
