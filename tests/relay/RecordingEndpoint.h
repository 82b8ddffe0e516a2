#pragma once
// The smallest relay endpoint: no sockets of its own, a set-up that succeeds
// or fails as the test says, and a record of how its loop treated it. It
// opens the shared base's protected ways to tests, and stands in as the
// owner that a listener's parts report through.
//
// Threads: made on the test's thread; everything else on its loop's thread,
// as for every endpoint.

#include <atomic>
#include <cstdint>
#include <memory>

#include "endpoint/RelayEndpoint.h"

namespace relvane::testing {

class RecordingEndpoint final : public RelayEndpoint {
public:
    // setUpDone: whether its set-up leaves it able to serve.
    static std::shared_ptr<RecordingEndpoint> Create(EndpointContext& context, EventLoop& loop,
                                                     uint16_t family = FamilyIpv4, bool setUpDone = true);
    ~RecordingEndpoint();

    using RelayEndpoint::AcceptFromClient;
    using RelayEndpoint::ChooseSourceAddress;
    using RelayEndpoint::ClientDatagram;
    using RelayEndpoint::CountAsConnection;
    using RelayEndpoint::End;
    using RelayEndpoint::IsRegistered;

    // Whether its loop may watch it (WatchSockets' answer).
    bool WatchAllowed = true;
    std::atomic<int> WatchCalls{0};
    std::atomic<int> StopCalls{0};
    std::atomic<int> Registrations{0};
    // Set when it is destroyed: a test's witness that the loop let go of it.
    std::shared_ptr<std::atomic<bool>> Destroyed = std::make_shared<std::atomic<bool>>(false);

private:
    RecordingEndpoint(EndpointContext& context, uint16_t family, EventLoop& loop)
        : RelayEndpoint(context, family, loop) {}

    bool WatchSockets() override;
    void StopServing() override { ++StopCalls; }
    void OnRegistered() override { ++Registrations; }
};

}  // namespace relvane::testing
