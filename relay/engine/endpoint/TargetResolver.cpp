#include "endpoint/TargetResolver.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace relvane {
namespace {

// Looking a name up wants more stack than relaying does.
constexpr size_t ResolverStackBytes = 512 * 1024 * ThreadStackScale;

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

std::optional<Ipv4Bytes> TargetResolver::AddressOf(const std::string& serverText) {
    // 255.255.255.255 is also what the conversion answers for "not an
    // address", so that text is looked up as a name as well.
    const Ipv4Bytes address = InetAddr(serverText);
    if (address != InetAddrNone) return address;
    if (!StartLookups()) return std::nullopt;
    bool changed = false;
    std::optional<Ipv4Bytes> known;
    {
        std::lock_guard lock(Lock);
        if (Wanted != serverText) {
            Wanted = serverText;
            changed = true;
        }
        if (KnownName == serverText) known = Known;
    }
    // A full queue already holds a request the lookup thread has yet to read.
    const std::array<uint8_t, 1> request{1};
    if (changed) RequestSender.SendNow({}, request);
    return known;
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
    const std::optional<Ipv4Bytes> found = Context.Sockets.LookUpHost(name, Context.Threads.StopSignal());
    LastLookup = Clock::now();
    LastLookupFound = found.has_value();
    std::lock_guard lock(Lock);
    if (!found) {
        // A new name that could not be looked up has no address yet; a known
        // one keeps the last it had.
        if (KnownName != name) Known.reset();
        return;
    }
    KnownName = name;
    Known = found;
}

}  // namespace relvane
