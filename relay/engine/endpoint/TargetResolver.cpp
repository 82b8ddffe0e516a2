#include "endpoint/TargetResolver.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace relvane {
namespace {

// Looking a name up wants more stack than relaying does.
constexpr size_t ResolverStackBytes = 512 * 1024 * ThreadStackScale;

// What the socket library's conversion makes an address of, a dotted
// 255.255.255.255, which the conversion cannot tell from "not an address",
// and an IPv6 address.
std::optional<SocketAddress> LiteralAddress(const std::string& serverText) {
    const Ipv4Bytes address = InetAddr(serverText);
    if (address != InetAddrNone) return MakeIpv4Address(address, 0);
    return ParseHostAddress(serverText);
}

}  // namespace

bool TargetResolver::StartLookups() {
    if (LookupsStarted || LookupsFailed) return LookupsStarted;
    std::optional<std::pair<LocalDatagramEnd, LocalDatagramEnd>> ends = LocalDatagramEnd::OpenPair();
    if (ends) {
        RequestSender = std::move(ends->first);
        RequestReceiver = std::move(ends->second);
        // The thread holds the resolver until it ends.
        LookupsStarted = Context.Threads.Start([self = shared_from_this()] { self->Serve(); }, ResolverStackBytes);
    }
    LookupsFailed = !LookupsStarted;
    if (LookupsFailed) Context.Window.ShowLog("Can't start name lookups: only addresses can be targets");
    return LookupsStarted;
}

std::optional<SocketAddress> TargetResolver::AddressOf(const std::string& serverText) {
    if (const std::optional<SocketAddress> address = LiteralAddress(serverText)) {
        ForgetName();
        return address;
    }
    if (!StartLookups()) return std::nullopt;
    bool changed = false;
    std::optional<SocketAddress> known;
    {
        std::lock_guard lock(Lock);
        if (Wanted != serverText) {
            Wanted = serverText;
            changed = true;
        }
        if (KnownName == serverText) known = Known;
    }
    NameWanted = true;
    // A full queue already holds a request the lookup thread has yet to read.
    const std::array<uint8_t, 1> request{1};
    if (changed) RequestSender.SendNow({}, request);
    return known;
}

void TargetResolver::ForgetName() {
    if (!NameWanted) return;  // the common case, without the lock
    NameWanted = false;
    // The lookup thread finds nothing wanted at its next due time and then
    // waits without one.
    std::lock_guard lock(Lock);
    Wanted.clear();
}

void TargetResolver::Serve() {
    const WakeSignal* stop = Context.Threads.StopSignal();
    for (;;) {
        const int handle = RequestReceiver.NativeHandle();
        const WaitOutcome outcome = WaitReadableHandles(&handle, 1, stop, MicrosecondsUntilDue());
        if (outcome.Woken || Context.Threads.StopRequested() || outcome.Result == WaitOutcome::Kind::Failed) return;
        std::array<uint8_t, 16> drained;
        while (RequestReceiver.Receive({}, drained.data(), drained.size()) >= 0) {
        }
        LookUpWanted();
    }
}

int64_t TargetResolver::MicrosecondsUntilDue() const {
    {
        std::lock_guard lock(Lock);
        if (Wanted.empty()) return -1;
    }
    const Clock::duration interval = LastLookupFound ? Context.Settings.TargetLookupInterval
                                                     : Context.Settings.TargetRetryInterval;
    const Clock::duration left = LastLookup + interval - Clock::now();
    return std::max<int64_t>(0, std::chrono::ceil<std::chrono::microseconds>(left).count());
}

void TargetResolver::LookUpWanted() {
    std::string name;
    {
        std::lock_guard lock(Lock);
        name = Wanted;
    }
    if (name.empty()) return;
    const std::vector<SocketAddress> found =
        Context.Sockets.LookUpHostAll(name, Context.Settings.TargetFamily, Context.Threads.StopSignal());
    LastLookup = Clock::now();
    LastLookupFound = !found.empty();
    Context.Counters.NameLookups.fetch_add(1, std::memory_order_relaxed);
    if (!LastLookupFound) Context.Counters.NameLookupFailures.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(Lock);
    if (found.empty()) {
        // A new name that could not be looked up has no address yet; a known
        // one keeps the last it had.
        if (KnownName != name) Known.reset();
        return;
    }
    const bool keepsAddressInUse =
        KnownName == name && Known && std::find(found.begin(), found.end(), *Known) != found.end();
    KnownName = name;
    if (!keepsAddressInUse) Known = found.front();
}

}  // namespace relvane
