#include "FailingFactory.h"


namespace relvane::testing {

bool FailingFactory::Take(std::atomic<int>& remaining) {
    int left = remaining.load();
    while (left > 0 && !remaining.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

std::unique_ptr<DatagramSocket> FailingFactory::OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack) {
    if (family == FamilyIpv6 && Ipv6Refused.load()) {
        SetLastSocketError(SocketErrorCode(SocketError::FamilyNotSupported));
        return nullptr;
    }
    if (Take(SocketFailures[Index(role)])) {
        SetLastSocketError(SocketErrorCode(SocketError::TooManySockets));
        return nullptr;
    }
    return SystemEnginePlatform().OpenSocket(family, role, stack);
}

PlatformThread FailingFactory::StartThread(std::function<void()> body, size_t stackBytes) {
    if (Take(ThreadFailures)) return PlatformThread();
    return SystemEnginePlatform().StartThread(std::move(body), stackBytes);
}

std::unique_ptr<WakeSignal> FailingFactory::OpenWakeSignal() {
    if (Take(WakeSignalFailures)) {
        SetLastSocketError(SocketErrorCode(SocketError::TooManySockets));
        return nullptr;
    }
    return SystemEnginePlatform().OpenWakeSignal();
}

void FailingFactory::MakeNameSlow(const std::string& name, Ipv4Bytes address, std::chrono::milliseconds delay) {
    std::lock_guard lock(SlowLock);
    SlowName = name;
    SlowAddress = address;
    SlowDelay = delay;
}

void FailingFactory::AnswerName(const std::string& name, std::vector<Ipv4Bytes> addresses) {
    std::vector<SocketAddress> answer;
    for (const Ipv4Bytes& address : addresses) answer.push_back(MakeIpv4Address(address, 0));
    AnswerNameAddresses(name, std::move(answer));
}

void FailingFactory::AnswerNameAddresses(const std::string& name, std::vector<SocketAddress> addresses) {
    std::lock_guard lock(AnswerLock);
    Answers[name] = std::move(addresses);
}

int FailingFactory::LookupsOf(const std::string& name) {
    std::lock_guard lock(AnswerLock);
    const auto found = Lookups.find(name);
    return found == Lookups.end() ? 0 : found->second;
}

std::optional<Ipv4Bytes> FailingFactory::LookUpHost(const std::string& name, const WakeSignal* abandon) {
    for (const SocketAddress& address : LookUpHostAll(name, FamilyIpv4, abandon))
        if (address.Family() == FamilyIpv4) return address.Ipv4();
    return std::nullopt;
}

std::vector<SocketAddress> FailingFactory::LookUpHostAll(const std::string& name, uint16_t preferredFamily,
                                                         const WakeSignal* abandon) {
    {
        std::lock_guard lock(AnswerLock);
        if (const auto scripted = Answers.find(name); scripted != Answers.end()) {
            ++Lookups[name];
            std::vector<SocketAddress> answer = scripted->second;
            PutFamilyFirst(answer, preferredFamily);
            return answer;
        }
    }
    std::chrono::milliseconds delay;
    Ipv4Bytes address;
    {
        std::lock_guard lock(SlowLock);
        if (SlowName.empty() || name != SlowName) {
            std::vector<SocketAddress> found = SystemEnginePlatform().LookUpHostAll(name, preferredFamily, abandon);
            std::lock_guard answerLock(AnswerLock);
            ++Lookups[name];
            return found;
        }
        delay = SlowDelay;
        address = SlowAddress;
    }
    SlowStarted.fetch_add(1);
    // The name server's delay, cut short when the relay abandons the lookup.
    const WaitOutcome waited =
        WaitReadableHandles(nullptr, 0, abandon, std::chrono::duration_cast<std::chrono::microseconds>(delay).count());
    if (waited.Woken) return {};
    SlowAnswered.fetch_add(1);
    return {MakeIpv4Address(address, 0)};
}

}  // namespace relvane::testing
