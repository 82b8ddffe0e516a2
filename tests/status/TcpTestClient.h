#pragma once
// A bare TCP client on loopback for tests that must misbehave as an HTTP
// client: send half a request, or never read. POSIX only; test thread only.

#include <cstdint>
#include <string>

namespace relvane::testing {

class TcpTestClient {
public:
    TcpTestClient() = default;
    ~TcpTestClient();
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;

    bool Connect(uint16_t port);
    // Sends all of text, or as much as the socket takes without waiting
    // more than a few seconds; false when none of it could be sent.
    bool Send(const std::string& text);

private:
    int Socket = -1;
};

}  // namespace relvane::testing
