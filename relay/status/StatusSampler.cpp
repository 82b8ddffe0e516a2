/*
 * Runs the status thread: each tick it feeds the watchdog when Heartbeat.Beat() returns true, and
 * at most once a second turns the growth of the datagram counters into a rate sample, kept in a
 * bounded history and sent as a status line only when its text changed. Start must run before the
 * thread, since it seeds the last counts and time. Report and LastStatusLine read the history and
 * the line under the same lock from any thread.
 */
#include "status/StatusSampler.h"

#include "status/StatusFormats.h"

namespace relvane {

// A watchdog interval of 1.5 s makes Tick 0.75 s; one of 4 s leaves Tick at 1 s.
StatusSampler::StatusSampler(const StatusSource& source, LoopHeartbeat& heartbeat, ServiceNotifier& notifier)
    : Source(source), Heartbeat(heartbeat), Notifier(notifier) {
    // The watchdog hears from the relay twice in each of its intervals.
    if (const auto interval = Notifier.WatchdogInterval())
        Tick = std::min<std::chrono::steady_clock::duration>(Tick, *interval / 2);
}

StatusSampler::~StatusSampler() { Stop(); }

void StatusSampler::Start() {
    // Seeding the counts here makes the first rate cover only traffic since Start, not everything
    // counted before.
    const StatusReport first = Source.Take();
    LastClientDatagrams = first.ClientDatagrams;
    LastServerDatagrams = first.ServerDatagrams;
    LastSample = std::chrono::steady_clock::now();
    Thread = std::thread([this] { Run(); });
}

void StatusSampler::Stop() {
    {
        const std::lock_guard<std::mutex> lock(Lock);
        Stopping = true;
    }
    Woken.notify_all();
    if (Thread.joinable()) Thread.join();
}

void StatusSampler::Run() {
    std::unique_lock<std::mutex> lock(Lock);
    while (!Stopping) {
        // Released while beating and sampling: Sample takes the lock itself, and Report and Stop
        // need not wait for a sample.
        lock.unlock();
        if (Heartbeat.Beat()) Notifier.WatchdogAlive();
        const auto now = std::chrono::steady_clock::now();
        if (now - LastSample >= std::chrono::seconds(1)) Sample(now);
        lock.lock();
        // The predicate ends the wait at once once Stop has set Stopping, so Stop waits for one
        // pass at most.
        Woken.wait_for(lock, Tick, [this] { return Stopping; });
    }
}

void StatusSampler::Sample(std::chrono::steady_clock::time_point now) {
    const StatusReport report = Source.Take();
    // Divides by the time really passed: a pass 0.25 s late that saw 500 datagrams over 1.25 s
    // records 400 a second.
    const double seconds = std::chrono::duration<double>(now - LastSample).count();
    const StatusReport::RateSample rate{(report.ClientDatagrams - LastClientDatagrams) / seconds,
                                        (report.ServerDatagrams - LastServerDatagrams) / seconds};
    LastSample = now;
    LastClientDatagrams = report.ClientDatagrams;
    LastServerDatagrams = report.ServerDatagrams;
    const std::string line = StatusLine(report, rate.FromClients, rate.FromServers);
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock(Lock);
        Rates.push_back(rate);
        // Keeps at most HistorySeconds samples by dropping the oldest.
        if (Rates.size() > HistorySeconds) Rates.pop_front();
        changed = line != LastLine;
        if (changed) LastLine = line;
    }
    // Sent outside the lock, so a slow notifier holds up neither Report nor Stop.
    if (changed) Notifier.Status(line);
}

StatusReport StatusSampler::Report() const {
    // Taken before the lock, which then covers only the copy of the rates.
    StatusReport report = Source.Take();
    const std::lock_guard<std::mutex> lock(Lock);
    report.Rates.assign(Rates.begin(), Rates.end());
    return report;
}

std::string StatusSampler::LastStatusLine() const {
    const std::lock_guard<std::mutex> lock(Lock);
    return LastLine;
}

}  // namespace relvane
