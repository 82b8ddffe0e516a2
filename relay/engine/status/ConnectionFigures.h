#pragma once
// What the status endpoint shows of one live connection or session: who it
// joins, since when, and what it has carried each way. The texts are fixed
// when it is made; the counts grow on the loop that serves the connection
// and are read by the status thread, so they are atomic (relaxed: each is a
// count on its own, no order between them is promised).
//
// Made on a loop thread; counted on that loop's thread; read from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace relvane {

// The kinds the status endpoint tells apart, as its labels spell them.
// QuakeWorldChild: a listener's follower on the QuakeWorld port, which
// carries whichever QuakeWorld client spoke last; no session of its own.
enum class ConnectionKind { NetQuake, QuakeWorld, Ipx, QuakeWorldChild };
const char* ConnectionKindLabel(ConnectionKind kind);

struct ConnectionDescription {
    ConnectionKind Kind = ConnectionKind::NetQuake;
    std::string Client;  // "address:port" (IPX: network:node:socket)
    std::string Server;  // "address:port"
    std::string Pool;    // the source address the server sees
    // A listener's flow that became a session: counted among the flows too,
    // so the status subtracts it there.
    bool IsFlow = false;
};

struct ConnectionFigures {
    explicit ConnectionFigures(ConnectionDescription description)
        : Description(std::move(description)), Since(std::chrono::system_clock::now()) {}

    void CountFromClient(size_t bytes) {
        ClientDatagrams.fetch_add(1, std::memory_order_relaxed);
        ClientBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    void CountFromServer(size_t bytes) {
        ServerDatagrams.fetch_add(1, std::memory_order_relaxed);
        ServerBytes.fetch_add(bytes, std::memory_order_relaxed);
    }

    const ConnectionDescription Description;
    const std::chrono::system_clock::time_point Since;
    std::atomic<uint64_t> ClientDatagrams{0};  // received from the client
    std::atomic<uint64_t> ClientBytes{0};
    std::atomic<uint64_t> ServerDatagrams{0};  // received from the server
    std::atomic<uint64_t> ServerBytes{0};
};

}  // namespace relvane
