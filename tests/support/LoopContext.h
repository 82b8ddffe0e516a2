#pragma once
// What an engine part needs to be built alone in a test: the engine's
// context (settings, counters, a recording window, a factory whose sockets
// and threads can be made to fail, the source-address pool, the admission,
// the relay's own ports) and one event loop serving on a thread of its own.
//
// Threads: made and destroyed on the test's thread. OnLoop() from the test's
// thread; what it runs, on the loop's. After Stop() the test's thread owns
// the loop, and may destroy there what was made on it.

#include <functional>
#include <vector>

#include "ConnectionAdmission.h"
#include "EndpointContext.h"
#include "EngineSettings.h"
#include "EngineThreads.h"
#include "FailingFactory.h"
#include "OwnUdpPorts.h"
#include "RecordingWindow.h"
#include "RelayCounters.h"
#include "loop/EventLoopPool.h"
#include "sockets/SourceAddressPool.h"

namespace relvane::testing {

class LoopContext {
public:
    // sourceAddresses: the pool's addresses; none, any address.
    explicit LoopContext(EngineSettings settings = {}, const std::vector<SocketAddress>& sourceAddresses = {});
    ~LoopContext();  // Stop()
    LoopContext(const LoopContext&) = delete;
    LoopContext& operator=(const LoopContext&) = delete;

    // Whether the loop serves: false when its thread could not be started.
    bool Serving() const { return Started; }
    EventLoop& Loop() { return Loops.Loop(0); }
    EndpointContext& Context() { return Endpoints; }
    // Runs work on the loop's thread and waits for it (ten seconds at most);
    // false when it did not run in that time.
    bool OnLoop(const std::function<void()>& work);
    // Ends the loop's thread and lets go of what it keeps. Idempotent.
    void Stop();

    const EngineSettings Settings;
    RelayCounters Counters;
    RecordingWindow Window;
    FailingFactory Factory;
    SourceAddressPool Pool;
    ConnectionAdmission Admission{Settings, Counters, Window};
    OwnUdpPorts OwnPorts;

private:
    static LoopBackend ChosenBackend(const EngineSettings& settings);

    EngineThreads Threads{Factory};
    // Waits as the engine's loops do: the setting, or the environment's choice.
    EventLoopPool Loops{Threads, 1, ChosenBackend(Settings)};
    EndpointContext Endpoints{Settings, Counters, Window, Factory, Pool, Admission, Threads, Loops, OwnPorts};
    bool Started = false;
};

}  // namespace relvane::testing
