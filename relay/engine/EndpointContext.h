#pragma once
// What an endpoint may reach of the engine that runs it, and nothing more.
// The engine makes one context and keeps it, and every piece of it, alive
// until its loops have ended and released their endpoints. Each piece says
// for itself which threads may call it; the settings never change.

#include "ConnectionAdmission.h"
#include "EngineSettings.h"
#include "EngineThreads.h"
#include "OwnUdpPorts.h"
#include "RelayCounters.h"
#include "WindowOperations.h"
#include "loop/EventLoopPool.h"
#include "sockets/EnginePlatform.h"
#include "sockets/SourceAddressPool.h"

namespace relvane {

struct EndpointContext {
    const EngineSettings& Settings;
    RelayCounters& Counters;
    WindowOperations& Window;
    EnginePlatform& Sockets;
    SourceAddressPool& SourceAddresses;
    ConnectionAdmission& Admission;
    // The helper threads (the name resolver) and the signal that ends them all.
    EngineThreads& Threads;
    // The loops every endpoint lives on.
    EventLoopPool& Loops;
    // The relay's own listening ports, which no target may name.
    OwnUdpPorts& OwnPorts;
};

}  // namespace relvane
