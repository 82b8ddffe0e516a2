#include "posix/UringPoller.h"

#include <liburing.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

namespace relvane {
namespace {

constexpr unsigned SubmissionEntries = 256;
// One poll in flight per watched handle: a listener's flows and their
// completions fit, and a fuller queue is kept by the kernel (IORING_FEAT_NODROP).
constexpr unsigned CompletionEntries = 4096;
// The user data of a removal's own completion; watch ids start above it.
constexpr uint64_t RemovalTag = 0;

// 0, or the error code io_uring_setup gave.
int OpenRing(io_uring& ring) {
    io_uring_params params{};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = CompletionEntries;
    return -io_uring_queue_init_params(SubmissionEntries, &ring, &params);
}

std::string MissingFrom(io_uring& ring) {
    if ((ring.features & IORING_FEAT_EXT_ARG) == 0) return "the kernel's io_uring has no wait with a time limit";
    if ((ring.features & IORING_FEAT_NODROP) == 0) return "the kernel's io_uring may drop completions";
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    if (probe == nullptr) return "the kernel's io_uring cannot say which operations it has";
    const bool polls = io_uring_opcode_supported(probe, IORING_OP_POLL_ADD) &&
                       io_uring_opcode_supported(probe, IORING_OP_POLL_REMOVE);
    io_uring_free_probe(probe);
    return polls ? "" : "the kernel's io_uring has no poll operations";
}

class UringPoller final : public PollerBackend {
public:
    UringPoller() : Valid(OpenRing(Ring) == 0) {}
    ~UringPoller() override {
        if (Valid) io_uring_queue_exit(&Ring);
    }
    UringPoller(const UringPoller&) = delete;
    UringPoller& operator=(const UringPoller&) = delete;

    bool IsValid() const override { return Valid; }
    bool Watch(int handle, uint64_t key) override;
    void Forget(int handle) override;
    int Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) override;
    void StopWaiting() override;

private:
    struct Watched {
        int Handle;
        uint64_t Key;
    };
    using Clock = std::chrono::steady_clock;

    io_uring_sqe* FreeEntry();
    bool Arm(uint64_t id, int handle);
    void ArmFired();
    bool Submit(bool wait, const Clock::time_point* deadline);
    int Reap(std::span<uint64_t> ready);

    io_uring Ring{};
    const bool Valid;
    // Ids are never reused, so a completion of a forgotten watch finds
    // nothing, even when its handle or key is watched again.
    std::unordered_map<uint64_t, Watched> ById;
    std::unordered_map<int, uint64_t> IdOfHandle;
    std::vector<uint64_t> Fired;  // polls that fired: armed again at the next wait
    uint64_t NextId = RemovalTag + 1;
    size_t InFlight = 0;  // polls submitted or prepared whose completion has not been reaped
    bool Unsubmitted = false;  // entries prepared and not yet submitted
    // Requests belong to the thread that submits them, and end with it: only
    // the thread that waits submits, but before the first wait.
    std::thread::id Waiter;
};

io_uring_sqe* UringPoller::FreeEntry() {
    io_uring_sqe* entry = io_uring_get_sqe(&Ring);
    if (entry != nullptr) return entry;
    // A full queue goes now; the entries are the kernel's once submitted.
    if (io_uring_submit(&Ring) < 0) return nullptr;
    Unsubmitted = false;
    return io_uring_get_sqe(&Ring);
}

bool UringPoller::Arm(uint64_t id, int handle) {
    io_uring_sqe* entry = FreeEntry();
    if (entry == nullptr) return false;
    io_uring_prep_poll_add(entry, handle, POLLIN);
    io_uring_sqe_set_data64(entry, id);
    Unsubmitted = true;
    ++InFlight;
    return true;
}

bool UringPoller::Watch(int handle, uint64_t key) {
    if (IdOfHandle.count(handle) != 0) {
        errno = EEXIST;  // as epoll_ctl says
        return false;
    }
    const uint64_t id = NextId++;
    if (!Arm(id, handle)) {
        errno = EBUSY;
        return false;
    }
    ById.emplace(id, Watched{handle, key});
    IdOfHandle.emplace(handle, id);
    return true;
}

void UringPoller::Forget(int handle) {
    const auto entry = IdOfHandle.find(handle);
    if (entry == IdOfHandle.end()) return;
    const uint64_t id = entry->second;
    IdOfHandle.erase(entry);
    ById.erase(id);
    Fired.erase(std::remove(Fired.begin(), Fired.end(), id), Fired.end());
    io_uring_sqe* removal = FreeEntry();
    if (removal == nullptr) return;  // its completion will find nothing watched
    io_uring_prep_poll_remove(removal, id);
    io_uring_sqe_set_data64(removal, RemovalTag);
    Unsubmitted = true;
    // A poll in flight holds its socket open: on the loop's thread the
    // removal goes now, so that the caller's close releases the port.
    if (std::this_thread::get_id() == Waiter && io_uring_submit(&Ring) >= 0) Unsubmitted = false;
}

void UringPoller::ArmFired() {
    for (const uint64_t id : Fired) {
        const auto watched = ById.find(id);
        if (watched != ById.end()) Arm(id, watched->second.Handle);
    }
    Fired.clear();
}

bool UringPoller::Submit(bool wait, const Clock::time_point* deadline) {
    if (!wait) {
        if (!Unsubmitted) return true;
        const int submitted = io_uring_submit(&Ring);
        if (submitted < 0) {
            errno = -submitted;
            return false;
        }
        Unsubmitted = false;
        return true;
    }
    __kernel_timespec limit{};
    if (deadline != nullptr) {
        const auto left = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count());
        limit.tv_sec = left / 1'000'000'000;
        limit.tv_nsec = left % 1'000'000'000;
    }
    io_uring_cqe* first = nullptr;
    // One call submits the re-arms and waits for the first completion.
    const int outcome = io_uring_submit_and_wait_timeout(&Ring, &first, 1, deadline ? &limit : nullptr, nullptr);
    Unsubmitted = io_uring_sq_ready(&Ring) > 0;
    // Time up, a signal, or a call that only submitted: the caller looks at
    // what completed and waits again for what is left of its limit.
    if (outcome >= 0 || outcome == -ETIME || outcome == -EINTR || outcome == -EAGAIN || outcome == -EBUSY) return true;
    errno = -outcome;
    return false;
}

