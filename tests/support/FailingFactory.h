#pragma once
// Sockets, threads and name lookups from the platform, except for the next N
// of a kind, which fail as a starved machine would: the socket is not
// created, or the thread does not start; and except for one name that may be
// made slow, as behind a name server that answers late. Safe to use from any
// thread.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sockets/EnginePlatform.h"

namespace relvane::testing {

class FailingFactory final : public EnginePlatform {
public:
    // The next count sockets of this role fail to be created.
    void FailSockets(SocketRole role, int count) { SocketFailures[Index(role)].store(count); }
    // The next count threads fail to start.
    void FailThreads(int count) { ThreadFailures.store(count); }
    // The next count wake-up descriptors cannot be created.
    void FailWakeSignals(int count) { WakeSignalFailures.store(count); }
    // From now on no IPv6 socket can be opened, as on a system with IPv6 turned off.
    void RefuseIpv6() { Ipv6Refused.store(true); }

    std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack = Ipv6Stack::DualStack) override;
    PlatformThread StartThread(std::function<void()> body, size_t stackBytes) override;
    std::unique_ptr<WakeSignal> OpenWakeSignal() override;

    // From now on, looking name up takes delay (or until the lookup is
    // abandoned) and then finds address.
    void MakeNameSlow(const std::string& name, Ipv4Bytes address, std::chrono::milliseconds delay);
    int SlowLookupsStarted() const { return SlowStarted.load(); }
    int SlowLookupsAnswered() const { return SlowAnswered.load(); }
    std::optional<Ipv4Bytes> LookUpHost(const std::string& name, const WakeSignal* abandon) override;
    std::vector<SocketAddress> LookUpHostAll(const std::string& name, uint16_t preferredFamily,
                                             const WakeSignal* abandon) override;

    // From now on, looking name up answers at once with addresses (none:
    // the lookup fails), as a name server with a record for it would.
    void AnswerName(const std::string& name, std::vector<Ipv4Bytes> addresses);
    // The same with addresses of either family, given in the resolver's
    // order: the preferred family comes first in the answer.
    void AnswerNameAddresses(const std::string& name, std::vector<SocketAddress> addresses);
    // How many lookups of name have finished, answered ones or not.
    int LookupsOf(const std::string& name);

private:
    static size_t Index(SocketRole role) { return static_cast<size_t>(role); }
    // True (and one fewer to come) when the next one is to fail.
    static bool Take(std::atomic<int>& remaining);

    std::array<std::atomic<int>, 4> SocketFailures{};
    std::atomic<int> ThreadFailures{0};
    std::atomic<int> WakeSignalFailures{0};
    std::atomic<bool> Ipv6Refused{false};
    std::mutex SlowLock;  // guards SlowName, SlowAddress, SlowDelay
    std::string SlowName;
    Ipv4Bytes SlowAddress{};
    std::chrono::milliseconds SlowDelay{0};
    std::atomic<int> SlowStarted{0};
    std::atomic<int> SlowAnswered{0};
    std::mutex AnswerLock;  // guards Answers and Lookups
    std::map<std::string, std::vector<SocketAddress>> Answers;
    std::map<std::string, int> Lookups;
};

}  // namespace relvane::testing
