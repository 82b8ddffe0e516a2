#pragma once
// Many clients that each hold a flow through the relay's listener, on a
// thread of its own: every client (a socket of its own, a port of its own)
// sends a server-information query to the listening port once per period,
// the clients spread evenly over the period (TimerWheel), so each flow stays
// well inside the listener's idle time. The first turn opens the flows.
//
// Each query's tail names the client that sent it, so every reply that comes
// back is counted as the client's own, as another client's (misrouted: the
// listener sent it to the wrong client), or as foreign.
//
// Threads: Start() and the destructor on the owner's thread; the counters
// are atomics that any thread may read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "SocketPoller.h"

namespace relvane::bench {

struct FlowKeeperCounters {
    std::atomic<uint64_t> Sent{0};
    std::atomic<uint64_t> OwnReplies{0};
    std::atomic<uint64_t> Misrouted{0};  // replies to another client's query
    std::atomic<uint64_t> Foreign{0};    // anything else, bad replies included
    std::atomic<uint64_t> SendFailures{0};
    std::atomic<bool> AllOpened{false};  // every client has sent its first query
};

struct FlowPlan {
    uint16_t ListenPort = 0;
    size_t Flows = 1000;
    std::chrono::milliseconds Period{3000};
    uint32_t FirstConnectionId = 0;  // client i names itself FirstConnectionId + i
};

class FlowKeeper {
public:
    // nullptr when the sockets cannot be opened (descriptor limit).
    static std::unique_ptr<FlowKeeper> Start(const FlowPlan& plan, std::string* failure);
    ~FlowKeeper();  // stops and joins the thread
    FlowKeeper(const FlowKeeper&) = delete;
    FlowKeeper& operator=(const FlowKeeper&) = delete;

    const FlowKeeperCounters& Counters() const { return Count; }
    // Waits up to limit until every client has sent its first query.
    bool AwaitOpened(std::chrono::milliseconds limit) const;

private:
    FlowKeeper(FlowPlan plan, std::vector<LoopbackSocket> clients, SocketPoller poller);

    void Run();  // keeper thread, below as well
    void Receive(size_t client);
    void SendQuery(size_t client);

    const FlowPlan Plan;
    std::vector<LoopbackSocket> Clients;
    std::vector<uint32_t> NextSequence;  // by client
    SocketPoller Poller;
    std::vector<uint8_t> Buffer;
    FlowKeeperCounters Count;
    std::thread Worker;
};

}  // namespace relvane::bench
