#include "RecordingEndpoint.h"

namespace relvane::testing {

std::shared_ptr<RecordingEndpoint> RecordingEndpoint::Create(EndpointContext& context, EventLoop& loop,
                                                             uint16_t family, bool setUpDone) {
    std::shared_ptr<RecordingEndpoint> endpoint(new RecordingEndpoint(context, family, loop));
    if (setUpDone) endpoint->SetUpDone();
    return endpoint;
}

RecordingEndpoint::~RecordingEndpoint() { Destroyed->store(true); }

bool RecordingEndpoint::WatchSockets() {
    ++WatchCalls;
    return WatchAllowed;
}

}  // namespace relvane::testing
