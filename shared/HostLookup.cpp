// The lookups of PlatformSockets.h that give up after a limit: the same on
// every platform, around the platform's resolver (PlatformResolver.h).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "PlatformResolver.h"
#include "PlatformSockets.h"

namespace relvane {
namespace {

// One lookup, shared by its caller and the thread that asks the resolver,
// so that either may be gone first.
template <typename Address>
struct PendingLookup {
    std::mutex Lock;
    std::vector<Address> Addresses;  // guarded by Lock
    WakeSignal Answered;
};

// What resolve finds, if it answers within limit and before abandon is
// signalled; empty otherwise.
template <typename Address>
std::vector<Address> ResolveWithin(std::function<std::vector<Address>()> resolve, const WakeSignal* abandon,
                                   std::chrono::milliseconds limit) {
    auto pending = std::make_shared<PendingLookup<Address>>();
    if (!pending->Answered.IsValid()) return {};
    try {
        // The resolver may take minutes when a name server does not answer;
        // this thread waits for it, the caller only for limit.
        std::thread([pending, resolve = std::move(resolve)] {
            std::vector<Address> addresses = resolve();
            {
                std::lock_guard lock(pending->Lock);
                pending->Addresses = std::move(addresses);
            }
            pending->Answered.Signal();
        }).detach();
    } catch (const std::system_error&) {
        return {};  // no thread to ask with: the lookup fails
    }
    const int answered = pending->Answered.NativeHandle();
    const WaitOutcome outcome = WaitReadableHandles(
        &answered, 1, abandon, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    if (outcome.Result != WaitOutcome::Kind::Ready || !outcome.Readable[0]) return {};
    std::lock_guard lock(pending->Lock);
    return pending->Addresses;
}

}  // namespace

std::vector<Ipv4Bytes> LookupHostIpv4All(const std::string& name, const WakeSignal* abandon,
                                         std::chrono::milliseconds limit) {
    return ResolveWithin<Ipv4Bytes>([name] { return ResolveIpv4Now(name); }, abandon, limit);
}

std::optional<Ipv4Bytes> LookupHostIpv4(const std::string& name, const WakeSignal* abandon,
                                        std::chrono::milliseconds limit) {
    const std::vector<Ipv4Bytes> addresses = LookupHostIpv4All(name, abandon, limit);
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

std::vector<SocketAddress> LookupHostAll(const std::string& name, uint16_t preferredFamily,
                                         const WakeSignal* abandon, std::chrono::milliseconds limit) {
    std::vector<SocketAddress> addresses =
        ResolveWithin<SocketAddress>([name] { return ResolveNow(name); }, abandon, limit);
    PutFamilyFirst(addresses, preferredFamily);
    return addresses;
}

std::optional<SocketAddress> LookupHost(const std::string& name, uint16_t preferredFamily, const WakeSignal* abandon,
                                        std::chrono::milliseconds limit) {
    const std::vector<SocketAddress> addresses = LookupHostAll(name, preferredFamily, abandon, limit);
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

}  // namespace relvane