int UringPoller::Reap(std::span<uint64_t> ready) {
    int found = 0;
    unsigned seen = 0;
    unsigned head;
    io_uring_cqe* completion;
    io_uring_for_each_cqe(&Ring, head, completion) {
        if (static_cast<size_t>(found) == ready.size()) break;  // the rest stay for the next wait
        ++seen;
        if (io_uring_cqe_get_data64(completion) != RemovalTag) --InFlight;
        const auto watched = ById.find(io_uring_cqe_get_data64(completion));
        if (watched == ById.end()) continue;  // a removal, or a forgotten handle's poll
        const int result = completion->res;
        // Cancelled while still watched (its submitting thread ended): armed
        // again, nothing to report.
        if (result != -ECANCELED) ready[static_cast<size_t>(found++)] = watched->second.Key;
        // An error or hang-up counts as readable, as with epoll; a closed
        // handle has nothing more to wait for.
        if (result != -EBADF) Fired.push_back(watched->first);
    }
    io_uring_cq_advance(&Ring, seen);
    return found;
}

int UringPoller::Wait(std::span<uint64_t> ready, int64_t timeoutMicroseconds) {
    Waiter = std::this_thread::get_id();
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(std::max<int64_t>(timeoutMicroseconds, 0));
    for (;;) {
        ArmFired();
        // Completions already there are taken without a call; the re-arms
        // go with the next wait.
        if (io_uring_cq_ready(&Ring) == 0) {
            const bool mayWait = timeoutMicroseconds != 0;
            if (!Submit(mayWait, timeoutMicroseconds > 0 ? &deadline : nullptr)) return -1;
        }
        const int found = Reap(ready);
        if (found != 0) return found;
        if (timeoutMicroseconds == 0 || (timeoutMicroseconds > 0 && Clock::now() >= deadline)) return 0;
    }
}

void UringPoller::StopWaiting() {
    if (std::this_thread::get_id() != Waiter) return;  // nothing was submitted from here
    // A thread that ends with polls in flight leaves them to the kernel's
    // workers, which let go of their sockets only some time later: a relay
    // started again at once could not bind its port. So they are removed
    // here, by the thread that submitted them, and their ends waited for.
    for (const auto& [id, watched] : ById)
        if (std::find(Fired.begin(), Fired.end(), id) == Fired.end()) {
            io_uring_sqe* removal = FreeEntry();
            if (removal == nullptr) break;
            io_uring_prep_poll_remove(removal, id);
            io_uring_sqe_set_data64(removal, RemovalTag);
            Unsubmitted = true;
        }
    ById.clear();
    IdOfHandle.clear();
    Fired.clear();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (InFlight > 0 && Clock::now() < deadline) {
        if (!Submit(true, &deadline)) return;
        std::array<uint64_t, 64> ignored{};
        while (io_uring_cq_ready(&Ring) > 0) Reap(ignored);
    }
}

}  // namespace

std::string UringUnavailableReason() {
    io_uring ring{};
    if (const int error = OpenRing(ring); error != 0)
        return std::string("the kernel refuses io_uring: ") + std::strerror(error);
    std::string missing = MissingFrom(ring);
    io_uring_queue_exit(&ring);
    return missing;
}

std::unique_ptr<PollerBackend> OpenUringPoller() {
    auto poller = std::make_unique<UringPoller>();
    if (!poller->IsValid()) return nullptr;
    return poller;
}

}  // namespace relvane
