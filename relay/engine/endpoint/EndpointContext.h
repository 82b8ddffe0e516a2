#pragma once
// What an endpoint may reach of the engine that runs it, and nothing more.
// The engine makes one context and keeps it, and every piece of it, alive
// until all its endpoint threads have been joined. Each piece says for
// itself which threads may call it; the settings never change.

#include "EngineSettings.h"
#include "RelayCounters.h"
#include "WindowOperations.h"
#include "endpoint/ConnectionAdmission.h"
#include "endpoint/EndpointThreads.h"
#include "sockets/SocketThreadFactory.h"
#include "sockets/SourceAddressPool.h"

namespace relvane {

struct EndpointContext {
    const EngineSettings& Settings;
    RelayCounters& Counters;
    WindowOperations& Window;
    SocketThreadFactory& Sockets;
    SourceAddressPool& SourceAddresses;
    ConnectionAdmission& Admission;
    // Where endpoint threads start, and the signal that ends them.
    EndpointThreads& Threads;
};

}  // namespace relvane
