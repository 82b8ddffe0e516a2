#include "LoopContext.h"

#include "LoopBackend.h"
#include "ReadinessPoller.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace relvane::testing {

LoopContext::LoopContext(EngineSettings settings, const std::vector<SocketAddress>& sourceAddresses)
    : Settings(std::move(settings)), Pool(sourceAddresses) {
    Started = Loops.Start();
}

LoopContext::~LoopContext() { Stop(); }

LoopBackend LoopContext::ChosenBackend(const EngineSettings& settings) {
    return ReadinessPoller::Choose(LoopBackendOverridden(settings.EventLoopBackend, std::getenv(LoopBackendVariable)))
        .Backend;
}

bool LoopContext::OnLoop(const std::function<void()>& work) {
    struct Done {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Finished = false;
    };
    // Shared with the loop: a wait that gives up leaves it to the work.
    const auto done = std::make_shared<Done>();
    Loop().Queue([done, work] {
        work();
        std::lock_guard lock(done->Lock);
        done->Finished = true;
        done->Changed.notify_all();
    });
    std::unique_lock lock(done->Lock);
    return done->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return done->Finished; });
}

void LoopContext::Stop() {
    Threads.StopAll();
    Loops.EndAll();
}

}  // namespace relvane::testing
