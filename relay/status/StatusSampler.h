#pragma once
// The status thread: once a second it looks at the relay (StatusSource),
// keeps the datagrams a second of the last ten minutes, and gives the
// service manager a new status line when the line has changed; as often as
// the service manager's watchdog asks (at least once a second) it feeds the
// watchdog, but only while every loop proves that it turns (LoopHeartbeat).
//
// Threads: made, started and stopped by the relay's main thread; Report()
// from any thread (the HTTP endpoint's). The lock it holds guards the rates
// alone, and no loop ever takes it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "status/LoopHeartbeat.h"
#include "status/ServiceNotifier.h"
#include "status/StatusSource.h"

namespace relvane {

class StatusSampler {
public:
    static constexpr size_t HistorySeconds = 600;

    // All three must outlive the sampler.
    StatusSampler(const StatusSource& source, LoopHeartbeat& heartbeat, ServiceNotifier& notifier);
    ~StatusSampler();  // Stop()
    StatusSampler(const StatusSampler&) = delete;
    StatusSampler& operator=(const StatusSampler&) = delete;

    void Start();
    // Ends the thread and waits for it. Idempotent.
    void Stop();

    // A report taken now, with the rates so far. Any thread.
    StatusReport Report() const;
    // The status line sent last; empty before the first. Any thread.
    std::string LastStatusLine() const;

private:
    void Run();
    void Sample(std::chrono::steady_clock::time_point now);

    const StatusSource& Source;
    LoopHeartbeat& Heartbeat;
    ServiceNotifier& Notifier;
    std::chrono::steady_clock::duration Tick{std::chrono::seconds(1)};

    mutable std::mutex Lock;  // guards what follows; never taken by a loop
    std::condition_variable Woken;
    bool Stopping = false;
    std::deque<StatusReport::RateSample> Rates;
    std::string LastLine;

    // Sampler thread only.
    std::chrono::steady_clock::time_point LastSample{};
    uint64_t LastClientDatagrams = 0, LastServerDatagrams = 0;
    std::thread Thread;
};

}  // namespace relvane
