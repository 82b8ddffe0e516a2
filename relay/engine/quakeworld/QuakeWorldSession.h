#pragma once
// One QuakeWorld client's session, as its listener and its session endpoint
// share it. The listener passes the client's datagrams to the server through
// ServerSocket (the server-side socket it handed over when the session
// began, so the server sees one address for challenge, connect and game);
// the session endpoint receives the server's datagrams on the same socket
// and sends them to the client through the listener's client-side socket.
//
// Client, Server and ServerSocket never change after creation, so either
// thread reads them without a lock. The socket is shared: it closes when the
// last of the two lets go, never while the other may still send through it.

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "sockets/DatagramSocket.h"
#include "SocketAddress.h"

namespace relvane {

struct QuakeWorldSession {
    using Clock = std::chrono::steady_clock;

    QuakeWorldSession(const SocketAddress& client, const SocketAddress& server,
                      std::shared_ptr<DatagramSocket> serverSocket, Clock::time_point now)
        : Client(client), Server(server), ServerSocket(std::move(serverSocket)),
          LastActivity(now.time_since_epoch().count()) {}

    // Any thread: a datagram passed either way at now.
    void MarkActive(Clock::time_point now) { LastActivity.store(now.time_since_epoch().count()); }
    Clock::time_point LastActive() const { return Clock::time_point(Clock::duration(LastActivity.load())); }

    const SocketAddress Client;  // as the listener receives it: the table's key
    const SocketAddress Server;  // the source of the reply that began the session
    const std::shared_ptr<DatagramSocket> ServerSocket;

private:
    // The listener marks client datagrams, the session endpoint server ones.
    std::atomic<Clock::rep> LastActivity;
};

}  // namespace relvane
